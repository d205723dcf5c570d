// The stored table two file benchmarks share: a 64-bit integer column of
// 10^5 values and a 16-byte text column of a given number of values, each
// filled with rows drawn by a fixed xorshift sequence.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "engine/storage/column_definition.h"
#include "engine/storage/definition.h"
#include "engine/storage/normal_relation.h"

namespace bench_table {

inline qor::zo::engine::Definition IntTextDefinition() {
  using namespace qor::zo::engine;
  ColumnDefinitions columns;
  columns.push_back(ColumnDefinitionBuilder().DataType(1).Build());
  columns.push_back(ColumnDefinitionBuilder().DataType(0).Build());
  return Definition(qor::zo::String("t"), qor::zo::String("t"), std::move(columns));
}

// Fills column c with `rows` rows over a dictionary of the given values.
inline void Fill(qor::zo::engine::NormalRelation& table, std::uint16_t c, const qor::zo::engine::Dictionary& values,
                 std::uint64_t rows) {
  std::vector<std::uint64_t> map(values.Size());
  table.MergeDictionary(c, values, nullptr, map.data());
  const std::uint64_t first = table.BatchAppendStart(c, rows, values.Size() - 1);
  std::uint64_t x = 88172645463325252ull;
  for (std::uint64_t r = 0; r < rows; ++r) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    table.BatchAppend(c, first + r, map[x % map.size()]);
  }
  table.BatchAppendEnd(c, first + rows);
}

// The table of `rows` rows with `texts` distinct text values.
inline std::shared_ptr<qor::zo::engine::NormalRelation> IntTextTable(std::uint64_t rows, int texts) {
  using namespace qor::zo::engine;
  auto t = std::make_shared<NormalRelation>(IntTextDefinition());
  Dictionary ints(1, {});
  for (std::int64_t i = 0; i < 100000; ++i) ints.Set(i * 7919);
  Dictionary text_values(0, {});
  char buffer[32];
  for (int i = 0; i < texts; ++i) {
    std::snprintf(buffer, sizeof buffer, "v%015d", i * 37);
    text_values.Set(qor::zo::String(buffer, 16));
  }
  Fill(*t, 0, ints, rows);
  Fill(*t, 1, text_values, rows);
  return t;
}

}  // namespace bench_table
