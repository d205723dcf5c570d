// The Deletion plan node: canonical arguments, equality and hash, explain,
// persistence and the loader's refusals, evaluation in place.
#include "engine/plan/deletion_node.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/base/memory_stream.h"
#include "engine/exec/context.h"
#include "engine/exec/relation_fetch.h"
#include "engine/expr/expression_persistence.h"
#include "engine/expr/logical_expr.h"
#include "engine/expr/subquery_expr.h"
#include "engine/plan/node_codecs.h"
#include "engine/plan/node_support.h"
#include "engine/plan/selection_node.h"
#include "engine/storage/database.h"
#include "engine/storage/normal_relation.h"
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

// An integer literal, to keep the predicates below short.
Expression I(std::int64_t v) { return Lit(tv_test::Int(v)); }
// Operand order is kept, and it matters: it goes into the hash, the saved bytes and the explain
// text.
Expression And(Expression a, Expression b) {
  ExpressionList list;
  list.push_back(std::move(a));
  list.push_back(std::move(b));
  return LogicalExpr(LogicalOpType::And, std::move(list));
}

// Arg(i) in the predicate is an index into args, and args holds column ids of the definition. With
// the default six columns the ids 0 to 5 are valid. The subquery count must cover the subqueries
// that the predicate names.
DeletionNode Node(Expression predicate, std::vector<std::uint16_t> args, std::uint32_t subqueries = 0,
                  Definition definition = Named("t", {"a", "b", "c", "d", "e", "f"})) {
  return DeletionNode(std::move(definition), subqueries, std::move(predicate),
                      qor::vector<std::uint16_t>(args.begin(), args.end()));
}

using tv_test::LoadBytes;
using tv_test::SavedBytes;

TEST(DeletionNode, RenumbersItsArgumentsAndComparesByParameters) {
  // Arguments [5, 2, 5] with a predicate that reads 0 and 2 only: [5].
  const DeletionNode node = Node(And(Op(19, {Arg(0), I(1)}), Op(13, {Arg(2), I(9)})), {5, 2, 5});
  // In [5, 2, 5] the predicate's Arg(0) and Arg(2) both mean column 5, and nothing reads entry 1,
  // column 2. The duplicate folds into entry 0, the unread entry goes, and Arg(2) becomes Arg(0).
  EXPECT_EQ(node.GetArgs(), (qor::vector<std::uint16_t>{5}));
  EXPECT_TRUE(node.GetExpression().Equals(And(Op(19, {Arg(0), I(1)}), Op(13, {Arg(0), I(9)}))));
  EXPECT_EQ(node.GetType(), NodeType::kDeletion);
  EXPECT_EQ(node.GetNumOperands(), 1);
  // One operand for the table and one for each subquery: 1 + 2 = 3.
  EXPECT_EQ(Node(Op(7, {Arg(0), I(1)}), {0}, 2).GetNumOperands(), 3);

  const DeletionNode same = Node(And(Op(19, {Arg(0), I(1)}), Op(13, {Arg(0), I(9)})), {5});
  EXPECT_TRUE(same.Equals(node, false));
  EXPECT_EQ(same.HashCode(), node.HashCode());
  // Each node differs from the first in one parameter: the literal, the column, or the subquery
  // count.
  const DeletionNode others[] = {
      Node(And(Op(19, {Arg(0), I(2)}), Op(13, {Arg(0), I(9)})), {5}),
      Node(And(Op(19, {Arg(0), I(1)}), Op(13, {Arg(0), I(9)})), {4}),
      Node(And(Op(19, {Arg(0), I(1)}), Op(13, {Arg(0), I(9)})), {5}, 1),
  };
  for (const DeletionNode& other : others) {
    EXPECT_FALSE(other.Equals(node, false));
    EXPECT_NE(other.HashCode(), node.HashCode());
  }
  // A selection of the same parameters hashes alike but is another node.
  const SelectionNode selection(Named("t", {"a"}), 0, Expression(node.GetExpression()), node.GetArgs());
  // The node type is not part of the hash, so a lookup by hash still has to call Equals to tell a
  // selection from a deletion.
  EXPECT_EQ(selection.HashCode(), node.HashCode());
  EXPECT_FALSE(selection.Equals(node, false));
  EXPECT_FALSE(node.Equals(selection, false));

  // The hash is the FNV-1a of subquery count, predicate and arguments; the
  // definition takes no part.
  MemoryStream params;
  // Width and order matter here: the count goes in as 32 bits, then the predicate, then the
  // renumbered arguments, not those first passed in.
  qor::zo::serialization::Save(std::uint32_t{0}, &params);
  qor::zo::serialization::Save(node.GetExpression(), &params);
  qor::zo::serialization::Save(node.GetArgs(), &params);
  EXPECT_EQ(node.HashCode(), Fnv1a(params.GetBuffer()->data(), params.GetBuffer()->size()));
  // Keeps six columns, so that column 5 is still valid under the new names.
  const DeletionNode renamed = Node(Expression(node.GetExpression()), {5}, 0, Named("r", {"x", "y", "z", "u", "v", "w"}));
  EXPECT_EQ(renamed.HashCode(), node.HashCode());
  EXPECT_TRUE(renamed.Equals(node, false));
  EXPECT_FALSE(renamed.EqualsWithDefinition(node));
  EXPECT_TRUE(node.Clone()->EqualsWithDefinition(node));

  // Op codes 19 and 13 print as IsGreaterThan and IsLessThan, while the literals 1 and 9 print
  // without their values.
  EXPECT_EQ(node.ToJson().serialize(),
            R"({"args":[""],"expr":{"expr_type":"Logical","exprs":[{"expr_type":"Composite","exprs":[{"arg_id":0,)"
            R"("expr_type":"Argument"},{"expr_type":"Literal"}],"op_type":"IsGreaterThan"},{"expr_type":"Composite",)"
            R"("exprs":[{"arg_id":0,"expr_type":"Argument"},{"expr_type":"Literal"}],"op_type":"IsLessThan"}],)"
            R"("op_type":"And"}})");
}

