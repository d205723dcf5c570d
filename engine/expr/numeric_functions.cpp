/*
 * Computes the numeric functions of one or two operands and derives their result types from the
 * operand type codes. An operator() opens a trail frame under its own name and passes itself to a
 * worker, which checks the operand count, answers null for a null operand, branches on the type
 * code and may open a second frame, named Call, around the computation. Math library calls there
 * run between a clearing and a test of the floating-point flags. GetResultType sees type codes and
 * no values, so a change to a worker's branches needs a matching look at its type rule.
 */
#include "engine/expr/numeric_functions.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/base/calendar.h"
#include "engine/base/checked_math.h"
#include "engine/base/date_time_arithmetic.h"
#include "engine/expr/function_support.h"

namespace qor::zo::engine::expr {

namespace {

// The name is joined from literals at compile time, so it needs no storage of its own and stays
// valid while an error travels. TV_NAME(Abs, Call) gives "qor::zo::engine::expr::Abs::Call".
#define TV_NAME(Name, Step) "qor::zo::engine::expr::" #Name "::" #Step

constexpr std::int64_t kMinInt64 = std::numeric_limits<std::int64_t>::min();

// Has to run before a worker indexes operands_, so that operands_[0] and operands_[1] are known to
// exist.
void NeedCount(const BaseOperator& op, std::size_t n, const char* name) {
  if (op.operands_.size() != n) ThrowArgumentCount(name);
}

// f computed between cleared and tested flags.
template <class F>
double Guarded(F&& f) {
  // Floating-point flags are sticky: without this, a flag left by earlier arithmetic would be
  // charged to f.
  ClearFloatFlags();
  // The volatile store pins the result between the two flag calls; otherwise the compiler could
  // move the computation past the test.
  volatile double r = f();
  CheckFloatFlags();
  return r;
}

// ----- Abs, Sign, Ceil, Floor

Object AbsValue(const BaseOperator& op) {
  NeedCount(op, 1, "Abs");
  const Thunk& x = op.operands_[0];
  // Null is answered before the type is looked at, so the GetValue reads below have a value to
  // work on.
  if (x.IsNull()) return Object();
  const int type = x.GetType();
  if (type == 1) {
    const std::int64_t v = x.GetValue()->GetInt64();
    return InFrame(TV_NAME(Abs, Call), [&] {
      // The test must come before the negation, because -v on the minimum is signed overflow,
      // which is undefined in C++. One above it, -9223372036854775807 still gives
      // 9223372036854775807.
      if (v == kMinInt64) ThrowArithmeticOverflow();
      return MakeInt64(op.heap_, v < 0 ? -v : v);
    });
  }
  if (type == 3) return InFrame(TV_NAME(Abs, Call), [&] { return MakeDecimal(op.heap_, x.GetValue()->GetDecimal().Abs()); });
  if (type == 2) return MakeDouble(op.heap_, std::fabs(x.GetValue()->GetDouble()));
  if (type != 0) ThrowInvalidDataType();
  // Only text is left here. It is converted outside the Call frame, so an error in reading it
  // carries the operator() name alone.
  const Decimal d = x.ToDecimal();
  return InFrame(TV_NAME(Abs, Call), [&] { return MakeDecimal(op.heap_, d.Abs()); });
}

// The result is an int64 for every accepted operand type, which is why Sign::GetResultType can
// return 1 without looking at the type.
Object SignValue(const BaseOperator& op) {
  NeedCount(op, 1, "Sign");
  const Thunk& x = op.operands_[0];
  if (x.IsNull()) return Object();
  const int type = x.GetType();
  if (type == 1) {
    const std::int64_t v = x.GetValue()->GetInt64();
    return MakeInt64(op.heap_, v > 0 ? 1 : (v < 0 ? -1 : 0));
  }
  if (type == 2) {
    const double v = x.GetValue()->GetDouble();
    // A NaN fails both comparisons and gives 0, as does a negative zero.
    return MakeInt64(op.heap_, v > 0 ? 1 : (v < 0 ? -1 : 0));
  }
  if (type != 3 && type != 0) ThrowInvalidDataType();
  const Decimal d = type == 3 ? x.GetValue()->GetDecimal() : x.ToDecimal();
  return InFrame(TV_NAME(Sign, Call), [&] {
    const Decimal zero(std::int64_t{0});
    return MakeInt64(op.heap_, d > zero ? 1 : (d < zero ? -1 : 0));
  });
}

// Both functions share this body; name serves the count error and call the trail. An int64 also
// goes through Decimal and comes back as one, as RuleC reports. For -2.5, Ceil gives -2 and Floor
// gives -3.
template <bool kCeil>
Object CeilFloorValue(const BaseOperator& op, const char* name, const char* call) {
  NeedCount(op, 1, name);
  const Thunk& x = op.operands_[0];
  if (x.IsNull()) return Object();
  if (x.GetType() == 2) {
    const double v = x.GetValue()->GetDouble();
    return MakeDouble(op.heap_, kCeil ? std::ceil(v) : std::floor(v));
  }
  if (!x.IsStringOrNumeric()) ThrowInvalidDataType();
  const Decimal d = x.ToDecimal();
  return InFrame(call, [&] { return MakeDecimal(op.heap_, kCeil ? d.Ceil() : d.Floor()); });
}

// ----- one-argument math functions

enum class Domain { kNone, kUnit, kPositive, kNotNegative };

// One row per function of MathValue: what differs between Sin and Ln is held here, and the
// evaluation is shared.
struct MathFunction {
  const char* name;
  const char* call;
  double (*fn)(double);
  Domain domain;
  // Read only when the domain test fails, so the rows with Domain::kNone leave it empty.
  const char* domain_text;
  // When true, a Decimal operand is turned into a double inside the flag window, so flags raised
  // by the conversion are tested too. That path does not call CheckDomain, so a function with a
  // restricted domain must set this to false.
  bool convert_in_window;
};

// Comparisons with a NaN are false, so a NaN fails each of the range tests and only kNone lets it
// through. Zero is where the last two differ: Ln refuses it, Sqrt accepts it.
void CheckDomain(const MathFunction& f, double x) {
  bool ok = true;
  switch (f.domain) {
    case Domain::kNone: break;
    case Domain::kUnit: ok = x >= -1.0 && x <= 1.0; break;
    case Domain::kPositive: ok = x > 0.0; break;
    case Domain::kNotNegative: ok = x >= 0.0; break;
  }
  if (!ok) ThrowError(kErrArgumentValue, f.domain_text);
}

Object MathValue(const BaseOperator& op, const MathFunction& f) {
  NeedCount(op, 1, f.name);
  const Thunk& x = op.operands_[0];
  if (x.IsNull()) return Object();
  if (x.GetType() == 2) {
    const double v = x.GetValue()->GetDouble();
    return InFrame(f.call, [&] {
      // Checked ahead of the guarded call, so that a bad argument such as Sqrt of -1 is reported
      // with the function's own text and not through a status flag.
      CheckDomain(f, v);
      // Reading the argument through a volatile keeps the compiler from folding the call or
      // evaluating it before the flags are cleared.
      volatile double in = v;
      return MakeDouble(op.heap_, Guarded([&] { return f.fn(in); }));
    });
  }
  if (!x.IsStringOrNumeric()) ThrowInvalidDataType();
  const Decimal d = x.ToDecimal();
  return InFrame(f.call, [&] {
    double r;
    if (f.convert_in_window) {
      r = Guarded([&] { return f.fn(d.ToDouble()); });
    } else {
      // The conversion happens ahead of the window here because CheckDomain needs the double
      // first.
      const double v = d.ToDouble();
      CheckDomain(f, v);
      volatile double in = v;
      r = Guarded([&] { return f.fn(in); });
    }
    return MakeDecimal(op.heap_, DoubleToDecimal(r));
  });
}

// A plain function with a single signature, so its address fits MathFunction::fn without a cast.
double SqrtFn(double x) { return std::sqrt(x); }

// Defines the row as k##Name. TV_DEFINE_MATH pastes the same name to find it, so an operator and
// its row must share one spelling.
#define TV_MATH(Name, fn, domain, text, in_window) \
  const MathFunction k##Name{#Name, TV_NAME(Name, Call), fn, domain, text, in_window};

// The cast selects the double overload; std::sin alone names a set of overloads and has no single
// address.
TV_MATH(Sin, static_cast<double (*)(double)>(std::sin), Domain::kNone, "", true)
TV_MATH(Sinh, static_cast<double (*)(double)>(std::sinh), Domain::kNone, "", true)
TV_MATH(Cos, static_cast<double (*)(double)>(std::cos), Domain::kNone, "", true)
TV_MATH(Cosh, static_cast<double (*)(double)>(std::cosh), Domain::kNone, "", true)
TV_MATH(Tan, static_cast<double (*)(double)>(std::tan), Domain::kNone, "", true)
TV_MATH(Tanh, static_cast<double (*)(double)>(std::tanh), Domain::kNone, "", true)
TV_MATH(Asin, static_cast<double (*)(double)>(std::asin), Domain::kUnit,
        "Asin():value of function argument is beyond the value[-1,+1].", false)
TV_MATH(Acos, static_cast<double (*)(double)>(std::acos), Domain::kUnit,
        "Acos():value of function argument is beyond the value[-1,+1].", false)
TV_MATH(Atan, static_cast<double (*)(double)>(std::atan), Domain::kNone, "", true)
TV_MATH(Exp, static_cast<double (*)(double)>(std::exp), Domain::kNone, "", true)
TV_MATH(Ln, static_cast<double (*)(double)>(std::log), Domain::kPositive,
        "Ln():value of function argument is 0 or negative number.", false)
TV_MATH(Sqrt, SqrtFn, Domain::kNotNegative, "Sqrt():value of function argument is a negative number.", false)

// ----- two-argument math functions

// Both null tests (first, then second); false when the result is null.
bool BothPresent(const BaseOperator& op) { return !op.operands_[0].IsNull() && !op.operands_[1].IsNull(); }

// A double paired with an int64 does not pass, so such a pair is computed from Decimals and gives
// a Decimal.
bool BothDouble(const BaseOperator& op) { return op.operands_[0].GetType() == 2 && op.operands_[1].GetType() == 2; }

// Expects BothPresent to have passed, so that nulls have already been answered and are not judged
// by type.
void NeedStringOrNumeric(const BaseOperator& op) {
  if (!op.operands_[0].IsStringOrNumeric() || !op.operands_[1].IsStringOrNumeric()) ThrowInvalidDataType();
}

constexpr const char kAtan2Zero[] = "ATAN2():value of function arguments are both 0.";

Object Atan2Value(const BaseOperator& op) {
  NeedCount(op, 2, "Atan2");
  if (!BothPresent(op)) return Object();
  if (BothDouble(op)) {
    const double y = op.operands_[0].GetValue()->GetDouble();
    const double x = op.operands_[1].GetValue()->GetDouble();
    return InFrame(TV_NAME(Atan2, Call), [&] {
      // The math library may answer 0 for two zeros without raising a flag, so the case has to be
      // caught by hand.
      if (y == 0.0 && x == 0.0) ThrowError(kErrArgumentValue, kAtan2Zero);
      volatile double vy = y, vx = x;
      return MakeDouble(op.heap_, Guarded([&] { return std::atan2(vy, vx); }));
    });
  }
  NeedStringOrNumeric(op);
  const Decimal y = op.operands_[0].ToDecimal();
  const Decimal x = op.operands_[1].ToDecimal();
  return InFrame(TV_NAME(Atan2, Call), [&] {
    // Zero is tested on the Decimals themselves, while the conversions to double below run inside
    // the flag window.
    if (y == Decimal(std::int64_t{0}) && x == Decimal(std::int64_t{0})) ThrowError(kErrArgumentValue, kAtan2Zero);
    const double r = Guarded([&] { return std::atan2(y.ToDouble(), x.ToDouble()); });
    return MakeDecimal(op.heap_, DoubleToDecimal(r));
  });
}

// The first argument is the base and the second the value, so the result is log10(b) / log10(a).
// With a = 2 and b = 8 that is about 0.90309 / 0.30103, or 3. Callers pass doubles; LogValue turns
// the quotient back into a Decimal where the operands were not both doubles.
double LogOf(double a, double b) {
  if (a <= 0.0 || b <= 0.0) ThrowError(kErrArgumentValue, "Log():value of function argument is 0 or negative number.");
  volatile double va = a, vb = b;
  const double la = Guarded([&] { return std::log10(va); });
  const double lb = Guarded([&] { return std::log10(vb); });
  // A base of 1 has logarithm 0 and would make the division below a division by zero.
  if (la == 0.0) ThrowError(kErrArgumentValue, "Log():value of 2nd function argument is 0.");
  return lb / la;
}

Object LogValue(const BaseOperator& op) {
  NeedCount(op, 2, "Log");
  if (!BothPresent(op)) return Object();
  if (BothDouble(op)) {
    const double a = op.operands_[0].GetValue()->GetDouble();
    const double b = op.operands_[1].GetValue()->GetDouble();
    return InFrame(TV_NAME(Log, Call), [&] { return MakeDouble(op.heap_, LogOf(a, b)); });
  }
  NeedStringOrNumeric(op);
  const Decimal a = op.operands_[0].ToDecimal();
  const Decimal b = op.operands_[1].ToDecimal();
  return InFrame(TV_NAME(Log, Call),
                 [&] { return MakeDecimal(op.heap_, DoubleToDecimal(LogOf(a.ToDouble(), b.ToDouble()))); });
}

// Refuses the powers with no finite real value: zero to a negative exponent, and a negative base
// to a fractional one. So (-8, 3) passes and (-8, 0.5) does not, while (0, 0) passes and gives 1
// on both paths.
void CheckPowerArguments(double base, double exponent) {
  if (base == 0.0 && exponent < 0.0) ThrowError(kErrArgumentValue, "Powr():value of 2nd argument negative number.");
  if (base < 0.0 && std::trunc(exponent) != exponent) {
    ThrowError(kErrArgumentValue, "Powr():value of 2nd argument is not interger.");
  }
}

double GuardedPow(double base, double exponent) {
  volatile double b = base, e = exponent;
  return Guarded([&] { return std::pow(b, e); });
}

// base^n by binary exponentiation, exactly in Decimal arithmetic.
Decimal ExactPower(const Decimal& base, std::int64_t n) {
  // Covers a zero base as well, so 0 to the power 0 is 1, as std::pow has it.
  if (n == 0) return Decimal(std::int64_t{1});
  // Unsigned subtraction wraps, so -3 becomes 3 and the minimum int64 becomes 2^63, a magnitude
  // int64 cannot hold.
  std::uint64_t k = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  Decimal c = base;
  Decimal d(std::int64_t{1});
  // Up to Decimal rounding, d * c^k equals base^|n| on every pass. For n = 5: d = base and k = 4,
  // c = base^2 and k = 2, c = base^4 and k = 1, then d = base^5 and k = 0. The odd step only
  // lowers k, so the loop ends on a multiplication and c is not squared once more than needed,
  // which could overflow for nothing.
  while (k > 0) {
    if (k & 1) {
      d = d * c;
      --k;
    } else {
      c = c * c;
      k /= 2;
    }
  }
  // The reciprocal is taken once at the end: 2 to the -3 is 8 first, then 1 / 8 = 0.125.
  // PowerValue has already refused a zero base with a negative exponent.
  if (n < 0) return Decimal(std::int64_t{1}) / d;
  return d;
}

Object PowerValue(const BaseOperator& op) {
  NeedCount(op, 2, "Power");
  if (!BothPresent(op)) return Object();
  if (BothDouble(op)) {
    const double base = op.operands_[0].GetValue()->GetDouble();
    const double exponent = op.operands_[1].GetValue()->GetDouble();
    return InFrame(TV_NAME(Power, Call), [&] {
      CheckPowerArguments(base, exponent);
      return MakeDouble(op.heap_, GuardedPow(base, exponent));
    });
  }
  NeedStringOrNumeric(op);
  const Decimal base = op.operands_[0].ToDecimal();
  const Decimal exponent = op.operands_[1].ToDecimal();
  return InFrame(TV_NAME(Power, Call), [&] {
    const double b = base.ToDouble();
    const double e = exponent.ToDouble();
    CheckPowerArguments(b, e);
    const std::int64_t n = ToInt64(exponent);
    // An exponent of 2.5 equals no int64 and goes through pow in double precision; an exponent of
    // 3 matches its int64 form and is multiplied out in Decimal.
    if (e != static_cast<double>(n)) return MakeDecimal(op.heap_, DoubleToDecimal(GuardedPow(b, e)));
    return MakeDecimal(op.heap_, ExactPower(base, n));
  });
}

// ----- Trunc and Round

struct CutKind {
  const char* name;
  const char* call;
  const char* range_text;
  // Selects rounding over cutting in every branch of CutValue; the branches are otherwise the same
  // for both functions.
  bool round;
};

const CutKind kTrunc{"Trunc", TV_NAME(Trunc, Call), "TRUNC() :illegal function argument.(2nd parameter outside range)",
                     false};
const CutKind kRound{"Round", TV_NAME(Round, Call), "ROUND():illegal function argument.(2nd parameter outside range)",
                     true};

// std::round takes halves away from zero, so 2.5 gives 3 and -2.5 gives -3, where truncation gives
// 2 and -2.
double CutDouble(const CutKind& k, double x) { return k.round ? std::round(x) : std::trunc(x); }

// The second operand has two meanings: with a date or timestamp, a text names the unit to cut to;
// with a number, it is the count of decimal places, negative to the left of the point.
Object CutValue(const BaseOperator& op, const CutKind& k) {
  const std::size_t count = op.operands_.size();
  if (count != 1 && count != 2) ThrowArgumentCount(k.name);
  const Thunk& x = op.operands_[0];
  if (x.IsNull()) return Object();
  const int type = x.GetType();
  if (count == 1) {
    if (type == 2) return MakeDouble(op.heap_, CutDouble(k, x.GetValue()->GetDouble()));
    if (x.IsNumeric()) {
      const Decimal d = x.ToDecimal();
      return InFrame(k.call, [&] { return MakeDecimal(op.heap_, k.round ? d.Round() : d.Truncate()); });
    }
    if (type == 4) {
      const Date v = x.GetValue()->GetDate();
      // The qualification is needed: inside this namespace Round and Trunc name the operator
      // structs, not the calendar functions.
      return InFrame(k.call, [&] { return MakeDate(op.heap_, k.round ? qor::zo::Round(v) : qor::zo::Trunc(v)); });
    }
    if (type == 6) {
      const Timestamp v = x.GetValue()->GetTimestamp();
      return InFrame(k.call,
                     [&] { return MakeTimestamp(op.heap_, k.round ? qor::zo::Round(v) : qor::zo::Trunc(v)); });
    }
    ThrowInvalidDataType();
  }
  const Thunk& y = op.operands_[1];
  if (y.IsNull()) return Object();
  const int second = y.GetType();
  if (type == 4 && second == 0) {
    const Date v = x.GetValue()->GetDate();
    const Object::String unit = y.GetString();
    return InFrame(k.call,
                   [&] { return MakeDate(op.heap_, k.round ? qor::zo::Round(v, unit) : qor::zo::Trunc(v, unit)); });
  }
  if (type == 6 && second == 0) {
    const Timestamp v = x.GetValue()->GetTimestamp();
    const Object::String unit = y.GetString();
    return InFrame(k.call, [&] {
      return MakeTimestamp(op.heap_, k.round ? qor::zo::Round(v, unit) : qor::zo::Trunc(v, unit));
    });
  }
  if (!y.IsStringOrNumeric()) ThrowInvalidDataType();
  const std::int64_t n = ToInt64(y.ToDecimal());
  // The bound also makes the narrowing of n to int in the Decimal branch lossless.
  if (n < -1000 || n > 1000) ThrowError(kErrArgumentValue, k.range_text);
  if (type == 2) {
    const double v = x.GetValue()->GetDouble();
    return InFrame(k.call, [&] {
      // The window is opened by hand because it spans several steps, each held in a volatile so
      // that none leaves it. For 1234.567 and n = 2, p is 100, scaled about 123456.7, and the
      // result 1234.57 rounded or 1234.56 cut. With n = -2, p is 0.01 and both give about 1200.
      ClearFloatFlags();
      volatile double in = v;
      volatile double p = std::pow(10.0, static_cast<double>(n));
      volatile double scaled = in * p;
      volatile double r = CutDouble(k, scaled) / p;
      CheckFloatFlags();
      return MakeDouble(op.heap_, r);
    });
  }
  // A date or timestamp with a numeric second operand gets this far and is refused here.
  if (!x.IsNumeric()) ThrowInvalidDataType();
  return InFrame(k.call, [&] {
    const Decimal cut = CutDecimal(NumberPath::kTruncRound, x.ToDecimal(), static_cast<int>(n), k.round);
    return MakeDecimal(op.heap_, cut);
  });
}

// ----- result types

[[noreturn]] void RefuseType() { ThrowInvalidDataType(); }

void NeedTypes(const TypeList& types, std::size_t n, const char* name) {
  if (types.size() != n) ThrowArgumentCount(name);
}

// string 3, int64 1, double 2, Decimal 3, null 9.
int RuleA(int t) {
  switch (t) {
    case 0: return 3;
    case 1: return 1;
    case 2: return 2;
    case 3: return 3;
    case 9: return 9;
    default: RefuseType();
  }
}

// string, int64, Decimal 3; double 2; null 9.
int RuleC(int t) {
  switch (t) {
    case 0: case 1: case 3: return 3;
    case 2: return 2;
    case 9: return 9;
    default: RefuseType();
  }
}

bool IsStringOrNumber(int t) { return t >= 0 && t <= 3; }

// The order of the tests matters: two usable types are settled first, then a null on either side
// makes the result null even beside a type that would be refused. So (2, 1) gives 3, (2, 9) gives
// 9 and (4, 9) gives 9, while (4, 1) is an error.
int RuleD(int a, int b) {
  if (a == 2 && b == 2) return 2;
  if (IsStringOrNumber(a) && IsStringOrNumber(b)) return 3;
  if (a == 9 || b == 9) return 9;
  RefuseType();
}

// An int64 is cut through Decimal and so becomes 3, while dates and timestamps keep their type.
// Text is refused as a first operand, unlike in RuleC.
int RuleE(int t) {
  switch (t) {
    case 1: case 3: return 3;
    case 2: return 2;
    case 4: return 4;
    case 6: return 6;
    case 9: return 9;
    default: RefuseType();
  }
}

int RuleF(int a, int b) {
  switch (a) {
    case 0: case 1: case 3: return 3;
    case 2: return 2;
    case 9: return 9;
    default:
      if (b == 9) return 9;
      RefuseType();
  }
}

}  // namespace

// The rule runs inside the frame, so a refused type carries the GetResultType name in its trail.
#define TV_ONE_ARG_RESULT(Name, rule)                                         \
  int Name::GetResultType(const TypeList& types) const {                      \
    return InFrame(TV_NAME(Name, GetResultType), [&] {                        \
      NeedTypes(types, 1, #Name);                                             \
      return rule(types[0]);                                                  \
    });                                                                       \
  }

Object Abs::operator()() const { return InFrame(TV_NAME(Abs, operator()), [&] { return AbsValue(*this); }); }
// RuleA keeps an int64 as int64, matching the integer branch of AbsValue; RuleC would announce a
// Decimal.
TV_ONE_ARG_RESULT(Abs, RuleA)

Object Sign::operator()() const { return InFrame(TV_NAME(Sign, operator()), [&] { return SignValue(*this); }); }
int Sign::GetResultType(const TypeList& types) const {
  return InFrame(TV_NAME(Sign, GetResultType), [&] {
    NeedTypes(types, 1, "Sign");
    // Only the count is checked here; an operand type that Sign cannot take is refused on
    // evaluation.
    return 1;
  });
}

Object Ceil::operator()() const {
  return InFrame(TV_NAME(Ceil, operator()), [&] { return CeilFloorValue<true>(*this, "Ceil", TV_NAME(Ceil, Call)); });
}
TV_ONE_ARG_RESULT(Ceil, RuleC)

Object Floor::operator()() const {
  return InFrame(TV_NAME(Floor, operator()),
                 [&] { return CeilFloorValue<false>(*this, "Floor", TV_NAME(Floor, Call)); });
}
TV_ONE_ARG_RESULT(Floor, RuleC)

#define TV_DEFINE_MATH(Name)                                                                                     \
  Object Name::operator()() const { return InFrame(TV_NAME(Name, operator()), [&] { return MathValue(*this, k##Name); }); } \
  TV_ONE_ARG_RESULT(Name, RuleC)

TV_DEFINE_MATH(Sin)
TV_DEFINE_MATH(Sinh)
TV_DEFINE_MATH(Cos)
TV_DEFINE_MATH(Cosh)
TV_DEFINE_MATH(Tan)
TV_DEFINE_MATH(Tanh)
TV_DEFINE_MATH(Asin)
TV_DEFINE_MATH(Acos)
TV_DEFINE_MATH(Atan)
TV_DEFINE_MATH(Exp)
TV_DEFINE_MATH(Ln)
TV_DEFINE_MATH(Sqrt)

#define TV_TWO_ARG_RESULT(Name, rule)                    \
  int Name::GetResultType(const TypeList& types) const { \
    return InFrame(TV_NAME(Name, GetResultType), [&] {   \
      NeedTypes(types, 2, #Name);                        \
      return rule(types[0], types[1]);                   \
    });                                                  \
  }

Object Atan2::operator()() const { return InFrame(TV_NAME(Atan2, operator()), [&] { return Atan2Value(*this); }); }
// RuleD announces a double only for two doubles, the same condition Atan2Value tests with
// BothDouble.
TV_TWO_ARG_RESULT(Atan2, RuleD)
Object Log::operator()() const { return InFrame(TV_NAME(Log, operator()), [&] { return LogValue(*this); }); }
TV_TWO_ARG_RESULT(Log, RuleF)
Object Power::operator()() const { return InFrame(TV_NAME(Power, operator()), [&] { return PowerValue(*this); }); }
TV_TWO_ARG_RESULT(Power, RuleF)

#define TV_DEFINE_CUT(Name, kind)                                                                            \
  Object Name::operator()() const { return InFrame(TV_NAME(Name, operator()), [&] { return CutValue(*this, kind); }); } \
  int Name::GetResultType(const TypeList& types) const {                                                     \
    return InFrame(TV_NAME(Name, GetResultType), [&] {                                                       \
      if (types.size() != 1 && types.size() != 2) ThrowArgumentCount(#Name);                                \
      return RuleE(types[0]);                                                                                \
    });                                                                                                      \
  }

TV_DEFINE_CUT(Trunc, kTrunc)
TV_DEFINE_CUT(Round, kRound)

}  // namespace qor::zo::engine::expr
