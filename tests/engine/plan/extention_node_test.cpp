// The extension node and the Extention function: canonical argument lists,
// subquery binding and its refusals, evaluation, explain, equality and
// hash, cost, and the stream form with its refusals.
#include "engine/plan/extention_node.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/base/memory_stream.h"
#include "engine/exec/context.h"
#include "engine/exec/relation_fetch.h"
#include "engine/expr/extention.h"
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

using Lists = std::vector<std::vector<std::uint16_t>>;

// Wraps an int64 literal as an expression that reads no column, so its argument list ends up
// empty.
Expression I(std::int64_t v) { return Lit(tv_test::Int(v)); }

// Builds the node under test from standard containers, moving the expressions and copying each
// list into the engine's vector type. Expression i goes with args[i]. The default definition keeps
// its four columns whatever the expressions are, and the stream test below rebuilds the same
// definition to find byte offsets, so the two must stay alike.
ExtentionNode Node(std::vector<Expression> exprs, Lists args, std::int32_t subqueries = 0,
                   Definition definition = Named("x", {"a", "b", "c", "e"})) {
  ExtentionNode::Expressions e;
  for (auto& x : exprs) e.push_back(std::move(x));
  ExtentionNode::ArgumentLists a;
  for (const auto& l : args) a.emplace_back(l.begin(), l.end());
  return ExtentionNode(std::move(definition), subqueries, std::move(e), std::move(a));
}

// Saves through BaseNode rather than the node's own SaveBody, so the type code precedes the body
// and LoadBytes can pick the class from it. The result doubles as a byte-for-byte comparison key.
std::string Bytes(const BaseNode& node) {
  MemoryStream stream;
  BaseNode::Save(node, &stream);
  return std::string(reinterpret_cast<const char*>(stream.GetBuffer()->data()), stream.GetBuffer()->size());
}

std::unique_ptr<BaseNode> LoadBytes(const std::string& bytes) {
  MemoryStream in;
  in.write(bytes.data(), bytes.size());
  // Load reads from the current position, so the stream goes back to its first byte after the
  // write.
  in.seek(0);
  return BaseNode::Load(&in);
}

TEST(ExtentionNode, RenumbersEveryArgumentListToTheColumnsItsExpressionReads) {
  // Column 5 read twice and column 2 once, given [5, 2, 9]: [5, 2].
  const ExtentionNode node = Node({Op(1, {Op(1, {Arg(0), Arg(0)}), Arg(1)}), I(7), Op(3, {Arg(2), Arg(0)})},
                                  {{5, 2, 9}, {4}, {1, 6, 3}});
  ASSERT_EQ(node.GetArgs().size(), 3u);
  EXPECT_EQ(node.GetArgs()[0], (qor::vector<std::uint16_t>{5, 2}));
  EXPECT_TRUE(node.GetArgs()[1].empty());  // a literal reads nothing
  // Op(3) reads Arg(2) first, which is column 3 of [1, 6, 3], then Arg(0), which is column 1. The
  // order of first reading gives [3, 1], and the unread column 6 drops out. The arguments inside
  // the expression must be renumbered along with the list, hence Arg(0), Arg(1) on the next line.
  EXPECT_EQ(node.GetArgs()[2], (qor::vector<std::uint16_t>{3, 1}));
  EXPECT_TRUE(node.GetExpressions()[2].Equals(Op(3, {Arg(0), Arg(1)})));
  // The input counts as one operand and each subquery adds one; this node has no subqueries.
  EXPECT_EQ(node.GetNumOperands(), 1);
  EXPECT_EQ(node.GetType(), NodeType::kExtention);

  const auto loaded = LoadBytes(Bytes(node));
  // Stops the test before the static_cast below if another node type came back.
  ASSERT_EQ(loaded->GetType(), NodeType::kExtention);
  const auto& back = static_cast<const ExtentionNode&>(*loaded);
  EXPECT_EQ(back.GetArgs()[0], (qor::vector<std::uint16_t>{5, 2}));
  EXPECT_TRUE(back.EqualsWithDefinition(node));
  EXPECT_EQ(back.HashCode(), node.HashCode());
  // Saving the loaded node again gives the same bytes, so renumbering a list that is already
  // renumbered changes nothing.
  EXPECT_EQ(Bytes(back), Bytes(node));

  // Three columns are given, so the valid arguments are 0 to 2 and Arg(3) is one past the end. The
  // constructor itself raises the error; no evaluation is needed.
  const auto bad = Catch([] { Node({Op(1, {Arg(3), I(1)})}, {{0, 1, 2}}); });
  EXPECT_EQ(bad.code, tv_test::kStdError);
  EXPECT_EQ(bad.text.rfind("invalid vector<T> subscript", 0), 0u) << bad.text;
  EXPECT_NE(bad.text.find("qor::zo::engine::ExtentionNode::ExtentionNode"), std::string::npos) << bad.text;
}

