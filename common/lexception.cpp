/*
 * Keeps an error's code and its growing text in one heap buffer. SetMessage starts the text over
 * and Append extends it; both get their space from Reserve and report exhausted memory through the
 * return value, so describing an error does not throw a second one. length_ leaves out the
 * terminating zero while capacity_ has to cover it, and a null buffer_ goes with both being zero.
 */
#include "common/lexception.h"

#include <cstring>
#include <new>

LException::LException(int code, const char* message, bool deleteOnRelease)
    : delete_on_release_(deleteOnRelease), code_(code), buffer_(nullptr), capacity_(0), length_(0) {
  SetMessage(message);
}

LException::LException(int code, const char* message, const std::exception& cause)
    : delete_on_release_(true), code_(code), buffer_(nullptr), capacity_(0), length_(0) {
  if (SetMessage(message) != 0) return;
  // A plain std::exception carries only the runtime's default text.
  const char* text = cause.what();
  if (text != nullptr && std::strcmp(text, std::exception().what()) == 0) text = "Unknown exception";
  if (text == nullptr) return;
  const std::size_t n = std::strlen(text);
  // After a null message this is the first allocation, and the cause's text becomes the whole
  // message.
  if (Reserve(n + 1) != 0) return;
  std::memcpy(buffer_ + length_, text, n + 1);
  length_ += n;
}

LException::~LException() { delete[] buffer_; }

void LException::Delete() noexcept {
  if (delete_on_release_) delete this;
}

int LException::GetCode() const { return code_; }

const char* LException::GetMessage() const { return buffer_ ? buffer_ : ""; }

void LException::SetCode(int code) { code_ = code; }

int LException::Reserve(std::size_t extra) noexcept {
  const std::size_t needed = length_ + extra;
  if (capacity_ >= needed) return 0;
  // Grow in steps of 256 bytes, ending strictly above the needed size.
  const std::size_t capacity = capacity_ + ((needed - capacity_) / 256) * 256 + 256;
  // The old buffer is freed only after its text is copied, so a failed allocation changes nothing.
  // From capacity 0, a need of 300 bytes gives 512.
  char* buffer = new (std::nothrow) char[capacity];
  if (buffer == nullptr) return -1;
  if (buffer_ != nullptr) {
    std::memcpy(buffer, buffer_, length_ + 1);
  } else {
    buffer[0] = '\0';
  }
  delete[] buffer_;
  buffer_ = buffer;
  capacity_ = capacity;
  return 0;
}

int LException::SetMessage(const char* message) noexcept {
  delete[] buffer_;
  buffer_ = nullptr;
  capacity_ = 0;
  length_ = 0;
  if (message == nullptr) return 0;
  const std::size_t n = std::strlen(message);
  if (Reserve(n + 1) != 0) return -1;
  std::memcpy(buffer_, message, n + 1);
  length_ = n;
  return 0;
}

int LException::Append(const char* name) noexcept {
  if (name == nullptr || name == buffer_) return 0;
  const std::size_t n = std::strlen(name);
  // Two bytes beyond the name, for "@" and the terminator: appending "abc" to a 5-character text
  // gives length 9.
  if (Reserve(n + 2) != 0) return -1;
  buffer_[length_] = '@';
  std::memcpy(buffer_ + length_ + 1, name, n + 1);
  length_ += n + 1;
  return 0;
}
