// The OrderBy and Top plan nodes: their parameters (equality, hash, explain,
// stream form and its checks) and their evaluation and merge over one and
// three in-process data nodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "engine/base/memory_stream.h"
#include "engine/dist/result_access.h"
#include "engine/exec/context.h"
#include "engine/plan/aggregation_node.h"
#include "engine/plan/evaluate_plan.h"
#include "engine/plan/order_by_node.h"
#include "engine/plan/top_node.h"
#include "engine/storage/database.h"
#include "engine/storage/normal_relation.h"
#include "host/in_process_data_node.h"
#include "tests/doubles/plan_deployment.h"
#include "tests/doubles/stub_system_property.h"
#include "tests/engine/base/expect_error.h"
#include "tests/engine/plan/plan_test_util.h"
#include "tests/engine/storage/normal_relation_test_util.h"

namespace {

using namespace tv_test;
using namespace qor::zo::engine;
using Pairs = std::vector<std::pair<std::int64_t, std::int64_t>>;

// Each pair is {column, order}, and order 0 explains as Asc, 1 as Desc. Keys({{1, 1}, {0, 0}})
// therefore sorts by the second column descending, then by the first ascending. The middle field
// of OrderParam stays 0 throughout.
OrderParams Keys(std::initializer_list<std::pair<std::uint16_t, std::int32_t>> list) {
  OrderParams items;
  for (const auto& [column, order] : list) items.push_back(OrderParam{column, 0, order});
  return items;
}

// Saves and reloads through one stream. The seek is needed because Save leaves the position behind
// the last byte, while Load must start at the type code.
std::unique_ptr<BaseNode> RoundTrip(const BaseNode& node) {
  qor::zo::MemoryStream stream;
  BaseNode::Save(node, &stream);
  stream.seek(0);
  return BaseNode::Load(&stream);
}

// The type code and a node body written by hand.
template <class Body>
CaughtError LoadForged(std::uint8_t type, const Body& body) {
  qor::zo::MemoryStream stream;
  // The type goes first and as a single byte, since Load picks the node class from it before it
  // reads the body. The body has no field names, so it has to write its fields in the exact order
  // the node reads them.
  qor::zo::serialization::Save(type, &stream);
  body(&stream);
  stream.seek(0);
  return Catch([&] { BaseNode::Load(&stream); });
}

// Five key lists times two modes give ten nodes, stored at index 2 * list + mode. nodes[2] is thus
// the single key {0, 0} in mode 0, which the later comparisons rely on.
TEST(OrderByNode, EqualityHashExplainAndPersistence) {
  std::vector<std::unique_ptr<OrderByNode>> nodes;
  for (const OrderParams& items : {Keys({}), Keys({{0, 0}}), Keys({{0, 1}}), Keys({{1, 0}}), Keys({{0, 0}, {1, 1}})}) {
    for (const std::int32_t mode : {0, 1}) {
      nodes.push_back(std::make_unique<OrderByNode>(Named("r", {"a", "b"}), items));
      nodes.back()->SetMode(mode);
    }
  }
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const OrderByNode& node = *nodes[i];
    const auto loaded = RoundTrip(node);
    EXPECT_TRUE(loaded->EqualsWithDefinition(node));
    EXPECT_EQ(static_cast<const OrderByNode&>(*loaded).GetMode(), node.GetMode());
    EXPECT_EQ(loaded->HashCode(), node.HashCode());
    // A clone starts again in mode 0 even when its source has mode 1, whereas the stream form
    // above keeps the mode.
    EXPECT_EQ(static_cast<const OrderByNode&>(*node.Clone()).GetMode(), 0);
    for (std::size_t j = 0; j < nodes.size(); ++j) {
      // The mode takes part in equality and hash: nodes 2 and 3 have the same keys and still must
      // differ.
      EXPECT_EQ(node.Equals(*nodes[j], false), i == j) << i << " " << j;
      if (i != j) {
        // A hash may collide in general. For these ten fixed nodes it must not, which shows that
        // column, order, number of keys and mode all reach it.
        EXPECT_NE(node.HashCode(), nodes[j]->HashCode()) << i << " " << j;
      }
    }
  }
  // Same key and mode as nodes[2] under another definition. Only EqualsWithDefinition sees the
  // difference, and the hash leaves the definition out, as it must to agree with Equals.
  const OrderByNode other(Named("s", {"x", "y"}), Keys({{0, 0}}));
  EXPECT_TRUE(other.Equals(*nodes[2], false));
  EXPECT_FALSE(other.EqualsWithDefinition(*nodes[2]));
  EXPECT_EQ(other.HashCode(), nodes[2]->HashCode());

