#pragma once
// What the grouped-aggregation tests share: groups as a map from key to
// aggregate values, the sum step of a brute-force oracle, the reading of a
// result relation into such a map, the display of a key, a context of a
// given thread count, the comparison of two sets of groups and the check of
// a list against the row-by-row fold.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/agg/aggregation_driver.h"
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

// Expects got to hold the groups of expected, with the first count values
// of each alike.
inline void ExpectGroupsAlike(const Groups& got, const Groups& expected, std::size_t count, const std::string& where) {
  ASSERT_EQ(got.size(), expected.size()) << where;
  for (const auto& [key, values] : expected) {
    const auto it = got.find(key);
    ASSERT_NE(it, got.end()) << where << ": missing group " << Show(key);
    for (std::size_t i = 0; i < count; ++i) {
      EXPECT_TRUE(it->second[i] == values[i]) << where << ", group " << Show(key) << ", aggregate " << i << ": "
                                              << Show({it->second[i]}) << " vs " << Show({values[i]});
    }
  }
}

// Runs params and params with a First over each of columns appended (which
// keeps those columns on the row-by-row fold of the accumulation step) on
// one worker and on eight with small row ranges, and expects the same
// groups and values for params.
inline void ExpectSameAsRowByRow(const qor::zo::engine::Relation& table, const std::vector<std::uint16_t>& by,
                                 const qor::zo::engine::AggregationParams& params,
                                 const std::vector<std::uint16_t>& columns, const std::string& what) {
  using namespace qor::zo::engine;
  AggregationParams row_by_row = params;
  for (const std::uint16_t c : columns) row_by_row.emplace_back(c, agg_type::kFirst, agg_kind::kPlain, 0);
  const qor::vector<std::uint16_t> group_by(by.begin(), by.end());
  for (const auto& [threads, grain] : {std::pair{1u, std::uint64_t{1} << 20}, {8u, std::uint64_t{200}}}) {
    const Context context = WithThreads(threads);
    // The results stay alive while their values are compared.
    const auto fast_result = agg::AggregationWithGrain(context, table, group_by, params, 0, grain);
    const auto folded_result = agg::AggregationWithGrain(context, table, group_by, row_by_row, 0, grain);
    const Groups fast = FromResult(*fast_result, by.size(), params.size());
    const Groups folded = FromResult(*folded_result, by.size(), row_by_row.size());
    ExpectGroupsAlike(fast, folded, params.size(), what + ", threads " + std::to_string(threads));
  }
}

}  // namespace agg_test
