// ORDER BY's paths against each other and against the reference order
// (std::stable_sort of the visible rows by their values), in the states of
// the edge table (edge_tables.h): the sort by packed ranks, the general
// sort of packed keys (ranks turned off), and a TOP's first rows without
// the whole order (a bounded pass behind a filter of the first item's node
// ids), over values at their types' edges (NaN, -0.0 beside 0.0, the
// infinities, INT64_MIN and INT64_MAX, empty and long texts), nulls first
// and last, ties kept in their input order, visible-row bitmaps shorter
// than the rows, selections and a join under the order, keys with gaps and
// keys in value order, on one thread and on eight; and a cancel before or
// after the call.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/exec/context.h"
#include "engine/sort/order_by.h"
#include "engine/sort/rank_sort.h"
#include "host/host_context.h"
#include "tests/doubles/edge_tables.h"
#include "tests/engine/filter/canceling_relation.h"
#include "tests/engine/sort/order_test_util.h"

namespace tv_test {
namespace {

namespace engine = qor::zo::engine;
using engine::Context;
using engine::OrderedRelation;
namespace e = edges;

const OrderedRelation& Ordered(const std::shared_ptr<const Relation>& relation) {
  return dynamic_cast<const OrderedRelation&>(*relation);
}

// The whole order, by ranks or by the general sort.
std::vector<std::uint64_t> WholeOrder(const Context& ctx, const std::shared_ptr<const Relation>& input,
                                      const OrderParams& items, bool ranks) {
  engine::sort::EnableRankedOrder(ranks);
  const auto result = engine::OrderBy(ctx, input, items);
  const auto& order = Ordered(result).RowOrder();
  engine::sort::EnableRankedOrder(true);
  return {order.begin(), order.end()};
}

// The first n rows of a TOP over the order.
std::vector<std::uint64_t> FirstRows(const Context& ctx, const std::shared_ptr<const Relation>& input,
                                     const OrderParams& items, std::uint64_t n) {
  const auto result = engine::OrderBy(ctx, input, items);
  Ordered(result).PrepareFirstRows(n);
  std::vector<std::uint64_t> rows(n);
  for (std::uint64_t i = 0; i < n; ++i) Ordered(result).Translate(0, i, nullptr, nullptr, &rows[i]);
  return rows;
}

// Items over every column (of a join the dimension's too), one way and the
// other, alone and after ties.
std::vector<OrderParams> ItemLists(std::uint16_t columns) {
  std::vector<OrderParams> out;
  for (std::uint16_t c = e::kG; c < columns; ++c) {
    for (const std::int32_t descending : {0, 1}) out.push_back(Items({{c, descending}}));
  }
  out.push_back(Items({{e::kG, 0}, {e::kD, 1}}));
  out.push_back(Items({{e::kS, 1}, {e::kI, 0}, {e::kDec, 1}}));
  out.push_back(Items({{e::kS, 1}, {e::kI, 0}, {e::kId, 1}}));
  out.push_back(Items({{e::kDt, 0}, {e::kTs, 1}, {e::kTm, 0}, {e::kIv, 1}}));
  return out;
}

TEST(OrderStates, RanksTheGeneralSortAndFirstRowsGiveTheReferenceOrderInEveryState) {
  constexpr int kRows = 700;
  std::size_t compared = 0;
  // Nulls last ascending on one thread, first ascending on eight.
  for (const auto& [mode, threads] : {std::pair<std::uint8_t, std::uint32_t>{1, 1}, {0, 8}}) {
    for (const e::State& state : e::States()) {
      const e::Built built = e::Build(Context(), state, kRows);
      {
        const Context ctx = WithModeAndThreads(mode, threads);
        for (const OrderParams& items : ItemLists(built.relation->GetNumColumns())) {
          SCOPED_TRACE(state.Name() + ", first item " + std::to_string(items[0].column) + " dir " +
                       std::to_string(items[0].order_type) + ", " + std::to_string(items.size()) + " items, mode " +
                       std::to_string(mode) + ", threads " + std::to_string(threads));
          const std::vector<std::uint64_t> reference = ReferenceOrder(*built.relation, items, mode);
          ASSERT_EQ(reference.size(), built.visible.size());
          EXPECT_EQ(WholeOrder(ctx, built.relation, items, true), reference);
          EXPECT_EQ(WholeOrder(ctx, built.relation, items, false), reference);
          // The first rows alone serve TOPs of at most a sixteenth of the rows.
          for (const std::uint64_t n : {std::uint64_t{1}, std::uint64_t{7}, reference.size() / 16}) {
            EXPECT_EQ(FirstRows(ctx, built.relation, items, n),
                      std::vector<std::uint64_t>(reference.begin(), reference.begin() + static_cast<std::ptrdiff_t>(n)))
                << "first " << n;
          }
          ++compared;
        }
      }
    }
  }
  EXPECT_GT(compared, 0u);
}

// Past the leading sample of 2^16 positions the first rows come from a
// pass behind the filter the sample's n-th row makes: the same rows as the
// whole order's first ones.
TEST(OrderStates, FirstRowsPastTheSampleAreTheWholeOrdersFirstRows) {
  const e::Built built = e::Build(Context(), {e::Layout::kBulk, e::Visibility::kSelection}, 140000);
  ASSERT_GT(built.visible.size(), 0x10000u);
  for (const std::uint8_t mode : {1, 0}) {
    const Context ctx = WithModeAndThreads(mode, 8);
    for (const std::uint16_t c : {e::kD, e::kS}) {
      for (const std::int32_t descending : {0, 1}) {
        const OrderParams items = Items({{c, descending}});
        SCOPED_TRACE("column " + std::to_string(c) + " dir " + std::to_string(descending) + ", mode " +
                     std::to_string(mode));
        const std::vector<std::uint64_t> whole = WholeOrder(ctx, built.relation, items, true);
        for (const std::uint64_t n : {std::uint64_t{1}, std::uint64_t{300}}) {
          EXPECT_EQ(FirstRows(ctx, built.relation, items, n),
                    std::vector<std::uint64_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n)))
              << "first " << n;
        }
      }
    }
  }
}

