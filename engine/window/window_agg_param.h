#pragma once
// The descriptor of one window function of a window-ordering plan node: the
// result column's definition, up to three argument columns (0xFFFF: none),
// the function code (0 "Sum" to 24 "Lag", in the order of kWindowFunctionNames),
// the aggregation kind (2: over distinct argument values), whether nulls are
// passed over, a constant parameter (null when none), the partition columns
// and the window's ORDER BY items.
//
// Two descriptors are equal when every field is equal, the partition
// columns and order items included, so that two window orderings that
// differ only there never share a plan-cache entry.
//
// Stream form, integers little-endian and raw:
//   column definition | u16 arg1 | u16 arg2 | u16 arg3 | u8 function |
//   u8 kind | u8 ignore_nulls (0 or 1) | parameter object |
//   u64 n | n u16 partition columns | u64 m | m 8-byte order items
// The loader checks the function code, the flag byte, each order type and
// both counts against the bytes left (0x9020FFFF), and builds nothing on a
// failure.
#include <cstdint>

#include "engine/base/containers.h"
#include "engine/sort/order_param.h"
#include "engine/storage/column_definition.h"
#include "engine/storage/object.h"

namespace qor::zo {
class Stream;
}

namespace qor::zo::engine {

inline constexpr std::uint16_t kNoArgument = 0xFFFF;
inline constexpr std::uint8_t kNumWindowFunctions = 25;
extern const char* const kWindowFunctionNames[kNumWindowFunctions];

struct WindowAggParam {
  WindowAggParam();
  WindowAggParam(ColumnDefinition result_column, std::uint16_t arg1_column, std::uint16_t arg2_column,
                 std::uint16_t arg3_column, std::uint8_t func_type, std::uint8_t agg_kind, bool ignore_nulls,
                 Object parameter, qor::vector<std::uint16_t> partition_columns, OrderParams order_params);

  bool operator==(const WindowAggParam& other) const;
  bool operator!=(const WindowAggParam& other) const { return !(*this == other); }

  ColumnDefinition result_column;
  std::uint16_t arg1_column = kNoArgument;
  std::uint16_t arg2_column = kNoArgument;
  std::uint16_t arg3_column = kNoArgument;
  std::uint8_t func_type = 0;
  std::uint8_t agg_kind = 0;
  bool ignore_nulls = false;
  Object parameter;
  qor::vector<std::uint16_t> partition_columns;
  OrderParams order_params;
};

using WindowAggParams = qor::vector<WindowAggParam>;

}  // namespace qor::zo::engine

namespace qor::zo::serialization {
void Save(const engine::WindowAggParam& value, Stream* stream);
template <>
engine::WindowAggParam Load<engine::WindowAggParam>(Stream* stream);
}  // namespace qor::zo::serialization