TEST(DeletionNode, SavesLoadsAndRefusesForgedBodies) {
  // The predicate refers to subquery 0, so the node is built with a subquery count of 1.
  const DeletionNode node = Node(Op(28, {Arg(0), SubqueryExpr(0, true, 0, 0)}), {4}, 1);
  const std::string bytes = SavedBytes(node);
  const auto loaded = LoadBytes(bytes);
  ASSERT_EQ(loaded->GetType(), NodeType::kDeletion);
  EXPECT_TRUE(loaded->EqualsWithDefinition(node));
  EXPECT_EQ(loaded->HashCode(), node.HashCode());
  EXPECT_EQ(SavedBytes(*loaded), bytes);

  // The body ends with the u64 argument count and one u16 column id.
  struct Case {
    const char* what;
    std::string bytes;
  };
  const auto with_tail = [&](std::uint64_t count, std::initializer_list<std::uint16_t> ids) {
    // The 10 bytes replaced are 8 for the count and 2 for the one column id.
    return tv_test::WithTail(bytes, 10, count, ids);
  };
  // The definition has columns 0 to 5, so 6 is refused. With no arguments the predicate's Arg(0)
  // would have no column to read, which the loader must notice before the node is ever evaluated.
  const Case cases[] = {
      {"a column beyond the definition", with_tail(1, {6})},
      {"a count beyond the bytes left", with_tail(1ull << 40, {4})},
      {"no column for the predicate's argument", with_tail(0, {})},
      {"a truncated body", bytes.substr(0, bytes.size() - 1)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Catch([&] { LoadBytes(c.bytes); }).code, tv_test::kBadStream) << c.what;
  }
  // Every type code below 20 now has its loader.
  for (std::uint8_t code = 0; code < 20; ++code) EXPECT_NE(BuiltinNodeCodec(code), nullptr) << int{code};
}