  // Explain names the input's columns.
  const PlanTree plan(Vertex(std::make_unique<OrderByNode>(Named("r", {"a", "b"}), Keys({{1, 1}, {0, 0}})),
                             Kids(Rel(3, Named("t", {"a", "b"})))));
  // The node's own definition is called r, so the "t.b" expected below can only come from the
  // child relation: key column 1 is looked up in the input.
  const picojson::array keys =
      plan.GetRoot()->GetNode()->ToJson().get<picojson::object>().at("order_params").get<picojson::array>();
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].get<picojson::object>().at("column").get<std::string>(), "t.b");
  EXPECT_EQ(keys[0].get<picojson::object>().at("order_type").get<std::string>(), "Desc");
  EXPECT_EQ(keys[1].get<picojson::object>().at("order_type").get<std::string>(), "Asc");
}

TEST(OrderByNode, LoadRefusesBadModesOrderTypesAndCounts) {
  const Definition d = Named("r", {"a"});
  auto body = [&](std::uint64_t count, std::int32_t order_type, std::int32_t mode) {
    // The returned lambda copies the three numbers but refers to d, so d has to outlive every body
    // made here.
    return [=, &d](qor::zo::Stream* s) {
      d.Save(s);
      qor::zo::serialization::Save(count, s);
      // At most one item is written, whatever count claims. With a count of 1 << 30 the stream
      // ends long before the items do, and the load has to report a bad stream.
      for (std::uint64_t i = 0; i < std::min<std::uint64_t>(count, 1); ++i) {
        const OrderParam item{0, 0, order_type};
        qor::zo::serialization::Save(item, s);
      }
      qor::zo::serialization::Save(mode, s);
    };
  };
  // The well-formed body comes first. It proves that the layout and type code 10 are right, so
  // each refusal below is due to the one value changed.
  EXPECT_FALSE(LoadForged(10, body(1, 1, 1)).raised);
  EXPECT_EQ(LoadForged(10, body(1, 0, 2)).code, kBadStream);
  EXPECT_EQ(LoadForged(10, body(1, 0, -1)).code, kBadStream);
  EXPECT_EQ(LoadForged(10, body(1, 5, 0)).code, kBadStream);
  EXPECT_EQ(LoadForged(10, body(1u << 30, 0, 0)).code, kBadStream);
}

