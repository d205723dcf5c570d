#pragma once
// What the grouped-aggregation tests share: groups as a map from key to
// aggregate values, the sum step of a brute-force oracle, the reading of a
// result relation into such a map, the display of a key and a context of a
// given thread count.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/exec/context.h"
#include "engine/storage/normal_relation.h"
#include "engine/storage/relation_access.h"

namespace agg_test {

using qor::zo::engine::Object;
using Key = std::vector<Object>;
using Groups = std::map<Key, std::vector<Object>>;

// a + b over int64 or double values; a NULL a gives b.
inline Object Add(const Object& a, const Object& b) {
  if (a.IsNull()) return b;
  Object o;
  if (b.GetIndex() == 1) {
    o.SetInt64(a.GetInt64() + b.GetInt64());
  } else {
    o.SetDouble(a.GetDouble() + b.GetDouble());
  }
  return o;
}

// The groups of a result of g grouping columns and a aggregate columns.
inline Groups FromResult(const qor::zo::engine::NormalRelation& result, std::size_t g, std::size_t a) {
  Groups groups;
  const qor::allocator<void> alloc;
  for (std::uint64_t r = 0; r < result.GetNumAllocatedRows(); ++r) {
    Key key;
    std::vector<Object> values;
    for (std::size_t c = 0; c < g; ++c) key.push_back(GetValue(alloc, result, static_cast<std::uint16_t>(c), r));
    for (std::size_t c = g; c < g + a; ++c) values.push_back(GetValue(alloc, result, static_cast<std::uint16_t>(c), r));
    EXPECT_TRUE(groups.emplace(key, values).second) << "a group appears twice";
  }
  return groups;
}

inline std::string Show(const Key& key) {
  std::string s;
  for (const Object& o : key) s += (o.IsNull() ? std::string("NULL") : std::string(o.ToString().c_str())) + "|";
  return s;
}

inline qor::zo::engine::Context WithThreads(std::uint32_t threads) {
  qor::zo::engine::ContextParam param;
  param.SetNumThreads(threads);
  return qor::zo::engine::Context(param);
}

}  // namespace agg_test
