// Numeric functions through the dispatcher, and against <cmath> and exact
// decimal arithmetic on generated inputs.
#include <cmath>
#include <limits>
#include <random>

#include "tests/engine/expr/function_cases.h"

namespace expr_test {
namespace {

using qor::zo::engine::expr::GetOperatorResultType;
using qor::zo::engine::expr::TypeList;

// Codes passed straight to the dispatcher, so each value here decides which function a case runs.
enum { kAbs = 53, kSign = 54, kSin = 55, kCos = 57, kAsin = 61, kAtan2 = 64, kCeil = 65, kFloor = 66,
       kTrunc = 67, kRound = 68, kExp = 71, kLn = 72, kLog = 73, kPower = 74, kSqrt = 75 };

// Abs and Sign treat type and range differently. Abs has no int64 answer for the minimum, since
// -2^63 would need 2^63 and the maximum is 2^63 - 1, so it must raise the overflow. Sign gives an
// int64 whatever number comes in, with -0.0 and NaN both giving 0. Ceil of an int64 comes back as
// a Decimal, while a double stays a double.
TEST(NumericFunctions, SimpleFunctions) {
  RunFnCases({
      {kAbs, {Int(-5)}, Int(5)},
      {kAbs, {Dbl(-2.5)}, Dbl(2.5)},
      {kAbs, {Text("-12.30")}, Dec("12.30")},
      {kAbs, {Dec("-7.25")}, Dec("7.25")},
      {kAbs, {Null()}, Null()},
      {kAbs, {Int(std::numeric_limits<std::int64_t>::min())}, {}, kOverflow, "Arithmetic overflow error."},
      {kAbs, {}, {}, kArgCount, "Abs():too many/few function arguments."},
      {kAbs, {Int(1), Int(2)}, {}, kArgCount, "Abs():too many/few function arguments."},
      {kAbs, {DateObj(2021, 1, 1)}, {}, kDataType, "invlaid data type."},
      {kSign, {Int(-7)}, Int(-1)},
      {kSign, {Dbl(-7.5)}, Int(-1)},
      {kSign, {Text("-7")}, Int(-1)},
      {kSign, {Dbl(-0.0)}, Int(0)},
      {kSign, {Dec("0")}, Int(0)},
      {kSign, {Dbl(NAN)}, Int(0)},
      {kCeil, {Int(2)}, Dec("2")},
      {kCeil, {Dbl(2.1)}, Dbl(3.0)},
      {kFloor, {Dbl(-2.1)}, Dbl(-3.0)},
      {kFloor, {Dec("-2.1")}, Dec("-3")},
      {kCeil, {TimeObj(1, 0, 0, 0)}, {}, kDataType, "invlaid data type."},
      {kCeil, {Text("abc")}, {}, kNumberFormat},
  });
  // The caught text is the message followed by '@' and the function that raised it, so this pins
  // down where the type check sits as well as its wording.
  const auto err = Catch([] { Call(kCeil, {IvObj(1)}); });
  EXPECT_EQ(err.text, "invlaid data type.@qor::zo::engine::expr::Ceil::operator()");
  // Each function the error passes through adds its own '@' part, innermost first: here Abs::Call,
  // then Abs::operator().
  const auto overflow = Catch([] { Call(kAbs, {Int(std::numeric_limits<std::int64_t>::min())}); });
  EXPECT_EQ(overflow.text, "Arithmetic overflow error.@qor::zo::engine::expr::Abs::Call@qor::zo::engine::expr::Abs::operator()");
}

// Domain errors are raised from the arguments, result errors from what the computation gave.
// e^1000 is about 2e434, above the largest double (about 1.8e308), and e^-1000 is below the
// smallest one, so the two report different codes. Atan2 with a null answers null even beside a
// date, so the null is decided before the type error.
TEST(NumericFunctions, MathFunctionsDomainsAndFlags) {
  RunFnCases({
      {kSin, {Dbl(0.0)}, Dbl(0.0)},
      {kSin, {Int(0)}, Dec("0")},
      {kExp, {Dbl(1000.0)}, {}, kFnResult, "illegal function result. except_code=(4)."},
      {kExp, {Dbl(-1000.0)}, {}, kFnResult, "illegal function result. except_code=(2)."},
      {kAsin, {Dbl(1.0)}, Dbl(std::asin(1.0))},
      {kAsin, {Dbl(1.0000001)}, {}, kArgValue, "Asin():value of function argument is beyond the value[-1,+1]."},
      {kAsin, {Text("2")}, {}, kArgValue, "Asin():value of function argument is beyond the value[-1,+1]."},
      {kLn, {Dbl(0.0)}, {}, kArgValue, "Ln():value of function argument is 0 or negative number."},
      {kLn, {Int(-1)}, {}, kArgValue, "Ln():value of function argument is 0 or negative number."},
      {kSqrt, {Int(-1)}, {}, kArgValue, "Sqrt():value of function argument is a negative number."},
      {kAtan2, {Dbl(0.0), Dbl(-0.0)}, {}, kArgValue, "ATAN2():value of function arguments are both 0."},
      {kAtan2, {Int(0), Text("0")}, {}, kArgValue, "ATAN2():value of function arguments are both 0."},
      {kAtan2, {Dbl(0.0), Dbl(-1.0)}, Dbl(M_PI)},
      {kAtan2, {Null(), DateObj(2021, 1, 1)}, Null()},
      {kLog, {Int(1), Int(5)}, {}, kArgValue, "Log():value of 2nd function argument is 0."},
      {kLog, {Int(0), Int(5)}, {}, kArgValue, "Log():value of function argument is 0 or negative number."},
      {kLog, {Int(5), Int(-1)}, {}, kArgValue, "Log():value of function argument is 0 or negative number."},
      {kPower, {Int(2), Int(10)}, Dec("1024")},
      {kPower, {Int(2), Int(-2)}, Dec("0.25")},
      {kPower, {Int(0), Int(0)}, Dec("1")},
      {kPower, {Text("1.1"), Int(2)}, Dec("1.21")},
      {kPower, {Dbl(-2.0), Dbl(3.0)}, Dbl(-8.0)},
      {kPower, {Dbl(0.0), Dbl(-1.0)}, {}, kArgValue, "Powr():value of 2nd argument negative number."},
      {kPower, {Dbl(-8.0), Dbl(0.5)}, {}, kArgValue, "Powr():value of 2nd argument is not interger."},
      {kSin, {DateObj(2021, 1, 1)}, {}, kDataType, "invlaid data type."},
  });
  // 34 significant digits of the double's exact value.
  // 34 digits carry the double exactly enough to read back as it.
  const Object cos1 = Call(kCos, {Int(1)});
  // Index 3 is the Decimal, which an int64 argument leads to; checked first so that the comparison
  // below really reads a Decimal back.
  ASSERT_EQ(cos1.GetIndex(), 3);
  EXPECT_EQ(cos1.ToDouble(), std::cos(1.0));
  // The base comes first: 10 to the power 2 is 100. The same order explains the error for a base
  // of 1, whose logarithm is the zero divisor.
  EXPECT_EQ(Call(kLog, {Int(10), Int(100)}), Dec("2"));
  // One int64 among the arguments is enough for a Decimal result, even with a double exponent. The
  // root of 2 has no finite decimal form, so it is compared as a double rather than with a Decimal
  // literal.
  const Object sqrt2 = Call(kPower, {Int(2), Dbl(0.5)});
  ASSERT_EQ(sqrt2.GetIndex(), 3);
  EXPECT_EQ(sqrt2.ToDouble(), std::sqrt(2.0));
}

// A negative digit count works left of the point: Decimal 15 at -1 truncates to 10 and rounds to
// 20. Rounding a double sees its binary value: 1.005 is stored slightly below 1.005, so two digits
// give 1.0 and not 1.01.
TEST(NumericFunctions, TruncAndRound) {
  // The digit count is cut to an integer before its range check, so 1000.9 passes as 1000 while
  // 1001 and -1001 are refused. A count of 400 is within range but still fails for a double,
  // because 10^400 is beyond what a double holds. For dates a text names the unit to cut to: MM
  // gives the first of the month, YYYY the first of January.
  RunFnCases({
      {kTrunc, {Dbl(123.456)}, Dbl(123.0)},
      {kTrunc, {Dbl(-123.456)}, Dbl(-123.0)},
      {kRound, {Dbl(2.5)}, Dbl(3.0)},
      {kRound, {Dbl(-2.5)}, Dbl(-3.0)},
      {kTrunc, {Dbl(123.456), Int(2)}, Dbl(123.45)},
      {kTrunc, {Dbl(123.456), Int(-1)}, Dbl(120.0)},
      {kRound, {Dbl(1.005), Int(2)}, Dbl(1.0)},
      {kTrunc, {Int(7)}, Dec("7")},
      {kRound, {Int(7)}, Dec("7")},
      {kTrunc, {Int(7), Int(0)}, Dec("7")},
      {kTrunc, {Dec("5.678"), Int(1)}, Dec("5.6")},
      {kRound, {Dec("5.678"), Int(1)}, Dec("5.7")},
      {kTrunc, {Dec("15"), Int(-1)}, Dec("10")},
      {kRound, {Dec("15"), Int(-1)}, Dec("20")},
      {kTrunc, {Dec("1.5"), Dbl(1000.9)}, Dec("1.5")},
      {kTrunc, {Dbl(1.5), Int(1001)}, {}, kArgValue, "TRUNC() :illegal function argument.(2nd parameter outside range)"},
      {kTrunc, {Dbl(1.5), Int(-1001)}, {}, kArgValue, "TRUNC() :illegal function argument.(2nd parameter outside range)"},
      {kRound, {Dbl(1.5), Int(5000)}, {}, kArgValue, "ROUND():illegal function argument.(2nd parameter outside range)"},
      {kTrunc, {Dbl(1.5), Int(400)}, {}, kFnResult, "illegal function result. except_code=(20)."},
      {kTrunc, {Dbl(1.5), Null()}, Null()},
      {kTrunc, {Null(), Int(2)}, Null()},
      {kTrunc, {Text("1.5")}, {}, kDataType, "invlaid data type."},
      {kTrunc, {Text("1.5"), Int(0)}, {}, kDataType, "invlaid data type."},
      {kTrunc, {DateObj(2021, 3, 15)}, DateObj(2021, 3, 15)},
      {kTrunc, {TsObj(2021, 3, 15, 10, 20, 30, 5)}, TsObj(2021, 3, 15, 0, 0, 0, 0)},
      {kTrunc, {DateObj(2021, 3, 15), Text("MM")}, DateObj(2021, 3, 1)},
      {kTrunc, {TsObj(2021, 3, 15, 10, 20, 30, 0), Text("YYYY")}, TsObj(2021, 1, 1, 0, 0, 0, 0)},
      {kTrunc, {DateObj(2021, 3, 15), Int(2)}, {}, kDataType, "invlaid data type."},
      {kTrunc, {TimeObj(1, 0, 0, 0)}, {}, kDataType, "invlaid data type."},
      {kRound, {Int(1), Int(2), Int(3)}, {}, kArgCount, "Round():too many/few function arguments."},
  });
}

// Trunc and Round at a digit count work on every digit of the Decimal (up
// to 48), halves away from zero on either sign.
TEST(NumericFunctions, TruncAndRoundOfLongDecimals) {
  // 37 digits before the point and 3 after, far more than the 17 or so a double can carry, so a
  // detour through a double would show in the last digits.
  const char* x37 = "1234567890123456789012345678901234567.891";
  const char* minus_x37 = "-1234567890123456789012345678901234567.891";
  // 40 digits before the point and 8 after, the full 48. The last digit is a 5, so seven places is
  // an exact tie: Round turns ...1234567|5 into ...1234568 and Trunc leaves ...1234567.
  const char* x48 = "1234567890123456789012345678901234567890.12345675";
  const char* minus_x48 = "-1234567890123456789012345678901234567890.12345675";
  // The dropped part must be judged as a whole: .4999 rounds down, whereas rounding digit by digit
  // would carry it up to .5 and then to 1. The run of nines with .5 carries through every digit,
  // so its result is one digit longer than the input's integer part.
  RunFnCases({
      {kRound, {Dec(x37), Int(2)}, Dec("1234567890123456789012345678901234567.89")},
      {kRound, {Dec(x37), Int(0)}, Dec("1234567890123456789012345678901234568")},
      {kTrunc, {Dec(x37), Int(0)}, Dec("1234567890123456789012345678901234567")},
      {kTrunc, {Dec(x37), Int(2)}, Dec("1234567890123456789012345678901234567.89")},
      {kRound, {Dec(minus_x37), Int(0)}, Dec("-1234567890123456789012345678901234568")},
      {kTrunc, {Dec(minus_x37), Int(0)}, Dec("-1234567890123456789012345678901234567")},
      {kRound, {Dec(x48), Int(7)}, Dec("1234567890123456789012345678901234567890.1234568")},
      {kTrunc, {Dec(x48), Int(7)}, Dec("1234567890123456789012345678901234567890.1234567")},
      {kRound, {Dec(minus_x48), Int(7)}, Dec("-1234567890123456789012345678901234567890.1234568")},
      {kTrunc, {Dec(minus_x48), Int(7)}, Dec("-1234567890123456789012345678901234567890.1234567")},
      {kRound, {Dec(x48), Int(8)}, Dec(x48)},
      {kRound, {Dec(x48), Int(-3)}, Dec("1234567890123456789012345678901234568000")},
      {kTrunc, {Dec(minus_x48), Int(-3)}, Dec("-1234567890123456789012345678901234567000")},
      {kRound, {Dec("1234567890123456789012345678901234.5"), Int(0)}, Dec("1234567890123456789012345678901235")},
      {kRound, {Dec("-1234567890123456789012345678901234.5"), Int(0)}, Dec("-1234567890123456789012345678901235")},
      {kRound, {Dec("1234567890123456789012345678901234.4999"), Int(0)}, Dec("1234567890123456789012345678901234")},
      {kRound, {Dec("99999999999999999999999999999999999999.5"), Int(0)},
       Dec("100000000000000000000000000000000000000")},
      {kTrunc, {Dec("99999999999999999999999999999999999999.5"), Int(0)},
       Dec("99999999999999999999999999999999999999")},
  });
}

// Result types are worked out from argument types alone, with no values. Types 0 to 3 are text,
// int64, double and Decimal. Atan2 stays a double for {2, 2} but becomes a Decimal for {2, 1}, and
// Log depends on the order: {4, 1} is refused while {1, 4} gives 3.
TEST(NumericFunctions, ResultTypes) {
  struct T {
    int code;
    TypeList types;
    int expected;  // -1: the type error
  } cases[] = {
      {kAbs, {0}, 3}, {kAbs, {1}, 1}, {kAbs, {9}, 9}, {kAbs, {4}, -1}, {kSign, {9}, 1}, {kSign, {4}, 1},
      {kSin, {1}, 3}, {kSin, {2}, 2}, {kSin, {8}, -1}, {kRound, {6, 1}, 6}, {kRound, {0}, -1},
      {kAtan2, {2, 2}, 2}, {kAtan2, {2, 1}, 3}, {kAtan2, {4, 9}, 9}, {kAtan2, {4, 1}, -1},
      {kLog, {4, 9}, 9}, {kLog, {4, 1}, -1}, {kLog, {1, 4}, 3},
  };
  for (const T& c : cases) {
    // Neither a type in the table nor the -1 marker, so a call that raises unexpectedly leaves -2
    // and fails the comparison below.
    int got = -2;
    const auto err = Catch([&] { got = GetOperatorResultType(c.code, c.types); });
    if (c.expected < 0) {
      EXPECT_EQ(err.code, kDataType) << c.code;
    } else {
      EXPECT_EQ(got, c.expected) << c.code << " " << err.text;
    }
  }
  // Kept out of the table because -1 there stands for the data type error, and three arguments
  // raise the count error instead.
  EXPECT_EQ(Catch([] { GetOperatorResultType(kRound, TypeList{1, 1, 1}); }).code, kArgCount);
}

// Generated doubles against <cmath>, integers through the Decimal path
// against the "%.33e" form of <cmath>'s value.
TEST(NumericFunctions, AgreeWithCmathOnGeneratedInputs) {
  // The fixed seed repeats the same inputs on every run with the same standard library. The loops
  // below share this generator, so adding a function or changing a count shifts the inputs of what
  // follows.
  std::mt19937_64 rng(12);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  // Narrow enough that Exp stays far from its result errors: e^50 is about 5e21 and e^-50 about
  // 2e-22.
  std::uniform_real_distribution<double> wide(-50.0, 50.0);
  struct F {
    int code;
    double (*fn)(double);
    bool unit_domain;
  } fns[] = {{kSin, [](double x) { return std::sin(x); }, false},
             {kCos, [](double x) { return std::cos(x); }, false},
             {kAsin, [](double x) { return std::asin(x); }, true},
             {kExp, [](double x) { return std::exp(x); }, false},
             {kSqrt, [](double x) { return std::sqrt(std::fabs(x)); }, false}};
  for (const F& f : fns) {
    for (int i = 0; i < 200; ++i) {
      double x = f.unit_domain ? unit(rng) : wide(rng);
      // Sqrt raises an error for a negative argument, so the sign has to go before the call.
      if (f.code == kSqrt) x = std::fabs(x);
      const Object got = Call(f.code, {Dbl(x)});
      ASSERT_EQ(got.GetIndex(), 2);
      // Exact equality with no tolerance: the double path must return the very value <cmath>
      // gives.
      EXPECT_EQ(got.GetDouble(), f.fn(x)) << f.code << " " << x;
    }
    for (int i = -20; i <= 20; ++i) {
      // Leaves Asin the three integers -1, 0 and 1, which include both ends of its domain.
      if (f.unit_domain && (i < -1 || i > 1)) continue;
      if (f.code == kSqrt && i < 0) continue;
      const Object got = Call(f.code, {Int(i)});
      ASSERT_EQ(got.GetIndex(), 3);
      EXPECT_EQ(got.ToDouble(), f.fn(static_cast<double>(i))) << f.code << " " << i;
    }
  }
  // Exact powers against repeated multiplication.
  std::uniform_int_distribution<int> base(-30, 30);
  // The bounds keep the int64 product from overflowing: 30^12 is about 5.3e17, while 30^13 would
  // be about 1.6e19, above the int64 maximum of about 9.2e18.
  std::uniform_int_distribution<int> exponent(0, 12);
  for (int i = 0; i < 200; ++i) {
    const int b = base(rng);
    const int e = exponent(rng);
    // Starting at 1 makes an exponent of 0 expect 1 for every base, 0 included, as Power answers
    // for 0^0.
    std::int64_t expected = 1;
    for (int k = 0; k < e; ++k) expected *= b;
    // The expected value goes through its text because products such as 30^12 lie above 2^53,
    // where a double could no longer hold every integer.
    EXPECT_EQ(Call(kPower, {Int(b), Int(e)}), Dec(std::to_string(expected).c_str())) << b << "^" << e;
  }
}

}  // namespace
}  // namespace expr_test
