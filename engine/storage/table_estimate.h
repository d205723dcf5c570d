#pragma once
// The engine's memory estimate for a table that does not exist yet.
#include <cstdint>
#include <vector>

#include "engine/base/allocator.h"

namespace qor::zo::engine {

// One column of the table description.
struct ColumnParameter {
  bool is_nullable = false;
  bool is_unique = false;
  // Column type code: 0 varchar, 1 integer, 2 double, 3 date, 4 time,
  // 5 timestamp, 7 numeric, 12 interval.
  std::int32_t data_type = 0;
  std::int32_t avg_value_length = 0;
  std::uint64_t cardinality = 0;
};

using ColumnParameters = std::vector<ColumnParameter, qor::allocator<ColumnParameter>>;

// Bytes the engine needs to hold the table: per column the node-id array,
// the null bitmap when nullable and the dictionary, multiplied by the data
// node count as the distribution demands. An unknown column type raises
// 0x80005001 "invalid data type."; a total beyond the signed 64-bit range
// raises the arithmetic overflow error.
std::int64_t EstimateMemoryUsage(std::uint64_t num_rows, const ColumnParameters& columns, std::uint64_t num_data_nodes,
                                 bool dist_all);

}  // namespace qor::zo::engine
