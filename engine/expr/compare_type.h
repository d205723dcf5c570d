#pragma once
// The type in which two values are compared, and typed comparison of
// operands and values in that type.
//
// GetBinaryOperationCompType maps a pair of type codes (left, right) to the
// comparison type or throws 0x8000B100 "invalid operation for this type.":
// equal codes keep their code, 9 (no value) takes the other side, text on
// the left compares as text, numbers widen toward Decimal, a date with text
// or a timestamp compares as a timestamp, a time with an interval as an
// interval; 8 mixes only with 8 and 9. Codes are read as unsigned.
//
// Typed comparison types 0, 8 and 9 are text: unsigned bytes, a proper
// prefix being the smaller. Doubles compare by IEEE rules (a NaN makes
// every relation but <> false). In Decimal a double keeps its place among
// the Decimals (OrderedDecimal): infinities beyond every Decimal, a NaN
// unordered, never the zero a conversion would have to invent.
#include <cstdint>
#include <functional>
#include <type_traits>

#include "engine/expr/thunk.h"
#include "engine/storage/value_type.h"

namespace qor::zo::engine::expr {

int GetBinaryOperationCompType(int left, int right);
// The same rule without raising: -1 for a pair that does not compare.
int FindBinaryOperationCompType(int left, int right) noexcept;

enum class CompareOp { kEqual, kNotEqual, kLess, kLessEqual, kGreater, kGreaterEqual };

template <class T>
bool Holds(CompareOp relation, const T& a, const T& b) {
  switch (relation) {
    case CompareOp::kEqual: return a == b;
    case CompareOp::kNotEqual: return !(a == b);
    case CompareOp::kLess: return a < b;
    case CompareOp::kLessEqual: return a <= b;
    case CompareOp::kGreater: return b < a;
    default: return b <= a;
  }
}

// What a comparison in T compares: T itself, OrderedDecimal for Decimal.
template <class T>
using Compared = std::conditional_t<std::is_same_v<T, Decimal>, OrderedDecimal, T>;

// An operand (Thunk) or a value (Object) converted for a comparison in T;
// texts under format (a composite operand under its own format).
template <class T, class V>
Compared<T> ValueAs(const V& v, const ResultFormat& format) {
  if constexpr (std::is_same_v<T, std::int64_t>) return v.ToInt64();
  else if constexpr (std::is_same_v<T, double>) return v.ToDouble();
  else if constexpr (std::is_same_v<T, Decimal> && std::is_same_v<V, Thunk>) return ToOrderedDecimal(*v.GetValue());
  else if constexpr (std::is_same_v<T, Decimal>) return ToOrderedDecimal(v);
  else if constexpr (std::is_same_v<T, Date>) return v.ToDate();
  else if constexpr (std::is_same_v<T, Time>) return v.ToTime();
  else if constexpr (std::is_same_v<T, Timestamp>) return v.ToTimestamp();
  else if constexpr (std::is_same_v<T, Interval>) return v.ToInterval();
  else return v.ToString(format);
}

// The relation between two operands in the comparison type, the left one
// converted first. Texts are plain bytes (no compound-key reading).
bool CompareOperands(CompareOp relation, int type, const Thunk& a, const Thunk& b, const ResultFormat& format);

}  // namespace qor::zo::engine::expr