// A cancel before the call fails it or its first read on every path; one
// after the call fails the first read where the order is made then (every
// sort column read cannot fail), and changes nothing where the call made
// it. Each path names the step that saw the cancel, under the call's name.
TEST(OrderStates, ACancelFailsEveryPathAlike) {
  const std::string end = "@qor::zo::engine::OrderBy";
  for (const e::State& state : e::States()) {
    const e::Built built = e::Build(Context(), state, 700);
    for (const OrderParams& items : {Items({{e::kS, 0}}), Items({{e::kD, 1}, {e::kG, 0}})}) {
      for (const bool before : {true, false}) {
        SCOPED_TRACE(state.Name() + ", " + std::to_string(items.size()) + " items, cancel " +
                     (before ? "before" : "after") + " the call");
        std::vector<CaughtError> errors;
        // The ranked sort, the general sort, and a TOP's first rows.
        for (int path = 0; path < 3; ++path) {
          Context ctx = WithModeAndThreads(1, 8);
          engine::sort::EnableRankedOrder(path != 1);
          if (before) tv::host::Cancel(ctx);
          errors.push_back(Catch([&] {
            const auto result = engine::OrderBy(ctx, built.relation, items);
            if (!before) tv::host::Cancel(ctx);
            if (path == 2) {
              Ordered(result).PrepareFirstRows(3);
            } else {
              Ordered(result).RowOrder();
            }
          }));
          engine::sort::EnableRankedOrder(true);
        }
        for (const CaughtError& error : errors) {
          const bool joined =
              state.visibility == e::Visibility::kJoined || state.visibility == e::Visibility::kFullJoin;
          EXPECT_EQ(error.raised, before || !joined) << error.text;
          if (!error.raised) continue;
          EXPECT_EQ(static_cast<std::uint32_t>(error.code), 0xA00A4001u);
          EXPECT_EQ(error.text.rfind("canceled.@", 0), 0u) << error.text;
          EXPECT_TRUE(error.text.size() >= end.size() && error.text.substr(error.text.size() - end.size()) == end)
              << error.text;
        }
      }
    }
  }
}

// A cancel at the k-th block read of the input, whatever step reads it
// (ranking, packing, scanning keys, a TOP's sample or its pass): every
// path either fails with the cancel or gives the whole answer, never a
// part of it.
TEST(OrderStates, ACancelAtAnyReadFailsTheCallOrLeavesTheWholeAnswer) {
  const e::Built built = e::Build(Context(), {e::Layout::kDense, e::Visibility::kAll}, 700);
  const OrderParams items = Items({{e::kD, 1}, {e::kG, 0}});
  const std::vector<std::uint64_t> reference = ReferenceOrder(*built.table, items);
  int canceled = 0;
  int answered = 0;
  for (const std::uint32_t threads : {1u, 8u}) {
    for (int path = 0; path < 3; ++path) {
      for (const int k : {1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144}) {
        SCOPED_TRACE("path " + std::to_string(path) + ", cancel at read " + std::to_string(k) + ", threads " +
                     std::to_string(threads));
        Context ctx = WithModeAndThreads(1, threads);
        std::atomic<int> reads{0};
        const auto input = std::make_shared<filter_test::HookedRelation>(built.table, [&] {
          if (++reads == k) tv::host::Cancel(ctx);
        });
        engine::sort::EnableRankedOrder(path != 1);
        std::vector<std::uint64_t> rows;
        const CaughtError error = Catch([&] {
          const auto result = engine::OrderBy(ctx, input, items);
          const std::uint64_t n = path == 2 ? 7 : reference.size();
          if (path == 2) Ordered(result).PrepareFirstRows(n);
          rows.resize(n);
          for (std::uint64_t i = 0; i < n; ++i) Ordered(result).Translate(0, i, nullptr, nullptr, &rows[i]);
        });
        engine::sort::EnableRankedOrder(true);
        if (error.raised) {
          EXPECT_EQ(static_cast<std::uint32_t>(error.code), 0xA00A4001u) << error.text;
          ++canceled;
        } else {
          EXPECT_EQ(rows, std::vector<std::uint64_t>(reference.begin(),
                                                     reference.begin() + static_cast<std::ptrdiff_t>(rows.size())));
          ++answered;
        }
      }
    }
  }
  EXPECT_GT(canceled, 0);
  EXPECT_GT(answered, 0);
}

}  // namespace
}  // namespace tv_test
