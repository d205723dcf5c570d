// A grouped aggregation over many groups of one array map: the workers'
// keys matched piece by piece of their presence words, and the result rows
// written piece by piece of the keys, on several threads. Every group
// comes once, with its key's values, the NULL groups NULL, in ascending
// order of the key's node id, over keys with gaps and a NULL key, workers
// whose keys partly overlap, 1, 2 and 8 threads, groups numbered by first
// row and by key.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/agg/aggregation_driver.h"
#include "tests/doubles/stub_system_property.h"
#include "tests/engine/agg/agg_state_test_util.h"
#include "tests/engine/agg/aggregation_test_util.h"

namespace {

using namespace qor::zo::engine;

constexpr std::int64_t kKeys = 70000;  // above two pieces of 16,384 keys
constexpr std::uint64_t kHalf = 3 * kKeys;

// Row r's key in its half of the rows (one worker's share with 2 threads):
// the first half holds the keys below 50,000, the second those from 20,000;
// 50 rows more hold a NULL key.
std::optional<std::int64_t> KeyOf(std::uint64_t r) {
  if (r >= 2 * kHalf) return std::nullopt;
  return 3 * static_cast<std::int64_t>((r < kHalf ? 0 : 20000) + (r * 7919) % 50000);
}

struct Expected {
  std::optional<std::int64_t> sum;
  std::int64_t count = 0;
};

// The aggregation of table's key (column 0) with the Sum of column 1, and
// a Count(*) beside it, against expected.
void Check(const Relation& table, const std::map<std::optional<std::int64_t>, Expected>& expected,
           const std::string& name) {
  const AggregationParam sum(1, agg_type::kSum, agg_kind::kPlain, table.GetDataType(1));
  const AggregationParam count(0, agg_type::kCount, agg_kind::kEveryRow, table.GetDataType(0));
  for (const bool with_count : {false, true}) {
    for (const std::uint32_t threads : {1u, 2u, 8u}) {
      for (const bool by_key : {false, true}) {
        const std::string where = name + (with_count ? "sum and count" : "sum") + ", threads " +
                                  std::to_string(threads) + ", by key " + std::to_string(by_key);
        agg::FastPaths paths;
        paths.groups_by_key = by_key;
        AggregationParams params{sum};
        if (with_count) params.push_back(count);
        const auto result = agg::AggregationWithGrain(agg_test::WithThreads(threads), table, {0}, params, 2, 200, 0, paths);
        ASSERT_EQ(result->GetNumAllocatedRows(), expected.size()) << where;
        const agg_test::Groups groups = agg_test::FromResult(*result, 1, params.size());
        for (const auto& [key, e] : expected) {
          Object k;
          if (key) k.SetInt64(*key);
          const auto found = groups.find({k});
          ASSERT_NE(found, groups.end()) << where << ", key " << (key ? std::to_string(*key) : "NULL");
          EXPECT_EQ(found->second[0].IsNull(), !e.sum) << where << ", key " << (key ? std::to_string(*key) : "NULL");
          if (e.sum && !found->second[0].IsNull()) {
            EXPECT_EQ(found->second[0].GetInt64(), *e.sum) << where;
          }
          if (with_count) {
            EXPECT_EQ(found->second[1].GetInt64(), e.count) << where;
          }
        }
        // The groups enumerate by key: the node ids of the keys ascend.
        const Column& column = *result->GetColumn(0);
        std::uint64_t last = 0;
        bool first = true;
        for (std::uint64_t r = 0; r < result->GetNumAllocatedRows(); ++r) {
          if (column.IsNull(r)) continue;
          const std::uint64_t id = column.GetNodeID(r);
          EXPECT_TRUE(first || id > last) << where << ", row " << r;
          last = id;
          first = false;
        }
      }
    }
  }
}

TEST(ManyArrayGroups, MergeAndComeOncePerKeyInNodeIdOrder) {
  tv_test::StubSystemProperty settings;
  tv_test::StubSystemProperty::Installed installed(&settings);
  for (const bool null_key : {true, false}) {
    // Column 0: the key, a value of the dictionary unused beside every
    // seventh (gaps); column 1: values, NULL in every row of the keys 5
    // (mod 97). Without a NULL key, groups are numbered by key where asked.
    std::vector<std::optional<std::int64_t>> keys, values;
    std::vector<std::int64_t> unused;
    std::map<std::optional<std::int64_t>, Expected> expected;
    for (std::int64_t k = 0; k < kKeys; k += 7) unused.push_back(3 * k + 1);
    for (std::uint64_t r = 0; r < 2 * kHalf + (null_key ? 50 : 0); ++r) {
      const std::optional<std::int64_t> key = KeyOf(r);
      const std::optional<std::int64_t> value =
          key && (*key / 3) % 97 == 5 ? std::nullopt
                                      : std::optional<std::int64_t>(static_cast<std::int64_t>(r % 1000) - 500);
      keys.push_back(key);
      values.push_back(value);
      Expected& e = expected[key];
      ++e.count;
      if (value) e.sum = e.sum.value_or(0) + *value;
    }
    const auto table =
        agg_test::MakeTable({agg_test::MakeColumn<std::int64_t>(keys, 1, unused), agg_test::MakeColumn(values)});
    Check(*table, expected, null_key ? "NULL key, " : "");
  }
}

}  // namespace
