// The rewrite never changes an answer: plans drawn from a small grammar over
// a fact table and two replicated dimensions (with nulls) are evaluated as
// written and as optimized over 1 and 3 in-process data nodes and by a plain
// model (plan_model.h), and all three give the same rows: as multisets, and
// in the same order under an ORDER BY or TOP root whose keys order the rows
// totally. The grammar puts filters and computed columns of every
// null-handling form over star and nested joins of every type, reading the
// fact side, a dimension, both or neither; the plans of the faults once
// found are checked the same way over their own small tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/dist/result_access.h"
#include "engine/exec/context.h"
#include "engine/exec/fetch_result.h"
#include "engine/plan/catalogue_nodes.h"
#include "engine/plan/evaluate_plan.h"
#include "engine/plan/top_node.h"
#include "engine/storage/database.h"
#include "engine/storage/normal_relation.h"
#include "host/host_context.h"
#include "host/in_process_data_node.h"
#include "tests/doubles/plan_deployment.h"
#include "tests/engine/base/expect_error.h"
#include "tests/engine/plan/optimizer_test_util.h"
#include "tests/engine/plan/plan_model.h"
#include "tests/engine/storage/normal_relation_test_util.h"

namespace {

using namespace tv_opt;
using tv_model::Cell;
using tv_model::PlanModel;

using Cells = std::vector<std::string>;

// A table of the deployment: its rows, spread over the data nodes (row r on
// node r % nodes) or replicated on every node (definition style 1).
struct TableSpec {
  Definition definition;
  tv_model::Rows rows;
};

const Definition kFact = tv_test::Named("f", {"k", "a", "b", "c"});
const Definition kFirst = tv_test::Named("d1", {"id", "w"}, 1);
const Definition kSecond = tv_test::Named("d2", {"id", "x"}, 1);

// Fact rows r: k = r % 7, a = r % 5 (null when r % 11 == 0), b = r, c = r %
// 3 (null when r % 4 == 1); d1 ids 0 .. 5 with 2 twice and w null for id 4
// (so fact keys 6 find no partner); d2 ids 1, 3 and null.
std::vector<TableSpec> GrammarTables() {
  TableSpec fact{kFact, {}}, first{kFirst, {}}, second{kSecond, {}};
  for (int r = 0; r < 60; ++r) {
    fact.rows.push_back({r % 7, r % 11 == 0 ? Cell() : r % 5, r, r % 4 == 1 ? Cell() : r % 3});
  }
  for (int id : {0, 1, 2, 2, 3, 4, 5}) first.rows.push_back({id, id == 4 ? Cell() : 100 + id});
  for (int id : {1, 3, -1}) second.rows.push_back({id < 0 ? Cell() : id, 200 + id});
  return {fact, first, second};
}

struct Deployment : tv_test::PlanDeployment {
  Deployment(std::size_t count, const std::string& name, const std::vector<TableSpec>& tables)
      : PlanDeployment(count, name) {
    for (const TableSpec& t : tables) {
      const std::uint32_t table = Create(t.definition);
      ids.push_back(table);
      model.AddTable(table, t.rows);
      for (std::size_t r = 0; r < t.rows.size(); ++r) {
        for (std::size_t node = 0; node < count; ++node) {
          if (t.definition.GetDistStyle() == Definition::kDistAll || r % count == node) Insert(node, table, t.rows[r]);
        }
      }
    }
  }
  void Insert(std::size_t node, std::uint32_t table, const tv_model::Row& cells) {
    qor::vector<engine::Object> row;
    for (const Cell& c : cells) row.push_back(c ? tv_test::Int(*c) : tv_test::Null());
    Table(node, table).Insert(row);
  }
  // The plan's rows, evaluated in a pool of its own: its results go when
  // the pool does, so hundreds of plans hold no more than one.
  std::vector<Cells> Rows(const PlanTree& plan) {
    const std::unique_ptr<qor::zo::ResourcePool> pool = tv::host::CreateResourcePool();
    engine::ContextParam param;
    param.SetResourcePool(pool.get());
    const engine::Context run(param);
    std::uint32_t id = 0;
    const engine::ResultSetHandles handles =
        engine::EvaluatePlan(run, connections, plan, engine::RetainedIds(), &db, &id, nullptr);
    const engine::FetchResult result = engine::Fetch(run, &db, id, connections, handles, 0, 1u << 20);
    std::vector<Cells> rows;
    for (std::uint64_t r = 0; r < result.GetNumRows(); ++r) {
      Cells row;
      for (std::uint16_t c = 0; c < result.GetNumColumns(); ++c) {
        const engine::Object& cell = result.Get(r, c);
        row.push_back(cell.IsNull() ? "null" : std::string(cell.ToString().c_str()));
      }
      rows.push_back(row);
    }
    return rows;
  }

