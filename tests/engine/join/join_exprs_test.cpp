// The join key expressions: the stream bodies byte for byte, round trips
// through the expression stream, JSON, equality, the refusing operations,
// damaged streams, and the remapping of compound keys in comparisons.
#include "engine/join/join_exprs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/memory_stream.h"
#include "engine/exec/context.h"
#include "engine/expr/expression_persistence.h"
#include "engine/expr/logical_expr.h"
#include "engine/expr/remap.h"
#include "tests/engine/expr/expr_test_util.h"

namespace {

using namespace qor::zo::engine;
using expr_test::Arg;
using expr_test::Lit;
using expr_test::Op;
using qor::zo::MemoryStream;
using tv_test::Catch;
using Text = qor::basic_string<char>;

// Copies the buffer with its explicit size, since the streams hold zero bytes that a conversion
// from a plain char pointer would stop at.
std::string Saved(const Expression& e) {
  MemoryStream stream;
  qor::zo::serialization::Save(e, &stream);
  return std::string(reinterpret_cast<const char*>(stream.GetBuffer()->data()), stream.GetBuffer()->size());
}

// Writing leaves the position at the end, so the stream is rewound before Load reads from it. An
// exception from Load passes through to the caller, which the damaged-stream test relies on.
Expression Loaded(const std::string& bytes) {
  MemoryStream stream;
  stream.write(bytes.data(), bytes.size());
  stream.seek(0);
  return BaseExpr::Load(&stream);
}

// The operator is passed through as a raw number; l and r are argument ids, each wrapped in its
// own ArgumentExpr.
JoinExpr Join(std::int32_t op, std::uint16_t l, std::uint16_t r, const char* lt, const char* rt) {
  return JoinExpr(op, ArgumentExpr(l), ArgumentExpr(r), Text(lt), Text(rt));
}

CompoundKey Key(std::vector<const char*> names, const char* table, const char* name, const char* third = "",
                bool flag = false) {
  CompoundKey key;
  for (const char* n : names) key.column_names.emplace_back(n);
  key.table_name = table;
  key.name = name;
  key.third = third;
  key.flag = flag;
  return key;
}

// arg is the key's own argument id, while ids holds the ids of its columns; the two are
// independent, and remapping a comparison works from the column ids.
CompoundKeyExpr KeyExpr(std::uint16_t arg, CompoundKey key, std::vector<std::uint16_t> ids) {
  return CompoundKeyExpr(arg, std::move(key), qor::vector<std::uint16_t>(ids.begin(), ids.end()));
}

TEST(JoinExprs, TheJoinBodyByteForByte) {
  // The right id 0x0102 has two different bytes, so its place in the stream as 02 01 shows the low
  // byte comes first.
  const std::string bytes = Saved(Join(7, 3, 0x0102, "fact", "dim"));
  ASSERT_EQ(bytes.size(), 32u);
  // One type byte, four operator bytes and two bytes for each id make 9; then each text has an
  // 8-byte length before its characters, so 9 + (8 + 4) + (8 + 3) = 32. The explicit literal
  // lengths keep the embedded zero bytes.
  const std::string expected = std::string("\x05\x07\x00\x00\x00\x03\x00\x02\x01", 9) +
                               std::string("\x04\x00\x00\x00\x00\x00\x00\x00", 8) + "fact" +
                               std::string("\x03\x00\x00\x00\x00\x00\x00\x00", 8) + "dim";
  EXPECT_EQ(bytes, expected);
}

TEST(JoinExprs, RoundTripsJsonAndEquality) {
  const CompoundKeyExpr key = KeyExpr(4, Key({"a", "b"}, "t", "k", "x", true), {7, 2});
  // Besides plain nodes, this covers empty texts, a key with no columns or ids, and keys and joins
  // nested inside other expressions.
  const Expression nodes[] = {
      Join(7, 3, 1, "fact", "dim"),
      Join(10, 0, 0, "", ""),
      key,
      KeyExpr(0, Key({}, "", ""), {}),
      CompoundJoinExpr(7, key, KeyExpr(1, Key({"c", "d"}, "u", "k2"), {0, 1})),
      LogicalExpr(LogicalOpType::And, expr_test::List({Join(7, 0, 1, "a", "b"), Op(7, {Arg(0), key})})),
  };
  for (const Expression& e : nodes) {
    const std::string bytes = Saved(e);
    const Expression back = Loaded(bytes);
    EXPECT_TRUE(back.Equals(e)) << bytes.size();
    // Equals ignores a key's table name, key name and third text, so a loss of one of these in
    // loading would pass the check above; saving again and comparing bytes does not depend on
    // Equals.
    EXPECT_EQ(Saved(back), bytes);
    EXPECT_EQ(back.ToJson().serialize(), e.ToJson().serialize());
    const Expression copy = e;
    EXPECT_TRUE(copy.Equals(e));
  }
  // The JSON carries no operator, which is why the pairs below that differ only in operator expect
  // the same JSON while being unequal.
  EXPECT_EQ(Expression(Join(7, 3, 1, "fact", "dim")).ToJson().serialize(),
            R"({"expr_type":"Join","left":{"arg_id":3,"expr_type":"Argument"},"left_table_name":"fact",)"
            R"("right":{"arg_id":1,"expr_type":"Argument"},"right_table_name":"dim"})");
  EXPECT_EQ(Expression(key).ToJson().serialize(), R"({"expr_type":"CompoundKey","name":"k","tablename":"t"})");
  EXPECT_EQ(Expression(CompoundJoinExpr(7, key, key)).ToJson().serialize(),
            R"({"expr_type":"CompoundJoin","left":{"expr_type":"CompoundKey","name":"k","tablename":"t"},)"
            R"("right":{"expr_type":"CompoundKey","name":"k","tablename":"t"}})");

  // Equality: every field of a join; of a key, all but the table name, the
  // key name and the third text.
  const Expression join = Join(7, 3, 1, "fact", "dim");
  // equal and same_json are separate expectations because neither implies the other: a key's
  // column ids count for equality but are absent from the JSON, and its table name is the reverse.
  struct Pair {
    const char* what;
    Expression a, b;
    bool equal;
    bool same_json;
  } pairs[] = {
      {"join operator", Join(10, 3, 1, "fact", "dim"), join, false, true},
      {"join left id", Join(7, 2, 1, "fact", "dim"), join, false, false},
      {"join right id", Join(7, 3, 2, "fact", "dim"), join, false, false},
      {"join left table", Join(7, 3, 1, "facts", "dim"), join, false, false},
      {"join right table", Join(7, 3, 1, "fact", "dims"), join, false, false},
      {"key table name", KeyExpr(4, Key({"a", "b"}, "other", "k", "x", true), {7, 2}), key, true, false},
      {"key name", KeyExpr(4, Key({"a", "b"}, "t", "other", "x", true), {7, 2}), key, true, false},
      {"key third text", KeyExpr(4, Key({"a", "b"}, "t", "k", "other", true), {7, 2}), key, true, true},
      {"key argument id", KeyExpr(5, Key({"a", "b"}, "t", "k", "x", true), {7, 2}), key, false, true},
      {"key column name", KeyExpr(4, Key({"a", "c"}, "t", "k", "x", true), {7, 2}), key, false, true},
      {"key flag", KeyExpr(4, Key({"a", "b"}, "t", "k", "x", false), {7, 2}), key, false, true},
      {"key column id", KeyExpr(4, Key({"a", "b"}, "t", "k", "x", true), {7, 3}), key, false, true},
      {"compound join operator", CompoundJoinExpr(10, key, key), CompoundJoinExpr(7, key, key), false, true},
      {"join against an argument", Arg(3), join, false, false},
      {"key against a join", join, key, false, false},
  };
  for (const Pair& p : pairs) {
    EXPECT_EQ(p.a.Equals(p.b), p.equal) << p.what;
    // Checked in both directions, so that a comparison ignoring a field on one side only, or
    // mixing node types, cannot pass.
    EXPECT_EQ(p.b.Equals(p.a), p.equal) << p.what;
    EXPECT_EQ(p.a.ToJson().serialize() == p.b.ToJson().serialize(), p.same_json) << p.what;
  }

  JoinExpr self = Join(7, 3, 1, "fact", "dim");
  JoinExpr& alias = self;
  // Source and target are the same object here; an assignment that released its old content before
  // copying would lose the ids and table names.
  self = alias;
  EXPECT_TRUE(Expression(self).Equals(join));
  // The composite keeps the operator and the two arguments but not the table names. The conversion
  // must leave self intact, because it is moved from next and compared with join.
  const CompositeExpr composite = self.ToComposite(ResultFormat());
  EXPECT_TRUE(Expression(composite).Equals(Op(7, {Arg(3), Arg(1)})));
  const JoinExpr moved(std::move(self));
  MemoryStream stream;
  // self is used after the move on purpose: saving the emptied node must throw. rfind with
  // position 0 tests for a prefix, so whatever follows the message is not compared.
  EXPECT_EQ(Catch([&] { qor::zo::serialization::Save(self, &stream); }).text.rfind("saved ptr is null.", 0), 0u);
  EXPECT_TRUE(Expression(moved).Equals(join));
}

TEST(JoinExprs, EvaluationTypingAndFilteringAreRefused) {
  const CompoundKeyExpr key = KeyExpr(0, Key({"a"}, "t", "k"), {0});
  const Expression nodes[] = {Join(7, 0, 1, "a", "b"), key, CompoundJoinExpr(7, key, key)};
  const char* names[] = {"JoinExpr", "CompoundKeyExpr", "CompoundJoinExpr"};
  const Context ctx;
  for (int i = 0; i < 3; ++i) {
    const std::string scope = std::string("qor::zo::engine::") + names[i] + "::";
    // Hides the Op helper within this loop. The lambdas capture i by reference and are run before
    // the iteration ends.
    struct Op {
      const char* message;
      const char* operation;
      std::function<void()> run;
    } ops[] = {
        {"cannot operator this expression.", "Evaluate", [&] { nodes[i].Get().Evaluate(ctx, {}); }},
        {"cannot GetResultType this expression.", "GetResultType", [&] { nodes[i].Get().GetResultType({}); }},
        {"cannot filter this expression.", "Filter",
         [&] { nodes[i].Get().Filter(ctx, nullptr, {}, nullptr, nullptr); }},
    };
    for (const Op& op : ops) {
      const auto e = Catch(op.run);
      EXPECT_EQ(e.code, tv_test::kStdError) << names[i] << op.operation;
      EXPECT_EQ(e.text, std::string(op.message) + "@" + scope + op.operation);
    }
    // The index ties the arrays to the type numbers: nodes and names must stay in the order 5, 6,
    // 7.
    EXPECT_EQ(static_cast<int>(nodes[i].GetExprType()), 5 + i);
  }
}

TEST(JoinExprs, ShortAndForgedStreamsAreRefused) {
  const CompoundKeyExpr key = KeyExpr(4, Key({"a", "b"}, "t", "k"), {7, 2});
  for (const Expression& e : {Expression(Join(7, 3, 1, "fact", "dim")), Expression(key),
                              Expression(CompoundJoinExpr(7, key, key))}) {
    const std::string bytes = Saved(e);
    // Cuts the stream at each length from one byte to one short of complete, so no trailing field
    // may be treated as optional.
    for (std::size_t n = 1; n < bytes.size(); ++n) {
      EXPECT_EQ(Catch([&] { Loaded(bytes.substr(0, n)); }).code, tv_test::kBadStream) << n;
    }
  }
  // The key's id count (the last 12 bytes are the count and two ids), forged
  // to 2^40: refused before anything is allocated.
  std::string huge = Saved(key);
  // The 12 bytes are an 8-byte count and two 2-byte ids. With the low byte first, a 1 in byte 5
  // gives 2^(8 * 5); the ids behind it stay as they were.
  huge.replace(huge.size() - 12, 8, std::string("\x00\x00\x00\x00\x00\x01\x00\x00", 8));
  EXPECT_EQ(Catch([&] { Loaded(huge); }).code, tv_test::kBadStream);
  std::string bad_op = Saved(Join(7, 3, 1, "a", "b"));
  // Byte 0 is the type and byte 1 the low byte of the operator, so 7 becomes 121 and the rest of
  // the stream remains well formed.
  bad_op[1] = 121;
  EXPECT_EQ(Catch([&] { Loaded(bad_op); }).code, tv_test::kBadStream);
}

TEST(JoinExprs, CompoundKeysInComparisonsBecomeMakeCompound) {
  const CompoundKeyExpr key = KeyExpr(0, Key({"x", "y"}, "t", "k"), {7, 2});
  const Expression descriptor = Lit(expr_test::Text("d"));
  ArgumentList list;
  // The key's column ids are appended to list in order, 7 at position 0 and 2 at position 1, and
  // the key becomes Arg(0), Arg(1). On the other side the descriptor is dropped and the two values
  // are kept.
  const Expression eq = RemapArguments(Op(7, {key, Op(112, {descriptor, Lit(expr_test::Int(10)), Lit(expr_test::Int(20))})}),
                                       ArgumentList{}, list);
  EXPECT_EQ(list, (ArgumentList{7, 2}));
  EXPECT_TRUE(eq.Equals(Op(7, {Op(120, {Arg(0), Arg(1)}), Op(120, {Lit(expr_test::Int(10)), Lit(expr_test::Int(20))})})))
      << eq.ToJson().serialize();
  // A column already in the list keeps its place; <> becomes Not(=).
  ArgumentList seeded{2};
  // With 2 already at position 0, 7 is appended at position 1, so ids {7, 2} read as Arg(1),
  // Arg(0). The second use of the key finds both and adds nothing.
  const Expression ne = RemapArguments(Op(10, {key, key}), ArgumentList{}, seeded);
  EXPECT_EQ(seeded, (ArgumentList{2, 7}));
  EXPECT_TRUE(ne.Equals(LogicalExpr(LogicalOpType::Not, expr_test::List({Op(
                            7, {Op(120, {Arg(1), Arg(0)}), Op(120, {Arg(1), Arg(0)})})}))));
  ArgumentList unused;
  const auto mismatch = Catch([&] {
    // Three values after the descriptor face a key of two column ids.
    RemapArguments(Op(7, {key, Op(112, {descriptor, Lit(expr_test::Int(1)), Lit(expr_test::Int(2)), Lit(expr_test::Int(3))})}),
                   ArgumentList{}, unused);
  });
  EXPECT_EQ(mismatch.code, tv_test::kBadStream);
  EXPECT_EQ(mismatch.text.rfind("Compound key count mismatch.", 0), 0u) << mismatch.text;
  // Outside a comparison the key is copied as it is.
  ArgumentList untouched;
  // Arg(0) stands for entry 0 of the given list, id 3, which is appended to untouched and is again
  // at position 0. The key's ids 7 and 2 are not added.
  EXPECT_TRUE(RemapArguments(Op(1, {key, Arg(0)}), ArgumentList{3}, untouched).Equals(Op(1, {key, Arg(0)})));
  EXPECT_EQ(untouched, (ArgumentList{3}));
}

}  // namespace
