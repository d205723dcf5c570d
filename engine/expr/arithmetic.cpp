/*
 * Evaluates the seven arithmetic operators on one set of operands and derives their result types
 * from the operand types alone. Evaluation goes through Binary, which settles nulls and types and
 * hands the pair to Numeric or to TemporalArithmetic; Negate has its own shorter path. Numeric and
 * BinaryResultType both ask ComputeType which type a pair is computed in, so a rule changed there
 * moves the planned type and the evaluated value together. Integer helpers test their range before
 * operating, while doubles go through Guarded, which tests the flags afterwards.
 */
#include "engine/expr/arithmetic.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/base/checked_math.h"

namespace qor::zo::engine::expr {

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// The values double as indexes into kNames and as the operator codes given to TemporalArithmetic,
// so their order is fixed. Code 0 is Negate, which takes one operand and so has no Kind.
enum class Kind { kAdd = 1, kSubtract = 2, kMultiply = 3, kDivide = 4, kZeroDivide = 5, kModulo = 6 };

constexpr const char* kNames[] = {"Negate", "Add", "Subtract", "Multiply", "Divide", "ZeroDivide", "Modulo"};

[[noreturn]] void ThrowZeroDivision() { throw Exception(kErrZeroDivision, "zero division error."); }
[[noreturn]] void ThrowZeroDivideType() { throw Exception(kErrDataType, "ZeroDivide:illegal data type."); }

bool IsNumber(int type) { return type >= 1 && type <= 3; }
bool IsTemporal(int type) { return type >= 4 && type <= 7; }

// The limit is moved by b instead of adding first, and the sign test keeps that shift in range.
// With b = 1, a = kMax fails because it exceeds kMax - 1, while a = kMax - 1 passes and gives
// kMax.
std::int64_t AddInt(std::int64_t a, std::int64_t b) {
  if ((b > 0 && a > kMax - b) || (b < 0 && a < kMin - b)) ThrowArithmeticOverflow();
  return a + b;
}

// This also holds for b = kMin, which cannot be negated: kMax + kMin is -1, so a = 0 raises, while
// a = -1 passes and gives exactly kMax.
std::int64_t SubtractInt(std::int64_t a, std::int64_t b) {
  if ((b > 0 && a < kMin + b) || (b < 0 && a > kMax + b)) ThrowArithmeticOverflow();
  return a - b;
}

// Each sign combination divides the limit that its product could cross, and the branches are
// arranged so that kMin is never divided by -1, which would itself overflow. For a = -1 and b =
// kMin the last branch compares b with kMax / -1, that is kMin + 1, and raises. A zero a is tested
// before it could become a divisor.
std::int64_t MultiplyInt(std::int64_t a, std::int64_t b) {
  if (a > 0) {
    if (b > 0 ? a > kMax / b : b < kMin / a) ThrowArithmeticOverflow();
  } else if (b > 0) {
    if (a < kMin / b) ThrowArithmeticOverflow();
  } else if (a != 0 && b < kMax / a) {
    ThrowArithmeticOverflow();
  }
  return a * b;
}

std::int64_t ModuloInt(std::int64_t a, std::int64_t b) {
  if (b == 0) ThrowZeroDivision();
  // The remainder would be 0, but the quotient does not fit in an int64, which makes the %
  // undefined in C++ and a trap on some processors.
  if (a == kMin && b == -1) ThrowArithmeticOverflow();
  return a % b;
}

// One double operation between cleared and tested overflow and underflow
// flags.
double Guarded(Kind kind, double a, double b) {
  // The initial value serves both Divide and ZeroDivide, which fall to the default case.
  FloatOperation operation = FloatOperation::kDivide;
  switch (kind) {
    case Kind::kAdd: operation = FloatOperation::kAdd; break;
    case Kind::kSubtract: operation = FloatOperation::kSubtract; break;
    case Kind::kMultiply: operation = FloatOperation::kMultiply; break;
    case Kind::kModulo: operation = FloatOperation::kModulo; break;
    default: break;
  }
  int flags = 0;
  const double r = FlaggedOperation(operation, a, b, &flags);
  ThrowForFlags(flags);
  return r;
}

// The type both operands are computed in.
int ComputeType(Kind kind, int left, int right) {
  // Two integers divide as Decimals, so 7 by 2 keeps its fraction instead of truncating to 3.
  if (left == 1 && right == 1) return (kind == Kind::kDivide || kind == Kind::kZeroDivide) ? 3 : 1;
  // A Decimal on either side wins over a double.
  if (left == 3 || right == 3) return 3;
  if (kind == Kind::kModulo && left == 1) return 3;  // int64 by double
  return 2;
}

// Both operands must be non-null numbers, and left and right their types. The Modulo steps run in
// an inner frame named Modulo::Call, so their errors carry that name; the other operators compute
// directly in the frame of operator().
Object Numeric(const BaseOperator& op, Kind kind, int left, int right) {
  const Thunk& a = op.operands_[0];
  const Thunk& b = op.operands_[1];
  switch (ComputeType(kind, left, right)) {
    case 1: {
      const std::int64_t x = a.ToInt64();
      const std::int64_t y = b.ToInt64();
      switch (kind) {
        case Kind::kAdd: return MakeInt64(op.heap_, AddInt(x, y));
        case Kind::kSubtract: return MakeInt64(op.heap_, SubtractInt(x, y));
        case Kind::kMultiply: return MakeInt64(op.heap_, MultiplyInt(x, y));
        // Only Modulo gets here, since ComputeType sends Divide and ZeroDivide of two integers to
        // the Decimal case.
        default:
          return MakeInt64(op.heap_, InFrame("qor::zo::engine::expr::Modulo::Call", [&] { return ModuloInt(x, y); }));
      }
    }
    case 2: {
      const double x = a.ToDouble();
      const double y = b.ToDouble();
      if (kind == Kind::kDivide || kind == Kind::kZeroDivide || kind == Kind::kModulo) {
        // Zero is tested ahead of the operation because a floating division by zero yields an
        // infinity or a NaN without setting the overflow or underflow flag. The comparison matches
        // -0.0 too.
        if (y == 0.0) {
          if (kind == Kind::kZeroDivide) return Object();
          if (kind == Kind::kModulo) InFrame("qor::zo::engine::expr::Modulo::Call", [] { ThrowZeroDivision(); });
          ThrowZeroDivision();
        }
      }
      if (kind == Kind::kModulo) {
        return MakeDouble(op.heap_, InFrame("qor::zo::engine::expr::Modulo::Call", [&] { return Guarded(kind, x, y); }));
      }
      return MakeDouble(op.heap_, Guarded(kind, x, y));
    }
    default: {
      const Decimal x = a.ToDecimal();
      const Decimal y = b.ToDecimal();
      switch (kind) {
        case Kind::kAdd: return MakeDecimal(op.heap_, x + y);
        case Kind::kSubtract: return MakeDecimal(op.heap_, x - y);
        case Kind::kMultiply: return MakeDecimal(op.heap_, x * y);
        case Kind::kModulo:
          return MakeDecimal(op.heap_, InFrame("qor::zo::engine::expr::Modulo::Call", [&] {
                               if (y.IsZero()) ThrowZeroDivision();
                               return x % y;
                             }));
        default:
          if (y.IsZero()) {
            // ZeroDivide answers null for a zero divisor where Divide raises: 5 by 0 gives null
            // here.
            if (kind == Kind::kZeroDivide) return Object();
            ThrowZeroDivision();
          }
          return MakeDecimal(op.heap_, x / y);
      }
    }
  }
}

void NeedOperands(const BaseOperator& op, std::size_t n, int code) {
  if (op.operands_.size() < n) ThrowArgumentCount(kNames[code]);
}

Object Binary(const BaseOperator& op, Kind kind) {
  const int code = static_cast<int>(kind);
  NeedOperands(op, 2, code);
  const Thunk& a = op.operands_[0];
  const Thunk& b = op.operands_[1];
  if (kind == Kind::kZeroDivide) {
    // Nulls are settled before types for ZeroDivide, so a null beside a text gives null. The other
    // operators below test for text first and raise for the same pair.
    if (a.IsNull() || b.IsNull()) return Object();
    const int left = a.GetType();
    const int right = b.GetType();
    if (!IsNumber(left) || !IsNumber(right)) ThrowZeroDivideType();
    return Numeric(op, kind, left, right);
  }
  const int left = a.GetType();
  const int right = b.GetType();
  if (left == 0 || right == 0) ThrowInvalidOperation();
  if (a.IsNull() || b.IsNull()) return Object();
  if (IsNumber(left) && IsNumber(right)) return Numeric(op, kind, left, right);
  // Modulo has no date or time form, and a type of 8 or above on either side is refused even
  // beside a date or time value.
  if (kind != Kind::kModulo && (IsTemporal(left) || IsTemporal(right)) && !(left >= 8 || right >= 8)) {
    return TemporalArithmetic(op, code, left, right);
  }
  ThrowInvalidOperation();
}

int NumericResultType(Kind kind, int t0, int t1) {
  const int type = ComputeType(kind, t0, t1);
  return type;
}

int BinaryResultType(Kind kind, const TypeList& types) {
  const int code = static_cast<int>(kind);
  // ZeroDivide wants exactly two types; the others read the first two and accept a longer list.
  if (kind == Kind::kZeroDivide ? types.size() != 2 : types.size() < 2) ThrowArgumentCount(kNames[code]);
  const int t0 = types[0];
  const int t1 = types[1];
  // Type 9 is tested before type 0, so a null beside a text is typed null. A text beside anything
  // else is typed Decimal without raising.
  if (t0 == 9 || t1 == 9) return 9;
  if (t0 == 0 || t1 == 0) return 3;
  if (IsNumber(t0) && IsNumber(t1)) return NumericResultType(kind, t0, t1);
  if (kind == Kind::kZeroDivide) ThrowZeroDivideType();
  if (kind != Kind::kModulo && (IsTemporal(t0) || IsTemporal(t1)) && t0 < 8 && t1 < 8) {
    return TemporalArithmeticResultType(code, t0, t1);
  }
  ThrowInvalidOperation();
}

constexpr const char kNegateOperator[] = "qor::zo::engine::expr::Negate::operator()";

Object NegateValue(const BaseOperator& op) {
  NeedOperands(op, 1, 0);
  const Thunk& a = op.operands_[0];
  if (a.IsNull()) return Object();
  const int type = a.GetType();
  switch (type) {
    case 1: {
      const std::int64_t v = a.ToInt64();
      // The minimum has no positive counterpart in 64 bits, so it must be caught before the minus
      // sign.
      if (v == kMin) ThrowArithmeticOverflow();
      return MakeInt64(op.heap_, -v);
    }
    case 2: return MakeDouble(op.heap_, -a.ToDouble());
    case 3: return MakeDecimal(op.heap_, -a.ToDecimal());
    case 5:
    // There is no second operand, so code 0 goes with -1 in place of the right type.
    case 7: return TemporalArithmetic(op, 0, type, -1);
    default: break;
  }
  InFrame(kNegateOperator, [] { ThrowInvalidOperation(); });
  // The lambda above always throws, but the compiler cannot tell that from InFrame. If it could
  // ever return, reaching this point would be undefined behavior.
  __builtin_unreachable();
}

}  // namespace