  std::vector<std::uint32_t> ids;  // in the order of the table specs
  PlanModel model;
};


std::string Text(const std::vector<Cells>& rows) {
  std::string s;
  for (const Cells& r : rows) {
    for (const std::string& c : r) s += c + " ";
    s += "\n";
  }
  return s;
}

// What one plan gave: as written, as optimized and by the model.
struct Outcome {
  bool evaluable = false;  // the engine answers the plan as written
  bool rewritten = false;
  bool modelled = false;
  bool null_extended = false;  // a join of the plan extended a row with nulls
  std::string failure;         // empty when the answers agree
};

// The plan answered as written, as optimized and by the model; the three
// must agree (rows sorted unless the root orders them totally).
Outcome Check(Deployment& d, const PlanTree& plan, bool ordered) {
  Outcome outcome;
  std::vector<Cells> written;
  {
    const engine::ScopedPlanRewriteSkip skip;
    if (tv_test::Catch([&] { written = d.Rows(plan); }).raised) return outcome;
  }
  outcome.evaluable = true;
  if (!ordered) std::sort(written.begin(), written.end());
  std::vector<Cells> optimized;
  const auto e = tv_test::Catch([&] { optimized = d.Rows(plan); });
  if (!ordered) std::sort(optimized.begin(), optimized.end());
  if (e.raised) {
    outcome.failure = "optimized raised " + e.text;
  } else if (Text(optimized) != Text(written)) {
    outcome.failure = "optimized\n" + Text(optimized) + "written\n" + Text(written);
  }
  engine::Optimizer optimizer;
  outcome.rewritten = optimizer.Optimize(plan) != plan;
  if (const std::optional<tv_model::Rows> model = d.model.Evaluate(*plan.GetRoot())) {
    outcome.modelled = true;
    outcome.null_extended = d.model.MetNullExtendedRow();
    std::vector<Cells> expected;
    for (const tv_model::Row& r : *model) {
      Cells row;
      for (const Cell& c : r) row.push_back(PlanModel::Text(c));
      expected.push_back(row);
    }
    if (!ordered) std::sort(expected.begin(), expected.end());
    if (Text(written) != Text(expected)) {
      outcome.failure += "written\n" + Text(written) + "model\n" + Text(expected);
    }
  }
  return outcome;
}

// The host marks every vertex with its input's distribution style (an
// aggregation over a replicated input is replicated too); without it a
// replicated input would be counted once per data node.
PlanTree Styled(Node plan) {
  return engine::Optimizer::Functions::Optimize(PlanTree(std::move(plan)), &engine::Optimizer::Functions::SetDistStyleAll);
}

Expression Call(std::int32_t code, std::vector<Expression> operands) { return Op(code, std::move(operands)); }
Expression NullLit() { return Expression(engine::LiteralExpr(engine::Object())); }
Expression Multi(std::int32_t index) { return Expression(engine::SubqueryExpr(index, true, 0, 0)); }

// Plans of the grammar; ordered tells whether the root orders the rows
// totally.
class Grammar {
 public:
  Grammar(const Deployment& d, unsigned seed) : d_(d), rng_(seed) {}

  PlanTree Draw(bool* ordered) {
    Node plan = Base();
    // A filter or a computed column right over the join half the time.
    const bool joined = plan->GetNodeType() == engine::NodeType::kJoin;
    if (joined && Pick(2) == 0) plan = Pick(2) == 0 ? Select(std::move(plan)) : Extend(std::move(plan));
    plan = Grow(std::move(plan), (joined ? 0 : 1) + Pick(4));
    *ordered = false;
    if (Pick(3) == 0) {
      plan = TotalOrder(std::move(plan));
      *ordered = true;
      if (Pick(2) == 0) {
        Definition definition(plan->GetDefinition());
        plan = One(std::make_unique<engine::TopNode>(1 + Pick(20), std::move(definition)), std::move(plan));
      }
    }
    return Styled(std::move(plan));
  }

 private:
  int Pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }
  std::uint16_t Column(const Node& n) { return static_cast<std::uint16_t>(Pick(n->GetDefinition().GetNumColumns())); }
  std::int64_t Small() { return Pick(7) - 1; }

  Node Fact() { return tv_test::Rel(d_.ids[0], kFact); }
  Node First() { return tv_test::Rel(d_.ids[1], kFirst); }
  Node Second() { return tv_test::Rel(d_.ids[2], kSecond); }
  Node Dimension() { return Pick(2) == 0 ? First() : Second(); }

  // Inner, Left, Right or Full.
  std::uint8_t JoinType() { return static_cast<std::uint8_t>(Pick(4)); }

