/*
 * Keeps unsigned integers in a byte vector at one common width, so element i starts at byte i <<
 * mode_. Functions templated on the element type are collected in tables indexed by mode, and the
 * array's methods choose from them once per call. The length is derived as bytes_.size() >> mode_,
 * so the two members must change together. Growing the vector leaves new bytes unwritten, which is
 * why each growth is paired with zeroing, filling, converting or copying, or leaves the writing to
 * the caller.
 */
#include "engine/base/byte_compressed_array.h"

#include <cstring>
#include <stdexcept>
#include <utility>

#include "engine/base/checked_math.h"
#include "engine/base/huge_pages.h"
#include "engine/base/trail.h"

namespace qor::zo {
namespace detail {
namespace {

// Elements live in a byte vector, so they are read and written through
// memcpy (plain moves once compiled) rather than through typed pointers.
template <class T>
T LoadAt(const std::uint8_t* data, std::size_t index) {
  T value;
  std::memcpy(&value, data + index * sizeof(T), sizeof(T));
  return value;
}

template <class T>
void StoreAt(std::uint8_t* data, std::size_t index, T value) {
  std::memcpy(data + index * sizeof(T), &value, sizeof(T));
}

template <class T>
std::uint64_t Get(std::size_t index, const std::uint8_t* data) {
  return LoadAt<T>(data, index);
}

template <class T>
void Set(std::size_t index, std::uint64_t value, std::uint8_t* data) {
  // The cast keeps only the low bytes: 0x1FF stored at width 1 becomes 0xFF. Callers must widen
  // first when a value may not fit.
  StoreAt<T>(data, index, static_cast<T>(value));
}

template <class T>
void Fill(std::size_t begin, std::size_t end, std::uint64_t value, std::uint8_t* data) {
  const T v = static_cast<T>(value);
  for (std::size_t i = begin; i < end; ++i) StoreAt<T>(data, i, v);
}

// In place from width sizeof(From) to sizeof(To) > sizeof(From), last element
// first, so that no element is overwritten before it is read. The index is
// 64-bit: arrays of any length convert.
template <class From, class To>
void Widen(std::size_t count, std::uint8_t* data) {
  if constexpr (sizeof(To) > sizeof(From)) {
    // Widening three elements from 1 to 2 bytes writes element 2 to bytes 4 and 5, then element 1
    // to bytes 2 and 3. Going forwards, element 0 would fill bytes 0 and 1 and destroy element 1.
    // The vector must already have its new size.
    for (std::size_t i = count; i-- > 0;) StoreAt<To>(data, i, static_cast<To>(LoadAt<From>(data, i)));
  }
}

// Copies count source elements into destination elements, zero-extending
// (or keeping the low bytes, an entry never chosen by append).
template <class From, class To>
void AppendCopy(std::size_t count, const void* source, std::uint8_t* dest) {
  // Equal widths need no conversion, so the elements go over as one block of bytes.
  if constexpr (std::is_same_v<From, To>) {
    CopyInParallel(dest, source, count * sizeof(To));
  } else {
    const auto* src = static_cast<const std::uint8_t*>(source);
    for (std::size_t i = 0; i < count; ++i) StoreAt<To>(dest, i, static_cast<To>(LoadAt<From>(src, i)));
  }
}

// f(T{}) for the element type of a mode.
template <class F>
void ForMode(int mode, const F& f) {
  // The argument passed to f carries only its type; its value is not meant to be used. Choosing
  // the type out here keeps the mode test out of the caller's loop.
  switch (mode) {
    case 0: f(std::uint8_t{}); break;
    case 1: f(std::uint16_t{}); break;
    case 2: f(std::uint32_t{}); break;
    default: f(std::uint64_t{}); break;
  }
}

using WidenFn = void (*)(std::size_t, std::uint8_t*);
using AppendFn = void (*)(std::size_t, const void*, std::uint8_t*);

template <class From>
constexpr WidenFn kWidenRow[4] = {Widen<From, std::uint8_t>, Widen<From, std::uint16_t>,
                                  Widen<From, std::uint32_t>, Widen<From, std::uint64_t>};

// kWiden[from mode][to mode]; entries with to <= from do nothing.
constexpr const WidenFn* kWiden[4] = {kWidenRow<std::uint8_t>, kWidenRow<std::uint16_t>,
                                      kWidenRow<std::uint32_t>, kWidenRow<std::uint64_t>};

template <class From>
constexpr AppendFn kAppendRow[4] = {AppendCopy<From, std::uint8_t>, AppendCopy<From, std::uint16_t>,
                                    AppendCopy<From, std::uint32_t>, AppendCopy<From, std::uint64_t>};

// kAppend[source mode][element mode].
constexpr const AppendFn* kAppend[4] = {kAppendRow<std::uint8_t>, kAppendRow<std::uint16_t>,
                                        kAppendRow<std::uint32_t>, kAppendRow<std::uint64_t>};

template <class T>
constexpr ByteCompressedModeOps MakeOps() {
  return {sizeof(T), Get<T>, Set<T>, Fill<T>};
}

}  // namespace

// The order must match ModeOf, since the mode is used directly as the index.
const ByteCompressedModeOps kModeOps[4] = {MakeOps<std::uint8_t>(), MakeOps<std::uint16_t>(),
                                           MakeOps<std::uint32_t>(), MakeOps<std::uint64_t>()};

}  // namespace detail

namespace {

[[noreturn]] void ThrowTooLong() { throw std::length_error("vector<T> too long"); }

}  // namespace

// The source keeps its mode_; only its bytes are taken over.
ByteCompressedArray::ByteCompressedArray(ByteCompressedArray&& other) noexcept
    : mode_(other.mode_), bytes_(std::move(other.bytes_)) {}

ByteCompressedArray& ByteCompressedArray::operator=(ByteCompressedArray&& other) noexcept {
  if (this != &other) {
    mode_ = other.mode_;
    bytes_ = std::move(other.bytes_);  // frees our bytes, takes heap and bytes
  }
  return *this;
}

std::uint64_t ByteCompressedArray::EstimateBytes(std::uint64_t count, std::uint64_t max_value) {
  // For 1000 elements up to 300 the mode is 1 and the width 2, giving 2000 + 40 = 2040 bytes.
  const std::uint64_t width = std::uint64_t{1} << ModeOf(max_value);
  return CheckedAdd(CheckedMul(count, width), 40);
}

ByteCompressedArray::reference& ByteCompressedArray::reference::operator=(std::uint64_t value) {
  // Widening converts the whole array, not one element: storing 300 in ten 1-byte elements first
  // makes them 20 bytes. The proxy survives this because it holds an index, not an address.
  array_->widen(ModeOf(value));
  store(value);
  return *this;
}

void ByteCompressedArray::resize_bytes(std::size_t count) {
  // Shifting the limit right avoids shifting count left, which could wrap round and let a huge
  // count pass as a small one.
  if (count > (bytes_.max_size() >> mode_)) ThrowTooLong();
  const std::size_t old = bytes_.size();
  bytes_.resize(count << mode_);
  if (bytes_.size() > old) ZeroInParallel(bytes_.data() + old, bytes_.size() - old);
}

void ByteCompressedArray::widen(int new_mode) {
  // A mode that is already wide enough returns here, so this method never narrows.
  if (mode_ >= new_mode) return;
  // The count has to be read before the vector grows, because size() divides the byte count by the
  // old width.
  const std::size_t count = size();
  if (count > (bytes_.max_size() >> new_mode)) ThrowTooLong();
  bytes_.resize(count << new_mode);
  detail::kWiden[mode_][new_mode](count, bytes_.data());
  // Set last, since the table lookup above needs the old mode. A throw from the length check also
  // leaves mode_ matching the unconverted bytes.
  mode_ = new_mode;
}

void ByteCompressedArray::resize(std::size_t count) { resize_bytes(count); }

void ByteCompressedArray::resize(std::size_t count, std::uint64_t value) {
  const std::size_t old = size();
  resize_bytes(count);
  if (count <= old) return;  // shrinking or keeping the length never widens
  // The new elements are still zero at the old width, and widening carries them along. Going from
  // 4 one-byte elements to 6 with value 300 makes 6 bytes, then 12, then fills elements 4 and 5.
  // The variable old counts elements, so it stays right across the change of width.
  widen(ModeOf(value));
  if (value != 0) ops().fill(old, count, value, bytes_.data());  // added bytes are zero already
}

void ByteCompressedArray::resize(std::size_t count, std::uint64_t max_value, std::uint64_t value) {
  const std::size_t old = size();
  // Unlike the overload above, this widens first, so the added elements are created at their final
  // width. The fill does not widen again, so value must fit the resulting width.
  widen(ModeOf(max_value));
  resize_bytes(count);
  // The bytes that resize_bytes adds are zero already.
  if (old < count && value != 0) ops().fill(old, count, value, bytes_.data());
}

void ByteCompressedArray::append_from(std::size_t count, const void* source, int source_mode) {
  if (count == 0) return;
  // The source's type decides, not its values: appending small numbers held as uint32 still widens
  // a 1-byte array to 4 bytes. The copy chosen below therefore never narrows. The source must not
  // lie inside this array, as widening or resizing may move the bytes.
  if (mode_ < source_mode) widen(source_mode);
  const std::size_t old = size();
  // Subtracting old from the limit avoids the sum old + count, which could overflow.
  if (count > (bytes_.max_size() >> mode_) - old) ThrowTooLong();
  bytes_.resize((old + count) << mode_);  // every added element is written below
  detail::kAppend[source_mode][mode_](count, source, element_address(old));
}

void ByteCompressedArray::append(std::size_t count, const std::uint8_t* source) { append_from(count, source, 0); }
void ByteCompressedArray::append(std::size_t count, const std::uint16_t* source) { append_from(count, source, 1); }
void ByteCompressedArray::append(std::size_t count, const std::uint32_t* source) { append_from(count, source, 2); }
void ByteCompressedArray::append(std::size_t count, const std::uint64_t* source) { append_from(count, source, 3); }

std::uint8_t* ByteCompressedArray::append_unwritten(std::size_t count, std::uint64_t value) {
  widen(ModeOf(value));
  const std::size_t old = size();
  if (count > (bytes_.max_size() >> mode_) - old) ThrowTooLong();
  bytes_.resize((old + count) << mode_);
  // The advice precedes the caller's writes, which are what first touch fresh pages. The returned
  // address holds only until the array next grows or widens, and size() already includes the
  // unwritten elements.
  AdviseHugePages(element_address(old), count << mode_);
  return element_address(old);
}

void ByteCompressedArray::store(std::size_t index, std::size_t count, const std::uint64_t* source) {
  detail::ForMode(mode_, [&](auto t) {
    using T = decltype(t);
    std::uint8_t* data = element_address(index);
    for (std::size_t i = 0; i < count; ++i) detail::StoreAt<T>(data, i, static_cast<T>(source[i]));
  });
}

void ByteCompressedArray::store_sequence(std::size_t index, std::size_t count, std::uint64_t first) {
  detail::ForMode(mode_, [&](auto t) {
    using T = decltype(t);
    std::uint8_t* data = element_address(index);
    // The last value, first + count - 1, has to fit the width: at width 1, first = 250 allows 6
    // elements, and a seventh would be stored as 0.
    for (std::size_t i = 0; i < count; ++i) detail::StoreAt<T>(data, i, static_cast<T>(first + i));
  });
}

void ByteCompressedArray::clear() {
  bytes_.clear();
  bytes_.shrink_to_fit();
  // Returning to the narrowest mode is possible only because no elements remain to be converted.
  mode_ = 0;
}

namespace serialization {

void Save(const ByteCompressedArray& value, Stream* stream) {
  try {
    // The mode goes first because loading needs it to check the byte count that follows.
    Save(value.mode_, stream);
    Save(value.bytes_, stream);
  } catch (...) {
    RethrowWithTrail(detail::kSaveName);
  }
}

template <>
ByteCompressedArray Load<ByteCompressedArray>(Stream* stream) {
  try {
    const auto mode = Load<std::int32_t>(stream);
    // The mode later serves as a table index and a shift count, so a value outside the four modes
    // must not get past this point.
    if (mode < 0 || mode > 3) detail::ThrowBadStream("invalid compress mode.");
    ByteCompressedArray::Bytes bytes{qor::default_init_allocator<std::uint8_t>(stream->GetAllocator())};
    const auto count = Load<std::uint64_t>(stream);
    if (count > bytes.max_size()) throw std::length_error("vector<T> too long");
    // For mode 2 a count of 10 is refused: size() would report two elements and leave two bytes
    // belonging to none.
    if (count % (std::uint64_t{1} << mode) != 0) {
      detail::ThrowBadStream("byte count is not a multiple of the element width.");
    }
    // Comes before the resize, so a damaged count raises an error instead of a large allocation.
    if (count > detail::BytesLeft(stream)) detail::ThrowBadStream("byte count exceeds the stream.");
    bytes.resize(static_cast<std::size_t>(count));
    detail::ReadExact(stream, bytes.data(), bytes.size());
    return ByteCompressedArray(mode, std::move(bytes));
  } catch (...) {
    RethrowWithTrail(detail::kLoadName);
  }
}

}  // namespace serialization
}  // namespace qor::zo
