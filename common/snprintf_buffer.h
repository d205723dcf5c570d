#pragma once
// Bounded formatting into a caller's buffer.
#include <cstddef>

// Formats with the C runtime's printf rules at most size - 1 characters into
// buffer and always sets buffer[size - 1] to zero; a longer text is cut.
// Reports nothing. A null buffer or a size of 0 writes nothing.
void gSnprintfBuffer(char* buffer, std::size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