  // The fact alone, a star join of 1 to 3 dimensions on k or a, or joins
  // nested as a front end that does not rewrite gives them: a join over a
  // join on the lower fact's or the lower dimension's columns, or a
  // dimension that is itself a join.
  Node Base() {
    if (Pick(4) == 0) return Fact();
    Node fact = Fact();
    const bool projected = Pick(3) == 0;
    if (projected) fact = Proj({3, 2, 1, 0}, std::move(fact));
    const auto fact_key = [&] {
      return projected ? static_cast<std::uint16_t>(3 - Pick(2) * 2) : static_cast<std::uint16_t>(Pick(2));
    };
    switch (Pick(4)) {
      case 0: {  // Join(Join(F, D1), D2) on F's or D1's columns
        std::vector<Dim> lower;
        lower.push_back({Dimension(), JoinType(), {{fact_key(), 0}}});
        Node inner = JoinOf(std::move(fact), std::move(lower));
        const std::uint16_t key = Pick(2) == 0 ? fact_key() : static_cast<std::uint16_t>(4 + Pick(2));
        std::vector<Dim> upper;
        upper.push_back({Dimension(), JoinType(), {{key, 0}}});
        return JoinOf(std::move(inner), std::move(upper));
      }
      case 1: {  // Join(F, Join(D1, D2)) with D2 on D1's id or value
        std::vector<Dim> lower;
        lower.push_back({Dimension(), JoinType(), {{static_cast<std::uint16_t>(Pick(2)), 0}}});
        Node dimension = JoinOf(First(), std::move(lower));
        std::vector<Dim> upper;
        upper.push_back({std::move(dimension), JoinType(), {{fact_key(), 0}}});
        return JoinOf(std::move(fact), std::move(upper));
      }
      default: {
        const int n = 1 + Pick(3);
        std::vector<Dim> dims;
        for (int i = 0; i < n; ++i) dims.push_back({Dimension(), JoinType(), {{fact_key(), 0}}});
        return JoinOf(std::move(fact), std::move(dims));
      }
    }
  }

  // A predicate over columns of the input: comparisons, IS [NOT] NULL, the
  // null-handling functions, IN, NOT IN and scalar subqueries, OR with a
  // branch on constants; with depth left, NOT, OR and AND of predicates.
  Expression Predicate(int width, Columns* args, std::vector<Node>* subqueries, int depth) {
    const auto column = [&] {
      args->push_back(static_cast<std::uint16_t>(Pick(width)));
      return Arg(static_cast<std::uint16_t>(args->size() - 1));
    };
    switch (depth > 0 ? Pick(17) : Pick(14)) {
      case 0: return Op(19, {column(), Lit(Pick(6))});
      case 1: return Op(7, {column(), Lit(Pick(5))});
      case 2: return Op(16, {column(), column()});
      case 3: return Op(26, {column()});
      case 4: return Not(Op(26, {column()}));
      case 5: return Op(7, {Call(99, {column(), Lit(1)}), Lit(1)});
      case 6: return Op(19, {Call(102, {column(), Lit(Small())}), Lit(Small())});
      case 7: return Op(26, {Call(100, {column(), Lit(Small())})});
      case 8: return Op(7, {Call(101, {column(), Lit(Small()), Lit(0), Lit(1)}), Lit(1)});
      case 9: return Op(7, {Call(103, {column(), Lit(Pick(5)), Lit(0), Lit(1)}), Lit(1)});
      case 10: return Logic(engine::LogicalOpType::Or, {Op(19, {column(), Lit(1000)}), Op(7, {Lit(1), Lit(Pick(2))})});
      case 11: return Op(7, {column(), NullLit()});
      case 12:
      case 13:
        if (subqueries->empty()) {
          // IN over the ids of d1 (NOT IN too), or against the sum of d2's
          // ids.
          switch (Pick(3)) {
            case 0:
              subqueries->push_back(Proj({0}, First()));
              return Op(28, {column(), Multi(0)});
            case 1:
              subqueries->push_back(Proj({0}, Second()));
              return Not(Op(28, {column(), Multi(0)}));
            default:
              subqueries->push_back(Agg({}, {0}, Second()));
              return Op(16, {column(), Subq(0)});
          }
        }
        return Op(13, {column(), Lit(3)});
      case 14: return Not(Predicate(width, args, subqueries, depth - 1));
      case 15: return Logic(engine::LogicalOpType::Or, {Predicate(width, args, subqueries, depth - 1),
                                                          Predicate(width, args, subqueries, depth - 1)});
      default: return And({Predicate(width, args, subqueries, depth - 1), Predicate(width, args, subqueries, depth - 1)});
    }
  }

  Node Select(Node input) {
    Columns args;
    std::vector<Node> subqueries;
    Expression filter = Predicate(input->GetDefinition().GetNumColumns(), &args, &subqueries, 2);
    return Sel(std::move(filter), args, std::move(input), std::move(subqueries));
  }

  Node Project(Node input) {
    const int width = input->GetDefinition().GetNumColumns();
    Columns columns;
    for (int i = 0; i < width; ++i) columns.push_back(static_cast<std::uint16_t>(i));
    std::shuffle(columns.begin(), columns.end(), rng_);
    columns.resize(static_cast<std::size_t>(1 + Pick(width)));
    return Proj(columns, std::move(input));
  }

