#pragma once
// Stored columns for the filter benchmarks: rows node ids drawn by a
// xorshift generator from distinct values made by value(k).
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/storage/column.h"
#include "engine/storage/dictionary.h"

namespace tv_bench {

template <class T, class Value>
std::shared_ptr<qor::zo::engine::Column> MakeColumn(int type, std::uint64_t rows, std::uint64_t distinct,
                                                    Value value) {
  auto dictionary = std::make_shared<qor::zo::engine::Dictionary>(type, nullptr);
  std::vector<std::uint64_t> ids(distinct);
  for (std::uint64_t k = 0; k < distinct; ++k) ids[k] = dictionary->Set(T(value(k)));
  auto column = std::make_shared<qor::zo::engine::Column>(type, false, false, 0, -1, nullptr);
  column->ReferDictionary(dictionary);
  std::uint64_t x = 88172645463325252ull;
  for (std::uint64_t r = rows; r-- > 0;) {  // the last row first: one growth of the array
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    column->SetNodeID(r, ids[x % distinct]);
  }
  return column;
}

}  // namespace tv_bench
