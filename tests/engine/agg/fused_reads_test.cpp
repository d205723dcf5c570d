// The fused accumulation's reads of value words at every node-id width
// (1, 2, 4 and 8 bytes): a Sum alone reads the words straight from the
// column's node ids; a Sum with a Max and a Min that run on node ids (keys
// given in value order) reads the ids as well. Every list must give the
// sums, extremes and counts computed here from the values, with and without
// nulls, through a visible-row bitmap, grouped and not, on one and on eight
// workers. Sums without GROUP BY over full blocks keep the overflow rule.
// Dictionaries of several pages are read by blocks inside one page and
// across pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "engine/agg/aggregation_driver.h"
#include "engine/base/dynamic_bitmap.h"
#include "engine/storage/normal_relation.h"
#include "tests/engine/agg/agg_state_test_util.h"
#include "tests/engine/agg/aggregation_test_util.h"
#include "tests/engine/storage/normal_relation_test_util.h"

namespace {

using namespace qor::zo::engine;
using agg_test::FromResult;
using agg_test::Groups;
using agg_test::MakeColumn;
using agg_test::MakeTable;
using agg_test::Show;
using agg_test::ValueOf;
using agg_test::WithThreads;

template <class T>
Object ObjectOf(T v) {
  Object o;
  if constexpr (std::is_same_v<T, double>) {
    o.SetDouble(v);
  } else {
    o.SetInt64(v);
  }
  return o;
}

Object Int(std::int64_t v) { return ObjectOf(v); }

template <class T>
void ExpectFusedReadsAtEveryWidth() {
  constexpr int kRows = 3000;
  constexpr int kGroups = 7;
  for (const int width : {1, 2, 4, 8}) {
    for (const bool ordered_keys : {false, true}) {
      for (const bool with_nulls : {false, true}) {
        for (const bool visible_only : {false, true}) {
          std::vector<std::optional<T>> values(kRows);
          std::vector<std::optional<std::int64_t>> group_keys(kRows);
          std::unique_ptr<qor::zo::BaseDynamicBitmap> bitmap;
          if (visible_only) bitmap = std::make_unique<qor::zo::BaseDynamicBitmap>(kRows);
          // Per group (-1: ungrouped) the visible rows' values, and their row count.
          std::map<std::int64_t, std::vector<int>> seen;
          std::map<std::int64_t, std::int64_t> rows_of;
          for (int r = 0; r < kRows; ++r) {
            // Ordered keys: the first 199 rows give the values ascending.
            const int k = ordered_keys ? r % 199 : (r * 37) % 199;
            if (!(with_nulls && r % 9 == 4 && r >= 199)) values[r] = ValueOf<T>(k);
            group_keys[r] = r % kGroups;
            const bool visible = !visible_only || r % 3 != 1;
            if (visible_only && visible) bitmap->set(static_cast<std::uint64_t>(r));
            if (!visible) continue;
            for (const std::int64_t g : {std::int64_t{-1}, std::int64_t{r % kGroups}}) {
              ++rows_of[g];
              if (values[r]) seen[g].push_back(k);
            }
          }
          const auto table =
              MakeTable({MakeColumn<T>(values, width), MakeColumn<std::int64_t>(group_keys)}, std::move(bitmap));
          ASSERT_EQ(table->GetCompressMode(0), width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : 3);
          ASSERT_EQ(table->GetColumn(0)->GetDictionary()->KeysInValueOrder(), ordered_keys);
          const auto expected = [&](std::int64_t g, std::uint8_t f) {
            const std::vector<int>& ks = seen[g];
            if (f == agg_type::kCount) return Int(static_cast<std::int64_t>(ks.size()));
            if (ks.empty()) return Object();
            if (f == agg_type::kMax) return ObjectOf(ValueOf<T>(*std::max_element(ks.begin(), ks.end())));
            if (f == agg_type::kMin) return ObjectOf(ValueOf<T>(*std::min_element(ks.begin(), ks.end())));
            T sum{};
            for (const int k : ks) sum += ValueOf<T>(k);
            return ObjectOf(sum);
          };
          const std::vector<std::vector<std::uint8_t>> lists = {
              {agg_type::kSum}, {agg_type::kSum, agg_type::kMax, agg_type::kMin, agg_type::kCount}};
          for (const auto& functions : lists) {
            AggregationParams params;
            for (const std::uint8_t f : functions) params.emplace_back(0, f, agg_kind::kPlain, ValueTraits<T>::kCode);
            params.emplace_back(0, agg_type::kCount, agg_kind::kEveryRow, 0);
            for (const bool grouped : {false, true}) {
              const std::vector<std::uint16_t> by =
                  grouped ? std::vector<std::uint16_t>{1} : std::vector<std::uint16_t>{};
              for (const std::uint32_t threads : {1u, 8u}) {
                SCOPED_TRACE(testing::Message()
                             << "width " << width << " ordered keys " << ordered_keys << " nulls " << with_nulls
                             << " visible " << visible_only << " aggregates " << functions.size() << " grouped "
                             << grouped << " threads " << threads);
                const auto result = agg::AggregationWithGrain(WithThreads(threads), *table,
                                                              qor::vector<std::uint16_t>(by.begin(), by.end()), params,
                                                              0, 200, threads == 8 ? 64 : 0);
                const Groups groups = FromResult(*result, by.size(), params.size());
                ASSERT_EQ(groups.size(), grouped ? std::size_t{kGroups} : std::size_t{1});
                for (const auto& [key, got] : groups) {
                  const std::int64_t g = grouped ? key[0].GetInt64() : -1;
                  for (std::size_t i = 0; i < functions.size(); ++i) {
                    EXPECT_TRUE(got[i] == expected(g, functions[i]))
                        << "group " << Show(key) << " aggregate " << i << ": " << Show({got[i]}) << " vs "
                        << Show({expected(g, functions[i])});
                  }
                  EXPECT_TRUE(got.back() == Int(rows_of[g])) << "group " << Show(key) << " count(*)";
                }
              }
            }
          }
        }
      }
    }
  }
}

// A Sum without GROUP BY over full blocks of 64 rows keeps the rule of the
// exact total: an int64 sum raises where the total leaves the range; a
// double sum raises exactly where the exact total overflows, whatever the
// rows in order or lanes would do.
TEST(FusedReads, SumsOfFullBlocksKeepTheOverflowRule) {
  constexpr std::int64_t kMax64 = INT64_MAX;
  struct Case {
    const char* what;
    std::vector<std::int64_t> ints;  // per row, repeated to 256 rows; empty: doubles
    std::vector<double> doubles;
    bool overflows;
    double sum;  // the double sum when it does not overflow
  };
  const Case cases[] = {
      {"int64 rows that wrap", {kMax64 / 64}, {}, true, 0},
      {"int64 rows that cancel", {kMax64 / 2, -(kMax64 / 2)}, {}, false, 0},
      {"double rows whose lanes overflow but that cancel in order", {}, {1e308, -1e308}, false, 0},
      {"double rows that overflow in order and in lanes", {}, {1e308}, true, 0},
      {"double rows that overflow in order but whose total is 0",
       {},
       {1e308, 1e308, 1e308, 1e308, 1e308, 1e308, 1e308, 1e308, -1e308, -1e308, -1e308, -1e308, -1e308, -1e308, -1e308,
        -1e308},
       false,
       0},
  };
  for (const Case& c : cases) {
    std::shared_ptr<Column> column;
    if (c.ints.empty()) {
      std::vector<std::optional<double>> values;
      for (int r = 0; r < 256; ++r) values.push_back(c.doubles[static_cast<std::size_t>(r) % c.doubles.size()]);
      column = MakeColumn<double>(values);
    } else {
      std::vector<std::optional<std::int64_t>> values;
      for (int r = 0; r < 256; ++r) values.push_back(c.ints[static_cast<std::size_t>(r) % c.ints.size()]);
      column = MakeColumn<std::int64_t>(values);
    }
    const auto table = MakeTable({column});
    const std::int32_t type = c.ints.empty() ? type_code::kDouble : type_code::kInt64;
    const AggregationParams params{AggregationParam(0, agg_type::kSum, agg_kind::kPlain, type)};
    for (const std::uint32_t threads : {1u, 8u}) {
      SCOPED_TRACE(testing::Message() << c.what << ", threads " << threads);
      const auto run = [&] { return agg::AggregationWithGrain(WithThreads(threads), *table, {}, params, 0, 64); };
      if (c.overflows) {
        tv_test::ExpectEngineError([&] { run(); }, 0x80100002u, "Arithmetic overflow error.");
        continue;
      }
      const Groups groups = FromResult(*run(), 0, 1);
      ASSERT_EQ(groups.size(), 1u);
      const Object& sum = groups.begin()->second[0];
      if (c.ints.empty()) {
        EXPECT_EQ(sum.GetDouble(), c.sum);
      } else {
        EXPECT_EQ(sum.GetInt64(), 0);
      }
    }
  }
}

// Dictionaries of several pages: rows whose node ids lie close together
// (most blocks inside one page, some across a page's end), rows whose ids
// jump between pages, and rows with nulls. Sums without GROUP BY (added
// straight from the ids) and grouped Sums read through the words must give
// the sums computed here. The dictionary holds the unused values first (a
// double that is no float: its values are read from the pages, not from
// their float form).
template <class T>
void ExpectPagedReads(const std::vector<T>& unused = {}) {
  constexpr int kClustered = 14400;  // row r holds r / 3: keys 0 to 4799 in row order
  constexpr int kRows = 30000;
  constexpr int kNullFree = 26000;  // the rows before the first null
  std::vector<std::optional<T>> values(kRows);
  T null_free_sum{};
  std::vector<std::optional<std::int64_t>> g(kRows);
  std::vector<std::optional<std::int64_t>> h(kRows);
  std::map<std::pair<std::int64_t, std::int64_t>, T> sums;  // (-1, -1): every row
  for (int r = 0; r < kRows; ++r) {
    const int k = r < kClustered ? r / 3 : r < 26000 ? (r * 7919) % 4800 : (r / 5) % 4800;
    g[r] = r % 5;
    h[r] = r % 3;
    if (r >= kNullFree && r % 4 == 0) continue;  // a null
    values[r] = ValueOf<T>(k);
    if (r < kNullFree) null_free_sum += ValueOf<T>(k);
    sums[{-1, -1}] += ValueOf<T>(k);
    sums[{r % 5, r % 3}] += ValueOf<T>(k);
  }
  for (const int width : {2, 4, 8}) {
    const auto table =
        MakeTable({MakeColumn<T>(values, width, unused), MakeColumn<std::int64_t>(g), MakeColumn<std::int64_t>(h)});
    ASSERT_GT(table->GetDictionary(0)->template GetPagedArray<T>().Pages().size(), 2u);
    // The rows before the first null, as a column without nulls (added a
    // run of node ids at a time).
    const auto null_free = MakeTable(
        {MakeColumn<T>(std::vector<std::optional<T>>(values.begin(), values.begin() + kNullFree), width, unused)});
    ASSERT_FALSE(null_free->HasNullValue(0));
    const std::int32_t code = ValueTraits<T>::kCode;
    // Grouped, a Max beside the Sum keeps the node ids, which are read at
    // 64 bits before the words.
    const AggregationParams sum{AggregationParam(0, agg_type::kSum, agg_kind::kPlain, code)};
    const AggregationParams with_max{AggregationParam(0, agg_type::kSum, agg_kind::kPlain, code),
                                     AggregationParam(0, agg_type::kMax, agg_kind::kPlain, code)};
    for (const std::uint32_t threads : {1u, 8u}) {
      SCOPED_TRACE(testing::Message() << "width " << width << ", threads " << threads);
      const std::uint64_t steal = threads == 8 ? 64 : 0;
      // Chunks of 200 rows, and of 4,096 read in runs of 1,024 whose blocks
      // lie some in one page, some across pages.
      for (const std::uint64_t grain : {200u, 4096u}) {
        const Groups all =
            FromResult(*agg::AggregationWithGrain(WithThreads(threads), *table, {}, sum, 0, grain, steal), 0, 1);
        EXPECT_TRUE(all.begin()->second[0] == ObjectOf(sums[{-1, -1}])) << "grain " << grain;
        const Groups whole =
            FromResult(*agg::AggregationWithGrain(WithThreads(threads), *null_free, {}, sum, 0, grain, steal), 0, 1);
        EXPECT_TRUE(whole.begin()->second[0] == ObjectOf(null_free_sum)) << "grain " << grain;
      }
      for (const AggregationParams& params : {sum, with_max}) {
        const Groups grouped = FromResult(
            *agg::AggregationWithGrain(WithThreads(threads), *table, {1, 2}, params, 0, 200, steal), 2, params.size());
        ASSERT_EQ(grouped.size(), 15u);
        for (const auto& [key, got] : grouped) {
          EXPECT_TRUE(got[0] == ObjectOf(sums[{key[0].GetInt64(), key[1].GetInt64()}])) << Show(key);
        }
      }
    }
  }
}

TEST(FusedReads, Int64WordsOfDictionariesOfSeveralPages) { ExpectPagedReads<std::int64_t>(); }

TEST(FusedReads, DoubleWordsOfDictionariesOfSeveralPages) { ExpectPagedReads<double>(); }

TEST(FusedReads, DoubleWordsOfDictionariesOfSeveralPagesWithoutAFloatForm) { ExpectPagedReads<double>({0.1}); }

TEST(FusedReads, Int64WordsAtEveryNodeIdWidth) { ExpectFusedReadsAtEveryWidth<std::int64_t>(); }

TEST(FusedReads, DoubleWordsAtEveryNodeIdWidth) { ExpectFusedReadsAtEveryWidth<double>(); }

}  // namespace