  Node Aggregate(Node input) {
    Columns group_by{Column(input)};
    if (Pick(2) == 0) group_by.push_back(Column(input));
    Columns aggregated;
    if (Pick(2) == 0) aggregated.push_back(Column(input));
    engine::AggregationParams aggregates;
    engine::ColumnDefinitions list;
    const Definition& in = input->GetDefinition();
    for (auto g : group_by) list.push_back(in.GetColumnDefinition(g));
    for (auto a : aggregated) {
      const bool count = Pick(2) == 0;
      aggregates.emplace_back(a, static_cast<std::uint8_t>(count ? 1 : 2), 0, 1);
      list.push_back(in.GetColumnDefinition(a));
    }
    Definition d(qor::basic_string<char>("agg"), qor::basic_string<char>("agg"), std::move(list));
    return One(std::make_unique<engine::AggregationNode>(std::move(d), Q(group_by), std::move(aggregates)),
               std::move(input));
  }

  // Every column, in a random order, ascending or descending.
  Node TotalOrder(Node input) {
    const int width = input->GetDefinition().GetNumColumns();
    std::vector<std::pair<std::uint16_t, std::int32_t>> keys;
    for (int i = 0; i < width; ++i) keys.push_back({static_cast<std::uint16_t>(i), Pick(2)});
    std::shuffle(keys.begin(), keys.end(), rng_);
    return Order(keys, std::move(input));
  }

  // An ORDER BY on the partition column and then every other column, and a
  // window chain over it: ROW_NUMBER over the whole order, and COUNT of a
  // column per partition; sometimes a projection above.
  Node Windows(Node input) {
    const int width = input->GetDefinition().GetNumColumns();
    const auto p = static_cast<std::uint16_t>(Pick(width));
    std::vector<std::pair<std::uint16_t, std::int32_t>> keys{{p, 0}};
    Columns rest;
    for (int i = 0; i < width; ++i) {
      if (i == p) continue;
      keys.push_back({static_cast<std::uint16_t>(i), 0});
      rest.push_back(static_cast<std::uint16_t>(i));
    }
    Node sorted = Order(keys, std::move(input));
    Node first = WindowOf(14, engine::kNoArgument, {p}, rest, std::move(sorted));
    if (Pick(2) == 0) first = WindowOf(1, static_cast<std::uint16_t>(Pick(width)), {p}, {}, std::move(first));
    return Pick(2) == 0 ? Project(std::move(first)) : std::move(first);
  }

  static Node WindowOf(std::uint8_t func, std::uint16_t arg, Columns partition, Columns order, Node input) {
    engine::ColumnDefinitions list;
    const Definition& in = input->GetDefinition();
    for (std::uint16_t i = 0; i < in.GetNumColumns(); ++i) list.push_back(in.GetColumnDefinition(i));
    engine::WindowAggParam w;
    w.result_column = engine::ColumnDefinition(qor::basic_string<char>("w"), 1, qor::basic_string<char>("w"));
    w.arg1_column = arg;
    w.func_type = func;
    w.partition_columns = Q(partition);
    for (auto c : order) w.order_params.push_back(engine::OrderParam{c, {}, 0});
    list.push_back(w.result_column);
    engine::WindowAggParams params;
    params.push_back(std::move(w));
    Definition d(in.GetName(), in.GetOrgName(), std::move(list));
    return One(std::make_unique<engine::WindowOrderNode>(std::move(d), std::move(params)), std::move(input));
  }

  // A computed column: arithmetic over one or two columns, a copy, a
  // constant, the null-handling functions, IS [NOT] NULL and a comparison
  // as values, AND and OR as values (one branch on constants), IN over a
  // subquery, or the sum of d1's ids (a scalar subquery).
  ExtItem Item(const Node& input, std::vector<Node>* subqueries) {
    const auto one = [&](Expression e) { return ExtItem{std::move(e), {Column(input)}}; };
    const auto two = [&](Expression e) { return ExtItem{std::move(e), {Column(input), Column(input)}}; };
    switch (Pick(14)) {
      case 0: return one(Op(1, {Arg(0), Lit(10)}));
      case 1: return one(Arg(0));
      case 2: return two(Op(3, {Arg(0), Arg(1)}));
      case 3: return ExtItem{Lit(Small()), {}};
      case 4: return one(Call(99, {Arg(0), Lit(-1)}));
      case 5: return one(Call(102, {Arg(0), Lit(7)}));
      case 6: return one(Call(100, {Arg(0), Lit(Small())}));
      case 7: return one(Call(101, {Arg(0), Lit(1), Lit(100), Lit(-5)}));
      case 8: return one(Call(103, {Arg(0), Lit(Pick(4)), Lit(20), Lit(-2)}));
      case 9: return one(Pick(2) == 0 ? Op(26, {Arg(0)}) : Not(Op(26, {Arg(0)})));
      case 10: return two(Pick(2) == 0 ? Op(19, {Arg(0), Arg(1)}) : Call(99, {Arg(0), Arg(1)}));
      case 11:
        return two(Logic(Pick(2) == 0 ? engine::LogicalOpType::And : engine::LogicalOpType::Or,
                         {Op(19, {Arg(0), Lit(2)}), Pick(2) == 0 ? Op(7, {Lit(1), Lit(1)}) : Op(13, {Arg(1), Lit(3)})}));
      default:
        if (subqueries->empty()) {
          if (Pick(2) == 0) {
            subqueries->push_back(Agg({}, {0}, First()));
            return ExtItem{Subq(0), {}};
          }
          subqueries->push_back(Proj({0}, First()));
          return one(Op(28, {Arg(0), Multi(0)}));
        }
        return one(Op(1, {Arg(0), Lit(1)}));
    }
  }

