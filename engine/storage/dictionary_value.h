#pragma once
// Conversion of a value of one of the eight value types to another, as the
// dictionaries need it for a lookup or insertion with a value of another
// type than their own. Each conversion follows the engine value's rules and
// raises the same errors with the same trail names:
//   0x8000B005 "invalid data type."      the pair has no conversion
//   0x8000B006 "parameter not an integer." a fraction (or a number beyond
//                                        the int64 range) to int64
//   0x80004005 "number format error."     a text that is no number
//   0x8000B006 "ToTime():illegal time value." an interval outside one day
//   the date library's codes for texts it cannot read as a date, time,
//   timestamp or interval.
// A Time has no date, so Time to Timestamp is an invalid pair.
#include <cstdint>
#include <type_traits>

#include "engine/base/containers.h"
#include "engine/base/date_time.h"
#include "engine/base/decimal.h"
#include "engine/storage/object.h"
#include "engine/storage/ordered_index.h"

namespace qor::zo::engine {

inline constexpr int kInvalidDataType = static_cast<int>(0x8000B005);
inline constexpr int kNotAnInteger = static_cast<int>(0x8000B006);
inline constexpr int kNumberFormatError = static_cast<int>(0x80004005);

// value as a T. Strings are made on the calling thread's heap; format (null:
// the default) matters only for the conversions to text.
template <class T, class U>
T ConvertValue(const U& value, const ResultFormat* format);

}  // namespace qor::zo::engine
