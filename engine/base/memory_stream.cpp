/*
 * Reads and writes bytes at one shared position in a string that the stream either owns or
 * borrows. Reading and writing both advance that position, so a reader of freshly written bytes
 * must first seek back. Errors caught in the constructors, read, write and clear pass through
 * RethrowWithTrail, which adds the method's name.
 */
#include "engine/base/memory_stream.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "engine/base/trail.h"

namespace qor::zo {

MemoryStream::MemoryStream() : MemoryStream(std::size_t{8}) {}

MemoryStream::MemoryStream(std::size_t capacity) {
  try {
    buffer_ = new qor::basic_string<char>();
    owns_buffer_ = true;
    buffer_->reserve(capacity);
  } catch (...) {
    // The destructor does not run for a constructor that throws, so a failed reserve must free the
    // string here; the flag is still false if new itself failed.
    if (owns_buffer_) delete buffer_;
    RethrowWithTrail("qor::zo::MemoryStream::MemoryStream");
  }
}

MemoryStream::MemoryStream(qor::basic_string<char> buffer) {
  try {
    buffer_ = new qor::basic_string<char>(std::move(buffer));
    owns_buffer_ = true;
  } catch (...) {
    RethrowWithTrail("qor::zo::MemoryStream::MemoryStream");
  }
}

// owns_buffer_ keeps its default of false, so the destructor leaves the caller's string alone; the
// string must outlive the stream.
MemoryStream::MemoryStream(qor::basic_string<char>* buffer) : buffer_(buffer) {}

MemoryStream::~MemoryStream() {
  if (owns_buffer_) delete buffer_;
}

std::size_t MemoryStream::read(void* dst, std::size_t n) {
  try {
    const std::size_t length = buffer_->size();
    const std::size_t pos = static_cast<std::size_t>(position_);
    // At or past the end this gives 0 rather than an error: with 10 bytes and position 8, asking
    // for 5 returns 2.
    const std::size_t count = pos < length ? std::min(n, length - pos) : 0;
    if (count > 0) std::memcpy(dst, buffer_->data() + pos, count);
    seek(pos + count);
    return count;
  } catch (...) {
    RethrowWithTrail("qor::zo::MemoryStream::read");
  }
}

void MemoryStream::write(const void* src, std::size_t n) {
  try {
    if (n == 0) return;
    const std::size_t length = buffer_->size();
    const std::size_t pos = static_cast<std::size_t>(position_);
    // Subtracting instead of adding pos and n keeps the test from wrapping around for a huge n.
    if (n > buffer_->max_size() - pos) throw std::length_error("string too long");
    const char* bytes = static_cast<const char*>(src);
    // The part that overlaps the content is overwritten, the rest appended
    // (the string grows its capacity geometrically).
    const std::size_t overlap = std::min(n, length - pos);
    // With 10 bytes, position 8 and n 5, 2 bytes are overwritten, 3 appended, and the position
    // becomes 13.
    if (overlap > 0) std::memcpy(buffer_->data() + pos, bytes, overlap);
    if (overlap < n) buffer_->append(bytes + overlap, n - overlap);
    // Set only after the append succeeded, so a failed one leaves the position where it was.
    position_ = pos + n;
  } catch (...) {
    RethrowWithTrail("qor::zo::MemoryStream::write");
  }
}

void MemoryStream::seek(std::size_t pos) { position_ = std::min(pos, buffer_->size()); }

std::size_t MemoryStream::tell() { return static_cast<std::size_t>(position_); }

std::size_t MemoryStream::size() { return buffer_->size(); }

void MemoryStream::swap(MemoryStream& other) noexcept {
  if (this == &other) return;
  std::swap(position_, other.position_);
  std::swap(buffer_, other.buffer_);
  // Ownership must travel with its pointer, or a borrowed string would be deleted and an owned one
  // leaked.
  std::swap(owns_buffer_, other.owns_buffer_);
}

void MemoryStream::clear() {
  try {
    seek(0);
    buffer_->clear();
  } catch (...) {
    RethrowWithTrail("qor::zo::MemoryStream::clear");
  }
}

}  // namespace qor::zo
