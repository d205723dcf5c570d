// OrderBy, Top and WindowOrder plan nodes end to end over one and three
// in-process data nodes, each node's share of the edge table (edge_tables.h)
// in one of the states the contracts allow (visible-row bitmaps shorter
// than the rows, a selection, a join, keys with gaps and keys in value
// order): the ordered rows are the reference order of every node's visible
// rows (gathered on one node and sorted there), a TOP keeps its first
// rows (of the order, or of the rows as they are), and the window columns are the same with the whole-column paths
// and the ranked sort on and off.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "engine/dist/result_access.h"
#include "engine/exec/bulk_insert.h"
#include "engine/exec/context.h"
#include "engine/plan/evaluate_plan.h"
#include "engine/plan/order_by_node.h"
#include "engine/plan/top_node.h"
#include "engine/plan/window_order_node.h"
#include "engine/sort/rank_sort.h"
#include "engine/storage/database.h"
#include "engine/window/window_inputs.h"
#include "host/in_process_data_node.h"
#include "tests/doubles/edge_tables.h"
#include "tests/doubles/plan_deployment.h"
#include "tests/engine/plan/plan_test_util.h"
#include "tests/engine/sort/order_test_util.h"

namespace {

namespace engine = qor::zo::engine;
namespace e = tv_test::edges;
using e::WithThreads;
using engine::Context;
using engine::Definition;
using engine::FetchResult;
using engine::OrderParams;
using engine::Relation;
using tv_test::Kids;
using tv_test::Vertex;

// A coordinator over count data nodes, node i holding its share of e in
// the state (rows first_i, first_i + 1, ... of e, so no two nodes share an
// id), registered under one temporary id.
struct Deployment : tv_test::PlanDeployment {
  Deployment(std::size_t count, const e::State& state)
      : PlanDeployment(count, "ordered_states_" + std::to_string(serial++)) {
    int first = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const int rows = 260 + 90 * static_cast<int>(i);
      shares.push_back(e::Build(Context(), state, rows, first));
      first += rows;
    }
    definition = e::DefinitionOf(*shares[0].relation, "t");
    table = db.AddTempRelation(definition, std::make_shared<engine::NormalRelation>(definition));
    for (std::size_t i = 0; i < count; ++i) {
      nodes[i]->GetDatabase()->SetTempRelation(table, definition,
                                               std::const_pointer_cast<Relation>(shares[i].relation));
    }
  }
  // The plan's result rows, in the order the data nodes return them.
  FetchResult Run(const Context& ctx, const engine::PlanTree& plan) {
    std::uint32_t id = 0;
    const engine::ResultSetHandles handles =
        engine::EvaluatePlan(ctx, connections, plan, engine::RetainedIds(), &db, &id, nullptr);
    return engine::Fetch(ctx, &db, id, connections, handles, 0, ~std::uint64_t{0} >> 1);
  }
  // Every node's visible rows, node after node, as a stored table.
  std::shared_ptr<engine::NormalRelation> Visible() const {
    auto all = std::make_shared<engine::NormalRelation>(definition);
    for (const e::Built& share : shares) {
      for (const int r : share.visible) {
        qor::vector<engine::Object> row;
        for (std::uint16_t c = 0; c < definition.GetNumColumns(); ++c) {
          row.push_back(engine::GetValue(qor::allocator<void>(), *share.relation, c, static_cast<std::uint64_t>(r)));
        }
        all->Insert(row);
      }
    }
    return all;
  }

  static inline std::atomic<int> serial{0};
  std::vector<e::Built> shares;
  Definition definition;
  std::uint32_t table = 0;
};

// The result rows as a stored table of the result's columns.
std::shared_ptr<engine::NormalRelation> AsTable(const Context& ctx, const FetchResult& result,
                                                const Definition& definition) {
  auto table = std::make_shared<engine::NormalRelation>(definition);
  engine::BulkInsert(ctx, result, table.get());
  return table;
}

// The id of a row (-1 for a delta row's null id).
std::int64_t IdOf(const Relation& relation, std::uint64_t row) {
  return engine::IsNull(relation, e::kId, row) ? -1 : engine::GetValue<std::int64_t>(relation, e::kId, row);
}

std::unique_ptr<engine::PlanNode> Sorted(const Deployment& d, const OrderParams& items) {
  return Vertex(std::make_unique<engine::OrderByNode>(d.definition, items), Kids(tv_test::Rel(d.table, d.definition)));
}

// The rows of a, b in order (every column, cell by cell).
void ExpectSameRows(const Relation& a, const Relation& b, const std::string& what) {
  ASSERT_EQ(a.GetNumAllocatedRows(), b.GetNumAllocatedRows()) << what;
  ASSERT_EQ(a.GetNumColumns(), b.GetNumColumns()) << what;
  for (std::uint64_t r = 0; r < a.GetNumAllocatedRows(); ++r) {
    for (std::uint16_t c = 0; c < a.GetNumColumns(); ++c) {
      const engine::Object x = engine::GetValue(qor::allocator<void>(), a, c, r);
      const engine::Object y = engine::GetValue(qor::allocator<void>(), b, c, r);
      ASSERT_TRUE(x.IsNull() ? y.IsNull() : !y.IsNull() && x.ToString() == y.ToString())
          << what << ": row " << r << " column " << c;
    }
  }
}

