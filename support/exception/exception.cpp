#include "support/exception/exception.h"

#include <cstddef>
#include <cstring>

#include "support/exception/trail_store.h"

namespace qor::zo {
namespace {

constexpr int kDefaultCode = static_cast<int>(0x9005FFFFu);

std::size_t LengthOf(const char* text) { return text == nullptr ? 0 : std::strlen(text); }

char* CopyText(const char* text, std::size_t length) {
  char* copy = new char[length + 1];
  if (length > 0) std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

}  // namespace

Exception::Exception() : Exception(kDefaultCode, "") {}

Exception::Exception(const char* message) : Exception(kDefaultCode, message) {}

// A null message is taken as "".
Exception::Exception(int code, const char* message)
    : message_(CopyText(message, LengthOf(message))),
      code_(code),
      length_(static_cast<int>(LengthOf(message))) {
  trail::Append(message_, static_cast<std::size_t>(length_));
}

Exception::Exception(const Exception& other)
    : std::exception(other),
      message_(CopyText(other.message_, static_cast<std::size_t>(other.length_))),
      code_(other.code_),
      length_(other.length_) {}

Exception& Exception::operator=(const Exception& other) {
  if (this != &other) {
    char* copy = CopyText(other.message_, static_cast<std::size_t>(other.length_));
    delete[] message_;
    message_ = copy;
    std::exception::operator=(other);
  }
  code_ = other.code_;
  length_ = other.length_;
  return *this;
}

Exception::~Exception() { delete[] message_; }

// The "@" and the name are checked for room one by one, so near the limit
// the "@" alone may be kept.
void Exception::Append(const char* name) const {
  trail::Append("@", 1);
  trail::Append(name == nullptr ? "" : name, LengthOf(name));
}

// Inside a scope the trail is the whole story, even when it is empty; a
// thread that keeps no trail at all gets the exception's own message.
const char* Exception::what() const noexcept {
  const trail::View view = trail::Read();
  return view.present ? view.text : message_;
}

const char* Exception::GetStackTrace() const {
  const trail::View view = trail::Read();
  const auto skip = static_cast<std::size_t>(length_);
  return view.length < skip ? "" : view.text + skip;
}

int Exception::GetErrorCode() const { return code_; }

}  // namespace qor::zo
