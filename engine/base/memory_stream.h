#pragma once
// A stream over a string in memory: a writer collects serialized bytes in
// it, a reader takes bytes received or stored.
#include <cstddef>
#include <cstdint>

#include "engine/base/containers.h"
#include "engine/base/stream.h"

namespace qor::zo {

class MemoryStream : public Stream {
 public:
  MemoryStream();
  // An owned empty buffer on the singleton heap with capacity reserved.
  explicit MemoryStream(std::size_t capacity);
  // An owned buffer that takes over the argument's content and heap.
  explicit MemoryStream(qor::basic_string<char> buffer);
  // Reads and writes the caller's string in place; the string is not owned.
  explicit MemoryStream(qor::basic_string<char>* buffer);
  ~MemoryStream() override;

  std::size_t read(void* dst, std::size_t n) override;
  // Overwrites in the middle, extends at the end.
  void write(const void* src, std::size_t n) override;
  // Clamped to the buffer's length; never extends the buffer.
  void seek(std::size_t pos) override;
  std::size_t tell() override;
  std::size_t size() override;

  // Exchanges position, buffer and ownership; the heaps stay where they are.
  void swap(MemoryStream& other) noexcept;
  // Position 0 and an empty buffer; the capacity is kept.
  void clear();
  qor::basic_string<char>* GetBuffer() const { return buffer_; }

 private:
  std::uint64_t position_ = 0;
  qor::basic_string<char>* buffer_ = nullptr;
  bool owns_buffer_ = false;
};

}  // namespace qor::zo