TEST(ExtentionNode, EqualityHashExplainAndCost) {
  const ExtentionNode node = Node({Op(1, {Arg(0), I(1)}), I(3)}, {{1}, {}});
  // Differs from node only in its definition, which Equals with false and the hash both ignore and
  // EqualsWithDefinition compares.
  const ExtentionNode renamed = Node({Op(1, {Arg(0), I(1)}), I(3)}, {{1}, {}}, 0, Named("y", {"a"}));
  EXPECT_TRUE(renamed.Equals(node, false));
  EXPECT_FALSE(renamed.EqualsWithDefinition(node));
  EXPECT_EQ(renamed.HashCode(), node.HashCode());
  EXPECT_TRUE(node.Clone()->EqualsWithDefinition(node));
  // Each of these changes one thing against node: the literal 1 to 2, the column read from 1 to 2,
  // the subquery count from 0 to 1, and last the second expression dropped with its list. Both
  // equality and the hash must notice each change.
  const ExtentionNode others[] = {
      Node({Op(1, {Arg(0), I(2)}), I(3)}, {{1}, {}}),
      Node({Op(1, {Arg(0), I(1)}), I(3)}, {{2}, {}}),
      Node({Op(1, {Arg(0), I(1)}), I(3)}, {{1}, {}}, 1),
      Node({Op(1, {Arg(0), I(1)})}, {{1}}),
  };
  for (const ExtentionNode& other : others) {
    EXPECT_FALSE(other.Equals(node, false));
    EXPECT_NE(other.HashCode(), node.HashCode());
  }
  EXPECT_EQ(node.ToJson().serialize(),
            R"({"args":[[""],[]],"exprs":[{"expr_type":"Composite","exprs":[{"arg_id":0,"expr_type":"Argument"},)"
            R"({"expr_type":"Literal"}],"op_type":"Add"},{"expr_type":"Literal"}]})");

  // The input's estimates, then per expression the largest of its columns (at least 1).
  CostRecord input;
  input.rows = 500;
  input.columns = qor::vector<std::uint64_t>{10, 40, 7};
  CostRecord out;
  Node({Op(1, {Arg(0), Arg(1)}), I(3), Op(0, {Arg(0)})}, {{2, 0}, {}, {9}}).EstimateCost({input}, {}, &out);
  EXPECT_EQ(out.rows, 500u);
  // The first three are the input's own. Op over columns 2 and 0 takes max(7, 10) = 10, the
  // literal reads no column and gets 1, and column 9 has no estimate among the three, so it also
  // falls back to 1.
  EXPECT_EQ(out.columns, (qor::vector<std::uint64_t>{10, 40, 7, 10, 1, 1}));
  CostRecord same;
  Node({}, {}).EstimateCost({input}, {}, &same);
  EXPECT_EQ(same.columns, input.columns);
  EXPECT_EQ(same.rows, input.rows);
  Node({}, {}).EstimateCost({}, {}, &same);  // nothing to read: untouched
  // The 500 was left in same by the call before; an empty list of inputs neither clears it nor
  // fails.
  EXPECT_EQ(same.rows, 500u);
}

