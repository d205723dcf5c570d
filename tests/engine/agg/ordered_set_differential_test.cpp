// COUNT(DISTINCT), MODE, PERCENTILE_CONT and PERCENTILE_DISC per group
// against a brute-force computation over the rows: random groups of int64,
// Date and numeric-text values with nulls, gathered into three partial
// states (as three workers or data nodes would), folded by the merge
// visitor, finished by the result entries on 1 and 8 threads in both
// orders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/agg/distinct_result.h"
#include "engine/agg/group_states.h"
#include "engine/agg/group_states_dispatch.h"
#include "engine/agg/merge_visitor.h"
#include "engine/agg/within_group_result.h"
#include "tests/engine/agg/ordered_set_test_util.h"

namespace tv_test {
namespace {

namespace agg = qor::zo::engine::agg;
namespace agg_type = qor::zo::engine::agg_type;
namespace agg_kind = qor::zo::engine::agg_kind;
using qor::zo::Date;
using qor::zo::Decimal;
using qor::zo::engine::AggregationParam;
using qor::zo::engine::ValueTraits;

// Per value type: a random value, its engine value, and the brute force's
// number for PERCENTILE_CONT (absent where the engine refuses the type).
struct Int64Kind {
  using T = std::int64_t;
  using Plain = std::int64_t;
  static Plain Make(std::mt19937_64& rng) { return static_cast<std::int64_t>(rng() % 61) - 20; }
  static T Engine(Plain v) { return v; }
  static constexpr bool kContinuous = true;
  static std::optional<std::int64_t> Number(Plain v) { return v; }
};
struct DateKind {
  using T = Date;
  using Plain = std::int32_t;  // the packed date, ordered as the dates
  static Plain Make(std::mt19937_64& rng) {
    return std::bit_cast<std::int32_t>(
        Date(1999 + static_cast<int>(rng() % 4), 1 + static_cast<int>(rng() % 12), 1 + static_cast<int>(rng() % 3)));
  }
  static T Engine(Plain v) { return Date(v); }
  static constexpr bool kContinuous = false;  // refused for non-empty groups
  static std::optional<std::int64_t> Number(Plain) { return std::nullopt; }
};
struct TextKind {
  using T = String;
  using Plain = std::string;  // ordered as unsigned bytes, as the engine orders text
  static Plain Make(std::mt19937_64& rng) { return std::to_string(static_cast<int>(rng() % 45) - 9); }
  static T Engine(const Plain& v) { return T(v.c_str()); }
  static constexpr bool kContinuous = true;
  static std::optional<std::int64_t> Number(const Plain& v) { return std::stoll(v); }
};

template <class Kind>
void RunDifferential(std::uint64_t seed) {
  using Plain = typename Kind::Plain;
  using T = typename Kind::T;
  constexpr int kGroups = 40;
  constexpr int kParts = 3;
  std::mt19937_64 rng(seed);

  // Rows: group, value or null, and the partial state that gathers them.
  std::vector<std::vector<Plain>> values(kGroups);
  ValuePool pool;
  std::vector<agg::GroupStates> distinct(kParts), counts(kParts);
  for (int part = 0; part < kParts; ++part) {
    agg::AppendAggResult(agg_type::kCount, ValueTraits<T>::kCode, false, agg_kind::kDistinct, kGroups, distinct[part]);
    agg::AppendAggResult(agg_type::kMode, ValueTraits<T>::kCode, false, agg_kind::kWithinGroup, kGroups, counts[part]);
  }
  const int rows = 6000;
  for (int r = 0; r < rows; ++r) {
    // Group sizes vary from empty (group 0) and all-null (group 1) upward.
    const int group = 2 + static_cast<int>(rng() % (rng() % 2 ? kGroups - 2 : 6));
    const int part = static_cast<int>(rng() % kParts);
    if (rng() % 7 == 0 || group == 1) continue;  // a null argument
    const Plain v = Kind::Make(rng);
    values[group].push_back(v);
    const std::uint64_t word = pool.Word(Kind::Engine(v));
    distinct[part].distinct_sets_[group].insert_unique(word);
    ++counts[part].within_group_maps_[group][word];
  }

  // Fold parts 1 and 2 into part 0.
  agg::MergeIndices pairs;
  for (int g = 0; g < kGroups; ++g) pairs.push_back({static_cast<std::uint64_t>(g), static_cast<std::uint64_t>(g)});
  for (int part = 1; part < kParts; ++part) {
    const AggregationParam count_param(1, agg_type::kCount, agg_kind::kDistinct, ValueTraits<T>::kCode);
    agg::DispatchMerge(agg::MergeVisitor(pairs, count_param, distinct[part], distinct[0]), agg_type::kCount,
                       ValueTraits<T>::kCode, false);
    for (const std::uint8_t f : {agg_type::kMode, agg_type::kPercentileCont, agg_type::kPercentileDisc}) {
      // Every ordered-set function reaches the same count sum; merge once.
      if (f != agg_type::kMode) continue;
      const AggregationParam param(1, f, agg_kind::kWithinGroup, ValueTraits<T>::kCode);
      agg::DispatchMerge(agg::MergeVisitor(pairs, param, counts[part], counts[0]), f, ValueTraits<T>::kCode, false);
    }
  }

  const double fractions[] = {0.0, 0.25, 0.35, 0.5, 0.9, 1.0};
  for (const std::uint32_t threads : {1u, 8u}) {
    const auto ctx = ContextWithThreads(threads);
    for (const std::int32_t order : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "threads " << threads << " order " << order);
      for (int g = 0; g < kGroups; ++g) {
        SCOPED_TRACE(testing::Message() << "group " << g);
        const std::vector<Plain> sorted = InOrder(values[g], order);
        const std::int64_t n = static_cast<std::int64_t>(sorted.size());
        auto text = [](const std::optional<Plain>& v) { return v ? ValueText(Kind::Engine(*v)) : "NULL"; };

        auto count_table = MakeTable({{1}});
        agg::AccumulateDistinct({agg_type::kCount, ValueTraits<T>::kCode, 0, nullptr, &distinct[0].distinct_sets_[g], 0,
                                 count_table.get()});
        EXPECT_EQ(CellText<std::int64_t>(*count_table, 0),
                  std::to_string(std::set<Plain>(sorted.begin(), sorted.end()).size()));

        auto finish = [&](std::uint8_t function, double p, int result_type) {
          auto table = MakeTable({{result_type}});
          AggregationParam param(1, function, agg_kind::kWithinGroup, ValueTraits<T>::kCode);
          param.order_type = order;
          param.percentile = p;
          agg::AccumulateWithinGroup(
              {function, ValueTraits<T>::kCode, 0, &ctx, &counts[0].within_group_maps_[g], 0, table.get(), &param});
          return table;
        };

        // MODE: the highest count; ties to the first value in the order.
        EXPECT_EQ(CellText<T>(*finish(agg_type::kMode, 0, ValueTraits<T>::kCode), 0), text(ModeOf(sorted)));
        for (const double p : fractions) {
          SCOPED_TRACE(testing::Message() << "p " << p);
          EXPECT_EQ(CellText<T>(*finish(agg_type::kPercentileDisc, p, ValueTraits<T>::kCode), 0),
                    text(DiscreteOf(sorted, p)));
          if (!Kind::kContinuous && n > 0) continue;
          std::vector<std::int64_t> numbers;
          for (const Plain& v : sorted) numbers.push_back(*Kind::Number(v));
          const auto cont = ContinuousOf(numbers, p);
          EXPECT_EQ(CellText<Decimal>(*finish(agg_type::kPercentileCont, p, 3), 0), cont ? ValueText(*cont) : "NULL");
        }
      }
    }
  }
}

TEST(OrderedSetDifferential, Int64) { RunDifferential<Int64Kind>(11); }
TEST(OrderedSetDifferential, Date) { RunDifferential<DateKind>(12); }
TEST(OrderedSetDifferential, Text) { RunDifferential<TextKind>(13); }

}  // namespace
}  // namespace tv_test
