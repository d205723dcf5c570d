// A Selection that bounds a window's row number, rank or dense rank reads
// only the first rows of each partition; every plan gives the rows, their
// order, numbers and errors it gives with that path switched off: two
// partition columns (one with a null partition), an order column with ties
// and nulls, ascending and descending, both sort modes, hidden rows, one
// and three data nodes, one and eight threads. Over three data nodes the
// gathered rows come in no fixed order, so ties are broken by a unique
// column there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/expr/logical_expr.h"
#include "engine/plan/order_by_node.h"
#include "engine/plan/selection_node.h"
#include "engine/plan/window_order_node.h"
#include "engine/window/window_first_numbers.h"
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

constexpr std::int64_t kRows = 200;

struct Deployment : PlanDeployment {
  Deployment(std::size_t count, const std::string& name, const Context& context)
      : PlanDeployment(count, name, context) {
    table = Register(Named("t", {"p", "q", "o", "x", "u"}));
    // p: 0 to 2, null on every 13th row; q: 0 or 1; o: 0 to 9 (ties), null
    // on every 7th row; x: 0 to 4; u: the row.
    for (std::int64_t r = 0; r < kRows; ++r) {
      const Object p = r % 13 == 0 ? Object() : Int(r % 3);
      const Object o = r % 7 == 0 ? Object() : Int((r * 7) % 10);
      Table(static_cast<std::size_t>(r) % count, table).Insert(tv_test::Row({p, Int(r / 100), o, Int(r % 5), Int(r)}));
    }
  }
  std::uint32_t table = 0;
};

struct Outcome {
  std::vector<std::vector<std::string>> rows;
  CaughtError error;
};

// Numbered in partitions of p, q by o, then by u where unique says so.
WindowAggParam Number(std::uint8_t func, std::int32_t direction, bool unique) {
  OrderParams order{{2, 0, direction}};
  if (unique) order.push_back({4, 0, 0});
  return WindowAggParam(ColumnDefinition(String("n"), 1), kNoArgument, kNoArgument, kNoArgument, func, 0, false,
                        Object(), qor::vector<std::uint16_t>{0, 1}, std::move(order));
}

// Rows (hidden ones when hide: x = 4) ordered by p, q, o (and u when
// unique); numbered by func and by the other two numberings; selected by
// predicate over (the first number, x).
std::unique_ptr<PlanNode> Plan(std::uint32_t table, bool hide, std::int32_t partition_direction,
                               std::int32_t direction, bool unique, std::uint8_t func, const Expression& predicate) {
  const Definition t = Named("t", {"p", "q", "o", "x", "u"});
  std::unique_ptr<PlanNode> input = Rel(table, t);
  if (hide) {
    input = Vertex(std::make_unique<SelectionNode>(Definition(t), 0, Op(10, {Arg(0), Lit(Int(4))}),
                                                   qor::vector<std::uint16_t>{3}),
                   Kids(std::move(input)));
  }
  OrderParams items{{0, 0, partition_direction}, {1, 0, 0}, {2, 0, direction}};
  if (unique) items.push_back({4, 0, 0});
  auto sorted = Vertex(std::make_unique<OrderByNode>(Definition(t), std::move(items)), Kids(std::move(input)));
  const std::uint8_t others[] = {static_cast<std::uint8_t>(14 + (func - 13) % 3),
                                 static_cast<std::uint8_t>(14 + (func - 12) % 3)};
  WindowAggParams params{Number(func, direction, unique), Number(others[0], direction, unique),
                         Number(others[1], direction, unique)};
  const Definition w = Named("w", {"p", "q", "o", "x", "u", "n", "m", "k"});
  auto window = Vertex(std::make_unique<WindowOrderNode>(Definition(w), std::move(params)), Kids(std::move(sorted)));
  return Vertex(std::make_unique<SelectionNode>(Definition(w), 0, Expression(predicate),
                                                qor::vector<std::uint16_t>{5, 3}),
                Kids(std::move(window)));
}

