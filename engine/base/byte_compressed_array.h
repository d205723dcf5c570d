#pragma once
// Unsigned integer array whose element width (1, 2, 4 or 8 bytes) grows to
// fit the largest value stored; a column keeps its node ids in one. The
// width is the compress mode 0 to 3; it only rises (clear goes back to 0).
#include <cstddef>
#include <cstdint>

#include "engine/base/allocator.h"
#include "engine/base/containers.h"
#include "engine/base/serialization.h"

namespace qor::zo {

class ByteCompressedArray;

namespace serialization {
void Save(const ByteCompressedArray& value, Stream* stream);
}

namespace detail {

// Element operations of one compress mode; kModeOps[mode] serves the array.
struct ByteCompressedModeOps {
  std::size_t width;
  std::uint64_t (*get)(std::size_t index, const std::uint8_t* data);
  void (*set)(std::size_t index, std::uint64_t value, std::uint8_t* data);
  // Stores value into elements [begin, end).
  void (*fill)(std::size_t begin, std::size_t end, std::uint64_t value, std::uint8_t* data);
};

extern const ByteCompressedModeOps kModeOps[4];

}  // namespace detail

class ByteCompressedArray {
 public:
  // Proxy for one element: assignment widens, store does not.
  class reference {
   public:
    reference(ByteCompressedArray& array, std::size_t index) : array_(&array), index_(index) {}
    // Widens the array to the value's mode, then stores it.
    reference& operator=(std::uint64_t value);
    // Stores at the current width; the caller guarantees the value fits.
    void store(std::uint64_t value) { array_->ops().set(index_, value, array_->bytes_.data()); }
    operator std::uint64_t() const { return array_->get(index_); }

   private:
    ByteCompressedArray* array_;
    std::size_t index_;
  };

  ByteCompressedArray() = default;
  explicit ByteCompressedArray(const qor::allocator<char>& alloc)
      : bytes_(qor::default_init_allocator<std::uint8_t>(alloc.heap())) {}
  ByteCompressedArray(const ByteCompressedArray& other) = default;
  ByteCompressedArray(ByteCompressedArray&& other) noexcept;
  ByteCompressedArray& operator=(ByteCompressedArray&& other) noexcept;

  // Compress mode of a value: 0, 1, 2, 3 for widths 1, 2, 4, 8 bytes.
  static int ModeOf(std::uint64_t value) {
    if (value <= 0xFFu) return 0;
    if (value <= 0xFFFFu) return 1;
    if (value <= 0xFFFFFFFFu) return 2;
    return 3;
  }

  // Bytes an array of count elements whose largest value is max_value
  // occupies: count times the element width, plus the array's own 40 bytes.
  // Raises the arithmetic overflow error when that exceeds 64 bits.
  static std::uint64_t EstimateBytes(std::uint64_t count, std::uint64_t max_value);

  std::size_t size() const { return bytes_.size() >> mode_; }
  int mode() const { return mode_; }
  std::size_t element_size() const { return std::size_t{1} << mode_; }
  // No bounds check on the index.
  std::uint64_t get(std::size_t index) const { return ops().get(index, bytes_.data()); }
  reference operator[](std::size_t index) { return reference(*this, index); }
  std::uint8_t* element_address(std::size_t index) { return bytes_.data() + (index << mode_); }
  const std::uint8_t* element_address(std::size_t index) const { return bytes_.data() + (index << mode_); }
  // Capacity of the byte vector plus the array's own footprint.
  std::size_t bytes_used() const { return bytes_.capacity() + 40; }

  // New elements are 0; never widens.
  void resize(std::size_t count);
  // New elements are value; widens to value's mode only when growing.
  void resize(std::size_t count, std::uint64_t value);
  // Widens to max_value's mode (also when shrinking), new elements value.
  void resize(std::size_t count, std::uint64_t max_value, std::uint64_t value);

  // Appends count elements of the source; widens first to at least the
  // source's width (nothing happens for count 0).
  void append(std::size_t count, const std::uint8_t* source);
  void append(std::size_t count, const std::uint16_t* source);
  void append(std::size_t count, const std::uint32_t* source);
  void append(std::size_t count, const std::uint64_t* source);

  // Appends count elements of at least value's width, left unwritten for
  // the caller to write before any read (a large range is advised for huge
  // pages); returns the first one's address.
  std::uint8_t* append_unwritten(std::size_t count, std::uint64_t value);

  // Stores count elements from index on at the current width, without
  // widening or a bounds check (the caller guarantees that they fit):
  // the source's elements, or first, first + 1, ..., or value repeated.
  void store(std::size_t index, std::size_t count, const std::uint64_t* source);
  void store_sequence(std::size_t index, std::size_t count, std::uint64_t first);
  void store_fill(std::size_t index, std::size_t count, std::uint64_t value) {
    ops().fill(index, index + count, value, bytes_.data());
  }

  // No elements, no allocated bytes, mode 0.
  void clear();

 private:
  friend void serialization::Save(const ByteCompressedArray& value, Stream* stream);
  friend ByteCompressedArray serialization::Load<ByteCompressedArray>(Stream* stream);

  // The element bytes: growing leaves the new bytes unwritten; every
  // growth below either writes them or zeroes them (on several threads
  // when they are many).
  using Bytes = qor::vector<std::uint8_t, qor::default_init_allocator<std::uint8_t>>;

  ByteCompressedArray(int mode, Bytes&& bytes) : mode_(mode), bytes_(std::move(bytes)) {}

  const detail::ByteCompressedModeOps& ops() const { return detail::kModeOps[mode_]; }
  // Raises the mode to new_mode, converting the elements in place.
  void widen(int new_mode);
  void append_from(std::size_t count, const void* source, int source_mode);
  // Resizes the byte vector to count elements of the current width; added
  // bytes are zero.
  void resize_bytes(std::size_t count);

  std::int32_t mode_ = 0;
  Bytes bytes_;
};

namespace serialization {

// int32 mode, then the byte vector (u64 byte count, the bytes).
void Save(const ByteCompressedArray& value, Stream* stream);
// Checks the mode (0 to 3) and that the byte count is a multiple of the
// width and within the stream; the bytes live on the stream's heap.
template <>
ByteCompressedArray Load<ByteCompressedArray>(Stream* stream);

}  // namespace serialization
}  // namespace qor::zo
