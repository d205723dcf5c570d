// Conditional functions and typed Greatest/Least through the dispatcher.
#include <cmath>
#include <limits>

#include "tests/engine/expr/function_cases.h"

namespace expr_test {
namespace {

using qor::zo::engine::expr::GetOperatorResultType;
using qor::zo::engine::expr::TypeList;

// Operator codes for the dispatcher, used both to evaluate calls and to ask for result types.
enum { kGreatest = 69, kLeast = 70, kCoalesce = 99, kNullif = 100, kDecode = 101, kNvl = 102, kCase = 103 };

TEST(Conditional, Values) {
  // The result type is settled from the operands together, not from the chosen one alone: COALESCE
  // of null, 5 and 2.5 gives the double 5.0. GREATEST checks types before nulls, so 'a', null and
  // 1 is a type error, while 1, null and 3 is null. A date and a timestamp give the type of the
  // first operand, which is why 2021-01-02 01:00 comes back as a bare date when a date leads.
  RunFnCases({
      {kCoalesce, {Null(), Null()}, Null()},
      {kCoalesce, {Null(), Int(5), Dbl(2.5)}, Dbl(5.0)},
      {kCoalesce, {}, {}, kArgCount, "Coalesce():too many/few function arguments."},
      {kNullif, {Int(1), Dbl(1.0)}, Null()},
      {kNullif, {Int(1), Dbl(2.5)}, Dbl(1.0)},
      {kNullif, {Int(7), Null()}, Int(7)},
      {kNullif, {Null(), Text("a")}, Null()},
      {kNullif, {Text("a"), Int(1)}, {}, kDataType, "Nullif():illegal data type group."},
      {kNullif, {DateObj(2021, 1, 1), TsObj(2021, 1, 1, 0, 0, 0, 0)}, Null()},
      {kNullif, {DateObj(2021, 1, 1), TsObj(2021, 1, 1, 1, 0, 0, 0)}, DateObj(2021, 1, 1)},
      {kNullif, {TimeObj(1, 0, 0, 0), TimeObj(2, 0, 0, 0)}, TimeObj(1, 0, 0, 0)},
      {kNullif, {TimeObj(1, 0, 0, 0), TimeObj(1, 0, 0, 0)}, Null()},
      {kDecode, {Int(2), Int(1), Text("a")}, Null()},
      {kDecode, {Int(2), Int(1), Text("a"), Text("z")}, Text("z")},
      {kDecode, {Int(1), Null(), Text("n"), Text("z")}, Text("z")},
      {kDecode, {Null(), Int(1), Text("a"), Text("z")}, Text("a")},
      {kDecode, {Int(1), Int(1), Text("a"), Int(2), Int(5)}, {}, kDataType, "Decode():illegal data type group."},
      {kNvl, {Null(), Int(3)}, Int(3)},
      {kNvl, {Int(1), Dbl(2.0)}, Dbl(1.0)},
      {kNvl, {Int(1), Text("a")}, {}, kDataType, "invlaid data type."},
      {kCase, {Int(1), Dbl(1.0), Int(10), Int(2), Dbl(2.5)}, Dbl(10.0)},
      {kCase, {Null(), Int(1), Text("a"), Text("b")}, Text("b")},
      {kCase, {Null(), Int(1), Text("a")}, Null()},
      {kCase, {Int(1), Text("x"), Int(1), Int(2)}, {}, static_cast<int>(0x8000B400u), "Case():illegal data type group."},
      {kGreatest, {Int(1)}, {}, kArgCount, "Greatest():too many/few function arguments."},
      {kGreatest, {Int(1), Int(2)}, Int(2)},
      {kGreatest, {Int(1), Dbl(2.5), Int(2)}, Dbl(2.5)},
      {kLeast, {Int(1), Dbl(2.5), Int(2)}, Dbl(1.0)},
      {kGreatest, {Int(1), Dbl(2.5), Dec("2")}, Dec("2.5")},
      {kLeast, {Text("apple"), Text("app")}, Text("app")},
      {kGreatest, {Text("a"), Text("B")}, Text("a")},
      {kGreatest, {Text("1"), Int(2)}, {}, kDataType, "invlaid data type."},
      {kGreatest, {Int(1), Null(), Int(3)}, Null()},
      {kGreatest, {Text("a"), Null(), Int(1)}, {}, kDataType, "invlaid data type."},
      {kGreatest, {DateObj(2021, 1, 1), TsObj(2021, 1, 2, 1, 0, 0, 0)}, DateObj(2021, 1, 2)},
      {kGreatest, {TsObj(2021, 1, 2, 1, 0, 0, 0), DateObj(2021, 1, 1)}, TsObj(2021, 1, 2, 1, 0, 0, 0)},
      {kGreatest, {DateObj(2021, 1, 1), TimeObj(1, 0, 0, 0)}, {}, kDataType, "invlaid data type."},
      {kGreatest, {Dbl(NAN), Dbl(1.0)}, Dbl(1.0)},
  });
  // In the last row above NaN comes first and 1.0 wins; here NaN comes second and is returned. The
  // result thus depends on operand order, and changing how the running maximum is compared can
  // alter it.
  const Object nan = Call(kGreatest, {Dbl(1.0), Dbl(NAN)});
  // The index is asserted first so that GetDouble is called on a double. A NaN is unequal to
  // itself, so this case could not be a table row checked by equality.
  ASSERT_EQ(nan.GetIndex(), 2);
  EXPECT_TRUE(std::isnan(nan.GetDouble()));
}

// Operands that are not consulted are never evaluated.
// In Decimal a double keeps its place among the numbers: an infinity or a
// NaN equals no Decimal and wins GREATEST or LEAST only where it would as a
// double, where it has no Decimal to give.
TEST(Conditional, NonFiniteDoublesAmongDecimals) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Overflow arises when a non-finite double has to be returned as a Decimal, not when it is
  // merely compared. LEAST of infinity and 1 returns 1, whereas GREATEST of the same values would
  // have to return infinity and fails. The DECODE rows return texts, so their infinities and NaN
  // are compared without an error.
  RunFnCases({
      {kNullif, {Dec("0"), Dbl(inf)}, Dec("0")},
      {kNullif, {Dec("0"), Dbl(nan)}, Dec("0")},
      {kNullif, {Dbl(nan), Dec("0")}, {}, kOverflow, "Arithmetic overflow error."},
      {kNullif, {Dbl(0.5), Dec("0.5")}, Null()},
      {kDecode, {Dbl(inf), Dec("0"), Text("zero"), Text("other")}, Text("other")},
      {kDecode, {Dec("0"), Dbl(-inf), Text("-inf"), Dbl(nan), Text("nan"), Text("other")}, Text("other")},
      {kLeast, {Dbl(inf), Dec("1")}, Dec("1")},
      {kGreatest, {Dbl(-inf), Dec("1"), Dec("-2")}, Dec("1")},
      {kGreatest, {Dec("1"), Dbl(inf)}, {}, kOverflow, "Arithmetic overflow error."},
      {kLeast, {Dec("1"), Dbl(-inf)}, {}, kOverflow, "Arithmetic overflow error."},
  });
}

TEST(Conditional, UnconsultedOperandsAreNotEvaluated) {
  auto count = std::make_shared<std::atomic<int>>(0);
  // Computed operands (a negation of a failing leaf).
  const auto Failing = [](const std::shared_ptr<std::atomic<int>>& c) { return Op(0, {expr_test::Failing(c)}); };
  EXPECT_EQ(CallExprs(kCoalesce, {Lit(Int(1)), Failing(count)}), Int(1));
  EXPECT_EQ(CallExprs(kNvl, {Lit(Int(1)), Failing(count)}), Int(1));
  EXPECT_EQ(CallExprs(kDecode, {Lit(Int(1)), Lit(Int(1)), Lit(Text("a")), Failing(count), Failing(count)}), Text("a"));
  // 2 does not match the first choice, 1, so that choice's failing result is skipped. The second
  // choice matches and gives 7.
  EXPECT_EQ(CallExprs(kCase, {Lit(Int(2)), Lit(Int(1)), Failing(count), Lit(Int(2)), Lit(Int(7))}), Int(7));
  EXPECT_EQ(CallExprs(kNullif, {Lit(Null()), Failing(count)}), Null());
  // One counter serves the five calls above, so a single stray evaluation in one of them is enough
  // to fail here.
  EXPECT_EQ(count->load(), 0);
  // A consulted operand's error passes through.
  const auto err = Catch([&] { CallExprs(kCoalesce, {Lit(Null()), Failing(count)}); });
  // The leaf's own code arrives unchanged through the negation and COALESCE, and the count of 1
  // shows that it was evaluated once, without a retry.
  EXPECT_EQ(err.code, 0x12345);
  EXPECT_EQ(count->load(), 1);
}

// Asks for the result type from type indexes alone, with no values involved. COALESCE follows its
// first operand for 0 with 1 in either order, while NULLIF refuses types 0 and 1 together.
// GREATEST settles on the widest number, 3 for types 2, 1 and 3, and gives 0 when both types are
// 9.
TEST(Conditional, ResultTypes) {
  struct T {
    int code;
    TypeList types;
    int expected;
    int error;
  } cases[] = {
      {kCoalesce, {0, 1}, 0, 0},  {kCoalesce, {1, 0}, 1, 0}, {kCoalesce, {4, 0, 6}, 4, 0},
      {kCoalesce, {1, 4}, 0, static_cast<int>(0x80003800u)}, {kCoalesce, {}, 0, kArgCount},
      {kNullif, {1, 2}, 2, 0},    {kNullif, {0, 1}, 0, kDataType}, {kDecode, {1, 1, 0, 0}, 0, 0},
      {kDecode, {1, 1, 0, 1}, 0, kDataType}, {kNvl, {5, 7}, 5, 0}, {kCase, {1, 0, 1}, 0, static_cast<int>(0x8000B400u)},
      {kGreatest, {1}, 0, kArgCount}, {kGreatest, {1, 4}, 0, kDataType}, {kGreatest, {9, 9}, 0, 0},
      {kGreatest, {2, 1, 3}, 3, 0}, {kLeast, {6, 4}, 6, 0}, {kGreatest, {8, 1}, 8, 0},
  };
  for (const T& c : cases) {
    // Starts at a value that no row expects, so an unexpected error shows up as a mismatch, with
    // its text in the message.
    int got = -1;
    const auto err = Catch([&] { got = GetOperatorResultType(c.code, c.types); });
    if (c.error) {
      EXPECT_EQ(err.code, c.error) << c.code;
    } else {
      EXPECT_EQ(got, c.expected) << c.code << " " << err.text;
    }
  }
}

}  // namespace
}  // namespace expr_test