TEST(TopNode, EqualityHashExplainCostAndPersistence) {
  TopNode five(5, Named("r", {"a"}));
  TopNode cut(5, Named("s", {"a"}));
  // five and cut now differ in definition and in operation. Equals and the hash ignore both, so a
  // test of the operation has to read it with GetTopOperation, as is done after the round trip.
  cut.SetTopOperation(1);
  const TopNode six(6, Named("r", {"a"}));
  EXPECT_TRUE(five.Equals(cut, false));
  EXPECT_EQ(five.HashCode(), cut.HashCode());
  EXPECT_FALSE(five.EqualsWithDefinition(cut));
  EXPECT_FALSE(five.Equals(six, false));
  EXPECT_NE(five.HashCode(), six.HashCode());
  EXPECT_EQ(five.ToJson().get<picojson::object>().at("top_count").get<double>(), 5.0);
  const auto loaded = RoundTrip(cut);
  EXPECT_TRUE(loaded->EqualsWithDefinition(cut));
  EXPECT_EQ(static_cast<const TopNode&>(*loaded).GetTopOperation(), 1);
  // As with the sort mode, Clone resets the operation to 0 while Save and Load keep it.
  EXPECT_EQ(static_cast<const TopNode&>(*cut.Clone()).GetTopOperation(), 0);

  CostRecord input;
  input.rows = 3;
  input.columns = {7, 9};
  CostRecord output;
  TopNode(100, Named("r", {"a"})).EstimateCost({input}, {}, &output);
  // The estimate is the top count itself and is not capped by the input: 100 rows are expected
  // from an input of 3. The column figures pass through unchanged.
  EXPECT_EQ(output.rows, 100u);
  EXPECT_EQ(output.columns, input.columns);

  const Definition d = Named("r", {"a"});
  auto body = [&](std::int32_t operation) {
    return [=, &d](qor::zo::Stream* s) {
      // Here the count precedes the definition, unlike the OrderBy body, which starts with its
      // definition.
      qor::zo::serialization::Save(std::uint64_t{4}, s);
      d.Save(s);
      qor::zo::serialization::Save(operation, s);
    };
  };
  EXPECT_FALSE(LoadForged(16, body(0)).raised);
  EXPECT_EQ(LoadForged(16, body(2)).code, kBadStream);
}

// A coordinator over count in-process data nodes with table t (a, b).
struct Deployment : PlanDeployment {
  Deployment(std::size_t count, const char* name) : PlanDeployment(count, name) {
    // Table t under one id on the coordinator and on every data node.
    table = Register(Named("t", {"a", "b"}));
  }
  // Writes straight into the table of one data node, so the test alone decides how the rows are
  // spread.
  void Insert(std::size_t node, std::int64_t a, std::int64_t b) { Table(node, table).Insert(Row({Int(a), Int(b)})); }
  // The rows of the result, node after node.
  Pairs Rows(std::uint32_t id) {
    Pairs out;
    const FetchResult result = Fetched(id);
    for (std::uint64_t r = 0; r < result.GetNumRows(); ++r)
      out.emplace_back(result.Get(r, 0).GetInt64(), result.Get(r, 1).GetInt64());
    return out;
  }
  std::uint64_t NodeRows(std::size_t node, std::uint32_t id) { return nodes[node]->GetNumRows(id); }
  // A top of 0 means no Top node at all, so a real TOP 0 can't be built here; the merge test
  // builds its own plan for that.
  PlanTree Sorted(const OrderParams& keys, std::uint64_t top = 0) {
    auto order = Vertex(std::make_unique<OrderByNode>(Named("o", {"a", "b"}), keys), Kids(Rel(table, Named("t", {"a", "b"}))));
    if (top == 0) return PlanTree(std::move(order));
    return PlanTree(Vertex(std::make_unique<TopNode>(top, Named("k", {"a", "b"})), Kids(std::move(order))));
  }

  std::uint32_t table = 0;
};


// Always sorts by b descending. With the flag, ties go by a ascending; without it the comparator
// calls them equal and stable_sort keeps their input order.
Pairs StableSorted(Pairs rows, bool b_desc_then_a) {
  std::stable_sort(rows.begin(), rows.end(), [&](const auto& x, const auto& y) {
    if (x.second != y.second) return x.second > y.second;
    return b_desc_then_a && x.first < y.first;
  });
  return rows;
}

