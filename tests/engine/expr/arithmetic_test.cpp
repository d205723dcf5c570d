// Arithmetic operators on int64, double and Decimal.
#include <cmath>
#include <limits>

#include "tests/engine/expr/expr_test_util.h"

namespace expr_test {
namespace {

using qor::zo::engine::expr::GetOperatorResultType;
using qor::zo::engine::expr::TypeList;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr int kUnderflow = static_cast<int>(0x80100004u);
constexpr int kZeroDivType = static_cast<int>(0x8000B005u);
enum { kNegate = 0, kAdd = 1, kSub = 2, kMul = 3, kDiv = 4, kZDiv = 5, kMod = 6 };

struct Case {
  int code;
  std::vector<Object> operands;
  Object expected;  // compared when error is 0
  int error = 0;
};

void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const std::string label = std::to_string(c.code) + "(" + (c.operands.empty() ? "" : Str(c.operands[0])) +
                              (c.operands.size() > 1 ? ", " + Str(c.operands[1]) : "") + ")";
    Object got;
    const auto err = Catch([&] { got = Call(c.code, c.operands); });
    if (c.error != 0) {
      EXPECT_EQ(err.code, c.error) << label << " " << err.text;
    } else {
      ASSERT_FALSE(err.raised) << label << " " << err.text;
      EXPECT_EQ(got, c.expected) << label << " gave " << Str(got);
    }
  }
}

TEST(Arithmetic, IntegerOverflowIsExact) {
  RunCases({
      {kAdd, {Int(kMax), Int(1)}, {}, kOverflow},
      {kAdd, {Int(kMin), Int(-1)}, {}, kOverflow},
      {kAdd, {Int(kMax), Int(0)}, Int(kMax)},
      {kAdd, {Int(kMax - 1), Int(1)}, Int(kMax)},
      {kAdd, {Int(kMin), Int(kMax)}, Int(-1)},
      {kSub, {Int(0), Int(kMin)}, {}, kOverflow},
      {kSub, {Int(-1), Int(kMax)}, Int(kMin)},
      {kSub, {Int(-2), Int(kMax)}, {}, kOverflow},
      {kSub, {Int(kMax), Int(-1)}, {}, kOverflow},
      {kMul, {Int(4611686018427387904), Int(2)}, {}, kOverflow},
      {kMul, {Int(-4611686018427387904), Int(2)}, Int(kMin)},
      {kMul, {Int(2), Int(-4611686018427387904)}, Int(kMin)},
      {kMul, {Int(-1), Int(kMin)}, {}, kOverflow},
      {kMul, {Int(kMin), Int(-1)}, {}, kOverflow},
      {kMul, {Int(kMin), Int(1)}, Int(kMin)},
      {kMul, {Int(0), Int(kMin)}, Int(0)},
      {kMul, {Int(-3037000500), Int(-3037000500)}, {}, kOverflow},
      {kMul, {Int(-3037000499), Int(-3037000499)}, Int(9223372030926249001)},
      {kMul, {Int(3037000499), Int(-3037000499)}, Int(-9223372030926249001)},
      {kNegate, {Int(-kMax)}, Int(kMax)},
      {kNegate, {Int(kMin)}, {}, kOverflow},
      {kMod, {Int(kMin), Int(-1)}, {}, kOverflow},
  });
}

TEST(Arithmetic, TypesOfTheResults) {
  RunCases({
      {kAdd, {Int(2), Dbl(0.5)}, Dbl(2.5)},
      {kAdd, {Int(2), Dec("0.5")}, Dec("2.5")},
      {kSub, {Dbl(2.5), Int(1)}, Dbl(1.5)},
      {kMul, {Dbl(1.5), Dec("2")}, Dec("3")},
      {kDiv, {Int(7), Int(2)}, Dec("3.5")},
      {kDiv, {Dbl(1.0), Int(4)}, Dbl(0.25)},
      {kDiv, {Dec("1"), Int(4)}, Dec("0.25")},
      {kMod, {Int(-7), Int(2)}, Int(-1)},
      {kMod, {Int(7), Int(-2)}, Int(1)},
      {kMod, {Dbl(7.5), Int(2)}, Dbl(1.5)},
      {kMod, {Int(7), Dbl(2.0)}, Dec("1")},
      {kMod, {Dec("-7.5"), Int(2)}, Dec("-1.5")},
  });
}

TEST(Arithmetic, ZeroDivisorsAndNulls) {
  RunCases({
      {kDiv, {Int(1), Int(0)}, {}, kZeroDiv},
      {kDiv, {Dbl(1.0), Dbl(-0.0)}, {}, kZeroDiv},
      {kDiv, {Dec("1"), Dec("0")}, {}, kZeroDiv},
      {kMod, {Int(5), Int(0)}, {}, kZeroDiv},
      {kMod, {Dbl(5), Dbl(0)}, {}, kZeroDiv},
      {kMod, {Dec("5"), Int(0)}, {}, kZeroDiv},
      {kZDiv, {Int(1), Int(0)}, Null()},
      {kZDiv, {Dbl(1.0), Dbl(0.0)}, Null()},
      {kZDiv, {Dec("1"), Int(0)}, Null()},
      {kZDiv, {Int(1), Int(4)}, Dec("0.25")},
      {kZDiv, {Null(), Text("x")}, Null()},
      {kZDiv, {Text("x"), Int(1)}, {}, kZeroDivType},
      {kZDiv, {DateObj(2020, 1, 1), Int(1)}, {}, kZeroDivType},
      {kAdd, {Null(), Text("1")}, {}, kInvalidOp},
      {kAdd, {Text("1"), Null()}, {}, kInvalidOp},
      {kAdd, {Null(), Int(1)}, Null()},
      {kMul, {Int(1), Null()}, Null()},
      {kNegate, {Null()}, Null()},
      {kNegate, {Text("1")}, {}, kInvalidOp},
      {kNegate, {DateObj(2020, 1, 1)}, {}, kInvalidOp},
      {kMod, {TsObj(2020, 1, 1, 0, 0, 0, 0), Int(1)}, {}, kInvalidOp},
  });
}

