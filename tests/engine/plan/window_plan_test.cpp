// Window functions end to end through EvaluatePlan and Fetch: Relation,
// Selection, OrderBy, WindowOrder with three descriptors sharing a
// partition column and Projection give the rows computed directly, over one
// and three in-process data nodes; the same with the selection between the
// OrderBy and the WindowOrder; count(*) OVER () over a selection without an
// OrderBy counts the selected rows only.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

#include "engine/exec/context.h"
#include "engine/plan/evaluate_plan.h"
#include "engine/plan/order_by_node.h"
#include "engine/dist/result_access.h"
#include "engine/plan/selection_node.h"
#include "engine/plan/window_order_node.h"
#include "engine/storage/database.h"
#include "engine/storage/normal_relation.h"
#include "host/in_process_data_node.h"
#include "tests/doubles/plan_deployment.h"
#include "tests/engine/base/expect_error.h"
#include "tests/engine/expr/expr_test_util.h"
#include "tests/engine/plan/plan_test_util.h"
#include "tests/engine/storage/normal_relation_test_util.h"

namespace {

using namespace tv_test;
using namespace qor::zo::engine;
using expr_test::Arg;
using expr_test::Lit;
using expr_test::Op;

constexpr std::int64_t kNullCell = -999;
using Row = std::vector<std::int64_t>;

// A coordinator over count in-process data nodes with table t (a, b, c).
struct Deployment : PlanDeployment {
  Deployment(std::size_t count, const char* name) : PlanDeployment(count, name) {
    // Table t under one id on the coordinator and on every data node.
    table = Register(Named("t", {"a", "b", "c"}));
  }
  void Insert(std::size_t node, std::int64_t a, std::int64_t b, std::optional<std::int64_t> c) {
    Table(node, table).Insert(tv_test::Row({Int(a), Int(b), c ? Int(*c) : Null()}));
  }
  std::vector<Row> Rows(std::uint32_t id) {
    std::vector<Row> out;
    const FetchResult result = Fetched(id);
    for (std::uint64_t r = 0; r < result.GetNumRows(); ++r) {
      Row row;
      for (std::uint16_t c = 0; c < result.GetNumColumns(); ++c) {
        const Object v = result.Get(r, c);
        row.push_back(v.IsNull() ? kNullCell : v.ToInt64());
      }
      out.push_back(std::move(row));
    }
    return out;
  }

  std::uint32_t table = 0;
};

WindowAggParam Window(std::uint8_t func, std::uint16_t arg, std::vector<std::uint16_t> partition,
                      std::vector<std::uint16_t> order) {
  OrderParams items;
  for (const std::uint16_t c : order) items.push_back(OrderParam{c, 0, 0});
  return WindowAggParam(ColumnDefinition(String("w"), 1), arg, kNoArgument, kNoArgument, func, 0, false, Object(),
                        qor::vector<std::uint16_t>(partition.begin(), partition.end()), std::move(items));
}

std::unique_ptr<PlanNode> Select(std::unique_ptr<PlanNode> input, std::int64_t below) {
  return Vertex(std::make_unique<SelectionNode>(Named("t", {"a", "b", "c"}), 0, Op(13, {Arg(0), Lit(Int(below))}),
                                                qor::vector<std::uint16_t>{1}),
                Kids(std::move(input)));
}

std::unique_ptr<PlanNode> Sort(std::unique_ptr<PlanNode> input) {
  return Vertex(std::make_unique<OrderByNode>(Named("t", {"a", "b", "c"}), OrderParams{{0, 0, 0}, {1, 0, 0}}),
                Kids(std::move(input)));
}

// RowNumber by b, the running sum of c by b and the count of c, all by a;
// projected to a, b and the three.
std::unique_ptr<PlanNode> Windows(std::unique_ptr<PlanNode> input) {
  WindowAggParams params{Window(14, kNoArgument, {0}, {1}), Window(0, 2, {0}, {1}), Window(1, 2, {0}, {})};
  auto window = Vertex(
      std::make_unique<WindowOrderNode>(Named("w", {"a", "b", "c", "rn", "sum", "count"}), std::move(params)),
      Kids(std::move(input)));
  return Proj({0, 1, 3, 4, 5}, Named("p", {"a", "b", "rn", "sum", "count"}), std::move(window));
}

struct Input {
  std::int64_t a, b;
  std::optional<std::int64_t> c;
};

std::vector<Input> Inputs() {
  std::vector<Input> rows;
  for (std::int64_t r = 0; r < 60; ++r) {
    rows.push_back({r % 4, (r * 7) % 60, r % 11 == 0 ? std::nullopt : std::optional<std::int64_t>(r % 5)});
  }
  return rows;
}

// The expected rows of Windows over the rows with b < below, sorted by a, b.
std::vector<Row> Expected(std::int64_t below) {
  std::vector<Input> kept;
  for (const Input& in : Inputs()) {
    if (in.b < below) kept.push_back(in);
  }
  std::sort(kept.begin(), kept.end(), [](const Input& x, const Input& y) { return std::tie(x.a, x.b) < std::tie(y.a, y.b); });
  std::vector<Row> out;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    std::int64_t number = 0, sum = 0, partition_count = 0;
    bool any = false;
    for (std::size_t j = 0; j < kept.size(); ++j) {
      if (kept[j].a != kept[i].a) continue;
      partition_count += kept[j].c ? 1 : 0;
      if (kept[j].b > kept[i].b) continue;
      ++number;
      if (kept[j].c) {
        sum += *kept[j].c;
        any = true;
      }
    }
    out.push_back({kept[i].a, kept[i].b, number, any ? sum : kNullCell, partition_count});
  }
  return out;
}

TEST(WindowPlans, OverOneAndThreeDataNodes) {
  for (const std::size_t nodes : {1u, 3u}) {
    SCOPED_TRACE(nodes);
    Deployment d(nodes, nodes == 1 ? "window_plan_one" : "window_plan_three");
    std::size_t r = 0;
    for (const Input& in : Inputs()) d.Insert(r++ % nodes, in.a, in.b, in.c);
    const std::uint32_t selected_first = d.Run(PlanTree(Windows(Sort(Select(Rel(d.table, Named("t", {"a", "b", "c"})), 45)))));
    EXPECT_EQ(d.Rows(selected_first), Expected(45));
    const std::uint32_t sorted_first = d.Run(PlanTree(Windows(Select(Sort(Rel(d.table, Named("t", {"a", "b", "c"}))), 30))));
    EXPECT_EQ(d.Rows(sorted_first), Expected(30));
  }
}

TEST(WindowPlans, CountOverAllOfASelectionCountsItsRowsOnly) {
  Deployment d(1, "window_plan_count");
  std::vector<Row> expected;
  for (const Input& in : Inputs()) {
    d.Insert(0, in.a, in.b, in.c);
    if (in.b < 20) expected.push_back({in.a, in.b});
  }
  for (Row& row : expected) row.push_back(static_cast<std::int64_t>(expected.size()));
  auto window = Vertex(std::make_unique<WindowOrderNode>(Named("w", {"a", "b", "c", "count"}),
                                                         WindowAggParams{Window(1, 0, {}, {})}),
                       Kids(Select(Rel(d.table, Named("t", {"a", "b", "c"})), 20)));
  const std::uint32_t id = d.Run(PlanTree(Proj({0, 1, 3}, Named("p", {"a", "b", "count"}), std::move(window))));
  EXPECT_EQ(d.Rows(id), expected);
}

}  // namespace