// Each test gets its own database and tables, so a deletion in one does not show in another.
class DeletionEvaluate : public ::testing::Test {
 protected:
  // Column b is ten times a, so the rows that remain can be told from either column.
  std::uint32_t AddTable(const char* name, std::initializer_list<std::int64_t> values) {
    auto table = std::make_shared<NormalRelation>(Named(name, {"a", "b"}));
    for (const auto v : values) table->Insert(tv_test::Row({tv_test::Int(v), tv_test::Int(10 * v)}));
    return db.RegisterRelation(Named(name, {"a", "b"}), table);
  }
  // One row with one column, the shape that a subquery used as a single value needs.
  std::uint32_t AddValue(const char* name, std::int64_t value) {
    auto table = std::make_shared<NormalRelation>(Named(name, {"a"}));
    table->Insert(tv_test::Row({tv_test::Int(value)}));
    return db.RegisterRelation(Named(name, {"a"}), table);
  }
  // Reads the column back through a fetch, in which deleted rows do not appear. The limit of 100
  // is far above the size of these tables.
  std::vector<std::int64_t> Column(std::uint32_t id, std::uint16_t column) {
    const FetchResult rows = Fetch(ctx, *db.GetConstRelation(id), 0, 100);
    std::vector<std::int64_t> out;
    for (std::uint64_t r = 0; r < rows.GetNumRows(); ++r) out.push_back(rows.Get(r, column).GetInt64());
    return out;
  }
  Context ctx;
  Database db{"deletion_node_db", ""};
};

TEST_F(DeletionEvaluate, DeletesInPlaceAndReturnsOperandZero) {
  const std::uint32_t t = AddTable("t", {1, 2, 3, 4, 5, 6});
  const std::uint32_t in = AddTable("u", {2, 5, 9});
  const std::uint32_t one = AddValue("v", 3);
  // a IN (u) AND a <> (v): two subqueries, handed over in order.
  const DeletionNode node =
      Node(And(Op(28, {Arg(0), SubqueryExpr(0, true, 0, 0)}), Op(10, {Arg(0), SubqueryExpr(1, false, 0, 0)})), {0}, 2);
  // Operand 0 is the table, and operand i + 1 feeds subquery i: u goes to the IN and v to the
  // comparison. The result is the table's own id and not the 77 passed in, since the rows are
  // deleted in place.
  EXPECT_EQ(node.Evaluate(ctx, {t, in, one}, 77, &db), t);
  // Rows 2 and 5 are in u and differ from 3, so they go. The 9 in u matches no row, and row 3 is
  // not in u.
  EXPECT_EQ(Column(t, 0), (std::vector<std::int64_t>{1, 3, 4, 6}));
  EXPECT_EQ(Node(Op(16, {Arg(0), I(3)}), {1}).Evaluate(ctx, {t}, -1, &db), t);  // b <= 3: none
  // Arg(0) now reads column 1, which is b. Of 10, 30, 40 and 60 the first two are at most 30 and
  // go; the deletion before, with b <= 3, matched nothing as the smallest b is 10.
  EXPECT_EQ(Node(Op(16, {Arg(0), I(30)}), {1}).Evaluate(ctx, {t}, -1, &db), t);
  EXPECT_EQ(Column(t, 1), (std::vector<std::int64_t>{40, 60}));

  // The third case leaves out the operand of the second subquery; the id in its message,
  // 4294967295, is the largest 32-bit value and stands in for the missing one.
  struct Case {
    const char* what;
    BaseNode::Operands operands;
    std::string text;
  } cases[] = {
      {"operand 0 names no relation", {4242, in, one}, "invalid relation id.4242"},
      {"a subquery names no relation", {t, in, 99}, "invalid relation id.99"},
      {"a subquery operand is missing", {t, in}, "invalid relation id.4294967295"},
  };
  for (const Case& c : cases) {
    const auto e = Catch([&] { node.Evaluate(ctx, c.operands, -1, &db); });
    EXPECT_EQ(e.code, tv_test::kStdError) << c.what;
    // A prefix test again: the message must start with this text and may continue.
    EXPECT_EQ(e.text.rfind(c.text, 0), 0u) << c.what << ": " << e.text;
  }
  EXPECT_EQ(Catch([&] { node.Evaluate(ctx, {}, -1, &db); }).code, tv_test::kStdError);
  // The refused evaluations have left the rows of the table as they were.
  EXPECT_EQ(Column(t, 1), (std::vector<std::int64_t>{40, 60}));
}

}  // namespace