TEST(Arithmetic, DoubleFlagsAndSpecialValues) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  RunCases({
      {kMul, {Dbl(1e308), Int(10)}, {}, kOverflow},
      {kMul, {Dbl(1e-308), Dbl(1e-10)}, {}, kUnderflow},
      {kAdd, {Dbl(inf), Int(1)}, Dbl(inf)},
      {kNegate, {Dbl(2.5)}, Dbl(-2.5)},
      {kNegate, {Dec("2.5")}, Dec("-2.5")},
  });
  EXPECT_TRUE(std::isnan(Call(kDiv, {Dbl(1.0), Dbl(nan)}).GetDouble()));
  EXPECT_TRUE(std::isnan(Call(kSub, {Dbl(inf), Dbl(inf)}).GetDouble()));
  EXPECT_TRUE(std::signbit(Call(kNegate, {Dbl(0.0)}).GetDouble()));
}

// An infinity or a NaN has no Decimal: arithmetic in Decimal refuses it
// instead of computing with a zero; finite doubles take their 16 digits.
TEST(Arithmetic, NonFiniteDoublesHaveNoDecimalResult) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  RunCases({
      {kAdd, {Dbl(inf), Dec("1")}, {}, kOverflow},
      {kAdd, {Dec("1"), Dbl(-inf)}, {}, kOverflow},
      {kSub, {Dbl(nan), Dec("0")}, {}, kOverflow},
      {kMul, {Dec("0"), Dbl(inf)}, {}, kOverflow},
      {kDiv, {Dec("1"), Dbl(inf)}, {}, kOverflow},
      {kMod, {Dbl(-inf), Dec("3")}, {}, kOverflow},
      {kAdd, {Dbl(0.5), Dec("1")}, Dec("1.5")},
      {kMul, {Dec("3"), Dbl(1.0 / 3.0)}, Dec("0.9999999999999999")},
  });
}

TEST(Arithmetic, TrailsOfTheTypedStages) {
  const auto mod = Catch([] { Call(kMod, {Int(5), Int(0)}); });
  EXPECT_EQ(mod.text,
            "zero division error.@qor::zo::engine::expr::Modulo::Call@qor::zo::engine::expr::Modulo::operator()");
  const auto neg = Catch([] { Call(kNegate, {Text("a")}); });
  EXPECT_EQ(neg.text,
            "invalid operation for this type.@qor::zo::engine::expr::Negate::operator()"
            "@qor::zo::engine::expr::Negate::operator()");
  const auto div = Catch([] { Call(kDiv, {Int(1), Int(0)}); });
  EXPECT_EQ(div.text, "zero division error.@qor::zo::engine::expr::Divide::operator()");
}

TEST(Arithmetic, ResultTypes) {
  struct TypeCase {
    int code;
    TypeList types;
    int expected;  // -1: the error below
    int error = 0;
  } cases[] = {
      {kAdd, {9, 0}, 9},   {kAdd, {0, 1}, 3},   {kAdd, {1, 1}, 1},   {kAdd, {1, 2}, 2},    {kSub, {2, 3}, 3},
      {kMul, {3, 1}, 3},   {kDiv, {1, 1}, 3},   {kDiv, {1, 2}, 2},   {kMod, {1, 1}, 1},    {kMod, {2, 1}, 2},
      {kMod, {1, 2}, 3},   {kMod, {1, 3}, 3},   {kNegate, {0}, 0},   {kNegate, {5}, 7},    {kNegate, {4}, 4},
      {kZDiv, {1, 1}, 3}, {kZDiv, {2, 2}, 2}, {kZDiv, {9, 4}, 9},
      {kZDiv, {1, 1, 1}, -1, kArgCount}, {kZDiv, {4, 1}, -1, kZeroDivType},
      {kMod, {4, 1}, -1, kInvalidOp},  {kAdd, {8, 1}, -1, kInvalidOp}, {kAdd, {1}, -1, kArgCount},
  };
  for (const TypeCase& c : cases) {
    int got = -1;
    const auto err = Catch([&] { got = GetOperatorResultType(c.code, c.types); });
    if (c.expected >= 0) {
      EXPECT_FALSE(err.raised) << c.code << " " << err.text;
      EXPECT_EQ(got, c.expected) << c.code;
    } else {
      EXPECT_EQ(err.code, c.error) << c.code << " " << err.text;
    }
  }
}

TEST(Arithmetic, CompositeOperandsAreFormattedWithTheirOwnFormat) {
  qor::zo::engine::ResultFormat own;
  own.precision = 10;
  own.scale = 2;
  const Context ctx;
  const Thunk composite(&ctx, CompositeExpr(1, List({Lit(Dec("1.5")), Lit(Int(1))}), own), ArgumentValues());
  const Thunk literal(&ctx, Lit(Dec("2.5")), ArgumentValues());
  const qor::zo::engine::ResultFormat passed;
  EXPECT_EQ(std::string(composite.ToString(passed).c_str()), std::string(Dec("2.5").ToString(own).c_str()));
  EXPECT_EQ(std::string(literal.ToString(own).c_str()), std::string(Dec("2.5").ToString(own).c_str()));
  EXPECT_EQ(std::string(literal.ToString(passed).c_str()), "2.5");
}

}  // namespace
}  // namespace expr_test
