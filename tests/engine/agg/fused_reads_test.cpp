// The fused accumulation's reads of value words at every node-id width
// (1, 2, 4 and 8 bytes): a Sum alone reads the words straight from the
// column's node ids; a Sum with a Max and a Min that run on node ids (keys
// given in value order) reads the ids as well. Every list must give the
// sums, extremes and counts computed here from the values, with and without
// nulls, through a visible-row bitmap, grouped and not, on one and on eight
// workers.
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

TEST(FusedReads, Int64WordsAtEveryNodeIdWidth) { ExpectFusedReadsAtEveryWidth<std::int64_t>(); }

TEST(FusedReads, DoubleWordsAtEveryNodeIdWidth) { ExpectFusedReadsAtEveryWidth<double>(); }

}  // namespace
