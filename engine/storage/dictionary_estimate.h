#pragma once
// Size model of a column dictionary before any of its values exist.
#include <cstdint>

namespace qor::zo::engine::dictionary {

// Bytes a dictionary of the given value type (0 string, 1 int64, 2 double,
// 3 Decimal, 4 Date, 5 Time, 6 Timestamp, 7 Interval; 8 and 9 as strings)
// with `cardinality` distinct values of `avg_value_length` bytes will need:
// ordered-index nodes of 400 bytes per 7 values plus 512-byte value pages.
// A type code outside 0 to 9 raises 0x80005001 "invalid data type."; a
// result beyond 64 bits raises the arithmetic overflow error.
std::uint64_t EstimateBytes(std::int32_t value_type, std::uint64_t cardinality,
                            std::uint32_t avg_value_length);

}  // namespace qor::zo::engine::dictionary
