#pragma once
// A stored table of three integer columns whose cells follow a fixed rule,
// for the result cache and expression column tests.
#include <cstdint>
#include <memory>

#include "engine/storage/normal_relation.h"
#include "tests/engine/storage/normal_relation_test_util.h"

namespace expr_column_test {

using qor::zo::engine::NormalRelation;

// Cell value of column c in row r; -1 stands for null.
inline std::int64_t Cell(int c, std::uint64_t r) {
  switch (c) {
    case 0:
      return r % 11 == 3 ? -1 : static_cast<std::int64_t>(r % 50);
    case 1:
      return static_cast<std::int64_t>((r * 7) % 30);
    default:
      return r % 5 == 0 ? -1 : static_cast<std::int64_t>((r / 3) % 7);
  }
}

inline std::unique_ptr<NormalRelation> MakeSource(std::uint64_t rows) {
  auto table = tv_test::MakeTable({{1}, {1, true}, {1}});
  for (std::uint64_t r = 0; r < rows; ++r) {
    qor::vector<qor::zo::engine::Object> row;
    for (int c = 0; c < 3; ++c) row.push_back(Cell(c, r) < 0 ? tv_test::Null() : tv_test::Int(Cell(c, r)));
    table->Insert(row);
  }
  return table;
}

}  // namespace expr_column_test
