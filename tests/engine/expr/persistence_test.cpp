// The stream form of expressions: golden bytes, round trips and refusal of
// damaged streams.
#include <thread>

#include "engine/base/memory_stream.h"
#include "engine/expr/expression_persistence.h"
#include "tests/engine/expr/expr_test_util.h"

namespace expr_test {
namespace {

using qor::zo::MemoryStream;
using qor::zo::engine::BaseExpr;
using qor::zo::engine::LogicalExpr;
using qor::zo::engine::LogicalOpType;
using qor::zo::engine::SubqueryExpr;

// The copy goes by length, because a saved expression is full of zero bytes and a copy as a C
// string would stop at the first one.
std::string Saved(const Expression& e) {
  MemoryStream stream;
  qor::zo::serialization::Save(e, &stream);
  const auto& b = *stream.GetBuffer();
  return std::string(b.data(), b.size());
}

// Besides loading, this checks that the reader stops exactly at the end of the bytes, so a record
// that is read too short is noticed even when the resulting tree looks right. When Load raises,
// the error leaves before that check, which lets the refusal tests wrap this call in Catch.
Expression Loaded(const std::string& bytes) {
  MemoryStream stream(qor::basic_string<char>(bytes.data(), bytes.size()));
  Expression e = BaseExpr::Load(&stream);
  EXPECT_EQ(stream.tell(), bytes.size());
  return e;
}

std::string Hex(const std::string& s) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  // The bytes are taken as unsigned char; with a signed char, 0xFF would be negative and c >> 4
  // would index before the digits.
  for (unsigned char c : s) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

Expression Not(Expression operand) {
  ExpressionList list;
  list.push_back(std::move(operand));
  return LogicalExpr(LogicalOpType::Not, std::move(list));
}

TEST(ExpressionStream, GoldenBytes) {
  // A composite record ends with its format's four empty texts: 32 zero bytes.
  const std::string empty_texts(32, '\0');
  // Each hex text leaves out the trailing format texts of an outermost composite, which the loop
  // checks separately. Records of the other kinds are compared whole, so the Not case lists all of
  // its 13 bytes.
  struct Case {
    Expression e;
    std::string hex;
  } cases[] = {
      {Op(7, {Arg(0), Lit(Int(5))}),
       "02 07 00 00 00 02 00 00 00 00 00 00 00 00 00 00 01 00 01 05 00 00 00 00 00 00 00 00 00 00 00 FF FF FF FF"},
      {Arg(3), "00 03 00"},
      {Lit(Null()), "01 01"},
      {Lit(Text("")), "01 00 00 00 00 00 00 00 00 00 00"},
      {SubqueryExpr(2, true, 0, 10), "04 02 00 00 00 01 00 00 00 00 0A 00 00 00"},
      {Not(Arg(1)), "03 02 01 00 00 00 00 00 00 00 00 01 00"},
      {Op(87, {}), "02 57 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 FF FF FF FF"},
  };
  for (const Case& c : cases) {
    std::string got = Saved(c.e);
    if (c.e.GetExprType() == ExprType::Composite) {
      // This has to be an ASSERT: with a shorter record, size() - 32 would wrap around to a huge
      // value, substr would throw and resize would ask for an enormous string.
      ASSERT_GE(got.size(), 32u);
      EXPECT_EQ(got.substr(got.size() - 32), empty_texts);
      got.resize(got.size() - 32);
    }
    EXPECT_EQ(Hex(got), c.hex);
  }
  // The 35 bytes listed in the first case plus the 32 of the empty texts make 67, which pins the
  // full length without any trimming.
  EXPECT_EQ(Saved(Op(7, {Arg(0), Lit(Int(5))})).size(), 67u);
}

TEST(ExpressionStream, RoundTrips) {
  // Non-default values are needed here, because a field that the stream dropped would come back as
  // its default and go unnoticed if the test used defaults.
  qor::zo::engine::ResultFormat format;
  format.precision = 12;
  format.scale = 3;
  format.timestamp_format = "YYYY-MM-DD HH:MI:SS.FF6";
  ExpressionList parts;
  parts.push_back(Op(7, {Arg(0), Lit(Dec("12.5"))}));
  parts.push_back(Not(Op(28, {Arg(1), SubqueryExpr(1, true, 2, 9)})));
  parts.push_back(CompositeExpr(1, List({Arg(2), Lit(TsObj(2021, 3, 4, 5, 6, 7, 8))}), format));
  const Expression tree = LogicalExpr(LogicalOpType::Or, std::move(parts));
  const Expression back = Loaded(Saved(tree));
  EXPECT_TRUE(back.Equals(tree));
  EXPECT_EQ(Saved(back), Saved(tree));  // formats, scales and precisions survive too
  // Operand 2 of the Or is the one part built with the custom format, so its precision and
  // timestamp text are read back directly.
  const auto& loaded = back.As<LogicalExpr>().GetExpr(2).As<CompositeExpr>();
  EXPECT_EQ(loaded.GetPrecision(), 12);
  EXPECT_EQ(loaded.GetResultFormat().timestamp_format, "YYYY-MM-DD HH:MI:SS.FF6");
  const Expression sub = Loaded(Saved(SubqueryExpr(2, true, 0, 10)));
  // A subquery read from a stream has no relation, and evaluating it in that state gives null
  // instead of raising.
  EXPECT_FALSE(sub.As<SubqueryExpr>().GetRelation());
  const Context ctx;
  EXPECT_TRUE(sub.Evaluate(ctx, {}).IsNull());
  EXPECT_EQ(Loaded(Saved(Op(87, {}))).As<CompositeExpr>().GetNumExprs(), 0u);
}

TEST(ExpressionStream, DamagedStreamsAreRefused) {
  // Offsets used below: byte 0 is the kind, bytes 1 to 4 the operator code and bytes 5 to 12 the
  // operand count, both with the low byte first. A change to the record layout moves these, and
  // the edits would then damage other fields than intended.
  const std::string good = Saved(Op(7, {Arg(0), Lit(Int(5))}));
  std::string bad_op = good;
  // 121 is the first code past the operator table.
  bad_op[1] = 121;
  std::string negative_op = good;
  // Byte 4 is the top byte of the code, so 07 00 00 FF reads as 0xFF000007, a negative number when
  // taken as a signed 32-bit value.
  negative_op[4] = '\xff';
  std::string huge_count = good;
  // The count becomes 0x0FFFFFFFFFFFFFFF, far more operands than memory could hold, so the loader
  // must end in an error it can report.
  huge_count.replace(5, 8, std::string("\xff\xff\xff\xff\xff\xff\xff\x0f", 8));
  std::string count_beyond = good;
  // A count of 40 is plausible in itself, but two operands follow, so the refusal has to come
  // while the operands are being read.
  count_beyond[5] = 40;
  const std::string cases[] = {
      std::string("\x08\x00", 2),                                  // kind 8
      std::string("\x05", 1),                                      // join kinds are not built
      bad_op, negative_op, huge_count, count_beyond,
      std::string("\x03\x03\x00\x00\x00\x00\x00\x00\x00\x00", 10),  // logical code 3
      std::string("\x03\x02\x00\x00\x00\x00\x00\x00\x00\x00", 10),  // Not without operand
      std::string("\x04\x02\x00\x00\x00\x02\x00\x00\x00\x00\x0A\x00\x00\x00", 14),  // flag 2
      std::string("\x01\x00\x0b", 3),                              // literal of index 11
  };
  for (const std::string& bytes : cases) {
    const auto err = Catch([&] { Loaded(bytes); });
    // Either code counts as a refusal here, since the cases fail at different depths of the
    // loader. The text must still name Load, which shows that the error passed through it with its
    // trace.
    EXPECT_TRUE(err.code == kInternal || err.code == tv_test::kStdError) << Hex(bytes) << ": " << err.text;
    EXPECT_NE(err.text.find("qor::zo::engine::BaseExpr::Load"), std::string::npos) << err.text;
  }
  // Every truncation of a good stream is a short read.
  for (std::size_t n = 0; n < good.size(); ++n) {
    // n starts at 0, so the empty stream is included, and it stops one byte short of the full
    // length. Unlike the cases above, a short read must give kInternal and no other code.
    EXPECT_EQ(Catch([&] { Loaded(good.substr(0, n)); }).code, kInternal) << n;
  }
  EXPECT_EQ(Catch([] { BaseExpr::Load(nullptr); }).code, kInternal);
  EXPECT_EQ(Catch([] { qor::zo::serialization::Save(Arg(1), nullptr); }).code, kInternal);
  // Moving out of an expression leaves it without a node. Saving it must fail before the first
  // byte is written, which is why the stream size is checked to be 0 afterwards.
  Expression moved = Arg(1);
  Expression sink = std::move(moved);
  MemoryStream stream;
  const auto err = Catch([&] { qor::zo::serialization::Save(moved, &stream); });
  EXPECT_EQ(err.code, tv_test::kStdError);
  EXPECT_EQ(err.text.rfind("saved ptr is null.", 0), 0u);
  EXPECT_EQ(stream.size(), 0u);
}

// Nesting is bounded as the plan loader bounds it (1,024 levels): a deeper
// stream is refused instead of exhausting the stack.
TEST(ExpressionStream, NestingDeeperThanThePlanBoundIsRefused) {
  // Each 10-byte record is a Not with an operand count of 1, so the record after it becomes its
  // operand and the chain nests one level per record. The lengths are passed explicitly because
  // the literals contain zero bytes.
  const auto chain = [](std::size_t nots) {
    std::string bytes;
    for (std::size_t i = 0; i < nots; ++i) bytes += std::string("\x03\x02\x01\x00\x00\x00\x00\x00\x00\x00", 10);
    bytes += std::string("\x00\x00\x00", 3);  // argument 0
    return bytes;
  };
  // The closing argument is a level too: 1023 Nots and the argument make 1024 levels, the deepest
  // tree accepted, and one more Not makes 1025.
  EXPECT_FALSE(Catch([&] { Loaded(chain(1023)); }).raised);
  const auto deep = Catch([&] { Loaded(chain(1024)); });
  EXPECT_EQ(deep.code, kInternal);
  EXPECT_EQ(deep.text.rfind("expression nested too deeply.", 0), 0u) << deep.text.substr(0, 200);
  // With 100,000 levels, a bound that was checked after the descent instead of during it would
  // come too late for the stack.
  const auto huge = Catch([&] { Loaded(chain(100000)); });
  EXPECT_EQ(huge.code, kInternal);
  // The bound counts the nesting only: a long flat list loads.
  std::string flat("\x03\x00", 2);
  const std::uint64_t n = 5000;
  // The count is appended as the host's own eight bytes, which match the stream's low-byte-first
  // order on a little-endian machine.
  flat.append(reinterpret_cast<const char*>(&n), 8);
  for (std::uint64_t i = 0; i < n; ++i) flat += std::string("\x00\x00\x00", 3);
  EXPECT_FALSE(Catch([&] { Loaded(flat); }).raised);
}

TEST(ExpressionStream, ArgumentIdsAgainstTheArgumentList) {
  // The highest id, 2, sits inside the Not, so the check must reach nested operands. A list of 3
  // arguments allows ids 0 to 2, while a list of 2 refuses it. Each load gets its own stream
  // because reading moves the position.
  const std::string bytes = Saved(Op(1, {Arg(0), Not(Arg(2))}));
  MemoryStream ok(qor::basic_string<char>(bytes.data(), bytes.size()));
  EXPECT_FALSE(Catch([&] { BaseExpr::Load(&ok, 3); }).raised);
  MemoryStream short_list(qor::basic_string<char>(bytes.data(), bytes.size()));
  EXPECT_EQ(Catch([&] { BaseExpr::Load(&short_list, 2); }).code, kInternal);
}

TEST(LogicalExpression, OperateTable) {
  using qor::zo::engine::LogicalExpr;
  auto values = [](std::initializer_list<Object> v) { return qor::vector<Object>(v); };
  // And behaves as a bitwise and that starts from 1, so {1, 3} gives 1 and {1, 2} gives 0. Or
  // combines bits from 0 but stops at a running value of 1: {1, 2} gives 1, while {2, 1} gives 3.
  // Null counts as 0 in both, whereas Not keeps it null. Not reads its first value and ignores a
  // second; NaN counts as non-zero and -0.0 as zero.
  struct Case {
    LogicalOpType op;
    qor::vector<Object> values;
    Object expected;
  } cases[] = {
      {LogicalOpType::And, values({}), Int(1)},
      {LogicalOpType::Or, values({}), Int(0)},
      {LogicalOpType::And, values({Int(1), Null()}), Int(0)},
      {LogicalOpType::And, values({Null(), Int(0)}), Int(0)},
      {LogicalOpType::And, values({Int(1), Int(3)}), Int(1)},
      {LogicalOpType::And, values({Int(1), Int(2)}), Int(0)},
      {LogicalOpType::Or, values({Null(), Null()}), Int(0)},
      {LogicalOpType::Or, values({Null(), Int(1)}), Int(1)},
      {LogicalOpType::Or, values({Int(1), Int(2)}), Int(1)},
      {LogicalOpType::Or, values({Int(2), Int(1)}), Int(3)},
      {LogicalOpType::Or, values({Int(2), Int(4)}), Int(6)},
      {LogicalOpType::Not, values({Null()}), Null()},
      {LogicalOpType::Not, values({Int(0)}), Int(1)},
      {LogicalOpType::Not, values({Int(5)}), Int(0)},
      {LogicalOpType::Not, values({Dbl(-0.0)}), Int(1)},
      {LogicalOpType::Not, values({Dbl(std::nan(""))}), Int(0)},
      {LogicalOpType::Not, values({Int(0), Int(0)}), Int(1)},
  };
  for (const Case& c : cases) EXPECT_EQ(LogicalExpr::Operate(c.op, c.values), c.expected);
  // Not takes no text or decimal, even when the value looks like a number.
  for (const Object& bad : {Text("1"), Dec("0")}) {
    const auto err = Catch([&] { LogicalExpr::Operate(LogicalOpType::Not, values({bad})); });
    EXPECT_EQ(err.code, tv_test::kStdError);
    EXPECT_EQ(err.text,
              "invalid operation for this type.@qor::zo::engine::<unnamed>::NotVisitor::operator()"
              "@qor::zo::engine::LogicalExpr::Operate");
  }
}

TEST(LogicalExpression, LazyShortCutsCodesAndEquality) {
  const Context ctx;
  // The counter is shared with the failing operands, so it can tell whether one was evaluated at
  // all, not merely whether its error was lost.
  auto count = std::make_shared<std::atomic<int>>(0);
  auto list = [](std::initializer_list<Expression> items) { return List(items); };
  EXPECT_EQ(Expression(LogicalExpr(LogicalOpType::And, list({Lit(Int(0)), Failing(count)}))).Evaluate(ctx, {}), Int(0));
  EXPECT_EQ(Expression(LogicalExpr(LogicalOpType::And, list({Lit(Null()), Failing(count)}))).Evaluate(ctx, {}), Int(0));
  EXPECT_EQ(Expression(LogicalExpr(LogicalOpType::Or, list({Lit(Int(1)), Failing(count)}))).Evaluate(ctx, {}), Int(1));
  EXPECT_EQ(count->load(), 0);
  // 2 does not settle an Or, as the table above shows with {2, 4}, so the second operand is
  // evaluated and its error comes out with the Evaluate frame added.
  const auto err = Catch([&] {
    Expression(LogicalExpr(LogicalOpType::Or, list({Lit(Int(2)), Failing(count)}))).Evaluate(ctx, {});
  });
  EXPECT_EQ(err.text, "operand failed.@qor::zo::engine::LogicalExpr::Evaluate");
  EXPECT_EQ(Expression(Not(Op(7, {Arg(0), Lit(Int(3))}))).Evaluate(ctx, Values({Int(4)})), Int(1));
  EXPECT_EQ(Expression(Not(Arg(0))).GetResultType(ArgumentTypes()), 1);

  // The constructor keeps the same two rules as the loader: no code beyond Not, and no Not without
  // an operand.
  EXPECT_EQ(Catch([] { LogicalExpr(static_cast<LogicalOpType>(3), ExpressionList()); }).code, kInternal);
  EXPECT_EQ(Catch([] { LogicalExpr(LogicalOpType::Not, ExpressionList()); }).code, kInternal);

  // Equality is structural: operand order and operator both count, and a composite with the same
  // operands differs from a logical expression.
  const Expression a = Arg(0), b = Arg(1);
  const Expression and_ab = LogicalExpr(LogicalOpType::And, list({a, b}));
  EXPECT_TRUE(and_ab.Equals(LogicalExpr(LogicalOpType::And, list({a, b}))));
  EXPECT_FALSE(and_ab.Equals(LogicalExpr(LogicalOpType::And, list({b, a}))));
  EXPECT_FALSE(Expression(LogicalExpr(LogicalOpType::And, list({a}))).Equals(LogicalExpr(LogicalOpType::Or, list({a}))));
  EXPECT_FALSE(and_ab.Equals(Op(0, {a, b})));
  EXPECT_EQ(and_ab.ToJson().serialize(),
            R"({"expr_type":"Logical","exprs":[{"arg_id":0,"expr_type":"Argument"},{"arg_id":1,"expr_type":"Argument"}],)"
            R"("op_type":"And"})");
}

TEST(LogicalExpression, ConcurrentEvaluationsSeeTheirOwnValues) {
  // One tree is shared by all threads, while each has its own context and argument values.
  // Anything an evaluation stored in the tree would leak into another thread's result.
  const Expression tree = LogicalExpr(LogicalOpType::And, List({Op(19, {Arg(0), Lit(Int(10))}), Op(13, {Arg(0), Lit(Int(20))})}));
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const Context ctx;
      for (int i = 0; i < 200; ++i) {
        // 7 and 30 have no common factor, so 200 rounds take every thread through all 30 values,
        // including the limits 10 and 20. For t = 1 and i = 2 the value is 15 and the result must
        // be 1.
        const int v = (i * 7 + t) % 30;
        const bool want = v > 10 && v < 20;
        if (tree.Evaluate(ctx, Values({Int(v)})) != Int(want ? 1 : 0)) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace expr_test