  Node Extend(Node input) {
    std::vector<ExtItem> items;
    std::vector<Node> subqueries;
    const int n = 1 + Pick(3);
    for (int i = 0; i < n; ++i) items.push_back(Item(input, &subqueries));
    Node extended = Ext(std::move(items), std::move(input), std::move(subqueries));
    return Pick(2) == 0 ? Project(std::move(extended)) : std::move(extended);
  }

  Node Grow(Node input, int steps) {
    for (int i = 0; i < steps; ++i) {
      switch (Pick(8)) {
        case 0: case 1: input = Select(std::move(input)); break;
        case 2: input = Project(std::move(input)); break;
        case 3: input = Rename(std::move(input)); break;
        case 4: input = Aggregate(std::move(input)); break;
        case 5: input = Windows(std::move(input)); break;
        case 6: input = Extend(std::move(input)); break;
        default: {
          const std::uint16_t key = Column(input);
          input = Order({{key, Pick(2)}}, std::move(input));
        }
      }
    }
    return input;
  }

  const Deployment& d_;
  std::mt19937 rng_;
};

void CompareAnswers(std::size_t nodes, unsigned first, unsigned last) {
  Deployment d(nodes, "optimizer_answers_" + std::to_string(nodes), GrammarTables());
  int compared = 0, skipped = 0, rewritten = 0, modelled = 0, reached = 0, differing = 0;
  for (unsigned seed = first; seed <= last; ++seed) {
    Grammar grammar(d, seed);
    bool ordered = false;
    const PlanTree plan = grammar.Draw(&ordered);
    const Outcome outcome = Check(d, plan, ordered);
    if (!outcome.failure.empty() && ++differing <= 3) {
      ADD_FAILURE() << "seed " << seed << ": " << Shape(*plan.GetRoot()) << "\n" << outcome.failure;
    }
    if (!outcome.evaluable) {
      ++skipped;  // a plan the engine cannot evaluate as written
      continue;
    }
    ++compared;
    rewritten += outcome.rewritten;
    modelled += outcome.modelled;
    reached += outcome.rewritten && outcome.null_extended;
  }
  std::printf(
      "%zu data node(s), seeds %u to %u: %u plans drawn, %d compared (%d rewritten, %d of them over rows a join "
      "extends with nulls), %d also by the model, %d not evaluable as written; %d answers differ\n",
      nodes, first, last, last - first + 1, compared, rewritten, reached, modelled, skipped, differing);
  EXPECT_EQ(differing, 0);
  // Most drawn plans run as written, the model knows most of them,
  EXPECT_GT(compared, 4 * skipped) << compared << " compared, " << skipped << " skipped";
  EXPECT_GT(modelled, compared * 9 / 10);
  // and most of them are rewritten, many over null-extended rows.
  EXPECT_GT(rewritten, compared / 2);
  EXPECT_GT(reached, rewritten / 4);
}

// The plans of seeds 1 to 300 over one and three data nodes, a test per
// data node count and range of 50 seeds.
struct SeedRange {
  unsigned nodes;
  unsigned first;
};

class OptimizerAnswersBySeeds : public ::testing::TestWithParam<SeedRange> {};

constexpr unsigned kSeedsPerTest = 50;

TEST_P(OptimizerAnswersBySeeds, DrawnPlansGiveTheSameRows) {
  CompareAnswers(GetParam().nodes, GetParam().first, GetParam().first + kSeedsPerTest - 1);
}

std::vector<SeedRange> SeedRanges() {
  std::vector<SeedRange> ranges;
  for (const unsigned nodes : {1u, 3u}) {
    for (unsigned first = 1; first <= 300; first += kSeedsPerTest) ranges.push_back({nodes, first});
  }
  return ranges;
}

INSTANTIATE_TEST_SUITE_P(DataNodesAndSeeds, OptimizerAnswersBySeeds, ::testing::ValuesIn(SeedRanges()),
                         [](const ::testing::TestParamInfo<SeedRange>& info) {
                           return (info.param.nodes == 1 ? std::string("OneDataNode") : std::string("ThreeDataNodes")) +
                                  "Seeds" + std::to_string(info.param.first) + "To" +
                                  std::to_string(info.param.first + kSeedsPerTest - 1);
                         });