TEST(ExtentionNode, StreamsThatDoNotHoldTheNodeAreRefused) {
  // The second list is given as {0}, but its expression is a literal, so the node keeps it empty.
  // That is why the tail described below ends in a zero count with no id after it.
  const ExtentionNode node = Node({Op(1, {Arg(0), I(1)}), I(3)}, {{1}, {0}}, 2);
  const std::string bytes = Bytes(node);
  // One byte less cuts into the last list's count, nine bytes less removes that count and half of
  // the u16 id before it, and half the length breaks off much earlier.
  for (std::size_t cut : {bytes.size() - 1, bytes.size() - 9, bytes.size() / 2}) {
    EXPECT_EQ(Catch([&] { LoadBytes(bytes.substr(0, cut)); }).code, tv_test::kBadStream) << cut;
  }
  // The tail: ... u64 m, then (u64 1, u16 1), (u64 0). Find m by the lengths.
  const std::size_t lists = bytes.size() - (8 + 8 + 2 + 8);
  // Returns a copy of the stream with the eight bytes at the given offset replaced by v, lowest
  // byte first; the original bytes stay intact for the next forgery.
  auto with_u64 = [&](std::size_t at, std::uint64_t v) {
    std::string b = bytes;
    for (int i = 0; i < 8; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
    return b;
  };
  // Confirms the computed offset: the low byte of the list count must be 2. If the layout changed,
  // the forgeries would hit other fields and prove nothing.
  ASSERT_EQ(static_cast<unsigned char>(bytes[lists]), 2u);
  // The entry with fewer lists also drops the last 8 bytes, so the stream ends exactly after its
  // single list and only the mismatch with the two expressions is left to refuse. The counts of
  // 2^40 must end as a bad stream, not as a failed allocation.
  struct Forged {
    const char* what;
    std::string bytes;
  } forged[] = {
      {"more lists than expressions", with_u64(lists, 3)},
      {"fewer lists than expressions", with_u64(lists, 1).substr(0, bytes.size() - 8)},
      {"a list count beyond the bytes", with_u64(lists, 1ull << 40)},
      {"an id count beyond the bytes", with_u64(lists + 8, 1ull << 40)},
  };
  for (const Forged& f : forged) {
    EXPECT_EQ(Catch([&] { LoadBytes(f.bytes); }).code, tv_test::kBadStream) << f.what;
  }
  // A negative subquery count and an expression count beyond the bytes.
  MemoryStream definition_only;
  Named("x", {"a", "b", "c", "e"}).Save(&definition_only);
  // Saving the definition alone measures its length, which places the int32 subquery count right
  // after it and the u64 expression count four bytes later.
  const std::size_t after_definition = definition_only.GetBuffer()->size() + 1;  // the type code first
  std::string negative = bytes;
  // Four 0xff bytes read as the int32 value -1.
  for (int i = 0; i < 4; ++i) negative[after_definition + i] = '\xff';
  EXPECT_EQ(Catch([&] { LoadBytes(negative); }).code, tv_test::kBadStream);
  std::string many = bytes;
  // Only byte 5 is set, so the little-endian count reads 1 << 40.
  for (int i = 0; i < 8; ++i) many[after_definition + 4 + i] = i == 5 ? '\x01' : '\0';
  EXPECT_EQ(Catch([&] { LoadBytes(many); }).code, tv_test::kBadStream);

  // A node without definition saves nothing.
  ExtentionNode empty = Node({I(1)}, {{}});
  // The move takes the definition away, leaving empty as a node without one; it is used again
  // below on purpose.
  const ExtentionNode taken(std::move(empty));
  MemoryStream stream;
  const auto missing = Catch([&] { ExtentionNode::SaveBody(empty, &stream); });
  EXPECT_EQ(missing.code, tv_test::kStdError);
  EXPECT_EQ(missing.text.rfind("saved ptr is null.", 0), 0u) << missing.text;
  // The buffer may be null when nothing was ever written, which counts as zero bytes here.
  EXPECT_EQ(stream.GetBuffer() ? stream.GetBuffer()->size() : 0u, 0u);
  // Uses taken, which has its definition, so that the null stream is the only thing left to
  // refuse.
  EXPECT_EQ(Catch([&] { ExtentionNode::SaveBody(taken, nullptr); }).text.rfind("stream is null.", 0), 0u);
}

// Gives each test a fresh context and database. Tables are registered by AddTable, their ids serve
// as operands, and Rows reads any registered relation back as plain integers.
class ExtentionEvaluate : public ::testing::Test {
 protected:
  std::uint32_t AddTable(const char* name, std::vector<std::vector<std::int64_t>> rows, int columns = 2) {
    // The two branches of ?: cannot be braced lists, so both are named first. Any column count
    // other than 2 gives the single column a, and each row must have as many values as there are
    // columns.
    std::initializer_list<const char*> two = {"a", "b"};
    std::initializer_list<const char*> one = {"a"};
    const Definition d = Named(name, columns == 2 ? two : one);
    auto table = std::make_shared<NormalRelation>(d);
    for (const auto& r : rows) {
      qor::vector<Object> row;
      for (const auto v : r) row.push_back(tv_test::Int(v));
      table->Insert(row);
    }
    return db.RegisterRelation(d, table);
  }
  std::vector<std::vector<std::int64_t>> Rows(std::uint32_t id) {
    const auto relation = db.GetConstRelation(id);
    // Reads at most 100 rows from the start, enough for these small tables.
    const FetchResult rows = Fetch(ctx, *relation, 0, 100);
    std::vector<std::vector<std::int64_t>> out;
    for (std::uint64_t r = 0; r < rows.GetNumRows(); ++r) {
      std::vector<std::int64_t> row;
      for (std::uint16_t c = 0; c < relation->GetNumColumns(); ++c) {
        const Object v = rows.Get(r, c);
        // Null becomes -999, so no table here may hold that number as a real value.
        row.push_back(v.HasValue() ? v.GetInt64() : -999);
      }
      out.push_back(row);
    }
    return out;
  }
  Context ctx;
  Database db{"extention_node_db", ""};
};

TEST_F(ExtentionEvaluate, AppendsTheComputedColumnsInExpressionOrder) {
  const std::uint32_t t = AddTable("t", {{1, 10}, {2, 20}, {3, 30}});
  const std::uint32_t one = AddTable("one", {{100}}, 1);
  const std::uint32_t none = AddTable("none", {}, 1);
  const ExtentionNode node = Node({Op(1, {Arg(0), Arg(1)}), Op(1, {Arg(0), SubqueryExpr(0, false, 0, 0)}),
                                   SubqueryExpr(1, false, 0, 0)},
                                  {{1, 0}, {0}, {}}, 2, Named("x", {"a", "b", "c", "d", "e"}));
  EXPECT_EQ(node.GetNumOperands(), 3);
  // The operands are the input, then the subqueries by index: SubqueryExpr(0) reads one and
  // SubqueryExpr(1) reads none. The -1 asks for a new temporary id.
  const std::uint32_t id = node.Evaluate(ctx, {t, one, none}, -1, &db);
  EXPECT_TRUE(IsTempRelationID(id));
  // For the first row, b + a = 10 + 1 = 11 and a plus the subquery's value = 1 + 100 = 101. The
  // subquery without rows yields null, shown as -999.
  EXPECT_EQ(Rows(id), (std::vector<std::vector<std::int64_t>>{
                          {1, 10, 11, 101, -999}, {2, 20, 22, 102, -999}, {3, 30, 33, 103, -999}}));
  // A given result id is the one returned; no expression gives the input's columns.
  const std::uint32_t again = Node({}, {}, 0, Named("x", {"a", "b"})).Evaluate(ctx, {t}, static_cast<std::int32_t>(id), &db);
  EXPECT_EQ(again, id);
  // The earlier five-column result under this id has been replaced.
  EXPECT_EQ(Rows(id), (std::vector<std::vector<std::int64_t>>{{1, 10}, {2, 20}, {3, 30}}));

  // The literal never reads the subquery, yet its operand is looked up all the same and the
  // unregistered id 40 is refused.
  const auto missing = Catch([&] { Node({I(1)}, {{}}, 1).Evaluate(ctx, {t, 40}, -1, &db); });
  EXPECT_EQ(missing.code, tv_test::kBadStream);
  EXPECT_EQ(missing.text.rfind("invalid relation id.40", 0), 0u) << missing.text;
  EXPECT_NE(missing.text.find("qor::zo::engine::ExtentionNode::Evaluate"), std::string::npos);
}

TEST_F(ExtentionEvaluate, SingleValueSubqueriesAreChecked) {
  const std::uint32_t t = AddTable("t", {{1, 10}, {2, 20}});
  const std::uint32_t two_rows = AddTable("two_rows", {{5}, {6}}, 1);
  const std::uint32_t two_columns = AddTable("two_columns", {{5, 6}});
  const std::uint32_t five_rows = AddTable("five_rows", {{1}, {2}, {3}, {4}, {5}}, 1);
  auto input = db.GetConstRelation(t);
  // The bitmap goes on a reference rather than on the table, so input keeps both rows visible for
  // the cases that must fail.
  auto hidden = input->MakeReference();
  hidden->SetResultBitmap(std::make_shared<const qor::zo::BaseDynamicBitmap>(2));  // no visible row
  // Calls the Extention function directly, without a node or a result id. The single argument list
  // stays empty because none of the expressions used here reads an input column.
  auto run = [&](std::shared_ptr<const Relation> in, std::vector<std::uint32_t> subs, Expression e) {
    RelationList list;
    for (const auto s : subs) list.push_back(db.GetConstRelation(s));
    qor::vector<Expression> exprs;
    exprs.push_back(std::move(e));
    qor::vector<qor::vector<std::uint16_t>> args(1);
    return Extention(ctx, in, list, exprs, args);
  };
  // With false as its second argument the subquery may give at most one row; the case with true
  // below accepts five.
  const Expression scalar = SubqueryExpr(0, false, 0, 0);
  const Expression in_composite = Op(1, {I(1), SubqueryExpr(0, false, 0, 0)});
  struct Case {
    const char* what;
    std::shared_ptr<const Relation> input;
    std::uint32_t subquery;
    Expression expr;
    // The error codes have the top bit set, so as int they are negative and cannot clash with 0.
    int code;  // 0: accepted
  } cases[] = {
      {"two rows", input, two_rows, scalar, static_cast<int>(0x80003603u)},
      {"two rows inside a composite", input, two_rows, in_composite, static_cast<int>(0x80003603u)},
      {"two columns", input, two_columns, scalar, static_cast<int>(0x80003602u)},
      {"two columns inside a composite", input, two_columns, in_composite, static_cast<int>(0x80003602u)},
      {"no visible input row", hidden, two_rows, scalar, 0},
      {"many rows allowed", input, five_rows, SubqueryExpr(0, true, 0, 0), 0},
      {"a logical expression is used as given", input, two_rows,
       LogicalExpr(LogicalOpType::Not, expr_test::List({Op(7, {I(1), SubqueryExpr(0, false, 0, 0)})})), 0},
  };
  for (const Case& c : cases) {
    const auto caught = Catch([&] { run(c.input, {c.subquery}, c.expr); });
    // Catch reports code 0 when nothing was raised, so accepted and refused cases share this
    // comparison.
    EXPECT_EQ(caught.code, c.code) << c.what << ": " << caught.text;
    if (c.code != 0) {
      EXPECT_NE(caught.text.find("qor::zo::engine::Extention"), std::string::npos) << c.what;
    }
  }
  // An empty input gives an empty result, even with a failing subquery.
  EXPECT_EQ(run(nullptr, {two_rows}, scalar), nullptr);
  // An index outside the subqueries.
  EXPECT_EQ(Catch([&] { run(input, {}, scalar); }).code, tv_test::kStdError);
  // The extended relation over an input without visible rows shows no row.
  const auto extended = run(hidden, {two_rows}, scalar);
  // The result is a relation here, unlike the null returned for a null input. It has the input's
  // two columns plus the computed one, and the two-row subquery is not refused because no input
  // row is visible.
  ASSERT_NE(extended, nullptr);
  EXPECT_EQ(extended->GetNumColumns(), 3);
  EXPECT_EQ(CountRows(*extended), 0u);
}

}  // namespace