Object Negate::operator()() const { return InFrame(kNegateOperator, [&] { return NegateValue(*this); }); }
int Negate::GetResultType(const TypeList& types) const {
  return InFrame("qor::zo::engine::expr::Negate::GetResultType", [&] {
    if (types.empty()) ThrowArgumentCount("Negate");
    // Type 5 becomes 7 when negated, and every other type is passed through unchecked; unsupported
    // ones raise in NegateValue.
    return types[0] == 5 ? 7 : types[0];
  });
}

// Name is pasted into the class, the frame names and the Kind constant, so an operator defined
// this way needs an enumerator spelled k plus its class name.
#define TV_EXPR_DEFINE_BINARY(Name)                                                                    \
  Object Name::operator()() const {                                                                    \
    return InFrame("qor::zo::engine::expr::" #Name "::operator()", [&] { return Binary(*this, Kind::k##Name); }); \
  }                                                                                                    \
  int Name::GetResultType(const TypeList& types) const {                                               \
    return InFrame("qor::zo::engine::expr::" #Name "::GetResultType",                                  \
                   [&] { return BinaryResultType(Kind::k##Name, types); });                            \
  }
TV_EXPR_DEFINE_BINARY(Add)
TV_EXPR_DEFINE_BINARY(Subtract)
TV_EXPR_DEFINE_BINARY(Multiply)
TV_EXPR_DEFINE_BINARY(Divide)
TV_EXPR_DEFINE_BINARY(ZeroDivide)
TV_EXPR_DEFINE_BINARY(Modulo)

}  // namespace qor::zo::engine::expr