// The plans of the faults once found, over f(k, a) = (1,10), (2,20), (3,30)
// and d(id, w) = (1,100), (null,7), (2,null), (9,0), joined on f.k = d.id:
// computed columns that are not null for null inputs over the rows a join
// extends with nulls, on either side, and filters that are TRUE on them.
TEST(OptimizerAnswers, NullHandlingOverOuterJoins) {
  const Definition f = tv_test::Named("f", {"k", "a"});
  const Definition dim = tv_test::Named("d", {"id", "w"}, Definition::kDistAll);
  const std::vector<TableSpec> tables = {
      {f, {{1, 10}, {2, 20}, {3, 30}}},
      {dim, {{1, 100}, {Cell(), 7}, {2, Cell()}, {9, 0}}},
  };
  for (const std::size_t n : {std::size_t{1}, std::size_t{3}}) {
    Deployment d(n, "optimizer_cases_" + std::to_string(n), tables);
    const auto join = [&](std::uint8_t type) {
      std::vector<Dim> dims;
      dims.push_back({tv_test::Rel(d.ids[1], dim), type, {{0, 0}}});
      return JoinOf(tv_test::Rel(d.ids[0], f), std::move(dims));
    };
    // Output columns of the join: 0 k, 1 a, 2 id, 3 w.
    struct Case {
      const char* name;
      std::function<Node()> make;
    };
    const auto extended = [&](std::uint8_t type, Expression e, std::uint16_t column) {
      return [=, &join] { return Proj({0, 2, 4}, Ext({{e, {column}}}, join(type))); };
    };
    const auto filtered = [&](std::uint8_t type, Expression e, Columns args) {
      return [=, &join] { return Proj({0, 3}, Sel(e, args, join(type))); };
    };
    const std::vector<Case> cases = {
        {"COALESCE(d.w, -1) over Left", extended(1, Call(99, {Arg(0), Lit(-1)}), 3)},
        {"d.w IS NULL over Left", extended(1, Op(26, {Arg(0)}), 3)},
        {"NVL(d.w, 5) over Full", extended(3, Call(102, {Arg(0), Lit(5)}), 3)},
        {"DECODE(d.id, 9, 1, 0) over Left", extended(1, Call(101, {Arg(0), Lit(9), Lit(1), Lit(0)}), 2)},
        {"a constant over Left", [&] { return Proj({0, 4}, Ext({{Lit(7), {}}}, join(1))); }},
        {"COALESCE(f.a, 0) over Right", extended(2, Call(99, {Arg(0), Lit(0)}), 1)},
        {"f.a IS NULL over Full", extended(3, Op(26, {Arg(0)}), 1)},
        {"CASE d.w WHEN 100 THEN 0 ELSE 1 END = 1 over Left",
         filtered(1, Op(7, {Call(103, {Arg(0), Lit(100), Lit(0), Lit(1)}), Lit(1)}), {3})},
        {"d.w > 1000 OR 1 = 1 over Left",
         filtered(1, Logic(engine::LogicalOpType::Or, {Op(19, {Arg(0), Lit(1000)}), Op(7, {Lit(1), Lit(1)})}), {3})},
        {"d.w > 1000 OR f.a > 15 over Left",
         filtered(1, Logic(engine::LogicalOpType::Or, {Op(19, {Arg(0), Lit(1000)}), Op(19, {Arg(1), Lit(15)})}),
                  {3, 1})},
        {"d.id NOT IN (1) over Left", filtered(1, Not(Op(28, {Arg(0), Lit(1)})), {2})},
        {"NOT (d.w = 100 AND f.k = 1) over Left",
         filtered(1, Not(And({Op(7, {Arg(0), Lit(100)}), Op(7, {Arg(1), Lit(1)})})), {3, 0})},
        {"f.a IS NULL over Right", filtered(2, Op(26, {Arg(0)}), {1})},
        {"NOT d.w IS NULL over Left (moves, the join becomes Inner)", filtered(1, Not(Op(26, {Arg(0)})), {3})},
        {"d.w > 50 over Full (moves, the join becomes Right)", filtered(3, Op(19, {Arg(0), Lit(50)}), {3})},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(n) + " data node(s)");
      const PlanTree plan = Styled(c.make());
      const Outcome outcome = Check(d, plan, false);
      EXPECT_EQ(outcome.failure, "");
      EXPECT_TRUE(outcome.evaluable && outcome.modelled && outcome.null_extended);
    }
  }
}

