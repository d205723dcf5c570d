// The rewrite never changes an answer: plans drawn from a small grammar over
// a fact table and two replicated dimensions (with nulls) are evaluated as
// written and as optimized over 1 and 3 in-process data nodes, and give the
// same rows: as multisets, and in the same order under an ORDER BY or TOP
// root whose keys order the rows totally.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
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
#include "host/in_process_data_node.h"
#include "tests/engine/base/expect_error.h"
#include "tests/engine/plan/optimizer_test_util.h"
#include "tests/engine/storage/normal_relation_test_util.h"

namespace {

using namespace tv_opt;
using tv_test::Int;
using tv_test::Null;
using tv_test::Row;

using Cells = std::vector<std::string>;

const Definition kFact = tv_test::Named("f", {"k", "a", "b", "c"});
const Definition kFirst = tv_test::Named("d1", {"id", "w"}, 1);
const Definition kSecond = tv_test::Named("d2", {"id", "x"}, 1);

struct Deployment {
  Deployment(std::size_t count, const std::string& name) : db(name, "") {
    for (std::size_t i = 0; i < count; ++i) nodes.push_back(std::make_shared<tv::host::InProcessDataNode>(name));
    tv::host::LinkDataNodes(nodes);
    connections = tv::host::Connect(nodes);
    fact = Create(kFact);
    first = Create(kFirst);
    second = Create(kSecond);
    // Fact rows r: k = r % 7, a = r % 5 (null when r % 11 == 0), b = r,
    // c = r % 3 (null when r % 4 == 1); d1 ids 0 .. 5 with 2 twice and w
    // null for id 4; d2 ids 1, 3 and null.
    for (int r = 0; r < 60; ++r) {
      Insert(static_cast<std::size_t>(r) % count, fact,
             {Int(r % 7), r % 11 == 0 ? Null() : Int(r % 5), Int(r), r % 4 == 1 ? Null() : Int(r % 3)});
    }
    for (std::size_t node = 0; node < count; ++node) {
      for (int id : {0, 1, 2, 2, 3, 4, 5}) Insert(node, first, {Int(id), id == 4 ? Null() : Int(100 + id)});
      for (int id : {1, 3, -1}) Insert(node, second, {id < 0 ? Null() : Int(id), Int(200 + id)});
    }
  }
  std::uint32_t Create(const Definition& d) {
    std::uint32_t id = 0;
    engine::EvaluatePlan(ctx, connections, PlanTree(tv_test::Vertex(std::make_unique<engine::CreateTableNode>(d))),
                         engine::RetainedIds(), &db, &id, nullptr);
    return id;
  }
  void Insert(std::size_t node, std::uint32_t table, std::vector<engine::Object> row) {
    std::dynamic_pointer_cast<engine::NormalRelation>(nodes[node]->GetDatabase()->GetRelation(table))
        ->Insert(qor::vector<engine::Object>(row.begin(), row.end()));
  }
  std::vector<Cells> Rows(const PlanTree& plan) {
    std::uint32_t id = 0;
    const engine::ResultSetHandles handles =
        engine::EvaluatePlan(ctx, connections, plan, engine::RetainedIds(), &db, &id, nullptr);
    const engine::FetchResult result = engine::Fetch(ctx, &db, id, connections, handles, 0, 1u << 20);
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

  engine::Context ctx;
  engine::Database db;
  std::vector<std::shared_ptr<tv::host::InProcessDataNode>> nodes;
  engine::Connections connections;
  std::uint32_t fact = 0, first = 0, second = 0;
};

// Plans of the grammar; ordered tells whether the root orders the rows
// totally.
class Grammar {
 public:
  Grammar(const Deployment& d, unsigned seed) : d_(d), rng_(seed) {}

  PlanTree Draw(bool* ordered) {
    Node plan = Grow(Base(), 1 + Pick(4));
    *ordered = false;
    if (Pick(3) == 0) {
      plan = TotalOrder(std::move(plan));
      *ordered = true;
      if (Pick(2) == 0) {
        Definition definition(plan->GetDefinition());
        plan = One(std::make_unique<engine::TopNode>(1 + Pick(20), std::move(definition)), std::move(plan));
      }
    }
    return PlanTree(std::move(plan));
  }

 private:
  int Pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }
  std::uint16_t Column(const Node& n) { return static_cast<std::uint16_t>(Pick(n->GetDefinition().GetNumColumns())); }

  Node Fact() { return tv_test::Rel(d_.fact, kFact); }
  Node First() { return tv_test::Rel(d_.first, kFirst); }
  Node Second() { return tv_test::Rel(d_.second, kSecond); }

  // Inner, Left, Right or Full.
  std::uint8_t JoinType() { return static_cast<std::uint8_t>(Pick(4)); }

