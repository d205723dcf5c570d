#include "common/snprintf_buffer.h"

#include <cstdarg>
#include <cstdio>

void gSnprintfBuffer(char* buffer, std::size_t size, const char* format, ...) {
  if (buffer == nullptr || size == 0) return;
  if (format == nullptr) {
    buffer[0] = '\0';
    return;
  }
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, size, format, args);
  va_end(args);
  buffer[size - 1] = '\0';
}