TEST(OrderByNode, OneDataNodeSortsInPlaceAndATopKeepsTheFirstRowsWithTies) {
  Deployment d(1, "order_one");
  Pairs input;
  for (std::int64_t r = 0; r < 400; ++r) {
    input.emplace_back(r, (r * 7) % 13);
    d.Insert(0, r, (r * 7) % 13);
  }
  // The only key is b, so the node is expected to leave equal rows in insertion order, just as the
  // stable sort does.
  const Pairs all = StableSorted(input, false);
  EXPECT_EQ(d.Rows(d.Run(d.Sorted(Keys({{1, 1}})))), all);
  // The largest b, 12, belongs to rows 11, 24, 37 and so on, 30 in all. A top of 31 therefore
  // takes that whole group plus row 9, the first with b = 11. 1000 asks for more rows than exist
  // and must give all 400.
  for (const std::uint64_t n : {1u, 10u, 31u, 400u, 1000u}) {
    SCOPED_TRACE(n);
    const Pairs top = d.Rows(d.Run(d.Sorted(Keys({{1, 1}}), n)));
    EXPECT_EQ(top, Pairs(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(n, 400))));
  }
}

TEST(OrderByNode, ThreeDataNodesGatherOnTheFullestNodeAndSortThere) {
  Deployment d(3, "order_three");
  Pairs input;
  for (std::int64_t r = 0; r < 90; ++r) {
    const std::size_t node = r < 20 ? 0 : r < 70 ? 1 : 2;  // node 1 holds the most
    input.emplace_back(r, (r * 5) % 11);
    d.Insert(node, r, (r * 5) % 11);
  }
  // The second key makes the order total, so the result doesn't depend on the order in which the
  // rows of the three nodes arrive.
  const std::uint32_t sorted = d.Run(d.Sorted(Keys({{1, 1}, {0, 0}})));
  EXPECT_EQ(d.Rows(sorted), StableSorted(input, true));
  // The nodes start with 20, 50 and 20 rows. All 90 end up on node 1, and the others keep an empty
  // result under the same id.
  EXPECT_EQ(d.NodeRows(0, sorted), 0u);
  EXPECT_EQ(d.NodeRows(1, sorted), 90u);
  EXPECT_EQ(d.NodeRows(2, sorted), 0u);
  // A TOP over it cuts the target's rows.
  const Pairs top = d.Rows(d.Run(d.Sorted(Keys({{1, 1}, {0, 0}}), 7)));
  const Pairs expected = StableSorted(input, true);
  EXPECT_EQ(top, Pairs(expected.begin(), expected.begin() + 7));
}

TEST(OrderByNode, TheTotalRowCountIsTestedBeforeAnyRowMoves) {
  Deployment d(2, "order_limit");
  // Each node gets 15 rows, well below the limit of 29 set next. Only the total of 30 exceeds it,
  // so a check per node would not raise the error.
  for (std::int64_t r = 0; r < 30; ++r) d.Insert(static_cast<std::size_t>(r % 2), r, r);
  {
    // The settings stand-in serves one thread at a time: the failing merge
    // starts none.
    tv_test::StubSystemProperty settings;
    settings.values["MaxSortTuple"] = "29";
    // Declared after settings, so it is destroyed first and never outlives the object it points
    // to. Both are gone before the sort after this block, which runs without the limit of 29.
    tv_test::StubSystemProperty::Installed installed(&settings);
    const auto e = Catch([&] { d.Run(d.Sorted(Keys({{0, 0}}))); });
    EXPECT_EQ(static_cast<std::uint32_t>(e.code), 0x80003504u);
    EXPECT_NE(e.text.find("maximum sort count overflowed."), std::string::npos);
  }
  EXPECT_EQ(d.Rows(d.Run(d.Sorted(Keys({{0, 1}})))).front().first, 29);
}

