/*
 * Computes arithmetic on dates, times, timestamps and intervals, and works out the result type of
 * such an operation. TemporalArithmetic switches on the operation code and then on the operand
 * type codes l and r, which must match what the operands hold, because they select the getters.
 * TemporalArithmeticResultType decides from the codes alone, so a type pair added to one function
 * must be added to the other. The codes 1 to 3 are numbers, 4 is a date, 5 a time, 6 a timestamp
 * and 7 an interval.
 */
#include "engine/expr/temporal_arithmetic.h"

#include "engine/base/date_time_arithmetic.h"
#include "engine/base/error_codes.h"
#include "engine/expr/function_support.h"

namespace qor::zo::engine::expr {

namespace {

enum { kNegate = 0, kAdd = 1, kSubtract = 2, kMultiply = 3, kDivide = 4 };

bool IsNumber(int t) { return t >= 1 && t <= 3; }
bool IsInstant(int t) { return t == 4 || t == 6; }
bool IsDuration(int t) { return t == 5 || t == 7; }

[[noreturn]] void ThrowZeroDivision() { throw Exception(kErrZeroDivision, "zero division error."); }

// The interval rounded half away from zero to the unit of precision p.
Interval RoundQuotient(const Interval& value, int p) {
  if (p >= 6) return value;
  // This bounds the unit: p = -12 gives 10^18, which fits a signed 64-bit integer, while 10^19
  // would not.
  if (p < -12) throw Exception(error::kInvalidDateValue, "invalid precision value.");
  std::int64_t unit = 1;
  for (int i = p; i < 6; ++i) unit *= 10;
  const std::int64_t v = value.GetValue();
  if (v % unit == 0) return value;
  const std::int64_t half = unit / 2;
  // Integer division truncates toward zero, so half a unit is added away from zero first. With p =
  // 3 the unit is 1000: 1500 becomes 2000, -1500 becomes -2000 and 1499 becomes 1000.
  const std::int64_t shifted = v < 0 ? v - half : v + half;
  return Interval((shifted / unit) * unit);
}

Object AddPair(void* heap, const Object& a, const Object& b, int l, int r) {
  // Two single-digit type codes form one key, so 47 is a date plus an interval. Both operand
  // orders are listed, but two instants have no case and are refused.
  switch (l * 10 + r) {
    case 45: return MakeTimestamp(heap, a.GetDate() + b.GetTime());
    case 54: return MakeTimestamp(heap, a.GetTime() + b.GetDate());
    case 47: return MakeTimestamp(heap, a.GetDate() + b.GetInterval());
    case 74: return MakeTimestamp(heap, a.GetInterval() + b.GetDate());
    case 65: return MakeTimestamp(heap, a.GetTimestamp() + b.GetTime());
    case 56: return MakeTimestamp(heap, a.GetTime() + b.GetTimestamp());
    case 67: return MakeTimestamp(heap, a.GetTimestamp() + b.GetInterval());
    case 76: return MakeTimestamp(heap, a.GetInterval() + b.GetTimestamp());
    case 55: return MakeInterval(heap, a.GetTime() + b.GetTime());
    case 57: return MakeInterval(heap, a.GetTime() + b.GetInterval());
    case 75: return MakeInterval(heap, a.GetInterval() + b.GetTime());
    case 77: return MakeInterval(heap, a.GetInterval() + b.GetInterval());
    default: ThrowInvalidOperation();
  }
}

Object SubtractPair(void* heap, const Object& a, const Object& b, int l, int r) {
  // Order matters here: 47 is a date minus an interval, while 74 has no case, so an interval minus
  // a date is refused.
  switch (l * 10 + r) {
    case 44: return MakeInterval(heap, a.GetDate() - b.GetDate());
    case 46: return MakeInterval(heap, a.GetDate() - b.GetTimestamp());
    case 64: return MakeInterval(heap, a.GetTimestamp() - b.GetDate());
    case 66: return MakeInterval(heap, a.GetTimestamp() - b.GetTimestamp());
    case 45: return MakeTimestamp(heap, a.GetDate() - b.GetTime());
    case 65: return MakeTimestamp(heap, a.GetTimestamp() - b.GetTime());
    case 47: return MakeTimestamp(heap, a.GetDate() - b.GetInterval());
    case 67: return MakeTimestamp(heap, a.GetTimestamp() - b.GetInterval());
    case 55: return MakeInterval(heap, a.GetTime() - b.GetTime());
    case 57: return MakeInterval(heap, a.GetTime() - b.GetInterval());
    case 75: return MakeInterval(heap, a.GetInterval() - b.GetTime());
    case 77: return MakeInterval(heap, a.GetInterval() - b.GetInterval());
    default: ThrowInvalidOperation();
  }
}

// Any code other than 5 is read as an interval, so the caller must first check that t is a
// duration.
bool IsZeroDuration(const Object& v, int t) {
  return t == 5 ? ToTotalMicrosec(v.GetTime()) == 0 : v.GetInterval().GetValue() == 0;
}

}  // namespace

Object TemporalArithmetic(const BaseOperator& op, int code, int l, int r) {
  void* heap = op.heap_;
  const Object& a = *op.operands_[0].GetValue();
  if (code == kNegate) {
    if (l == 5) return MakeInterval(heap, -a.GetTime());
    if (l == 7) return MakeInterval(heap, -a.GetInterval());
    ThrowInvalidOperation();
  }
  // Negation has finished above, so it never touches a second operand.
  const Thunk& right = op.operands_[1];
  const Object& b = *right.GetValue();
  switch (code) {
    case kAdd: return AddPair(heap, a, b, l, r);
    case kSubtract: return SubtractPair(heap, a, b, l, r);
    case kMultiply:
      // The number may stand on either side and is converted to a decimal, so the three number
      // types share one path. The product is an interval even when the duration is a time.
      if (IsNumber(l) && r == 5) return MakeInterval(heap, op.operands_[0].ToDecimal() * b.GetTime());
      if (IsNumber(l) && r == 7) return MakeInterval(heap, op.operands_[0].ToDecimal() * b.GetInterval());
      if (l == 5 && IsNumber(r)) return MakeInterval(heap, a.GetTime() * right.ToDecimal());
      if (l == 7 && IsNumber(r)) return MakeInterval(heap, a.GetInterval() * right.ToDecimal());
      ThrowInvalidOperation();
    case kDivide:
      if (IsDuration(l) && IsNumber(r)) {
        const Decimal n = right.ToDecimal();
        // Testing after the conversion catches a zero of any number type before the division.
        if (n.IsZero()) ThrowZeroDivision();
        const Interval q = l == 5 ? a.GetTime() / n : a.GetInterval() / n;
        // Rounding to the format's precision applies to this quotient alone; products and sums are
        // stored as computed.
        return MakeInterval(heap, RoundQuotient(q, op.format_.precision));
      }
      if (IsDuration(l) && IsDuration(r)) {
        if (IsZeroDuration(b, r)) ThrowZeroDivision();
        switch (l * 10 + r) {
          case 55: return MakeDecimal(heap, a.GetTime() / b.GetTime());
          case 57: return MakeDecimal(heap, a.GetTime() / b.GetInterval());
          case 75: return MakeDecimal(heap, a.GetInterval() / b.GetTime());
          // Both operands are known to be durations here, so the default can only be 77, interval
          // by interval.
          default: return MakeDecimal(heap, a.GetInterval() / b.GetInterval());
        }
      }
      ThrowInvalidOperation();
    default: ThrowInvalidOperation();
  }
}

int TemporalArithmeticResultType(int code, int l, int r) {
  switch (code) {
    case kNegate:
      // A negated time becomes an interval, matching the MakeInterval call in TemporalArithmetic.
      if (l == 5) return 7;
      return l;
    case kAdd:
      if ((IsInstant(l) && IsDuration(r)) || (IsDuration(l) && IsInstant(r))) return 6;
      if (IsDuration(l) && IsDuration(r)) return 7;
      break;
    case kSubtract:
      if (IsInstant(l) && IsInstant(r)) return 7;
      if (IsInstant(l) && IsDuration(r)) return 6;
      if (IsDuration(l) && IsDuration(r)) return 7;
      break;
    case kMultiply:
      if ((IsNumber(l) && IsDuration(r)) || (IsDuration(l) && IsNumber(r))) return 7;
      break;
    case kDivide:
      if (IsDuration(l) && IsNumber(r)) return 7;
      // The ratio of two durations is a plain decimal, as MakeDecimal produces above.
      if (IsDuration(l) && IsDuration(r)) return 3;
      break;
    default: break;
  }
  // Pairs that match no rule break out of the switch and are refused here, as is an unknown
  // operation code.
  ThrowInvalidOperation();
}

}  // namespace qor::zo::engine::expr