TEST(OrderedStates, OrderTopAndWindowNodesOverOneAndThreeDataNodes) {
  const OrderParams items[] = {tv_test::Items({{e::kD, 0}, {e::kId, 0}}),
                               tv_test::Items({{e::kS, 1}, {e::kI, 0}, {e::kId, 1}})};
  engine::WindowAggParams windows;
  const auto window = [&](std::uint8_t func, int type, std::uint16_t arg, std::vector<std::uint16_t> partition,
                          std::vector<std::uint16_t> order) {
    OrderParams by;
    for (const std::uint16_t c : order) by.push_back(engine::OrderParam{c, 0, 0});
    windows.emplace_back(engine::ColumnDefinition(engine::String("w"), type), arg, engine::kNoArgument,
                         engine::kNoArgument, func, 0, false, engine::Object(),
                         qor::vector<std::uint16_t>(partition.begin(), partition.end()), std::move(by));
  };
  window(14, 1, engine::kNoArgument, {e::kG}, {e::kS});  // RowNumber
  window(16, 1, engine::kNoArgument, {}, {e::kD});       // DenseRank
  window(24, 0, e::kS, {e::kG}, {e::kS});                // Lag of a text
  window(1, 1, e::kDec, {e::kG}, {});                    // Count
  // One data node on one thread, three on eight threads each.
  for (const std::size_t count : {std::size_t{1}, std::size_t{3}}) {
    const std::uint32_t threads = count == 1 ? 1 : 8;
    const Context ctx = WithThreads(threads);
    for (const e::State& state : e::States()) {
      // Three nodes over the states that hide rows (the Inner join's reads
      // left to the Full join's).
      if (count == 3 && (state.visibility == e::Visibility::kAll || state.visibility == e::Visibility::kJoined)) {
        continue;
      }
      Deployment d(count, state);
      const auto visible = d.Visible();
      // A TOP of the rows as they are: the first visible rows, node after
      // node.
      for (const std::uint64_t n : {std::uint64_t{7}, std::uint64_t{400}}) {
        const auto top = AsTable(ctx,
                                 d.Run(ctx, engine::PlanTree(Vertex(std::make_unique<engine::TopNode>(n, d.definition),
                                                                    Kids(tv_test::Rel(d.table, d.definition))))),
                                 d.definition);
        ASSERT_EQ(top->GetNumAllocatedRows(), std::min<std::uint64_t>(n, visible->GetNumAllocatedRows()));
        for (std::uint64_t p = 0; p < top->GetNumAllocatedRows(); ++p) {
          ASSERT_EQ(IdOf(*top, p), IdOf(*visible, p))
              << state.Name() << ", " << count << " data nodes, top " << n << " position " << p;
        }
      }
      for (const OrderParams& by : items) {
        const std::string what = state.Name() + ", " + std::to_string(count) + " data nodes, threads " +
                                 std::to_string(threads) + ", first item " + std::to_string(by[0].column);
        const auto reference = tv_test::ReferenceOrder(*visible, by);
        const auto ordered = AsTable(ctx, d.Run(ctx, engine::PlanTree(Sorted(d, by))), d.definition);
        ASSERT_EQ(ordered->GetNumAllocatedRows(), reference.size()) << what;
        for (std::size_t p = 0; p < reference.size(); ++p) {
          ASSERT_EQ(IdOf(*ordered, p), IdOf(*visible, reference[p])) << what << ", position " << p;
        }
        // The first rows alone, and a TOP past a sixteenth of the rows.
        for (const std::uint64_t n : {std::uint64_t{9}, std::uint64_t{50}}) {
          const auto top = AsTable(
              ctx,
              d.Run(ctx,
                    engine::PlanTree(Vertex(std::make_unique<engine::TopNode>(n, d.definition), Kids(Sorted(d, by))))),
              d.definition);
          ASSERT_EQ(top->GetNumAllocatedRows(), std::min<std::uint64_t>(n, reference.size())) << what;
          for (std::uint64_t p = 0; p < top->GetNumAllocatedRows(); ++p) {
            ASSERT_EQ(IdOf(*top, p), IdOf(*visible, reference[p])) << what << ", top " << n << " position " << p;
          }
        }
        engine::ColumnDefinitions results;
        for (const auto& w : windows) results.push_back(w.result_column);
        const Definition with_windows = e::DefinitionOf(*visible, "w", results);
        // Delta rows (null ids) that several nodes send are gathered in
        // no fixed order: the dimension's key orders them too, so that
        // both orders hold the same rows.
        OrderParams window_by = by;
        if (d.definition.GetNumColumns() > e::kColumns) window_by.push_back(engine::OrderParam{e::kColumns, 0, 0});
        const auto windowed = [&](bool fast) {
          engine::window_agg::EnableWholeColumnPaths(fast);
          engine::sort::EnableRankedOrder(fast);
          auto result = AsTable(
              ctx,
              d.Run(ctx, engine::PlanTree(Vertex(std::make_unique<engine::WindowOrderNode>(with_windows, windows),
                                                 Kids(Sorted(d, window_by))))),
              with_windows);
          engine::window_agg::EnableWholeColumnPaths(true);
          engine::sort::EnableRankedOrder(true);
          return result;
        };
        ExpectSameRows(*windowed(true), *windowed(false), what + ", windows");
      }
    }
  }
}

}  // namespace
