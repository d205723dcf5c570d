// Comparison type rule, comparison predicates, BETWEEN and IS NULL.
#include <cmath>
#include <cstdlib>
#include <limits>

#include "engine/expr/compare_type.h"
#include "tests/engine/expr/expr_test_util.h"

namespace expr_test {
namespace {

using qor::zo::engine::expr::GetBinaryOperationCompType;

// Operator codes handed to CallExprs as its first argument. The compound key tests below pass 112,
// 119 and 120 as bare numbers instead.
enum { kEq = 7, kNe = 10, kLt = 13, kLe = 16, kGt = 19, kGe = 22, kBetween = 25, kIsNull = 26, kIn = 28 };
// Predicates answer with the integers 1 and 0, and a null object is the undecided outcome, so a
// successful case has one of three results.
const Object kTrue = Int(1);
const Object kFalse = Int(0);

TEST(ComparisonType, WholeMatrix) {
  constexpr int X = -1;
  // The row is the left type and the column the right one, and the table is not symmetric:
  // expected[4][0] is 6 but expected[0][4] is 0. Index 9 yields to its partner on either side, as
  // in expected[9][2] and expected[2][9], which are both 2.
  const int expected[10][10] = {
      {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 2, 3, X, X, X, X, X, 1}, {2, 2, 2, 3, X, X, X, X, X, 2},
      {3, 3, 3, 3, X, X, X, X, X, 3}, {6, X, X, X, 4, X, 6, X, X, 4}, {5, X, X, X, X, 5, X, 7, X, 5},
      {6, X, X, X, 6, X, 6, X, X, 6}, {7, X, X, X, X, 7, X, 7, X, 7}, {X, X, X, X, X, X, X, X, 8, 8},
      {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
  };
  for (int l = 0; l < 10; ++l) {
    for (int r = 0; r < 10; ++r) {
      int got = -1;
      const auto err = Catch([&] { got = GetBinaryOperationCompType(l, r); });
      // X is -1, outside the 0 to 9 that a permitted pair yields, so it can mark a refusal. Since
      // got also starts at -1, a permitted pair that raises by mistake fails the comparison in the
      // other branch.
      if (expected[l][r] == X) {
        EXPECT_EQ(err.code, kInvalidOp) << l << "," << r;
        EXPECT_EQ(err.text, "invalid operation for this type.@qor::zo::engine::expr::GetBinaryOperationCompType");
      } else {
        EXPECT_EQ(got, expected[l][r]) << l << "," << r;
      }
    }
  }
  // -1 and 10 lie just outside the valid range 0 to 9. The right operand is a valid 1, so the
  // refusal comes from the left index.
  for (int bad : {-1, 10, 255}) EXPECT_EQ(Catch([&] { GetBinaryOperationCompType(bad, 1); }).code, kInvalidOp);
}

struct Case {
  int code;
  std::vector<Expression> operands;
  // Supplies the values that Arg(n) reads, Arg(0) taking the first. Rows built from literals leave
  // it empty.
  ArgumentValues args;
  Object expected;
  // Zero means the call must succeed and its result is compared with expected. With another value
  // the error code is compared and expected is ignored. It comes last so that rows for successful
  // calls can omit it.
  int error = 0;
};

// Evaluates the cases in order and names a failing one by its index in the table, counted from 0.
// Inserting a row therefore shifts the numbers in the messages.
void RunCases(const std::vector<Case>& cases) {
  int i = 0;
  for (const Case& c : cases) {
    Object got;
    const auto err = Catch([&] { got = CallExprs(c.code, c.operands, c.args); });
    if (c.error) {
      EXPECT_EQ(err.code, c.error) << "case " << i << ": " << err.text;
    } else {
      // ASSERT_FALSE returns from this helper, so an unexpected error skips the rest of the table,
      // while the EXPECT checks let the loop go on. The calling test continues after RunCases in
      // both cases.
      ASSERT_FALSE(err.raised) << "case " << i << ": " << err.text;
      // This is C++ equality on Object, under which two nulls must be equal for the rows expecting
      // Null() to pass. The operator kEq differs: it yields null when an operand is null.
      EXPECT_EQ(got, c.expected) << "case " << i << " gave " << Str(got);
    }
    ++i;
  }
}

TEST(Comparison, TypesFollowTheColumnSide) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Whether an operand is a literal or a column decides the type. As two literals, '12' < 9
  // compares texts and holds because '1' sorts before '9', and '012' differs from '12'. Against a
  // column holding 12, '012' is read as an integer and is equal, and a text such as 'x' raises a
  // number format error. Texts compare byte by byte without blank padding, so 'abc' sorts before
  // 'abc '.
  RunCases({
      {kLt, {Lit(Text("12")), Lit(Int(9))}, {}, kTrue},                    // two literals: texts
      {kEq, {Arg(0), Lit(Text("012"))}, Values({Int(12)}), kTrue},         // column left: integers
      {kEq, {Lit(Text("012")), Arg(0)}, Values({Int(12)}), kTrue},         // column right: still integers
      {kLt, {Lit(Text("5")), Arg(0)}, Values({Int(12)}), kTrue},           // 5 < 12, order kept
      {kGt, {Lit(Text("5")), Arg(0)}, Values({Int(12)}), kFalse},
      {kEq, {Lit(Text("012")), Lit(Int(12))}, {}, kFalse},                 // texts '012' and '12'
      {kLt, {Arg(0), Lit(Text("2021-01-01 10:00:00"))}, Values({DateObj(2021, 1, 1)}), kTrue},
      {kEq, {Lit(Int(1)), Lit(Dec("1.0"))}, {}, kTrue},
      {kEq, {Lit(Int(1)), Lit(Dbl(1.0))}, {}, kTrue},
      {kNe, {Lit(Dbl(nan)), Lit(Dbl(nan))}, {}, kTrue},
      {kEq, {Lit(Dbl(nan)), Lit(Dbl(nan))}, {}, kFalse},
      {kLt, {Lit(Dbl(nan)), Lit(Dbl(1.0))}, {}, kFalse},
      {kGe, {Lit(Dbl(nan)), Lit(Dbl(1.0))}, {}, kFalse},
      {kLt, {Lit(Text("abc")), Lit(Text("abc "))}, {}, kTrue},
      {kEq, {Lit(Text("abc")), Lit(Text("abc "))}, {}, kFalse},
      {kLt, {Lit(Text("")), Lit(Text("a"))}, {}, kTrue},
      {kLt, {Lit(Text("B")), Lit(Text("a"))}, {}, kTrue},
      {kLe, {Lit(Text("\xff")), Lit(Text("a"))}, {}, kFalse},               // unsigned bytes
      {kGe, {Lit(TsObj(2021, 1, 1, 0, 0, 0, 1)), Lit(DateObj(2021, 1, 1))}, {}, kTrue},
      {kLt, {Lit(TimeObj(1, 0, 0, 0)), Lit(TimeObj(2, 0, 0, 0))}, {}, kTrue},
      {kEq, {Lit(Int(1)), Lit(DateObj(2021, 1, 1))}, {}, {}, kInvalidOp},
      {kEq, {Arg(0), Lit(Text("x"))}, Values({Int(1)}), {}, kNumberFormat},
      {kEq, {Lit(Null()), Lit(DateObj(2021, 1, 1))}, {}, Null()},
      {kLt, {Lit(Int(1)), Lit(Null())}, {}, Null()},
  });
}

TEST(Comparison, NullLeftNeverEvaluatesTheRight) {
  // Shared with the failing operands, which add one when they are evaluated. A count still at zero
  // proves that the right side was not touched.
  auto count = std::make_shared<std::atomic<int>>(0);
  for (int code : {kEq, kNe, kLt, kLe, kGt, kGe}) {
    EXPECT_TRUE(CallExprs(code, {Lit(Null()), Failing(count)}).IsNull());
  }
  EXPECT_EQ(count->load(), 0);
  // With a non-null left side the right operand is evaluated, and its error comes back with the
  // name of the comparing operator appended.
  const auto err = Catch([&] { CallExprs(kEq, {Lit(Int(1)), Failing(count)}); });
  EXPECT_EQ(err.text, "operand failed.@qor::zo::engine::expr::IsEqualTo::operator()");
}

// Builds a compound key through code 120, so the expected values below rest on that operator. The
// golden byte checks that follow pin its output independently.
Object Key(std::initializer_list<Object> elements) { return Call(120, std::vector<Object>(elements)); }

TEST(CompoundKeys, GoldenBytesOfTheBuilders) {
  // The explicit lengths 13 and 14 are needed because the keys contain zero bytes, at which a
  // plain C string would end. The second byte is the number of elements, 2 here and 1 in the next
  // key.
  EXPECT_EQ(Bytes(Key({Int(1), Null()})), std::string("\x1D\x02\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x01", 13));
  EXPECT_EQ(Bytes(Key({Text("ab")})), std::string("\x1D\x01\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x61\x62", 14));
  // A key value carries index 0, although GetOperatorResultType reports 8 for the same operator
  // further down.
  EXPECT_EQ(Key({Dbl(1.5), DateObj(2020, 1, 1)}).GetIndex(), 0);
  EXPECT_TRUE(Key({}).IsNull());
  EXPECT_TRUE(Key({Null(), Null()}).IsNull());
  // Code 112 takes a leading operand that is not an element. When it is null the count goes
  // unchecked; otherwise its byte must equal the number of elements, as \x03 does for the three
  // nulls on the next line.
  EXPECT_EQ(Call(112, {Null(), Int(1), Null()}), Key({Int(1), Null()}));
  EXPECT_TRUE(Call(112, {Text("\x03"), Null(), Null(), Null()}).IsNull());
  struct Bad {
    std::vector<Object> operands;
    int code;
    const char* text;
  } bad[] = {
      {{Text("\x02"), Int(1)}, kNotInteger, "illegal to_compound argument.(elements count of compound key)"},
      {{Text("\x02"), Null(), Null(), Null()}, kNotInteger, "illegal to_compound argument.(elements count of compound key)"},
      {{Text("")}, kArgCount, "ToCompound():too many/few function arguments."},
  };
  // The count is checked before the rule that a key of nulls is null: \x02 followed by three nulls
  // raises an error, while \x03 with the same nulls gives null.
  for (const Bad& b : bad) {
    const auto err = Catch([&] { Call(112, b.operands); });
    EXPECT_EQ(err.code, b.code);
    EXPECT_EQ(err.text, std::string(b.text) + "@qor::zo::engine::expr::ToCompound::operator()");
  }
  // The element count is stored in one byte, so 255 elements is the limit: 256 operands are
  // refused, and after one is removed the call succeeds.
  std::vector<Object> many(256, Int(1));
  EXPECT_EQ(Catch([&] { Call(120, many); }).code, kArgCount);
  many.pop_back();
  // The cast matters where char is signed, since the byte would otherwise read as -1 and not 255.
  EXPECT_EQ(static_cast<unsigned char>(Bytes(Call(120, many))[1]), 255);
  EXPECT_EQ(qor::zo::engine::expr::GetOperatorResultType(120, {}), 8);
  EXPECT_EQ(qor::zo::engine::expr::GetOperatorResultType(112, {9, 1}), 8);
  EXPECT_EQ(Catch([] { qor::zo::engine::expr::GetOperatorResultType(112, {9}); }).code, kArgCount);
}

TEST(CompoundKeys, IsDeltaIsZeroAndReadsNothing) {
  auto count = std::make_shared<std::atomic<int>>(0);
  EXPECT_EQ(CallExprs(119, {}), kFalse);
  EXPECT_EQ(CallExprs(119, {Failing(count), Lit(Null())}), kFalse);
  EXPECT_EQ(count->load(), 0);
}

TEST(CompoundKeys, EqualityElementByElement) {
  // The literal is split because a hex escape takes as many hex digits as follow it, and a, b and
  // c are hex digits. The count byte says 5 but only three bytes follow, so it does not parse as a
  // key.
  const std::string junk("\x1D\x05" "abc", 5);  // begins like a key, is plain text
  // The length field here is the largest signed 64-bit value while two bytes follow. Code that
  // adds it to a position without checking would overflow, so a parser has to compare it with the
  // bytes remaining.
  const std::string overlong("\x1D\x01\x00\x00\xff\xff\xff\xff\xff\xff\xff\x7f" "ab", 14);
  const std::string trailing = Bytes(Key({Int(1)})) + "x";
  // Inside keys a null element equals a null element, unlike kEq on plain nulls. Ordering two
  // well-formed keys is an internal error, but when a side is not a well-formed key both are
  // compared as texts. That is why the malformed values return a result for kLt and kLe.
  RunCases({
      {kEq, {Lit(Key({Int(1), Null()})), Lit(Key({Int(1), Null()}))}, {}, kTrue},
      {kEq, {Lit(Key({Int(1), Null()})), Lit(Key({Int(1), Int(2)}))}, {}, kFalse},
      {kEq, {Lit(Key({Int(1), Int(2)})), Lit(Key({Int(1), Int(2), Int(3)}))}, {}, kFalse},
      {kEq, {Lit(Key({Int(1), Text("a")})), Lit(Key({Dbl(1.0), Text("a")}))}, {}, kTrue},
      {kEq, {Lit(Key({Text("7")})), Lit(Key({Int(7)}))}, {}, kTrue},  // text left: compared as texts
      {kEq, {Lit(Key({Int(1)})), Lit(Key({DateObj(2020, 1, 1)}))}, {}, {}, kInvalidOp},
      {kLt, {Lit(Key({Int(1)})), Lit(Key({Int(2)}))}, {}, {}, kInternal},
      {kLt, {Lit(Key({Int(1)})), Lit(Text(""))}, {}, kFalse},
      {kGt, {Lit(Key({Int(1)})), Lit(Text("\x1D"))}, {}, kTrue},
      {kEq, {Lit(Text(junk)), Lit(Text(junk))}, {}, kTrue},
      {kLt, {Lit(Text(junk)), Lit(Text(junk))}, {}, kFalse},
      {kLt, {Lit(Text(overlong)), Lit(Text(overlong))}, {}, kFalse},
      {kLe, {Lit(Text(trailing)), Lit(Text(trailing))}, {}, kTrue},
      {kLt, {Lit(Text(std::string("\x1D\x00", 2))), Lit(Text(std::string("\x1D\x00", 2)))}, {}, kFalse},
  });
  const auto err = Catch([&] { CallExprs(kLt, {Lit(Key({Int(1)})), Lit(Key({Int(2)}))}); });
  EXPECT_EQ(err.text, "Invalid operator for compound key.@qor::zo::engine::expr::IsLessThan::operator()");
}

// A double compared with a Decimal keeps its place among the numbers:
// infinities beyond every Decimal, a NaN unordered (only <> holds), never
// the zero a conversion to Decimal would give. Each pair runs as two
// literals and with either side a column, in both written orders.
TEST(Comparison, DoublesAgainstDecimalsOrderAsDoubles) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The Decimal is kept as text so that one string yields both the Decimal operand and, through
  // strtod, the double used to work out the expected answer.
  struct Pair {
    double d;
    const char* m;
  };
  const Pair pairs[] = {{inf, "0"},  {inf, "5"},  {inf, "-1e100"}, {-inf, "0"}, {-inf, "-5"}, {nan, "0"},
                        {nan, "5"},  {5.0, "5"},  {0.5, "1"},      {-2.0, "-3"}};
  const int codes[] = {kEq, kNe, kLt, kLe, kGt, kGe};
  // Plain C++ double comparison is the reference. With a NaN operand != is true and the other five
  // are false. The default branch stands for kGe.
  auto holds = [](int code, double a, double b) {
    switch (code) {
      case kEq: return a == b;
      case kNe: return a != b;
      case kLt: return a < b;
      case kLe: return a <= b;
      case kGt: return a > b;
      default: return a >= b;
    }
  };
  for (const Pair& p : pairs) {
    const double mv = std::strtod(p.m, nullptr);
    for (int code : codes) {
      // Swapping the operands can change the answer, so each written order has its own
      // expectation. For 0.5 and "1" under kLt, the double first gives 1 and the Decimal first
      // gives 0.
      const Object d_first = holds(code, p.d, mv) ? kTrue : kFalse;
      const Object m_first = holds(code, mv, p.d) ? kTrue : kFalse;
      const Object d = Dbl(p.d);
      const Object m = Dec(p.m);
      RunCases({
          {code, {Lit(d), Lit(m)}, {}, d_first},
          {code, {Arg(0), Lit(m)}, Values({d}), d_first},
          {code, {Lit(d), Arg(0)}, Values({m}), d_first},
          {code, {Lit(m), Lit(d)}, {}, m_first},
          {code, {Arg(0), Lit(d)}, Values({m}), m_first},
          {code, {Lit(m), Arg(0)}, Values({d}), m_first},
      });
    }
  }
  // A NaN bound makes BETWEEN false and not null. For IN, a NaN matches no element, so the result
  // is null when the list holds a null and 0 otherwise.
  RunCases({
      {kBetween, {Lit(Dbl(inf)), Lit(Dec("-1")), Lit(Dec("1"))}, {}, kFalse},
      {kBetween, {Arg(0), Lit(Dec("-1")), Lit(Dec("1"))}, Values({Dbl(-inf)}), kFalse},
      {kBetween, {Arg(0), Lit(Dec("-1")), Lit(Dec("1"))}, Values({Dbl(nan)}), kFalse},
      {kBetween, {Arg(0), Lit(Dbl(-inf)), Lit(Dbl(inf))}, Values({Dec("1e100")}), kTrue},
      {kBetween, {Lit(Dec("0")), Lit(Dbl(nan)), Lit(Dbl(inf))}, {}, kFalse},
      {kBetween, {Arg(0), Lit(Dec("0")), Lit(Dbl(inf))}, Values({Dbl(inf)}), kTrue},
      {kBetween, {Lit(Dbl(0.5)), Lit(Dec("0")), Lit(Dec("1"))}, {}, kTrue},
      {kIn, {Lit(Dbl(inf)), Lit(Dec("0")), Lit(Dec("1"))}, {}, kFalse},
      {kIn, {Arg(0), Lit(Dec("0")), Lit(Null())}, Values({Dbl(nan)}), Null()},
      {kIn, {Arg(0), Lit(Dbl(-inf)), Lit(Dbl(nan))}, Values({Dec("0")}), kFalse},
      {kIn, {Arg(0), Lit(Dec("0")), Lit(Dbl(-inf))}, Values({Dbl(-inf)}), kTrue},
      // Compound keys compare element by element in the same order.
      {kEq, {Lit(Key({Dbl(inf)})), Lit(Key({Dec("0")}))}, {}, kFalse},
      {kEq, {Lit(Key({Dec("0"), Dbl(nan)})), Lit(Key({Dec("0"), Dec("0")}))}, {}, kFalse},
      {kEq, {Lit(Key({Dbl(-inf)})), Lit(Key({Dbl(-inf)}))}, {}, kTrue},
      {kEq, {Lit(Key({Dbl(0.5)})), Lit(Key({Dec("0.5")}))}, {}, kTrue},
  });
}

TEST(Between, TruthTable) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // BETWEEN is the three-valued AND of two comparisons. 5 between null and 3 is 0, since 5 <= 3
  // already fails, while 2 between null and 3 stays null. Bounds are not swapped, so 5 between 7
  // and 3 is 0. As literals '5' lies outside '10' to '20' in text order, but an integer column in
  // any of the three positions makes all of them integers.
  RunCases({
      {kBetween, {Lit(Int(5)), Lit(Null()), Lit(Int(3))}, {}, kFalse},
      {kBetween, {Lit(Int(2)), Lit(Null()), Lit(Int(3))}, {}, Null()},
      {kBetween, {Lit(Int(5)), Lit(Int(6)), Lit(Null())}, {}, kFalse},
      {kBetween, {Lit(Int(7)), Lit(Int(6)), Lit(Null())}, {}, Null()},
      {kBetween, {Lit(Int(7)), Lit(Null()), Lit(Null())}, {}, Null()},
      {kBetween, {Lit(Null()), Lit(Int(1)), Lit(Int(2))}, {}, Null()},
      {kBetween, {Lit(Int(5)), Lit(Int(7)), Lit(Int(3))}, {}, kFalse},
      {kBetween, {Lit(Int(5)), Lit(Int(5)), Lit(Int(5))}, {}, kTrue},
      {kBetween, {Arg(0), Lit(Text("1")), Lit(Text("10"))}, Values({Int(5)}), kTrue},
      {kBetween, {Lit(Text("5")), Lit(Text("10")), Lit(Text("20"))}, {}, kFalse},
      {kBetween, {Lit(Text("5")), Arg(0), Lit(Text("20"))}, Values({Int(1)}), kTrue},   // lower column
      {kBetween, {Lit(Text("5")), Lit(Text("1")), Arg(0)}, Values({Int(20)}), kTrue},   // upper column
      {kBetween, {Arg(0), Lit(Text("2021-01-01")), Lit(Text("2021-12-31"))}, Values({DateObj(2021, 6, 1)}), kTrue},
      {kBetween, {Arg(0), Lit(Int(1)), Lit(Int(2))}, Values({DateObj(2021, 6, 1)}), {}, kInvalidOp},
      {kBetween, {Lit(Dbl(nan)), Lit(Int(1)), Lit(Int(2))}, {}, kFalse},
      {kBetween, {Lit(Dbl(nan)), Lit(Int(1)), Lit(Null())}, {}, kFalse},
      {kBetween, {Lit(Dec("1.5")), Lit(Int(1)), Lit(Dbl(2.0))}, {}, kTrue},
      {kIsNull, {Lit(Null())}, {}, kTrue},
      {kIsNull, {Lit(Text(""))}, {}, kFalse},
      {kIsNull, {Lit(Int(0))}, {}, kFalse},
  });
  auto count = std::make_shared<std::atomic<int>>(0);
  // A null value settles the result before the bounds are read, so neither failing operand runs.
  EXPECT_TRUE(CallExprs(kBetween, {Lit(Null()), Failing(count), Failing(count)}).IsNull());
  EXPECT_EQ(count->load(), 0);
  const auto err = Catch([&] { CallExprs(kBetween, {Lit(Int(1)), Lit(Text("x")), Lit(Int(2))}); });
  // The trace lists the innermost function first, from the integer conversion out to the operator.
  // The text before it is left unchecked.
  const std::string tail = "@qor::zo::engine::Object::ToInt64@qor::zo::engine::expr::IsBetween::Call"
                           "@qor::zo::engine::expr::IsBetween::operator()";
  EXPECT_EQ(err.code, kNumberFormat);
  // This must be an ASSERT: with a shorter text the unsigned subtraction below would wrap around
  // and substr would throw.
  ASSERT_GE(err.text.size(), tail.size());
  EXPECT_EQ(err.text.substr(err.text.size() - tail.size()), tail) << err.text;
}

}  // namespace
}  // namespace expr_test
