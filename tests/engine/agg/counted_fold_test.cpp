// The per-node-id counts of the fused aggregation (int64 Sum, Count, Max
// and Min over a column whose key bound is small beside the rows) against
// the row-by-row fold of the same aggregates: a First over the same column
// keeps a column on the row-by-row fold, so the two lists must agree on
// every shared aggregate, over tables with and without key gaps, grouped
// and not, on one and on eight workers; groups that outgrow the counts;
// sums whose rows could leave the int64 range, and the test of that range;
// chunks without GROUP BY counted whole, at every node-id width.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "engine/agg/aggregation.h"
#include "engine/agg/aggregation_driver.h"
#include "engine/agg/value_bounds.h"
#include "engine/base/dynamic_bitmap.h"
#include "engine/exec/context.h"
#include "engine/storage/normal_relation.h"
#include "engine/storage/projected_relation.h"
#include "tests/doubles/key_gap_tables.h"
#include "tests/engine/agg/agg_state_test_util.h"
#include "tests/engine/agg/aggregation_test_util.h"
#include "tests/engine/base/expect_error.h"
#include "tests/engine/storage/normal_relation_test_util.h"

namespace {

using namespace qor::zo::engine;
using agg_test::FromResult;
using agg_test::Groups;
using agg_test::Show;
using agg_test::WithThreads;

// The aggregates the counts serve over column c (and one they never serve:
// a count of every row).
void AddCountable(AggregationParams& params, std::uint16_t c) {
  params.emplace_back(c, agg_type::kSum, agg_kind::kPlain, 0);
  params.emplace_back(c, agg_type::kCount, agg_kind::kPlain, 0);
  params.emplace_back(c, agg_type::kCount, agg_kind::kEveryRow, 0);
  params.emplace_back(c, agg_type::kMax, agg_kind::kPlain, 0);
  params.emplace_back(c, agg_type::kMin, agg_kind::kPlain, 0);
}

TEST(CountedFold, MatchesTheRowByRowFoldOverTablesWithAndWithoutKeyGaps) {
  namespace kg = tv_test::key_gaps;
  std::vector<int> rows(12000);
  std::iota(rows.begin(), rows.end(), 0);
  const Context ctx;
  for (const kg::Layout layout : {kg::Layout::kDense, kg::Layout::kGapped}) {
    const auto table = kg::BuildTable(ctx, kg::TableDefinition(), rows, layout);
    // Columns 1 and 2 (int64 with nulls) are counted: their key bounds are
    // small beside the rows, and with gaps above their value counts.
    for (const std::uint16_t c : {1, 2}) {
      const auto dictionary = table->GetDictionary(c);
      ASSERT_LE(dictionary->KeyBound() * 32, rows.size());
      if (layout == kg::Layout::kGapped) {
        EXPECT_GT(dictionary->KeyBound(), dictionary->Size());
      }
    }
    AggregationParams params;
    AddCountable(params, 1);
    AddCountable(params, 2);
    // Over column 0 (one value per row) every aggregate folds row by row.
    AddCountable(params, 0);
    // Max and Min over the other types beside them.
    for (const std::uint16_t c : {3, 4, 6, 9}) {
      params.emplace_back(c, agg_type::kMax, agg_kind::kPlain, 0);
      params.emplace_back(c, agg_type::kMin, agg_kind::kPlain, 0);
    }
    const char* what = layout == kg::Layout::kDense ? "dense" : "gapped";
    for (const std::vector<std::uint16_t>& by :
         std::vector<std::vector<std::uint16_t>>{{}, {4}, {2}, {1, 6}, {0}}) {
      agg_test::ExpectSameAsRowByRow(*table, by, params, {1, 2}, what);
    }
  }
}

// Groups appear four rows at a time, so one worker's first chunk counts
// 4096 groups of 64 node ids (the most the counts hold) and the next one
// outgrows them: what was counted is folded and the rest goes row by row.
TEST(CountedFold, GroupsThatOutgrowTheCountsKeepEveryValue) {
  const auto table = tv_test::MakeTable({{1, true}, {1}, {1, true}});
  constexpr int kRows = 40000;
  struct Expected {
    std::int64_t sum = 0;
    std::int64_t count = 0;
    std::int64_t max = INT64_MIN;
    std::int64_t min = INT64_MAX;
    std::int64_t plain_sum = 0;
  };
  std::map<std::int64_t, Expected> expected;
  for (int r = 0; r < kRows; ++r) {
    const std::int64_t g = r / 4;
    const std::int64_t v = (r / 2 * 37) % 64 - 20;  // two rows of each value
    const bool null = r % 13 == 0;
    table->Insert(tv_test::Row({tv_test::Int(g), null ? Object() : tv_test::Int(v), tv_test::Int(v * 3)}));
    Expected& e = expected[g];
    e.plain_sum += v * 3;
    if (null) continue;
    e.sum += v;
    ++e.count;
    e.max = std::max(e.max, v);
    e.min = std::min(e.min, v);
  }
  AggregationParams params;
  AddCountable(params, 1);
  params.emplace_back(2, agg_type::kSum, agg_kind::kPlain, 0);
  params.emplace_back(2, agg_type::kMax, agg_kind::kPlain, 0);
  for (const auto& [threads, grain] : {std::pair{1u, std::uint64_t{1} << 20}, {8u, std::uint64_t{5000}}}) {
    const Groups got =
        FromResult(*agg::AggregationWithGrain(WithThreads(threads), *table, {0}, params, 0, grain), 1, params.size());
    ASSERT_EQ(got.size(), expected.size());
    for (const auto& [g, e] : expected) {
      const auto it = got.find({tv_test::Int(g)});
      ASSERT_NE(it, got.end()) << g;
      const std::vector<Object>& v = it->second;
      if (e.count == 0) {
        EXPECT_TRUE(v[0].IsNull() && v[3].IsNull() && v[4].IsNull()) << g;
      } else {
        EXPECT_EQ(v[0].GetInt64(), e.sum) << g;
        EXPECT_EQ(v[3].GetInt64(), e.max) << g;
        EXPECT_EQ(v[4].GetInt64(), e.min) << g;
      }
      EXPECT_EQ(v[1].GetInt64(), e.count) << g;
      EXPECT_EQ(v[2].GetInt64(), 4) << g;
      EXPECT_EQ(v[5].GetInt64(), e.plain_sum) << g;
    }
  }
}

// A Sum is counted only where no order of adding the relation's rows can
// leave the int64 range; otherwise each row is added and checked as
// before: a sum whose rows pass the range raises the overflow error, one
// whose running total stays inside (large values of both signs, one after
// the other) gives its value.
TEST(CountedFold, SumsWhoseRowsCouldLeaveTheRangeAreCheckedRowByRow) {
  constexpr int kRows = 4000;
  constexpr std::int64_t kLarge = INT64_MAX / 1000;
  const auto table = tv_test::MakeTable({{1, true}, {1, true}, {1, true}});
  for (int r = 0; r < kRows; ++r) {
    const std::int64_t small = r % 5;
    table->Insert(tv_test::Row(
        {tv_test::Int(r % 3), tv_test::Int(r % 2 == 0 ? kLarge + small : -kLarge), tv_test::Int(kLarge - small)}));
  }
  for (const std::vector<std::uint16_t>& by : std::vector<std::vector<std::uint16_t>>{{}, {0}}) {
    const qor::vector<std::uint16_t> group_by(by.begin(), by.end());
    for (const auto& [threads, grain] : {std::pair{1u, std::uint64_t{1} << 20}, {8u, std::uint64_t{200}}}) {
      const Context context = WithThreads(threads);
      tv_test::ExpectEngineError(
          [&] {
            agg::AggregationWithGrain(context, *table, group_by, {AggregationParam(2, agg_type::kSum, 0, 1)}, 0,
                                      grain);
          },
          0x80100002u, "Arithmetic overflow error.");
    }
    AggregationParams params;
    AddCountable(params, 1);
    agg_test::ExpectSameAsRowByRow(*table, by, params, {1}, "large values of both signs");
  }
  const Groups got = FromResult(
      *agg::AggregationWithGrain(WithThreads(8), *table, {}, {AggregationParam(1, agg_type::kSum, 0, 1)}, 0, 200), 0,
      1);
  std::int64_t sum = 0;
  for (int r = 0; r < kRows; r += 2) sum += r % 5;
  EXPECT_EQ(got.begin()->second[0].GetInt64(), sum);
}

// Whether a Sum can leave its range is read from the ends of the value
// index: rows times the largest magnitude (that of a negative value too)
// must fit int64; a dictionary holding the least int64 never fits; for
// doubles, every value finite and the product below half the largest
// double; an empty dictionary always fits, other types never.
TEST(CountedFold, SumsCannotWrapByTheEndsOfTheValues) {
  const auto int64s = [](std::initializer_list<std::int64_t> values) {
    auto d = std::make_unique<Dictionary>(type_code::kInt64, nullptr);
    for (const std::int64_t v : values) d->Set(v);
    return d;
  };
  const auto doubles = [](std::initializer_list<double> values) {
    auto d = std::make_unique<Dictionary>(type_code::kDouble, nullptr);
    for (const double v : values) d->Set(v);
    return d;
  };
  constexpr std::uint64_t kFits7 = INT64_MAX / 7;
  EXPECT_TRUE(agg::SumCannotWrap(*int64s({3, -5, 7}), kFits7));
  EXPECT_FALSE(agg::SumCannotWrap(*int64s({3, -5, 7}), kFits7 + 1));
  EXPECT_TRUE(agg::SumCannotWrap(*int64s({-100, 3}), INT64_MAX / 100));
  EXPECT_FALSE(agg::SumCannotWrap(*int64s({-100, 3}), INT64_MAX / 100 + 1));
  EXPECT_FALSE(agg::SumCannotWrap(*int64s({INT64_MIN, 0}), 1));
  EXPECT_TRUE(agg::SumCannotWrap(*int64s({INT64_MAX}), 1));
  EXPECT_TRUE(agg::SumCannotWrap(*int64s({}), 1000));
  EXPECT_TRUE(agg::SumCannotWrap(*doubles({-1.5, 2.0}), 1000000));
  EXPECT_TRUE(agg::SumCannotWrap(*doubles({1e300, -2.0}), 10000000));
  EXPECT_FALSE(agg::SumCannotWrap(*doubles({1e300, -2.0}), 100000000));
  EXPECT_FALSE(agg::SumCannotWrap(*doubles({1.0, std::numeric_limits<double>::infinity()}), 2));
  EXPECT_FALSE(agg::SumCannotWrap(*doubles({-std::numeric_limits<double>::infinity()}), 2));
  EXPECT_FALSE(agg::SumCannotWrap(*doubles({1.0, std::numeric_limits<double>::quiet_NaN()}), 2));
  Dictionary text(type_code::kString, nullptr);
  text.Set(String("a"));
  EXPECT_FALSE(agg::SumCannotWrap(text, 2));
}

// Without GROUP BY, when every column read is counted, each chunk is
// counted whole, in runs of node ids: over a column without nulls and one
// with nulls, through a visible-row bitmap and without, over tables with
// and without key gaps, on one worker and on eight with small row ranges.
TEST(CountedFold, UngroupedChunksCountedWholeMatchTheRowByRowFold) {
  constexpr int kRows = 40000;
  std::shared_ptr<NormalRelation> table = tv_test::MakeTable({{1, true}, {1}});
  for (int r = 0; r < kRows; ++r) {
    table->Insert(tv_test::Row({tv_test::Int((r * 7) % 50 - 20), r % 11 == 0 ? Object() : tv_test::Int(r % 40 - 10)}));
  }
  auto visible = std::make_shared<qor::zo::BaseDynamicBitmap>(kRows, false);
  for (int r = 0; r < kRows; ++r) {
    if (r % 3 != 1) visible->set(r);
  }
  const SelectedRelation selected(table, visible);
  AggregationParams params;
  AddCountable(params, 0);
  AddCountable(params, 1);
  agg_test::ExpectSameAsRowByRow(*table, {}, params, {0, 1}, "stored");
  agg_test::ExpectSameAsRowByRow(selected, {}, params, {0, 1}, "selected");
  namespace kg = tv_test::key_gaps;
  std::vector<int> rows(12000);
  std::iota(rows.begin(), rows.end(), 0);
  for (const kg::Layout layout : {kg::Layout::kDense, kg::Layout::kGapped}) {
    const auto gaps = kg::BuildTable(Context(), kg::TableDefinition(), rows, layout);
    AggregationParams counted;
    AddCountable(counted, 1);
    AddCountable(counted, 2);
    agg_test::ExpectSameAsRowByRow(*gaps, {}, counted, {1, 2}, layout == kg::Layout::kDense ? "dense" : "gapped");
  }
}

// Chunks counted whole read their node ids a run ahead of the run they
// count, at every node-id width: over several chunks whose last run is
// partial, with and without nulls, through a visible-row bitmap and
// without.
TEST(CountedFold, UngroupedRunsAtEveryWidthMatchTheRowByRowFold) {
  constexpr int kRows = 2 * 16384 + 1024 * 3 + 77;
  for (const int width : {1, 2, 4, 8}) {
    for (const bool with_nulls : {false, true}) {
      for (const bool visible_only : {false, true}) {
        std::vector<std::optional<std::int64_t>> values(kRows);
        for (int r = 0; r < kRows; ++r) {
          if (!(with_nulls && r % 11 == 0)) values[r] = (r * 7) % 50 - 20;
        }
        std::unique_ptr<qor::zo::BaseDynamicBitmap> bitmap;
        if (visible_only) {
          bitmap = std::make_unique<qor::zo::BaseDynamicBitmap>(kRows);
          for (int r = 0; r < kRows; ++r) {
            if (r % 3 != 1) bitmap->set(static_cast<std::uint64_t>(r));
          }
        }
        const auto table = agg_test::MakeTable({agg_test::MakeColumn<std::int64_t>(values, width)}, std::move(bitmap));
        ASSERT_EQ(table->GetCompressMode(0), width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : 3);
        AggregationParams params;
        AddCountable(params, 0);
        agg_test::ExpectSameAsRowByRow(*table, {}, params, {0},
                                       "width " + std::to_string(width) + " nulls " + std::to_string(with_nulls) +
                                           " visible " + std::to_string(visible_only));
      }
    }
  }
}

}  // namespace

