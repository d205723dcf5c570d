// The window functions' paths over whole columns (numbering a word of
// change bits at a time and storing a run at a time, LEAD and LAG copies
// of node ids, shared value tables of texts and decimals, sums straight
// from node ids, peer groups found only where read, partitions from the
// order's ranks) against the row-by-row paths, in the states of the edge
// table (edge_tables.h): values at their types' edges, nulls anywhere,
// ties, partitions of one row and of every row, visible-row bitmaps
// shorter than the rows, selections and a join under the ordering, keys
// with gaps and keys in value order, on one thread and on eight. Each
// descriptor runs alone, so that its rows or its error (code, text and
// trail) are compared one by one.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/exec/context.h"
#include "engine/sort/order_by.h"
#include "engine/storage/extended_relation.h"
#include "engine/window/window_inputs.h"
#include "engine/window/window_order.h"
#include "tests/doubles/edge_tables.h"
#include "tests/engine/window/window_test_util.h"

namespace tv_test {
namespace {

using engine::Context;
namespace e = edges;
using e::WithThreads;

struct WindowLayout {
  std::vector<std::uint16_t> partition;
  std::vector<std::uint16_t> order;
};

// Functions of every path over arguments of every type of the table.
std::vector<ParamSpec> Specs(const WindowLayout& layout, const Relation& relation) {
  std::vector<ParamSpec> out;
  const auto add = [&](ParamSpec s) {
    s.partition = layout.partition;
    s.order = layout.order;
    out.push_back(std::move(s));
  };
  add({0, 2, e::kD});             // Sum of doubles: infinities and NaN
  add({0, 2, e::kI});             // integers converted once
  add({0, 1, e::kI});             // int64 sums at the type's edges
  add({0, 3, e::kDec});           // shared decimals
  add({0, 7, e::kIv});            // shared intervals
  add({0, 1, e::kG, {}, {}, 2});  // Sum DISTINCT straight from node ids
  add({1, 1, e::kS});             // Count
  add({1, 1, e::kS, {}, {}, 2});  // shared texts
  add({1, 1, e::kD, {}, {}, 2});  // -0.0 beside 0.0, NaN
  add({5, 2, e::kD});             // Avg
  add({8, 2, e::kI});             // VarPop of integers at their edges
  for (const std::uint8_t f : {2, 3}) {
    for (const std::uint16_t c : {e::kI, e::kD, e::kS, e::kDec, e::kDt, e::kTm, e::kTs, e::kIv}) {
      add({f, e::ColumnType(c), c});
    }
  }
  add({4, 6, e::kTs});  // First
  for (const std::uint8_t f : {14, 15, 16}) add({f, 1});
  add({17, 3});
  add({19, 3});
  add({18, 1, engine::kNoArgument, {}, {}, 0, false, Int(3)});
  for (const bool ignore : {false, true}) {
    add({20, 0, e::kS, {}, {}, 0, ignore});
    add({21, 2, e::kD, {}, {}, 0, ignore});
    add({22, 3, e::kDec, {}, {}, 0, ignore, Int(2)});
    for (const std::uint8_t f : {23, 24}) {
      add({f, 0, e::kS, {}, {}, 0, ignore});
      add({f, 1, e::kI, {}, {}, 0, ignore});
      add({f, 2, e::kI, {}, {}, 0, ignore});  // converted, row by row
      add({f, 2, e::kD, {}, {}, 0, ignore});
      add({f, 3, e::kDec, {}, {}, 0, ignore});  // shared decimals
    }
  }
  if (!layout.order.empty()) {
    add({11, relation.GetDataType(layout.order[0])});
    add({12, 2, engine::kNoArgument, {}, {}, 0, false, Dbl(0.5)});
    add({13, relation.GetDataType(layout.order[0]), engine::kNoArgument, {}, {}, 0, false, Dbl(0.25)});
  }
  return out;
}

struct Answer {
  std::shared_ptr<const Relation> result;  // the cells' texts live on its heap
  CaughtError error;
  Values cells;
};

// The one result column of WindowOrder over ordered with the whole-column
// paths on or off, or its error.
Answer RunWindow(const Context& ctx, const std::shared_ptr<const Relation>& ordered,
                 const engine::WindowAggParam& param, bool whole) {
  Answer answer;
  engine::window_agg::EnableWholeColumnPaths(whole);
  answer.error = Catch([&] { answer.result = engine::WindowOrder(ctx, ordered, engine::WindowAggParams{param}); });
  engine::window_agg::EnableWholeColumnPaths(true);
  if (!answer.error.raised) {
    answer.result = dynamic_cast<const engine::ExtendedRelation&>(*answer.result).GetExtension();
    answer.cells = CellsOf(*answer.result, 0);
  }
  return answer;
}

void ExpectSameAnswers(const Answer& whole, const Answer& by_rows, const std::string& what) {
  EXPECT_EQ(whole.error.raised, by_rows.error.raised) << what << ": " << whole.error.text << by_rows.error.text;
  EXPECT_EQ(whole.error.code, by_rows.error.code) << what;
  EXPECT_EQ(whole.error.text, by_rows.error.text) << what;
  ExpectValues(whole.cells, by_rows.cells, false, what);
}

TEST(WindowStates, WholeColumnPathsGiveTheRowByRowAnswersInEveryState) {
  // The edge table's g holds partitions of one row (every 50th row) and
  // nulls; no partition is one of every row.
  const std::vector<WindowLayout> layouts = {
      {{e::kG}, {e::kS}}, {{}, {e::kD, e::kDec}}, {{e::kG, e::kDt}, {}}, {{}, {}}, {{e::kD}, {e::kI}}};
  std::size_t compared = 0;
  for (const std::uint32_t threads : {1u, 8u}) {
    const Context ctx = WithThreads(threads);
    for (const e::State& state : e::States()) {
      // Eight threads over the states whose reads differ most.
      if (threads == 8 && state.visibility != e::Visibility::kShortSomeClear &&
          state.visibility != e::Visibility::kFullJoin && state.layout == e::Layout::kDense) {
        continue;
      }
      const e::Built built = e::Build(ctx, state, 400);
      std::vector<WindowLayout> all = layouts;
      // A join's dimension columns: null where no dimension row matched.
      if (built.relation->GetNumColumns() > e::kColumns) all.push_back({{e::kColumns}, {e::kColumns + 1}});
      for (const WindowLayout& layout : all) {
        OrderParams items;
        for (const std::uint16_t c : layout.partition) items.push_back(OrderParam{c, 0, 0});
        for (const std::uint16_t c : layout.order) items.push_back(OrderParam{c, 0, 0});
        items.push_back(OrderParam{e::kId, 0, 0});
        // Without partitions and items, the rows as they are too.
        const std::shared_ptr<const Relation> ordered = layout.partition.empty() && layout.order.empty() && threads == 8
                                                            ? built.relation
                                                            : engine::OrderBy(ctx, built.relation, items);
        for (const ParamSpec& spec : Specs(layout, *built.relation)) {
          const engine::WindowAggParam param = MakeParam(spec);
          const std::string what =
              std::string(engine::kWindowFunctionNames[param.func_type]) + " of column " + std::to_string(spec.arg1) +
              ", " + state.Name() + ", " + std::to_string(layout.partition.size()) + " partition and " +
              std::to_string(layout.order.size()) + " order columns, threads " + std::to_string(threads);
          ExpectSameAnswers(RunWindow(ctx, ordered, param, true), RunWindow(ctx, ordered, param, false), what);
          ++compared;
        }
      }
    }
  }
  EXPECT_GT(compared, 0u);
}

}  // namespace
}  // namespace tv_test
