// The stream form of a result set (see fetch_result.h).
#include <type_traits>

#include "engine/base/serialization.h"
#include "engine/base/trail.h"
#include "engine/exec/fetch_result.h"
#include "engine/storage/value_type.h"
#include "support/allocator/heap.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {
namespace {

namespace ser = qor::zo::serialization;
using String = FetchResult::String;

// Texts and decimals go out one element at a time behind a 64-bit count. Other types use the
// serializer's own vector form. LoadValues splits the types by the same test, so both must change
// together.
template <class T>
void SaveValues(const qor::vector<T>& values, Stream* stream) {
  if constexpr (std::is_same_v<T, String> || std::is_same_v<T, Decimal>) {
    ser::Save(static_cast<std::uint64_t>(values.size()), stream);
    for (const T& value : values) ser::Save(value, stream);
  } else {
    ser::Save(values, stream);
  }
}

// Reads what SaveValues wrote. rows is the size of the column's null bitmap, and a differing value
// count is refused, because readers index the values by row number, null rows included.
template <class T>
FetchResult::ValueVector LoadValues(Stream* stream, void* heap, std::uint64_t rows) {
  qor::vector<T> values{qor::allocator<T>(heap)};
  if constexpr (std::is_same_v<T, String> || std::is_same_v<T, Decimal>) {
    // The fewest bytes one saved element takes: a text's 8-byte length field alone, or 28 for a
    // decimal.
    const std::size_t smallest = std::is_same_v<T, String> ? 8 : 28;
    const std::uint64_t count = ser::detail::LoadElementCount(stream, smallest, values.max_size());
    // Compared before reserve, so the allocation cannot exceed the row count of the bitmap already
    // read.
    if (count != rows) ser::detail::ThrowBadStream("value count differs from the row count.");
    values.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) values.push_back(ser::Load<T>(stream));
  } else {
    values = ser::Load<qor::vector<T>>(stream);
    if (values.size() != rows) ser::detail::ThrowBadStream("value count differs from the row count.");
  }
  return FetchResult::ValueVector(std::move(values));
}

FetchResult::ValueVector LoadColumn(std::uint8_t code, Stream* stream, void* heap, std::uint64_t rows) {
  // A column without values is valid only with zero rows, as no row could be read from it.
  if (code == FetchResult::kNoValues) {
    if (rows != 0) ser::detail::ThrowBadStream("column without values has rows.");
    return std::monostate{};
  }
  // The code comes from the stream, so it is checked before it selects a type to visit.
  if (code >= type_code::kNumCodes) ser::detail::ThrowBadStream("invalid column type code.");
  return VisitValueType(code, [&](auto tag) -> FetchResult::ValueVector {
    return LoadValues<typename decltype(tag)::type>(stream, heap, rows);
  });
}

}  // namespace

// Writes the column count, then per column its null bitmap, type code and values. No row count is
// written: Load takes it from the bitmaps.
void FetchResult::Save(Stream* stream) const {
  try {
    ser::detail::CheckStream(stream);
    const std::uint16_t columns = GetNumColumns();
    ser::Save(columns, stream);
    for (std::uint16_t c = 0; c < columns; ++c) {
      ser::Save(private_->null_bitmaps_[c], stream);
      ser::Save(GetType(c), stream);
      std::visit(
          [stream](const auto& values) {
            if constexpr (!std::is_same_v<std::decay_t<decltype(values)>, std::monostate>) SaveValues(values, stream);
          },
          private_->values_[c]);
    }
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::FetchResult::Save");
  }
}

FetchResult FetchResult::Load(Stream* stream) {
  try {
    ser::detail::CheckStream(stream);
    std::shared_ptr<void> heap = stream->GetHeap();
    // The record takes the raw heap pointer first. The next line then moves the shared owner into
    // the record, which keeps the heap alive along with the values on it.
    auto record = std::make_unique<Private>(heap.get());
    record->retained_heap_ = std::move(heap);
    // Each column needs at least its two bitmap counts and its code.
    const auto columns = ser::Load<std::uint16_t>(stream);
    // 17 is two 8-byte counts plus a 1-byte code. With 50 bytes left, 50 / 17 allows 2 columns, so
    // a count of 3 is refused before the reserves.
    if (ser::detail::BytesLeft(stream) / 17 < columns) ser::detail::ThrowBadStream("column count exceeds the stream.");
    record->null_bitmaps_.reserve(columns);
    record->values_.reserve(columns);
    for (std::uint16_t c = 0; c < columns; ++c) {
      BaseDynamicBitmap bitmap = ser::Load<BaseDynamicBitmap>(stream);
      if (c != 0 && bitmap.size() != record->null_bitmaps_[0].size())
        ser::detail::ThrowBadStream("columns differ in row count.");
      const auto code = ser::Load<std::uint8_t>(stream);
      // Must come before the bitmap is moved away below, since its size is the expected row count.
      record->values_.push_back(LoadColumn(code, stream, record->heap_, bitmap.size()));
      record->null_bitmaps_.push_back(std::move(bitmap));
    }
    return FetchResult(std::move(record));
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::FetchResult::Load");
  }
}

}  // namespace qor::zo::engine