namespace {

// Once a worker's groups all have a value, an int64 Sum, a Min and a Max
// of one column without nulls and a count of every row go through one
// loop per block; a second Sum of the column and a Max of a column with
// nulls beside them keep their own steps. A Sum that leaves the range in
// such a chunk raises the overflow error.
TEST(CountedFold, SeveralAggregatesOfOneColumnFoldInOneLoop) {
  constexpr int kRows = 50000;
  const auto table = tv_test::MakeTable({{1, true}, {1, true}, {1}});
  struct Expected {
    std::int64_t sum = 0;
    std::int64_t min = INT64_MAX;
    std::int64_t max = INT64_MIN;
    std::int64_t count = 0;
    std::optional<std::int64_t> nullable_max;
  };
  std::map<std::int64_t, Expected> expected;
  for (int r = 0; r < kRows; ++r) {
    const std::int64_t g = r % 37;
    const std::int64_t v = (static_cast<std::int64_t>(r) * 7919) % 50000 - 25000;
    const bool null = r % 7 == 0;
    table->Insert(tv_test::Row({tv_test::Int(g), tv_test::Int(v), null ? Object() : tv_test::Int(v / 3)}));
    Expected& e = expected[g];
    e.sum += v;
    e.min = std::min(e.min, v);
    e.max = std::max(e.max, v);
    ++e.count;
    if (!null) e.nullable_max = std::max(e.nullable_max.value_or(INT64_MIN), v / 3);
  }
  const AggregationParams params{AggregationParam(1, agg_type::kSum, agg_kind::kPlain, 0),
                                 AggregationParam(1, agg_type::kMin, agg_kind::kPlain, 0),
                                 AggregationParam(1, agg_type::kMax, agg_kind::kPlain, 0),
                                 AggregationParam(1, agg_type::kCount, agg_kind::kEveryRow, 0),
                                 AggregationParam(1, agg_type::kSum, agg_kind::kPlain, 0),
                                 AggregationParam(2, agg_type::kMax, agg_kind::kPlain, 0)};
  for (const auto& [threads, grain] : {std::pair{1u, std::uint64_t{1} << 20}, {8u, std::uint64_t{5000}}}) {
    const auto result = agg::AggregationWithGrain(WithThreads(threads), *table, {0}, params, 0, grain);
    const Groups got = FromResult(*result, 1, params.size());
    ASSERT_EQ(got.size(), expected.size());
    for (const auto& [g, e] : expected) {
      const auto it = got.find({tv_test::Int(g)});
      ASSERT_NE(it, got.end()) << g;
      const std::vector<Object>& v = it->second;
      EXPECT_EQ(v[0].GetInt64(), e.sum) << g;
      EXPECT_EQ(v[1].GetInt64(), e.min) << g;
      EXPECT_EQ(v[2].GetInt64(), e.max) << g;
      EXPECT_EQ(v[3].GetInt64(), e.count) << g;
      EXPECT_EQ(v[4].GetInt64(), e.sum) << g;
      EXPECT_EQ(v[5].GetInt64(), *e.nullable_max) << g;
    }
  }
  // Small values first, then values whose sum leaves the range after the
  // first chunk of rows (a Sum, a Max and a count of one column, which the
  // row fold of the grouping step takes).
  const auto large = tv_test::MakeTable({{1, true}, {1, true}});
  for (int r = 0; r < kRows; ++r) {
    large->Insert(tv_test::Row({tv_test::Int(r % 3), tv_test::Int(r < 20000 ? 1 : INT64_MAX / 4)}));
  }
  tv_test::ExpectEngineError(
      [&] {
        agg::AggregationWithGrain(WithThreads(1), *large, {0},
                                  {AggregationParam(1, agg_type::kSum, agg_kind::kPlain, 0),
                                   AggregationParam(1, agg_type::kMax, agg_kind::kPlain, 0),
                                   AggregationParam(1, agg_type::kCount, agg_kind::kEveryRow, 0)},
                                  0, std::uint64_t{1} << 20);
      },
      0x80100002u, "Arithmetic overflow error.");
}

}  // namespace
