// The stream records of Object and ResultFormat:
//   Object        u8 null flag (non-zero: null, nothing follows), u8 index
//                 0 to 9, payload (text: u64 length and bytes; int64,
//                 double, Time, Timestamp, Interval: 8 bytes; Decimal: 28;
//                 Date: 4)
//   ResultFormat  i32 precision, i32 scale, four texts (date, time,
//                 timestamp, interval format)
// Loading never trusts the stream: short reads, an index above 9 and text
// lengths beyond the bytes left raise 0x9020FFFF.
#include <cstdint>
#include <type_traits>
#include <utility>

#include "engine/base/date_time.h"
#include "engine/base/decimal.h"
#include "engine/base/serialization.h"
#include "engine/base/trail.h"
#include "engine/storage/object.h"
#include "engine/storage/object_detail.h"
#include "engine/storage/value_type.h"
#include "support/allocator/heap.h"

namespace qor::zo::serialization {

using engine::Object;
using engine::ResultFormat;
using engine::detail::ObjectAccess;
using String = Object::String;

void Save(const Object& value, Stream* stream) {
  try {
    detail::CheckStream(stream);
    const std::uint8_t null_flag = value.IsNull() ? 1 : 0;
    detail::WriteChecked(stream, &null_flag, 1);
    if (value.IsNull()) return;
    const std::uint8_t index = ObjectAccess::Index(value);
    detail::WriteChecked(stream, &index, 1);
    engine::VisitValueType(index, [&]<class T>(std::type_identity<T>) {
      if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, double> || std::is_same_v<T, Interval>) {
        const std::uint64_t word = ObjectAccess::Word(value);  // the 8 bytes of the word
        Save(word, stream);
      } else {
        Save(engine::GetTypedValue<T>(value), stream);
      }
    });
  } catch (...) {
    RethrowWithTrail(detail::kSaveName);
  }
}

template <>
Object Load<Object>(Stream* stream) {
  try {
    detail::CheckStream(stream);
    std::uint8_t null_flag = 0;
    detail::ReadExact(stream, &null_flag, 1);
    if (null_flag != 0) return Object();
    std::uint8_t index = 0;
    detail::ReadExact(stream, &index, 1);
    if (index >= engine::type_code::kNumCodes) detail::ThrowBadStream("invalid object type index.");
    Object result(stream->GetAllocator().heap());
    engine::VisitValueType(index, [&]<class T>(std::type_identity<T>) {
      if constexpr (std::is_same_v<T, String>) {
        result.SetString(Load<String>(stream));  // 8 and 9 load as text 0
      } else {
        SetTypedValue(result, Load<T>(stream));
      }
    });
    return result;
  } catch (...) {
    RethrowWithTrail(detail::kLoadName);
  }
}

void Save(const ResultFormat& value, Stream* stream) {
  try {
    Save(static_cast<std::int32_t>(value.precision), stream);
    Save(static_cast<std::int32_t>(value.scale), stream);
    Save(value.date_format, stream);
    Save(value.time_format, stream);
    Save(value.timestamp_format, stream);
    Save(value.interval_format, stream);
  } catch (...) {
    RethrowWithTrail(detail::kSaveName);
  }
}

template <>
ResultFormat Load<ResultFormat>(Stream* stream) {
  ResultFormat result;
  result.precision = Load<std::int32_t>(stream);
  result.scale = Load<std::int32_t>(stream);
  result.date_format = Load<String>(stream);
  result.time_format = Load<String>(stream);
  result.timestamp_format = Load<String>(stream);
  result.interval_format = Load<String>(stream);
  return result;
}

}  // namespace qor::zo::serialization