  Node Base() {
    if (Pick(3) == 0) return Fact();
    // A star join of 1 to 3 dimensions on k or a, or the dimensions nested
    // (a join over a join), as a front end that does not rewrite gives it.
    Node fact = Fact();
    if (Pick(3) == 0) fact = Proj({3, 2, 1, 0}, std::move(fact));
    const int n = 1 + Pick(3);
    std::vector<Dim> dims;
    for (int i = 0; i < n; ++i) {
      const std::uint16_t key = fact->GetNodeType() == 4 ? static_cast<std::uint16_t>(3 - Pick(2) * 2)
                                                         : static_cast<std::uint16_t>(Pick(2));
      dims.push_back({Pick(2) == 0 ? First() : Second(), JoinType(), {{key, 0}}});
    }
    if (n == 2 && Pick(2) == 0) {
      std::vector<Dim> lower;
      lower.push_back(std::move(dims[0]));
      Node inner = JoinOf(std::move(fact), std::move(lower));
      std::vector<Dim> upper;
      upper.push_back(std::move(dims[1]));
      return JoinOf(std::move(inner), std::move(upper));
    }
    return JoinOf(std::move(fact), std::move(dims));
  }

  Expression Predicate(int width, Columns* args, std::vector<Node>* subqueries, int depth) {
    const auto column = [&] {
      args->push_back(static_cast<std::uint16_t>(Pick(width)));
      return Arg(static_cast<std::uint16_t>(args->size() - 1));
    };
    switch (depth > 0 ? Pick(10) : Pick(6)) {
      case 0: return Op(19, {column(), Lit(Pick(6))});
      case 1: return Op(7, {column(), Lit(Pick(5))});
      case 2: return Op(16, {column(), column()});
      case 3: {
        Expression c = column();
        return Op(26, {std::move(c)});
      }
      case 4: return Op(7, {Op(99, {column(), Lit(1)}), Lit(1)});
      case 5:
        if (subqueries->empty()) {
          // IN over the ids of d1, or above the largest id of d2.
          if (Pick(2) == 0) {
            subqueries->push_back(Proj({0}, First()));
            return Op(28, {column(), Expression(engine::SubqueryExpr(0, true, 0, 0))});
          }
          subqueries->push_back(Agg({}, {0}, Second()));
          return Op(16, {column(), Expression(engine::SubqueryExpr(0, false, 0, 0))});
        }
        return Op(13, {column(), Lit(3)});
      case 6: return Not(Predicate(width, args, subqueries, depth - 1));
      case 7: return Logic(engine::LogicalOpType::Or, {Predicate(width, args, subqueries, depth - 1),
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

  // A computed column, a copy of a column, or the largest id of d1 (a
  // scalar subquery).
  Node Extend(Node input) {
    std::vector<ExtItem> items;
    std::vector<Node> subqueries;
    const int n = 1 + Pick(2);
    for (int i = 0; i < n; ++i) {
      switch (Pick(3)) {
        case 0: items.push_back({Op(1, {Arg(0), Lit(10)}), {Column(input)}}); break;
        case 1: items.push_back({Arg(0), {Column(input)}}); break;
        default:
          if (subqueries.empty()) {
            subqueries.push_back(Agg({}, {0}, First()));
            items.push_back({Subq(0), {}});
          } else {
            items.push_back({Op(3, {Arg(0), Arg(1)}), {Column(input), Column(input)}});
          }
      }
    }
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

std::string Text(const std::vector<Cells>& rows) {
  std::string s;
  for (const Cells& r : rows) {
    for (const std::string& c : r) s += c + " ";
    s += "\n";
  }
  return s;
}

void CompareAnswers(std::size_t nodes, unsigned seeds) {
  Deployment d(nodes, "optimizer_answers_" + std::to_string(nodes));
  int compared = 0;
  int skipped = 0;
  int rewritten = 0;
  for (unsigned seed = 1; seed <= seeds; ++seed) {
    Grammar grammar(d, seed);
    bool ordered = false;
    // The host marks every vertex with its input's distribution style (an
    // aggregation over a replicated input is replicated too); without it a
    // replicated input would be counted once per data node.
    const PlanTree plan =
        engine::Optimizer::Functions::Optimize(grammar.Draw(&ordered), &engine::Optimizer::Functions::SetDistStyleAll);
    SCOPED_TRACE("seed " + std::to_string(seed) + ": " + Shape(*plan.GetRoot()));
    std::vector<Cells> written;
    bool written_ok = true;
    {
      const engine::ScopedPlanRewriteSkip skip;
      const auto e = tv_test::Catch([&] { written = d.Rows(plan); });
      written_ok = !e.raised;
    }
    if (!written_ok) {
      ++skipped;  // a plan the engine cannot evaluate as written
      continue;
    }
    std::vector<Cells> optimized;
    const auto e = tv_test::Catch([&] { optimized = d.Rows(plan); });
    ASSERT_FALSE(e.raised) << e.text;
    if (!ordered) {
      std::sort(written.begin(), written.end());
      std::sort(optimized.begin(), optimized.end());
    }
    ASSERT_EQ(Text(optimized), Text(written));
    ++compared;
    engine::Optimizer optimizer;
    if (optimizer.Optimize(plan) != plan) ++rewritten;
  }
  std::printf("%zu data node(s): %d plans compared (%d of them rewritten), %d not evaluable as written\n", nodes,
              compared, rewritten, skipped);
  // Most drawn plans run as written.
  EXPECT_GT(compared, skipped) << compared << " compared, " << skipped << " skipped";
  // and most of them are rewritten.
  EXPECT_GT(rewritten, compared / 2);
}

TEST(OptimizerAnswers, OneDataNode) { CompareAnswers(1, 150); }

TEST(OptimizerAnswers, ThreeDataNodes) { CompareAnswers(3, 150); }

}  // namespace
