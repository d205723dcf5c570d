// A join plan over in-process data nodes: the fact spread over the nodes,
// the dimensions (replicated) on every node; Inner and Left dimensions give
// the same rows over 1 and 3 nodes, and so do Right and Full joins, whose
// delta rows the Join node's merge repairs across the nodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "engine/plan/aggregation_node.h"
#include "engine/plan/catalogue_nodes.h"
#include "engine/exec/context.h"
#include "engine/plan/evaluate_plan.h"
#include "engine/exec/fetch_result.h"
#include "engine/plan/aggregation_node.h"
#include "engine/plan/join_node.h"
#include "engine/plan/relation_nodes.h"
#include "engine/plan/selection_node.h"
#include "engine/dist/result_access.h"
#include "engine/storage/database.h"
#include "engine/storage/relation_access.h"
#include "engine/storage/normal_relation.h"
#include "host/in_process_data_node.h"
#include "tests/doubles/plan_deployment.h"
#include "tests/engine/base/expect_error.h"
#include "tests/engine/expr/expr_test_util.h"
#include "tests/engine/plan/plan_test_util.h"
#include "tests/engine/storage/normal_relation_test_util.h"

namespace {

namespace engine = qor::zo::engine;
using engine::Definition;
using engine::PlanTree;
using tv_test::Int;
using tv_test::Named;
using tv_test::Null;
using tv_test::Rel;
using tv_test::Row;
using tv_test::Vertex;

using Cells = std::vector<std::string>;

// Columns are addressed by position throughout: k1 is 0, k2 is 1 and v is 2. A join result keeps
// these three first and then adds two per dimension, so id1 and w are 3 and 4, id2 and x are 5 and
// 6, id3 and y are 7 and 8. Reordering a definition shifts the numbers used in the join and
// aggregation parameters.
const Definition kFact = Named("f", {"k1", "k2", "v"});
const Definition kFirst = Named("d1", {"id", "w"}, 1);
const Definition kSecond = Named("d2", {"id", "x"}, 1);
const Definition kThird = Named("d3", {"id", "y"}, 1);

// Creates the same four tables in a deployment of any node count, so one plan builder serves the
// one-node and the three-node runs. The ids kept from Create are what Table and Rel take to
// address a table.
struct Deployment : tv_test::PlanDeployment {
  Deployment(std::size_t count, const std::string& name) : PlanDeployment(count, name) {
    fact = Create(kFact);
    first = Create(kFirst);
    second = Create(kSecond);
    third = Create(kThird);
  }
  // Writes to one node only. Replication of a dimension is therefore the caller's work: the same
  // row has to be inserted on every node, or the nodes would join against different dimensions.
  void Insert(std::size_t node, std::uint32_t table, qor::vector<engine::Object> row) { Table(node, table).Insert(row); }
  PlanTree Join(std::uint8_t second_type) const { return PlanTree(JoinVertex(second_type)); }
  // The order is shared by three lists: params[i], the i-th dimension definition and child i + 1
  // describe the same dimension, child 0 being the fact. d1 is joined Inner here; only the type of
  // d2 varies.
  std::unique_ptr<engine::PlanNode> JoinVertex(std::uint8_t second_type) const {
    engine::JoinParams params(2);
    params[0].join_type = engine::kInnerJoin;
    // A pair is (fact column, dimension column): {0, 0} joins k1 to d1.id, and {1, 0} below joins
    // k2 to d2.id.
    params[0].columns.push_back({0, 0});
    params[1].join_type = second_type;
    params[1].columns.push_back({1, 0});
    std::vector<std::unique_ptr<engine::PlanNode>> children;
    children.push_back(Rel(fact, kFact));
    children.push_back(Rel(first, kFirst));
    children.push_back(Rel(second, kSecond));
    return Vertex(std::make_unique<engine::JoinNode>(Named("out", {"k1", "k2", "v", "id1", "w", "id2", "x"}), kFact,
                                                     qor::vector<Definition>{kFirst, kSecond}, params),
                  std::move(children));
  }
  // d1 on k1 = id, d2 on k2 = id, d3 on k2 = id, of the given types (d3
  // only with three types).
  PlanTree JoinOf(const std::vector<std::uint8_t>& types) const { return PlanTree(JoinVertex(types)); }
  // Takes at most three types, since the lookup arrays below have three entries. Position in the
  // list picks the dimension: the first type is for d1, the second for d2, the third for d3.
  std::unique_ptr<engine::PlanNode> JoinVertex(const std::vector<std::uint8_t>& types) const {
    engine::JoinParams params(types.size());
    // d2 and d3 both join on k2 (column 1), so one fact row can match in one of them and miss in
    // the other.
    const std::uint16_t fact_columns[] = {0, 1, 1};
    std::vector<std::unique_ptr<engine::PlanNode>> children;
    children.push_back(Rel(fact, kFact));
    const std::uint32_t ids[] = {first, second, third};
    const Definition* definitions[] = {&kFirst, &kSecond, &kThird};
    qor::vector<Definition> dims;
    std::vector<const char*> names = {"k1", "k2", "v", "id1", "w", "id2", "x", "id3", "y"};
    // Cuts the output columns to the dimensions in use: two types leave 3 + 2 * 2 = 7 names,
    // ending at x, and three types keep all 9.
    names.resize(3 + 2 * types.size());
    engine::ColumnDefinitions columns;
    for (const char* c : names) columns.emplace_back(qor::basic_string<char>(c), 1, qor::basic_string<char>("out"));
    for (std::size_t i = 0; i < types.size(); ++i) {
      params[i].join_type = types[i];
      params[i].columns.push_back({fact_columns[i], 0});
      children.push_back(Rel(ids[i], *definitions[i]));
      dims.push_back(*definitions[i]);
    }
    return Vertex(std::make_unique<engine::JoinNode>(
                      Definition(qor::basic_string<char>("out"), qor::basic_string<char>("out"), std::move(columns)),
                      kFact, dims, params),
                  std::move(children));
  }
  // Runs the plan and turns its result into sorted text, so that results from different node
  // counts compare equal whatever order the rows arrive in. Cells are read as int64, so a plan
  // passed here must yield integer columns only.
  std::vector<Cells> Rows(const PlanTree& plan) {
    const engine::FetchResult result = Fetched(Run(plan));
    std::vector<Cells> rows;
    for (std::uint64_t r = 0; r < result.GetNumRows(); ++r) {
      Cells row;
      for (std::uint16_t c = 0; c < result.GetNumColumns(); ++c) {
        const engine::Object& cell = result.Get(r, c);
        // The null test comes before the integer read, and the word "null" can't be mistaken for a
        // number's text.
        row.push_back(cell.IsNull() ? "null" : std::to_string(cell.GetInt64()));
      }
      rows.push_back(row);
    }
    // The order is that of text, not of numbers: "10" sorts before "9". Code that indexes into the
    // result has to count on this.
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  std::uint32_t fact = 0, first = 0, second = 0, third = 0;
};


// Fact rows r = 0 .. 59: k1 = r % 7, k2 = r % 5 (null for r % 11 == 0),
// v = r. d1: ids 0 .. 5 (7 is missing), id 2 twice; d2: ids 1 and 3.
void Fill(Deployment& d) {
  const std::size_t n = d.nodes.size();
  for (int r = 0; r < 60; ++r) {
    // Facts go round robin: over 3 nodes r = 4 lands on node 1 with k1 = 4, k2 = 4. Rows of one
    // key are thus spread over several nodes, and a correct result needs them brought together.
    d.Insert(r % n, d.fact, Row({Int(r % 7), r % 11 == 0 ? Null() : Int(r % 5), Int(r)}));
  }
  for (std::size_t node = 0; node < n; ++node) {
    // k1 runs from 0 to 6 and 6 has no d1 row, so an Inner join on d1 drops the 8 fact rows with r
    // % 7 == 6. Id 2 is held twice, so the 9 rows with r % 7 == 2 come out doubled: 60 - 8 + 9 =
    // 61 rows.
    for (int id : {0, 1, 2, 2, 3, 4, 5}) d.Insert(node, d.first, Row({Int(id), Int(100 + id)}));
    for (int id : {1, 3}) d.Insert(node, d.second, Row({Int(id), Int(200 + id)}));
  }
}

// A nested-loop model of Inner d1 and Left d2, worked out without the engine. For example r = 8
// (k1 = 1, k2 = 3) gives 1, 3, 8, 1, 101, 3, 203, while r = 2 gives two equal rows ending in null,
// null.
std::vector<Cells> Expected() {
  std::vector<Cells> rows;
  // Repeats the d1 ids inserted by Fill, as the match on 1 and 3 below repeats those of d2; a
  // change in Fill has to be made here too.
  const std::vector<int> first = {0, 1, 2, 2, 3, 4, 5};
  for (int r = 0; r < 60; ++r) {
    const int k1 = r % 7;
    const bool null2 = r % 11 == 0;
    const int k2 = r % 5;
    for (int id : first) {
      if (id != k1) continue;
      // k2 still holds r % 5 when the stored key is null, so the null flag must be tested as well:
      // r = 11 has k2 == 1 but joins no d2 row.
      const bool match = !null2 && (k2 == 1 || k2 == 3);
      rows.push_back({std::to_string(k1), null2 ? "null" : std::to_string(k2), std::to_string(r), std::to_string(id),
                      std::to_string(100 + id), match ? std::to_string(k2) : "null",
                      match ? std::to_string(200 + k2) : "null"});
    }
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Both deployments are held against the model rather than against each other, so an error common
// to one and three nodes shows up too.
TEST(JoinPlan, InnerAndLeftDimensionsOverOneAndThreeDataNodes) {
  Deployment one(1, "join_plan_1");
  Fill(one);
  Deployment three(3, "join_plan_3");
  Fill(three);
  const std::vector<Cells> expected = Expected();
  EXPECT_EQ(one.Rows(one.Join(engine::kLeftJoin)), expected);
  EXPECT_EQ(three.Rows(three.Join(engine::kLeftJoin)), expected);
}

// Right and Full dimensions over 3 data nodes give the rows of 1 node. d2
// holds ids without a fact partner (7 twice, 8) and 9, whose one fact row
// lives on data node 0 only; d3 holds 1 and the unmatched 6.
void FillForRight(Deployment& d) {
  Fill(d);
  // Only node 0 can match d2 id 9. Nodes 1 and 2 hold the dimension row but no partner for it, so
  // a row unmatched locally is not yet unmatched overall, which the merge has to settle.
  d.Insert(0, d.fact, Row({Int(3), Int(9), Int(99)}));
  for (std::size_t node = 0; node < d.nodes.size(); ++node) {
    // These rows are on every node, so over 3 nodes the unmatched 7, 7 and 8 are each found
    // unmatched three times, yet may appear in the result only as often as one node holds them.
    for (int id : {7, 7, 8, 9}) d.Insert(node, d.second, Row({Int(id), Int(200 + id)}));
    for (int id : {1, 6}) d.Insert(node, d.third, Row({Int(id), Int(300 + id)}));
  }
}

TEST(JoinPlan, RightAndFullJoinsOverThreeDataNodesGiveTheRowsOfOne) {
  Deployment one(1, "join_right_1");
  FillForRight(one);
  Deployment three(3, "join_right_3");
  FillForRight(three);
  using T = std::vector<std::uint8_t>;
  const struct {
    const char* what;
    T types;
  } cases[] = {
      {"one Right dimension", {engine::kInnerJoin, engine::kRightJoin}},
      {"one Full dimension", {engine::kLeftJoin, engine::kFullJoin}},
      {"two Right dimensions", {engine::kRightJoin, engine::kRightJoin}},
      {"a Left dimension between two Right ones", {engine::kRightJoin, engine::kLeftJoin, engine::kRightJoin}},
      {"Full, Left, Full", {engine::kFullJoin, engine::kLeftJoin, engine::kFullJoin}},
  };
  for (const auto& c : cases) {
    // The one-node run is the reference for all the type combinations; the ids checked after the
    // loop tie one of them to known values.
    const std::vector<Cells> expected = one.Rows(one.JoinOf(c.types));
    EXPECT_EQ(three.Rows(three.JoinOf(c.types)), expected) << c.what;
  }
  // The unmatched d2 ids 7 (twice) and 8 come out once each, 9 not at all.
  const std::vector<Cells> right = three.Rows(three.JoinOf({engine::kInnerJoin, engine::kRightJoin}));
  std::vector<std::string> delta_ids;
  for (const Cells& row : right) {
    // k1 is never null in the fact rows, so a null there marks a row without a fact side. Column 5
    // is id2, the dimension key such a row still carries.
    if (row[0] == "null") delta_ids.push_back(row[5]);
  }
  std::sort(delta_ids.begin(), delta_ids.end());
  EXPECT_EQ(delta_ids, (std::vector<std::string>{"7", "7", "8"}));

  // Every data node keeps its delta relation, tagged "__dn_idx" = its index.
  for (std::size_t i = 0; i < three.nodes.size(); ++i) {
    const engine::Database& db = *three.nodes[i]->GetDatabase();
    int tagged = 0;
    // The delta relations are found by probing this range of ids and looking at the name of the
    // last column; ids without a relation are skipped.
    for (std::uint32_t id = 0x8000; id < 0x8400; ++id) {
      const auto relation = db.GetConstRelation(id);
      if (!relation) continue;
      const Definition definition = db.GetDefinition(id);
      // With no columns the subtraction wraps to 65535. The column count is tested first in the
      // condition below, so the index is not used in that case.
      const std::uint16_t last = static_cast<std::uint16_t>(definition.GetNumColumns() - 1);
      if (definition.GetNumColumns() == 0 || std::string(definition[last].GetName().c_str()) != "__dn_idx") continue;
      ++tagged;
      // Without a visible row the loop below would check nothing and still pass.
      ASSERT_GT(engine::CountRows(*relation), 0u);
      for (std::uint64_t r = 0; r < relation->GetNumAllocatedRows(); ++r) {
        // Rows cleared in the result bitmap are hidden and skipped; where there is no bitmap, all
        // allocated rows are checked.
        if (relation->GetResultBitmap() && !relation->GetResultBitmap()->test(r)) continue;
        ASSERT_EQ(engine::GetValue<std::int64_t>(*relation, last, r), static_cast<std::int64_t>(i)) << "node " << i;
      }
    }
    EXPECT_GE(tagged, 1) << "node " << i;
  }
}

// GROUP BY d2.id with COUNT(*) and SUM(v) over a Right join: the
// aggregation over the merged join result of 3 nodes equals one node's.
TEST(JoinPlan, AGroupByOverARightJoinOverThreeDataNodes) {
  Deployment one(1, "join_group_1");
  FillForRight(one);
  Deployment three(3, "join_group_3");
  FillForRight(three);
  // Builds the plan anew for each deployment, because the table ids inside it belong to that
  // deployment.
  const auto plan = [](const Deployment& d) {
    qor::vector<qor::zo::engine::AggregationParam> aggregates;
    // Column 5 is id2, also the group key, and column 2 is v. The results follow the key in the
    // order of this list, as n and s.
    aggregates.push_back(qor::zo::engine::AggregationParam(5, 1, 0, 1));
    aggregates.push_back(qor::zo::engine::AggregationParam(2, 0, 0, 1));
    std::vector<std::unique_ptr<engine::PlanNode>> children;
    // A braced pair picks the overload that takes a list of types, here d1 Inner and d2 Right.
    children.push_back(d.JoinVertex({engine::kInnerJoin, engine::kRightJoin}));
    return PlanTree(Vertex(std::make_unique<engine::AggregationNode>(Named("g", {"id2", "n", "s"}),
                                                                     qor::vector<std::uint16_t>{5}, aggregates),
                           std::move(children)));
  };
  const std::vector<Cells> expected = one.Rows(plan(one));
  EXPECT_EQ(three.Rows(plan(three)), expected);
  // Groups 1, 3 and 9 of matched rows, 7 (two delta rows) and 8.
  ASSERT_EQ(expected.size(), 5u);
  // Keys sort as 1, 3, 7, 8, 9, which puts 7 at index 2. Its count of 2 is the number of d2 rows
  // with that id on one node; delta rows kept from all three nodes would make it 6.
  EXPECT_EQ(expected[2][0], "7");
  EXPECT_EQ(expected[2][1], "2");
}

// GROUP BY a dimension attribute (d1.w, then d2.x) over the join: the
// fact spread over three data nodes gives the one node's groups.
TEST(JoinPlan, GroupByADimensionAttributeOverThreeDataNodesEqualsOneNode) {
  Deployment one(1, "join_group_1");
  Fill(one);
  Deployment three(3, "join_group_3");
  Fill(three);
  const auto grouped = [](const Deployment& d, std::uint8_t second_type, std::uint16_t by) {
    namespace agg_type = engine::agg_type;
    namespace agg_kind = engine::agg_kind;
    engine::AggregationParams aggs;
    aggs.emplace_back(2, agg_type::kSum, agg_kind::kPlain, 0);
    aggs.emplace_back(2, agg_type::kCount, agg_kind::kPlain, 0);
    // A distinct count of k2 can't be had by adding up the nodes' counts. In the group w = 101, r
    // = 1 on node 1 and r = 36 on node 0 both have k2 = 1, which must count once.
    aggs.emplace_back(1, agg_type::kCount, agg_kind::kDistinct, 0);
    std::vector<std::unique_ptr<engine::PlanNode>> children;
    children.push_back(d.JoinVertex(second_type));
    return PlanTree(Vertex(std::make_unique<engine::AggregationNode>(Named("g", {"key", "sum", "n", "distinct"}),
                                                                     qor::vector<std::uint16_t>{by}, aggs),
                           std::move(children)));
  };
  for (const std::uint8_t type : {engine::kInnerJoin, engine::kLeftJoin}) {
    // Columns 4 and 6 of the join are w and x. Grouping by x under a Left join also forms a group
    // for the null key, from fact rows without a d2 partner.
    for (const std::uint16_t by : {std::uint16_t{4}, std::uint16_t{6}}) {
      const std::vector<Cells> expected = one.Rows(grouped(one, type, by));
      EXPECT_EQ(three.Rows(grouped(three, type, by)), expected) << int{type} << ", column " << by;
      ASSERT_FALSE(expected.empty());
    }
  }
  // Inner: d1.w 102 (id 2, listed twice) holds fact rows r % 7 == 2, twice.
  std::int64_t sum = 0, n = 0;
  for (int r = 0; r < 60; ++r) {
    const bool second = r % 11 != 0 && (r % 5 == 1 || r % 5 == 3);
    if (r % 7 == 2 && second) {
      // Doubled because d1 lists id 2 twice. The rows that pass are r = 16, 23, 51 and 58, so the
      // sum is 2 * 148 = 296 and n is 8.
      sum += 2 * r;
      n += 2;
    }
  }
  const std::vector<Cells> inner = three.Rows(grouped(three, engine::kInnerJoin, 4));
  const auto it = std::find_if(inner.begin(), inner.end(), [](const Cells& row) { return row[0] == "102"; });
  // Has to stop the test when the group is absent, as the iterator is dereferenced next.
  ASSERT_NE(it, inner.end());
  EXPECT_EQ((*it)[1], std::to_string(sum));
  EXPECT_EQ((*it)[2], std::to_string(n));
}

// Counts and sums of a unique dimension's columns grouped by its attribute
// (the rows counted per fact key on each data node, by the join's fact pass
// where a selection of the fact comes first): three nodes give the one
// node's groups, and both the counts of the fact rows.
TEST(JoinPlan, CountsAndSumsByAUniqueDimensionOverOneAndThreeDataNodes) {
  constexpr int kRows = 900;
  // Fills only the fact and d2, whose ids 1 and 3 occur once on each node, so a fact row joins at
  // most one dimension row and the join never multiplies the counts.
  const auto fill = [](Deployment& d) {
    for (int r = 0; r < kRows; ++r) {
      d.Insert(static_cast<std::size_t>(r) % d.nodes.size(), d.fact,
               Row({Int(r % 7), r % 11 == 0 ? Null() : Int(r % 5), Int(r)}));
    }
    for (std::size_t node = 0; node < d.nodes.size(); ++node) {
      for (int id : {1, 3}) d.Insert(node, d.second, Row({Int(id), Int(200 + id)}));
    }
  };
  Deployment one(1, "join_keyed_1");
  fill(one);
  Deployment three(3, "join_keyed_3");
  fill(three);
  // The fact rows r < selected (v = r) are joined.
  const auto grouped = [](const Deployment& d, std::uint8_t type, int selected) {
    namespace agg_type = engine::agg_type;
    namespace agg_kind = engine::agg_kind;
    engine::JoinParams params(1);
    params[0].join_type = type;
    params[0].columns.push_back({1, 0});
    std::vector<std::unique_ptr<engine::PlanNode>> join_children;
    // The selection is put in the plan only when it would drop rows. With selected == kRows the
    // join reads the stored fact directly, so both forms of its input get exercised.
    if (selected < kRows) {
      std::vector<std::unique_ptr<engine::PlanNode>> fact;
      fact.push_back(Rel(d.fact, kFact));
      // The trailing list binds Arg(0) to column 2, v, which equals r.
      join_children.push_back(Vertex(
          std::make_unique<engine::SelectionNode>(Definition(kFact), 0,
                                                  expr_test::Op(13, {expr_test::Arg(0), expr_test::Lit(expr_test::Int(selected))}),
                                                  qor::vector<std::uint16_t>{2}),
          std::move(fact)));
    } else {
      join_children.push_back(Rel(d.fact, kFact));
    }
    join_children.push_back(Rel(d.second, kSecond));
    std::vector<std::unique_ptr<engine::PlanNode>> children;
    children.push_back(Vertex(std::make_unique<engine::JoinNode>(Named("out", {"k1", "k2", "v", "id2", "x"}), kFact,
                                                                 qor::vector<Definition>{kSecond}, params),
                              std::move(join_children)));
    engine::AggregationParams aggs;
    // The three aggregates differ only on unmatched rows: the first counts every row, the sum runs
    // over x, which is the group key itself, and the last counts non-null id2.
    aggs.emplace_back(0, agg_type::kCount, agg_kind::kEveryRow, 0);
    aggs.emplace_back(4, agg_type::kSum, agg_kind::kPlain, 0);
    aggs.emplace_back(3, agg_type::kCount, agg_kind::kPlain, 0);
    return PlanTree(Vertex(std::make_unique<engine::AggregationNode>(Named("g", {"x", "count", "sum", "n"}),
                                                                     qor::vector<std::uint16_t>{4}, aggs),
                           std::move(children)));
  };
  for (const auto& [type, selected] : std::vector<std::pair<std::uint8_t, int>>{
           {engine::kInnerJoin, kRows}, {engine::kLeftJoin, kRows}, {engine::kInnerJoin, 600}}) {
    std::vector<Cells> expected;
    // Each joined fact row falls into exactly one of the three counters. With 900 rows they come
    // to 163, 164 and 573.
    std::int64_t n1 = 0, n3 = 0, rest = 0;
    for (int r = 0; r < selected; ++r) {
      const bool null = r % 11 == 0;
      // The null flag guards against r % 5 of a row whose stored key is null: r = 11 would count
      // for id 1 but belongs to rest.
      n1 += !null && r % 5 == 1;
      n3 += !null && r % 5 == 3;
      rest += null || (r % 5 != 1 && r % 5 != 3);
    }
    // x is constant within a group, so its sum is the value times the count: 201 * 163 = 32763 for
    // 900 rows.
    expected.push_back({"201", std::to_string(n1), std::to_string(201 * n1), std::to_string(n1)});
    expected.push_back({"203", std::to_string(n3), std::to_string(203 * n3), std::to_string(n3)});
    // Only the Left join keeps unmatched fact rows. In their group the row count is rest, the sum
    // over nothing but nulls is null rather than 0, and the count of id2 is 0.
    if (type == engine::kLeftJoin) expected.push_back({"null", std::to_string(rest), "null", "0"});
    std::sort(expected.begin(), expected.end());
    std::vector<Cells> got_one = one.Rows(grouped(one, type, selected));
    std::vector<Cells> got_three = three.Rows(grouped(three, type, selected));
    std::sort(got_one.begin(), got_one.end());
    std::sort(got_three.begin(), got_three.end());
    EXPECT_EQ(got_one, expected) << int{type} << ", fact rows below " << selected;
    EXPECT_EQ(got_three, expected) << int{type} << ", fact rows below " << selected;
  }
}

}  // namespace
