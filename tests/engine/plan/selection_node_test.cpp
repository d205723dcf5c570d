// The selection plan node: canonical argument columns, equality and hash,
// explain, cost, persistence and evaluation over a database.
#include "engine/plan/selection_node.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/base/memory_stream.h"
#include "engine/exec/context.h"
#include "engine/exec/relation_fetch.h"
#include "engine/expr/logical_expr.h"
#include "engine/expr/subquery_expr.h"
#include "engine/storage/catalogue.h"
#include "engine/storage/database.h"
#include "engine/storage/normal_relation.h"
#include "engine/storage/relation_access.h"
#include "tests/engine/expr/expr_test_util.h"
#include "tests/engine/plan/plan_test_util.h"
#include "tests/engine/storage/normal_relation_test_util.h"

namespace {

using namespace qor::zo::engine;
using expr_test::Arg;
using expr_test::Lit;
using expr_test::Op;
using qor::zo::MemoryStream;
using tv_test::Catch;
using tv_test::Named;

Expression I(std::int64_t v) { return Lit(tv_test::Int(v)); }
Expression And(Expression a, Expression b) {
  ExpressionList list;
  list.push_back(std::move(a));
  list.push_back(std::move(b));
  return LogicalExpr(LogicalOpType::And, std::move(list));
}
Expression Or(Expression a, Expression b) {
  ExpressionList list;
  list.push_back(std::move(a));
  list.push_back(std::move(b));
  return LogicalExpr(LogicalOpType::Or, std::move(list));
}
Expression Not(Expression a) {
  ExpressionList list;
  list.push_back(std::move(a));
  return LogicalExpr(LogicalOpType::Not, std::move(list));
}

// The position of an entry in args is the argument id the filter uses, and its value is the input
// column, so with args {7, 3} Arg(1) reads column 3.
SelectionNode Node(Expression filter, std::vector<std::uint16_t> args, std::uint32_t subqueries = 0,
                   Definition definition = Named("s", {"a", "b", "c"})) {
  return SelectionNode(std::move(definition), subqueries, std::move(filter),
                       qor::vector<std::uint16_t>(args.begin(), args.end()));
}

std::unique_ptr<BaseNode> RoundTrip(const BaseNode& node) {
  MemoryStream stream;
  BaseNode::Save(node, &stream);
  // Saving leaves the stream positioned after the written bytes, so it must be rewound before
  // loading.
  stream.seek(0);
  return BaseNode::Load(&stream);
}

TEST(SelectionNode, KeepsOnlyTheColumnsItsFilterReadsOnce) {
  // Arg(1) reads args[1], which is column 3. Column 7 is read by nothing and drops out, so the
  // surviving argument is renumbered from 1 to 0.
  const SelectionNode second = Node(Op(7, {Arg(1), I(5)}), {7, 3});
  EXPECT_EQ(second.GetArgs(), (qor::vector<std::uint16_t>{3}));
  EXPECT_TRUE(second.GetExpression().Equals(Op(7, {Arg(0), I(5)})));
  // Without subqueries the input relation is the single operand; the node with one subquery
  // further down counts two.
  EXPECT_EQ(second.GetNumOperands(), 1);
  EXPECT_EQ(second.ToJson().serialize(),
            R"({"args":[""],"expr":{"expr_type":"Composite","exprs":[{"arg_id":0,"expr_type":"Argument"},)"
            R"({"expr_type":"Literal"}],"op_type":"IsEqualTo"}})");

  // Arg(1) and Arg(2) read columns 4 and 9, and the repeated 4 collapses. The filter is renumbered
  // to arguments 0 and 1, exactly the form in which the next node is written.
  const SelectionNode twice = Node(And(Op(7, {Arg(1), I(5)}), Op(13, {Arg(2), I(3)})), {4, 4, 9});
  const SelectionNode once = Node(And(Op(7, {Arg(0), I(5)}), Op(13, {Arg(1), I(3)})), {4, 9});
  EXPECT_TRUE(twice.Equals(once, false));
  EXPECT_EQ(twice.HashCode(), once.HashCode());
  EXPECT_EQ(twice.GetArgs(), (qor::vector<std::uint16_t>{4, 9}));

  // Everything that changes the result changes equality and the hash.
  const SelectionNode others[] = {
      Node(And(Op(7, {Arg(0), I(6)}), Op(13, {Arg(1), I(3)})), {4, 9}),
      Node(And(Op(7, {Arg(0), I(5)}), Op(13, {Arg(1), I(3)})), {9, 4}),
      Node(And(Op(7, {Arg(0), I(5)}), Op(13, {Arg(1), I(3)})), {4, 9}, 1),
      Node(Or(Op(7, {Arg(0), I(5)}), Op(13, {Arg(1), I(3)})), {4, 9}),
  };
  // The four differ from once in the literal (6 for 5), in which column each comparison reads, in
  // the subquery count, and in Or for And.
  for (const SelectionNode& other : others) {
    EXPECT_FALSE(other.Equals(once, false));
    EXPECT_NE(other.HashCode(), once.HashCode());
  }
  // Equals with false leaves the result definition out of the comparison, so another name and
  // column list still match; EqualsWithDefinition takes them in.
  const SelectionNode renamed = Node(And(Op(7, {Arg(0), I(5)}), Op(13, {Arg(1), I(3)})), {4, 9}, 0, Named("r", {"a"}));
  EXPECT_TRUE(renamed.Equals(once, false));
  EXPECT_FALSE(renamed.EqualsWithDefinition(once));
  EXPECT_TRUE(once.Clone()->EqualsWithDefinition(once));
}

TEST(SelectionNode, SavedAndLoadedNodesAreEqual) {
  SelectionNode node = Node(Or(Op(28, {Arg(0), SubqueryExpr(0, true, 0, 0)}), Op(26, {Arg(1)})), {2, 0}, 1);
  const auto loaded = RoundTrip(node);
  ASSERT_EQ(loaded->GetType(), NodeType::kSelection);
  EXPECT_TRUE(loaded->EqualsWithDefinition(node));
  EXPECT_EQ(loaded->HashCode(), node.HashCode());
  EXPECT_EQ(loaded->GetNumOperands(), 2);

  // An argument id beyond the saved columns, and a truncated body, are refused.
  MemoryStream stream;
  BaseNode::Save(node, &stream);
  const auto& bytes = *stream.GetBuffer();
  // Cutting one byte and cutting three both end the data inside the body, and loading must throw
  // instead of returning a partly filled node.
  for (std::size_t cut : {bytes.size() - 1, bytes.size() - 3}) {
    MemoryStream in;
    in.write(bytes.data(), cut);
    in.seek(0);
    EXPECT_EQ(Catch([&] { BaseNode::Load(&in); }).code, tv_test::kBadStream) << cut;
  }
  MemoryStream no_columns;
  BaseNode::Save(Node(Op(7, {Arg(0), I(5)}), {3}), &no_columns);
  std::string crafted(reinterpret_cast<const char*>(no_columns.GetBuffer()->data()), no_columns.GetBuffer()->size());
  // The saved body ends with an eight-byte column count and the single two-byte column. Removing
  // those ten bytes and appending eight zeros gives a count of zero while the filter still reads
  // argument 0. A change to the saved layout has to be matched in these sizes.
  crafted.resize(crafted.size() - 10);
  crafted.append(8, '\0');  // no argument column for the filter's argument 0
  MemoryStream in;
  in.write(crafted.data(), crafted.size());
  in.seek(0);
  EXPECT_EQ(Catch([&] { BaseNode::Load(&in); }).code, tv_test::kBadStream);

  // From here on, comparisons use moved, because node has given up its filter and is kept just to
  // show that hashing it throws.
  const SelectionNode moved(std::move(node));
  EXPECT_EQ(Catch([&] { node.HashCode(); }).code, tv_test::kStdError);  // no filter left
  EXPECT_TRUE(moved.EqualsWithDefinition(*loaded));
}

TEST(SelectionNode, CostScalesTheRowsByTheFilter) {
  CostRecord input;
  input.rows = 900;
  // One distinct-value count per input column: ten for column 0, four for column 1.
  input.columns = qor::vector<std::uint64_t>{10, 4};
  const Expression eq = Op(7, {Arg(0), I(1)});
  const Expression lt = Op(13, {Arg(0), I(1)});
  // Equality keeps 900 / 10 = 90 rows and its negation the other 810; less-than keeps a third,
  // 300. And takes the smaller estimate, 90 and not a product, while Or takes the larger, 300. In
  // the two-column case the equality is on column 1, whose own count would give 900 / 4 = 225, yet
  // 90 is expected because the count of 10 is used.
  struct Case {
    Expression filter;
    std::vector<std::uint16_t> args;
    std::uint64_t rows;
  } cases[] = {
      {eq, {0}, 90},
      {Op(10, {Arg(0), I(1)}), {0}, 810},
      {lt, {0}, 300},
      {And(eq, lt), {0}, 90},
      {Or(eq, lt), {0}, 300},
      {Not(eq), {0}, 810},
      {And(Op(7, {Arg(1), I(1)}), Op(13, {Arg(0), I(1)})), {0, 1}, 90},  // the largest count of all columns
      {eq, {5}, 900},                        // a column beyond the record counts one value
  };
  for (const Case& c : cases) {
    CostRecord output;
    Node(c.filter, c.args).EstimateCost({input}, {}, &output);
    EXPECT_EQ(output.rows, c.rows);
    // The per-column counts pass through unchanged even when the row estimate shrinks.
    EXPECT_EQ(output.columns, input.columns);
  }
  // A record left at its defaults must still give an estimate of one row, not zero.
  CostRecord none;
  CostRecord output;
  Node(eq, {0}).EstimateCost({none}, {}, &output);
  EXPECT_EQ(output.rows, 1u);
}

// GoogleTest builds a new fixture for each test, so relation ids and tables are not shared between
// tests.
class SelectionEvaluate : public ::testing::Test {
 protected:
  // Each value v becomes the row (v, 10 * v), so a result shows which of the two columns it was
  // read from. The returned id is what Evaluate takes as an operand.
  std::uint32_t AddTable(const char* name, std::initializer_list<std::int64_t> values) {
    auto table = std::make_shared<NormalRelation>(Named(name, {"a", "b"}));
    for (const auto v : values) table->Insert(tv_test::Row({tv_test::Int(v), tv_test::Int(10 * v)}));
    return db.RegisterRelation(Named(name, {"a", "b"}), table);
  }
  std::vector<std::int64_t> Column(std::uint32_t id, std::uint16_t column) {
    const FetchResult rows = Fetch(ctx, *db.GetConstRelation(id), 0, 100);
    std::vector<std::int64_t> out;
    for (std::uint64_t r = 0; r < rows.GetNumRows(); ++r) out.push_back(rows.Get(r, column).GetInt64());
    return out;
  }
  Context ctx;
  Database db{"selection_node_db", ""};
};

TEST_F(SelectionEvaluate, SelectsTheTrueRowsWithSubqueries) {
  const std::uint32_t t = AddTable("t", {1, 2, 3, 4, 5});
  const std::uint32_t sub = AddTable("u", {2, 5, 9});
  // Both arguments name column 0, so they merge into one column.
  const SelectionNode node =
      Node(And(Op(19, {Arg(0), I(1)}), Op(28, {Arg(1), SubqueryExpr(0, true, 0, 0)})), {0, 0}, 1);
  EXPECT_EQ(node.GetArgs(), (qor::vector<std::uint16_t>{0}));
  const Definition ab = Named("s", {"a", "b"});
  // Here Arg(0) reads b and Arg(1) reads a. The expected rows are those whose a also occurs in u:
  // 2 and 5, as 9 has no row in t.
  const SelectionNode on_b =
      Node(And(Op(19, {Arg(0), I(1)}), Op(28, {Arg(1), SubqueryExpr(0, true, 0, 0)})), {1, 0}, 1, ab);
  // The input's id comes first, then the subquery's. A target of -1 makes the node create a
  // temporary relation and return its id.
  const std::uint32_t fresh = on_b.Evaluate(ctx, {t, sub}, -1, &db);
  EXPECT_TRUE(IsTempRelationID(fresh));
  EXPECT_EQ(Column(fresh, 0), (std::vector<std::int64_t>{2, 5}));
  // Passing an existing id as target returns that same id and replaces its rows: b then holds 40
  // and 50, with nothing left of the earlier 20.
  const std::uint32_t simple =
      Node(Op(22, {Arg(0), I(4)}), {0}, 0, ab).Evaluate(ctx, {t}, static_cast<std::int32_t>(fresh), &db);
  EXPECT_EQ(simple, fresh);
  EXPECT_EQ(Column(fresh, 1), (std::vector<std::int64_t>{40, 50}));

  // Neither 42 nor 4242 is a registered relation. A missing input and a missing subquery result
  // fail with different messages; rfind with position 0 tests just the start of the text, so
  // whatever follows may vary.
  EXPECT_EQ(Catch([&] { node.Evaluate(ctx, {42, sub}, -1, &db); }).text.rfind("target is null.", 0), 0u);
  const auto missing = Catch([&] { on_b.Evaluate(ctx, {t, 4242}, -1, &db); });
  EXPECT_EQ(missing.code, tv_test::kBadStream);
  EXPECT_EQ(missing.text.rfind("invalid relation id.0", 0), 0u) << missing.text;
}

}  // namespace