// GROUP BY over a TOP of an ORDER BY: the grouping reads the ordered rows
// through the views that reorder them, whichever road it takes (one count:
// the rows folded as they are grouped; two counts: grouping, then the
// accumulation).
TEST(OrderByNode, GroupingATopOfAnOrderedInputAnswers) {
  for (const std::size_t count : {std::size_t{1}, std::size_t{3}}) {
    SCOPED_TRACE(count);
    Deployment d(count, count == 1 ? "group_top_1" : "group_top_3");
    std::vector<std::pair<std::int64_t, std::int64_t>> input;
    for (std::int64_t r = 0; r < 1000; ++r) {
      // b is the row number and so unique: the top 100 has no ties, and its rows are the same
      // however they are spread.
      d.Insert(static_cast<std::size_t>(r) % count, r % 7, r);
      input.emplace_back(r % 7, r);
    }
    // The 100 rows of the largest b.
    std::map<std::int64_t, std::int64_t> expected;
    // 100 rows over 7 groups make 14 each and 2 left over. Rows 998 and 999 fall into groups 4 and
    // 5, which count 15.
    for (std::int64_t r = 900; r < 1000; ++r) ++expected[r % 7];
    for (const int counts : {1, 2}) {
      AggregationParams aggs;
      for (int i = 0; i < counts; ++i) aggs.emplace_back(1, agg_type::kCount, agg_kind::kEveryRow, 0);
      // The tree made by Sorted is a temporary that owns its nodes, so the grouping takes a clone
      // of the root as its child.
      const PlanTree plan(
          Vertex(std::make_unique<AggregationNode>(counts == 1 ? Named("g", {"a", "n"}) : Named("g", {"a", "n", "m"}),
                                                   qor::vector<std::uint16_t>{0}, aggs),
                 Kids(d.Sorted(Keys({{1, 1}}), 100).GetRoot()->Clone())));
      const std::uint32_t id = d.Run(plan);
      const FetchResult result = Fetch(d.ctx, &d.db, id, d.connections, d.handles, 0, 1u << 20);
      std::map<std::int64_t, std::int64_t> got;
      for (std::uint64_t r = 0; r < result.GetNumRows(); ++r) {
        // Keyed by group, as the order of the groups is not part of the expectation. A group
        // returned in two pieces would show up as a count that is too small.
        got[result.Get(r, 0).GetInt64()] = result.Get(r, 1).GetInt64();
        if (counts == 2) {
          EXPECT_EQ(result.Get(r, 2).GetInt64(), result.Get(r, 1).GetInt64());
        }
      }
      EXPECT_EQ(got, expected) << counts;
    }
  }
}

TEST(TopNode, MergeTakesRowsFromTheNodesInConnectionOrder) {
  struct Case {
    std::uint64_t top;
    std::vector<std::uint64_t> kept;
  };
  // The nodes hold 4, 3 and 8 rows. A top of 10 takes 4 and 3 and has 3 left for the last node; a
  // top of 5 takes 4, then 1, then none. From 15 on every row stays.
  const Case cases[] = {{10, {4, 3, 3}}, {0, {0, 0, 0}}, {15, {4, 3, 8}}, {100, {4, 3, 8}}, {5, {4, 1, 0}}};
  Deployment d(3, "top_shares");
  const std::uint64_t held[] = {4, 3, 8};
  for (std::size_t node = 0; node < 3; ++node) {
    for (std::uint64_t r = 0; r < held[node]; ++r) d.Insert(node, static_cast<std::int64_t>(r), 0);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.top);
    const std::uint32_t id = d.Run(PlanTree(
        Vertex(std::make_unique<TopNode>(c.top, Named("k", {"a", "b"})), Kids(Rel(d.table, Named("t", {"a", "b"}))))));
    for (std::size_t node = 0; node < 3; ++node) EXPECT_EQ(d.NodeRows(node, id), c.kept[node]) << node;
  }
}

TEST(TopNode, EvaluateChecksItsOperationAndOperand) {
  Database db("top_checks", "");
  const Context ctx;
  TopNode node(2, Named("k", {"a"}));
  EXPECT_EQ(Catch([&] { node.Evaluate(ctx, BaseNode::Operands(1, 12345), -1, &db); }).code, kBadStream);
  // The setter accepts 2, and Evaluate refuses it. The operand 12345 is still unknown to the
  // database, so getting this message shows that the operation is tested before the operand.
  node.SetTopOperation(2);
  EXPECT_NE(Catch([&] { node.Evaluate(ctx, BaseNode::Operands(1, 12345), -1, &db); }).text.find("invalid top operation."),
            std::string::npos);
}

}  // namespace