// Filters that test delta-ness (IsDelta, TRUE on the rows a Right or Full
// join adds for a dimension row without a fact partner) over f(k, w) =
// (1, 5) and d(k, w) = (1, 100), (9, 70) joined on k: whatever their
// operands name, they read the join directly below them, so the rewrite
// neither moves them nor changes that join's type, sides or grouping.
TEST(OptimizerAnswers, DeltaTestsOverOuterJoins) {
  const Definition f = tv_test::Named("f", {"k", "w"});
  const Definition dim = tv_test::Named("d", {"k", "w"}, Definition::kDistAll);
  // d again, spread over the data nodes: a join may take it as its fact.
  const Definition spread = tv_test::Named("e", {"k", "w"});
  const std::vector<TableSpec> tables = {{f, {{1, 5}}}, {dim, {{1, 100}, {9, 70}}}, {spread, {{1, 100}, {9, 70}}}};
  const auto delta = [](std::vector<Expression> operands) { return Op(119, std::move(operands)); };
  for (const std::size_t n : {std::size_t{1}, std::size_t{3}}) {
    Deployment d(n, "optimizer_delta_" + std::to_string(n), tables);
    const auto fact = [&] { return tv_test::Rel(d.ids[0], f); };
    const auto dimension = [&] { return tv_test::Rel(d.ids[1], dim); };
    const auto join = [&](std::uint8_t type) {
      std::vector<Dim> dims;
      dims.push_back({dimension(), type, {{0, 0}}});
      return JoinOf(fact(), std::move(dims));
    };
    // Output columns of the join: 0 f.k, 1 f.w, 2 d.k, 3 d.w.
    struct Case {
      const char* name;
      std::function<Node(std::uint8_t)> make;
    };
    const std::vector<Case> cases = {
        {"(IsDelta(d.w) AND d.w > 0) OR d.w > 90",
         [&](std::uint8_t t) {
           const Expression filter =
               Logic(engine::LogicalOpType::Or, {And({delta({Arg(0)}), Gt(0, 0)}), Gt(0, 90)});
           return Proj({0, 2, 3}, Sel(filter, {3}, join(t)));
         }},
        {"IsDelta(d.w)", [&](std::uint8_t t) { return Proj({0, 2, 3}, Sel(delta({Arg(0)}), {3}, join(t))); }},
        {"IsDelta()", [&](std::uint8_t t) { return Sel(delta({}), {}, join(t)); }},
        {"IsDelta(f.w)", [&](std::uint8_t t) { return Sel(delta({Arg(0)}), {1}, join(t)); }},
        {"IsDelta(d.w) AND d.w > 0",
         [&](std::uint8_t t) { return Sel(And({delta({Arg(0)}), Gt(0, 0)}), {3}, join(t)); }},
        {"d.w > 0 AND IsDelta(d.w)",
         [&](std::uint8_t t) { return Sel(And({Gt(0, 0), delta({Arg(0)})}), {3}, join(t)); }},
        {"NOT IsDelta(d.w) AND d.w > 90",
         [&](std::uint8_t t) { return Sel(And({Not(delta({Arg(0)})), Gt(0, 90)}), {3}, join(t)); }},
        {"IsDelta() over f.w > 0",
         [&](std::uint8_t t) { return Sel(delta({}), {}, Sel(Gt(0, 0), {1}, join(t))); }},
        {"IsDelta() over a projection",
         [&](std::uint8_t t) { return Sel(delta({}), {}, Proj({3, 2, 1, 0}, join(t))); }},
        {"IsDelta() over a computed column",
         [&](std::uint8_t t) { return Sel(delta({}), {}, Ext({{Lit(7), {}}}, join(t))); }},
        {"IsDelta() over d.w + 1",
         [&](std::uint8_t t) { return Sel(delta({}), {}, Ext({{Op(1, {Arg(0), Lit(1)}), {3}}}, join(t))); }},
        {"IsDelta() over an order", [&](std::uint8_t t) { return Sel(delta({}), {}, Order({{3, 0}}, join(t))); }},
        {"IsDelta(d.w) as a computed column",
         [&](std::uint8_t t) { return Proj({0, 2, 4}, Ext({{delta({Arg(0)}), {3}}}, join(t))); }},
        {"IsDelta() over a join on the dimension's key",
         [&](std::uint8_t t) {
           std::vector<Dim> upper;
           upper.push_back({dimension(), t, {{2, 0}}});
           return Sel(delta({}), {}, JoinOf(join(t), std::move(upper)));
         }},
        {"IsDelta() over a Left join on the fact's key",
         [&](std::uint8_t t) {
           std::vector<Dim> upper;
           upper.push_back({dimension(), 1, {{0, 0}}});
           return Sel(delta({}), {}, JoinOf(join(t), std::move(upper)));
         }},
        {"IsDelta(d.w) over a spread dimension",
         [&](std::uint8_t t) {
           std::vector<Dim> dims;
           dims.push_back({tv_test::Rel(d.ids[2], spread), t, {{0, 0}}});
           return Proj({0, 2, 3}, Sel(delta({Arg(0)}), {3}, JoinOf(fact(), std::move(dims))));
         }},
        {"IsDelta() over a star join with a later Inner condition",
         [&](std::uint8_t t) {
           std::vector<Dim> dims;
           dims.push_back({dimension(), t, {{0, 0}}});
           dims.push_back({dimension(), 0, {{0, 0}}});
           return Sel(delta({}), {}, JoinOf(fact(), std::move(dims)));
         }},
    };
    int rewritten = 0;
    for (const Case& c : cases) {
      for (const std::uint8_t type : {std::uint8_t{2}, std::uint8_t{3}}) {
        SCOPED_TRACE(std::string(c.name) + (type == 2 ? " over Right" : " over Full") + " on " + std::to_string(n) +
                     " data node(s)");
        const PlanTree plan = Styled(c.make(type));
        const Outcome outcome = Check(d, plan, false);
        EXPECT_TRUE(outcome.evaluable);
        EXPECT_EQ(outcome.failure, "");
        rewritten += outcome.rewritten;
      }
    }
    // The rewrite still works on these plans around what it leaves alone.
    EXPECT_GT(rewritten, 0);
  }
}


