#pragma once
// Shared pieces of the filter benchmarks: stored columns of rows node ids
// drawn by a xorshift generator from distinct values made by value(k), the
// context of kFilterThreads threads, and the per-node-id TRUE bits of a
// column predicate with one literal.
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/base/dynamic_bitmap.h"
#include "engine/base/tribool_bitmap.h"
#include "engine/exec/context.h"
#include "engine/filter/node_id_to_result.h"
#include "engine/storage/column.h"
#include "engine/storage/dictionary.h"
#include "engine/storage/relation.h"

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

inline constexpr std::uint32_t kFilterThreads = 8;

inline const qor::zo::engine::Context& FilterContext() {
  static const qor::zo::engine::Context context = [] {
    qor::zo::engine::ContextParam param;
    param.SetNumThreads(kFilterThreads);
    return qor::zo::engine::Context(param);
  }();
  return context;
}

inline qor::zo::engine::Object Int(std::int64_t v) {
  qor::zo::engine::Object o;
  o.SetInt64(v);
  return o;
}

// The node ids of column for which column op literal is TRUE.
inline qor::zo::BaseDynamicBitmap DecidedNodeIds(const qor::zo::engine::Relation& relation, std::uint16_t column,
                                                 std::int32_t op, const qor::zo::engine::Object& literal) {
  qor::vector<qor::zo::engine::ObjectRef> literals;
  literals.emplace_back(literal);
  qor::zo::TriboolBitmap by_node_id;
  std::uint64_t unknown = 0;
  const qor::zo::engine::ResultFormat format;
  qor::zo::engine::filter::MakeNodeIdToResult(FilterContext(), relation, column, literals, op, format, &by_node_id,
                                              &unknown)
      .Execute();
  return by_node_id.TrueRows();
}

}  // namespace tv_bench