Outcome RunPlan(Deployment& d, std::unique_ptr<PlanNode> plan) {
  Outcome out;
  out.error = Catch([&] {
    const FetchResult result = d.Fetched(d.Run(PlanTree(std::move(plan))));
    for (std::uint64_t r = 0; r < result.GetNumRows(); ++r) {
      std::vector<std::string> row;
      for (std::uint16_t c = 0; c < result.GetNumColumns(); ++c) row.push_back(expr_test::Str(result.Get(r, c)));
      out.rows.push_back(std::move(row));
    }
  });
  return out;
}

Expression And(Expression a, Expression b) {
  ExpressionList parts;
  parts.push_back(std::move(a));
  parts.push_back(std::move(b));
  return LogicalExpr(LogicalOpType::And, std::move(parts));
}

TEST(FirstNumbersPlans, GiveWhatTheWholeOrderGives) {
  const Expression n = Arg(0);
  const auto lit = [](std::int64_t v) { return Lit(Int(v)); };
  struct Case {
    const char* what;
    Expression predicate;
  };
  const std::vector<Case> cases = {
      {"n <= 0", Op(16, {n, lit(0)})},
      {"n <= 1", Op(16, {n, lit(1)})},
      {"n <= 3", Op(16, {n, lit(3)})},
      {"n < 3", Op(13, {n, lit(3)})},
      {"n = 2", Op(7, {n, lit(2)})},
      {"3 >= n", Op(22, {lit(3), n})},
      {"n between 2 and 3", Op(25, {n, lit(2), lit(3)})},
      {"n in (1, 3, null)", Op(28, {n, lit(1), lit(3), Lit(Object())})},
      {"n <= 3 and x < 3", And(Op(16, {n, lit(3)}), Op(13, {Arg(1), lit(3)}))},
      {"x < 3 and n = 1", And(Op(13, {Arg(1), lit(3)}), Op(7, {n, lit(1)}))},
      {"n <= 40, beyond every partition", Op(16, {n, lit(40)})},
      {"n <= 2 against a text", Op(16, {n, Lit(Text("2"))})},
  };
  struct Setup {
    std::size_t nodes;
    std::uint32_t threads;
    std::uint8_t mode;
  };
  for (const Setup& setup : {Setup{1, 1, 1}, Setup{1, 8, 0}, Setup{3, 8, 1}, Setup{3, 1, 0}}) {
    {
      {
        const std::size_t nodes = setup.nodes;
        const std::uint32_t threads = setup.threads;
        const std::uint8_t mode = setup.mode;
        ContextParam param;
        param.SetNumThreads(threads);
        param.SetSortMode(mode);
        Deployment d(nodes, "first_numbers_" + std::to_string(nodes) + "_" + std::to_string(threads) + "_" +
                                std::to_string(mode),
                     Context(param));
        for (const std::uint8_t func : {14, 15, 16}) {
          for (const std::int32_t direction : {0, 1}) {
            for (const bool hide : {false, true}) {
              for (const Case& c : cases) {
                SCOPED_TRACE(std::string(c.what) + ", function " + std::to_string(func) + ", direction " +
                             std::to_string(direction) + (hide ? ", hidden rows" : "") + ", " +
                             std::to_string(nodes) + " nodes, " + std::to_string(threads) + " threads, sort mode " +
                             std::to_string(mode));
                const std::int32_t partition_direction = (func + direction) % 2;
                EnableFirstNumbers(false);
                const Outcome whole =
                    RunPlan(d, Plan(d.table, hide, partition_direction, direction, nodes > 1, func, c.predicate));
                EnableFirstNumbers(true);
                const Outcome firsts =
                    RunPlan(d, Plan(d.table, hide, partition_direction, direction, nodes > 1, func, c.predicate));
                EXPECT_EQ(firsts.rows, whole.rows);
                EXPECT_EQ(firsts.error.raised, whole.error.raised);
                EXPECT_EQ(firsts.error.code, whole.error.code);
                EXPECT_EQ(firsts.error.text, whole.error.text);
              }
            }
          }
        }
      }
    }
  }
}

}  // namespace
