// The row fold of one group-by column with a Max and a Min beside (or in
// place of) its int64 Sum and row count: every list must give what the
// row-by-row fold gives, the Max and Min on node ids (keys in value order)
// and on values (keys in insertion order), over tables with and without
// key gaps; groups that first appear in later chunks, values at both ends
// of the int64 range, and groups that outgrow the per-node-id counts
// midway, after which the row fold takes over; Max and Min on the node ids
// of text and double columns; chunks folded by key.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "engine/agg/aggregation_driver.h"
#include "engine/exec/context.h"
#include "engine/storage/normal_relation.h"
#include "tests/doubles/key_gap_tables.h"
#include "tests/engine/agg/aggregation_test_util.h"
#include "tests/engine/storage/normal_relation_test_util.h"

namespace {

using namespace qor::zo::engine;
using agg_test::FromResult;
using agg_test::Groups;
using agg_test::WithThreads;

// An aggregate of function type over column c of value type original.
AggregationParam Param(std::uint16_t c, std::uint8_t type, std::uint8_t kind = agg_kind::kPlain,
                       std::int32_t original = type_code::kInt64) {
  return AggregationParam(c, type, kind, original);
}

// The lists the row fold takes over column c (null-free int64).
std::vector<AggregationParams> FoldedLists(std::uint16_t c) {
  return {{Param(c, agg_type::kSum), Param(c, agg_type::kMin), Param(c, agg_type::kMax),
           Param(c, agg_type::kCount, agg_kind::kEveryRow)},
          {Param(c, agg_type::kMax)},
          {Param(c, agg_type::kMin), Param(c, agg_type::kCount, agg_kind::kEveryRow)},
          {Param(c, agg_type::kSum), Param(c, agg_type::kMax)},
          {Param(c, agg_type::kMax), Param(c, agg_type::kMin)},
          {Param(c, agg_type::kMin), Param(c, agg_type::kSum), Param(c, agg_type::kCount)}};
}

TEST(RowFold, ExtremesMatchTheRowByRowFoldOverTablesWithAndWithoutKeyGaps) {
  namespace kg = tv_test::key_gaps;
  std::vector<int> rows(12000);
  std::iota(rows.begin(), rows.end(), 0);
  std::vector<int> shuffled = rows;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
  const Context ctx;
  for (const bool in_order : {true, false}) {
    for (const kg::Layout layout : {kg::Layout::kDense, kg::Layout::kGapped, kg::Layout::kFarPages}) {
      const auto table = kg::BuildTable(ctx, kg::TableDefinition(), in_order ? rows : shuffled, layout);
      // Column 0 holds one value per row and no null: its keys follow the
      // rows' order of insertion.
      if (layout == kg::Layout::kDense) {
        ASSERT_EQ(table->GetDictionary(0)->KeysInValueOrder(), in_order);
      }
      const std::string what = std::string(in_order ? "in order, " : "shuffled, ") +
                               (layout == kg::Layout::kDense    ? "dense"
                                : layout == kg::Layout::kGapped ? "gapped"
                                                                : "far pages");
      for (const AggregationParams& params : FoldedLists(0)) {
        for (const std::vector<std::uint16_t>& by : std::vector<std::vector<std::uint16_t>>{{4}, {2}, {6}, {1}}) {
          agg_test::ExpectSameAsRowByRow(*table, by, params, {0}, what + ", by " + std::to_string(by[0]));
        }
      }
    }
  }
}

// Over text and double columns without nulls whose keys follow their
// values, the Max and Min run on node ids in the row fold; shuffled, the
// column goes through the accumulation step. Both must give the row-by-row
// fold's values.
TEST(RowFold, ExtremesOnNodeIdsOfTextAndDoubles) {
  constexpr int kRows = 20000;
  std::vector<int> order(kRows);
  std::iota(order.begin(), order.end(), 0);
  for (const bool in_order : {true, false}) {
    if (!in_order) std::shuffle(order.begin(), order.end(), std::mt19937(11));
    const auto table =
        tv_test::MakeTable({{type_code::kInt64, true}, {type_code::kString, true}, {type_code::kDouble, true}});
    for (const int r : order) {
      char text[16];
      std::snprintf(text, sizeof text, "s%05d", r);
      Object d;
      d.SetDouble(r * 0.5 - 3000.0);
      table->Insert(tv_test::Row({tv_test::Int((r * 7) % 23), tv_test::Text(text), d}));
    }
    ASSERT_EQ(table->GetDictionary(1)->KeysInValueOrder(), in_order);
    for (const std::uint16_t c : {1, 2}) {
      const std::int32_t type = c == 1 ? type_code::kString : type_code::kDouble;
      const auto max = Param(c, agg_type::kMax, agg_kind::kPlain, type);
      const auto min = Param(c, agg_type::kMin, agg_kind::kPlain, type);
      const std::string what = std::string(in_order ? "in order, column " : "shuffled, column ") + std::to_string(c);
      agg_test::ExpectSameAsRowByRow(*table, {0}, {max, min}, {c}, what);
      agg_test::ExpectSameAsRowByRow(*table, {0}, {min, Param(c, agg_type::kCount, agg_kind::kEveryRow, type)}, {c},
                                     what);
    }
  }
}

struct Expected {
  std::int64_t sum = 0;
  std::int64_t min = INT64_MAX;
  std::int64_t max = INT64_MIN;
  std::int64_t count = 0;
};

// Folds a row's value into e (its sum only where it stays in range).
void Add(Expected& e, std::int64_t v) {
  if (__builtin_add_overflow(e.sum, v, &e.sum)) e.sum = 0;
  e.min = std::min(e.min, v);
  e.max = std::max(e.max, v);
  ++e.count;
}

// Runs params (Sum, Min, Max and a row count over column 1, in any order
// and any subset) grouped by column 0 on one and on eight workers and
// expects what expected holds per group.
void ExpectGroups(const Relation& table, const AggregationParams& params,
                  const std::map<std::int64_t, Expected>& expected, const char* what) {
  for (const auto& [threads, grain] : {std::pair{1u, std::uint64_t{1} << 20}, {8u, std::uint64_t{5000}}}) {
    const auto result = agg::AggregationWithGrain(WithThreads(threads), table, {0}, params, 0, grain);
    const Groups got = FromResult(*result, 1, params.size());
    ASSERT_EQ(got.size(), expected.size()) << what;
    for (const auto& [g, e] : expected) {
      const auto it = got.find({tv_test::Int(g)});
      ASSERT_NE(it, got.end()) << what << ": " << g;
      for (std::size_t i = 0; i < params.size(); ++i) {
        const std::uint8_t type = params[i].agg_type;
        const std::int64_t want = type == agg_type::kSum   ? e.sum
                                  : type == agg_type::kMin ? e.min
                                  : type == agg_type::kMax ? e.max
                                                           : e.count;
        EXPECT_EQ(it->second[i].GetInt64(), want)
            << what << ", threads " << threads << ", group " << g << ", aggregate " << i;
      }
    }
  }
}

// Groups appear one after another through the rows (each in a later chunk
// than the last); one group holds only the least int64 value, another only
// the largest, so each extreme equals the row fold's start. The values are
// in no order, or ascending (the Max and Min then run on node ids).
TEST(RowFold, GroupsOfLaterChunksAndValuesAtTheEndsOfTheRange) {
  constexpr int kRows = 60000;
  const auto table = tv_test::MakeTable({{1, true}, {1, true}});
  const auto sums = tv_test::MakeTable({{1, true}, {1, true}});
  const auto ordered = tv_test::MakeTable({{1, true}, {1, true}});
  std::map<std::int64_t, Expected> extremes;
  std::map<std::int64_t, Expected> plain;
  std::map<std::int64_t, Expected> ascending;
  for (int r = 0; r < kRows; ++r) {
    const std::int64_t g = r / 3500;
    const std::int64_t small = (static_cast<std::int64_t>(r) * 7919) % 100000 - 50000;
    std::int64_t v = r % 3 == 0 ? INT64_MIN + r : r % 3 == 1 ? INT64_MAX - r : small;
    if (g == 5) v = INT64_MIN;
    if (g == 6) v = INT64_MAX;
    table->Insert(tv_test::Row({tv_test::Int(g), tv_test::Int(v)}));
    sums->Insert(tv_test::Row({tv_test::Int(g), tv_test::Int(small)}));
    ordered->Insert(tv_test::Row({tv_test::Int(g), tv_test::Int(r - 30000)}));
    Add(extremes[g], v);
    Add(plain[g], small);
    Add(ascending[g], r - 30000);
  }
  // Keys in value order: the Max and Min run on node ids.
  ASSERT_TRUE(ordered->GetDictionary(1)->KeysInValueOrder());
  ASSERT_FALSE(sums->GetDictionary(1)->KeysInValueOrder());
  ExpectGroups(*table,
               {Param(1, agg_type::kMax), Param(1, agg_type::kMin), Param(1, agg_type::kCount, agg_kind::kEveryRow)},
               extremes, "extremes");
  ExpectGroups(*table, {Param(1, agg_type::kMax)}, extremes, "max");
  ExpectGroups(*table, {Param(1, agg_type::kMin)}, extremes, "min");
  for (const AggregationParams& params : FoldedLists(1)) {
    ExpectGroups(*sums, params, plain, "sums");
    ExpectGroups(*ordered, params, ascending, "ascending");
  }
}

// A value column of 500 keys is counted per (group, node id) while a
// worker's groups fit the counts; groups of 40 rows outgrow them in the
// second chunk, and the row fold takes the chunks after.
TEST(RowFold, TakesOverWhenTheGroupsOutgrowTheCounts) {
  constexpr int kRows = 80000;
  const auto table = tv_test::MakeTable({{1, true}, {1, true}});
  std::map<std::int64_t, Expected> expected;
  for (int r = 0; r < kRows; ++r) {
    const std::int64_t g = r / 40;
    const std::int64_t v = (static_cast<std::int64_t>(r) * 37) % 500 - 200;
    table->Insert(tv_test::Row({tv_test::Int(g), tv_test::Int(v)}));
    Add(expected[g], v);
  }
  for (const AggregationParams& params : FoldedLists(1)) ExpectGroups(*table, params, expected, "outgrown counts");
}

// Over a key column of few values (with nulls, keys first met in later
// chunks and in the middle of a chunk), the chunks are folded by key: an
// int64 Sum with its Max, Min and count, and a Sum over doubles with a
// count, give the row-by-row fold's values. A key column of more values
// than the cells hold, and int64 sums whose rows could leave the range,
// take the row fold instead (the doubles then the accumulation step), with
// the same values: column 4's rows could pass the int64 range together,
// its groups' rows do not.
TEST(RowFold, FoldsByKeyAsTheRowByRowFold) {
  constexpr int kRows = 50000;
  const auto table = tv_test::MakeTable({{1}, {1, true}, {2, true}, {1, true}, {1, true}});
  for (int r = 0; r < kRows; ++r) {
    // Keys 0 to 4 in the first rows, then a new key every 6000 rows, met
    // among the older ones; every thirteenth key null.
    const std::int64_t key = r < 20000 ? r % 5 : 5 + (r - 20000) / 6000 + (r % 2) * (r % 3);
    Object d;
    d.SetDouble(static_cast<double>((r * 37) % 1001) / 4 - 100);
    table->Insert(tv_test::Row({r % 13 == 0 ? Object() : tv_test::Int(key),
                                tv_test::Int((static_cast<std::int64_t>(r) * 7919) % 20011 - 10000), d,
                                tv_test::Int(r % 3000), tv_test::Int(INT64_MAX / 40000 - r % 7)}));
  }
  std::vector<AggregationParams> lists = FoldedLists(1);
  lists.push_back({Param(2, agg_type::kSum, agg_kind::kPlain, type_code::kDouble),
                   Param(2, agg_type::kCount, agg_kind::kEveryRow, type_code::kDouble)});
  lists.push_back({Param(2, agg_type::kSum, agg_kind::kPlain, type_code::kDouble)});
  lists.push_back({Param(4, agg_type::kSum), Param(4, agg_type::kMax), Param(4, agg_type::kCount)});
  for (const std::uint16_t by : {0, 3}) {
    for (const AggregationParams& params : lists) {
      const std::uint16_t c = params[0].agg_column;
      agg_test::ExpectSameAsRowByRow(*table, {by}, params, {c},
                                     "by " + std::to_string(by) + ", column " + std::to_string(c));
    }
  }
}

}  // namespace