// A scalar subquery of more than one row is an error, whatever the rows
// repeat and whether the rewrite ran: over f(c0) = r % 7 for r < 28 and
// subqueries spread over the data nodes, a filter and a computed column
// reading them answer the same (rows or error) as written and as optimized.
TEST(OptimizerAnswers, ScalarSubqueriesKeepTheirRowCount) {
  const Definition f = tv_test::Named("f", {"c0"});
  TableSpec fact{f, {}};
  for (int r = 0; r < 28; ++r) fact.rows.push_back({r % 7});
  struct Subquery {
    const char* name;
    tv_model::Rows rows;
    bool raises;
  };
  const std::vector<Subquery> subqueries = {
      {"{0, 0, 0}", {{0}, {0}, {0}}, true},
      {"{NULL, NULL}", {{Cell()}, {Cell()}}, true},
      {"{0, 1}", {{0}, {1}}, true},
      {"{0}", {{0}}, false},
      {"{}", {}, false},
  };
  std::vector<TableSpec> tables = {fact};
  for (std::size_t i = 0; i < subqueries.size(); ++i) {
    const std::string name = "s" + std::to_string(i);
    tables.push_back({tv_test::Named(name.c_str(), {"v"}), subqueries[i].rows});
  }
  // The fact and the subquery as makers: a shape may read the fact twice.
  using Maker = std::function<Node()>;
  const auto one = [](Maker s) {
    std::vector<Node> list;
    list.push_back(s());
    return list;
  };
  struct Shape {
    const char* name;
    std::function<Node(const Maker& fact, const Maker& subquery)> make;
  };
  const std::vector<Shape> shapes = {
      {"c0 = (subquery)", [&](const Maker& in, const Maker& s) { return Sel(Op(7, {Arg(0), Subq(0)}), {0}, in(), one(s)); }},
      {"c0 > (subquery)", [&](const Maker& in, const Maker& s) { return Sel(Op(19, {Arg(0), Subq(0)}), {0}, in(), one(s)); }},
      {"c0 >= (subquery) AND c0 IN (f)",
       [&](const Maker& in, const Maker& s) {
         std::vector<Node> list = one(s);
         list.push_back(Proj({0}, in()));
         return Sel(And({Op(22, {Arg(0), Subq(0)}), Op(28, {Arg(0), Multi(1)})}), {0}, in(), std::move(list));
       }},
      {"c0 + (subquery) as a column",
       [&](const Maker& in, const Maker& s) { return Ext({{Op(1, {Arg(0), Subq(0)}), {0}}}, in(), one(s)); }},
  };
  for (const std::size_t n : {std::size_t{1}, std::size_t{3}}) {
    Deployment d(n, "optimizer_scalar_" + std::to_string(n), tables);
    for (std::size_t i = 0; i < subqueries.size(); ++i) {
      for (const Shape& shape : shapes) {
        SCOPED_TRACE(std::string(shape.name) + " over " + subqueries[i].name + " on " + std::to_string(n) +
                     " data node(s)");
        const PlanTree plan = Styled(shape.make([&] { return tv_test::Rel(d.ids[0], f); },
                                                [&] { return Proj({0}, tv_test::Rel(d.ids[i + 1], tables[i + 1].definition)); }));
        std::vector<Cells> written, optimized;
        tv_test::CaughtError written_error, optimized_error;
        {
          const engine::ScopedPlanRewriteSkip skip;
          written_error = tv_test::Catch([&] { written = d.Rows(plan); });
        }
        optimized_error = tv_test::Catch([&] { optimized = d.Rows(plan); });
        EXPECT_EQ(written_error.raised, subqueries[i].raises);
        EXPECT_EQ(optimized_error.raised, subqueries[i].raises) << Text(optimized);
        if (subqueries[i].raises) {
          EXPECT_EQ(static_cast<std::uint32_t>(optimized_error.code), 0x80003603u);
          EXPECT_NE(optimized_error.text.find("single-row subquery returns more than one row."), std::string::npos)
              << optimized_error.text;
          EXPECT_EQ(optimized_error.code, written_error.code);
        } else {
          std::sort(written.begin(), written.end());
          std::sort(optimized.begin(), optimized.end());
          EXPECT_EQ(Text(optimized), Text(written));
        }
      }
    }
  }
}

}  // namespace
