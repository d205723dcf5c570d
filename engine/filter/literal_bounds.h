#pragma once
// A literal compared in another type than the column's (internal to the
// filter). The comparison type rule compares an int64 column with a double
// as doubles and with a Decimal as Decimals, a double column with a
// Decimal as Decimals, a Date column with a timestamp or a text as
// timestamps and a Time column with an interval as intervals: each column
// value v is converted (f below) and compared with the literal l in that
// type. f is monotone, so the values with f(v) >= l are those from one
// point of the column's order on, and likewise those with f(v) > l. Those
// two points are the literal's bounds over the column's own values; every
// relation, BETWEEN and IN selects a range between them, so the node ids
// are found as for a literal of the column's type.
//
// The numeric points are found by binary search over the column type's
// order through the very conversion the comparison makes, so that every
// rounding is kept (int64 beyond 2^53 to double, a double's 16 digits as a
// Decimal); an infinite double orders beyond every Decimal. The temporal
// points follow from the conversion directly (a date is its midnight, a
// time its microseconds of the day). A Decimal column meets a non-finite
// double, which has no Decimal, by its order among the Decimals: -inf lies
// below every value, +inf above every value and NaN is unordered; the
// other literals of that predicate keep their conversion into a Decimal.
// Beside an int64 or double column a non-finite double literal takes the
// same place: +inf above every value but a +inf, -inf below every value
// but a -inf, NaN unordered.
#include <cmath>
#include <compare>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "engine/expr/compare_type.h"
#include "engine/filter/node_id_range.h"
#include "engine/filter/node_id_values.h"
#include "engine/storage/value_type.h"

namespace qor::zo::engine::filter::detail {

// The comparison type where it is not T's own and T's values convert into
// it (an int64 into a double or a Decimal, a double into a Decimal, a Date
// into a timestamp, a Time into an interval); -1 where the literals convert
// into T.
template <class T>
int MixedType(int comparison_type) noexcept {
  constexpr bool kConverts = std::is_same_v<T, std::int64_t> || std::is_same_v<T, double> ||
                             std::is_same_v<T, Date> || std::is_same_v<T, Time>;
  return kConverts && comparison_type != ValueTraits<T>::kCode ? comparison_type : -1;
}

// The comparison type of T's values with the non-null values of list, by
// the comparison type rule folded from T's code on.
template <class T>
int ComparisonTypeOf(const qor::vector<ObjectRef>& list, std::size_t first, std::size_t end) {
  int type = ValueTraits<T>::kCode;
  for (std::size_t i = first; i < end && i < list.size(); ++i) {
    if (list[i].HasValue()) type = expr::FindBinaryOperationCompType(type, list[i].GetIndex());
    if (type < 0) return type;
  }
  return type;
}

// The comparison type of T's values with the literals [first, end) where
// they are compared by their bounds (MixedType; for a Decimal column, a
// non-finite double among them), else -1.
template <class T>
int MixedTypeOf(const qor::vector<ObjectRef>& list, std::size_t first, std::size_t end) {
  const int type = ComparisonTypeOf<T>(list, first, end);
  if constexpr (std::is_same_v<T, Decimal>) {
    if (type != type_code::kDecimal) return -1;
    static const ResultFormat kFormat{};
    for (std::size_t i = first; i < end && i < list.size(); ++i) {
      const ObjectRef& v = list[i];
      if (v.HasValue() && v.GetIndex() == type_code::kDouble && !OrderedOf(v, kFormat).IsFinite()) return type;
    }
    return -1;
  } else {
    return MixedType<T>(type);
  }
}

// The same for the first literal (-1 also for a null literal or none).
template <class T>
int MixedLiteral(const MakeNodeIdToResult::Impl& impl) {
  const qor::vector<ObjectRef>& list = *impl.literals_;
  if (list.empty() || !list[0].HasValue()) return -1;
  return MixedTypeOf<T>(list, 0, 1);
}

// Where f(v) >= l and f(v) > l start among the values of T; has_* false
// when no value reaches it. A NaN literal is unordered: no relation but
// <> holds for any value. below_every: every value lies above l (no point
// needed). above_is_literal: l is a value of T, at_least and above are l
// and f(v) > l starts just after it.
template <class T>
struct LiteralBounds {
  bool unordered = false;
  bool below_every = false;
  bool has_at_least = false;
  T at_least{};
  bool has_above = false;
  T above{};
  bool above_is_literal = false;
};

namespace bounds_detail {

// The first k of [lo, hi] for which holds(k) (false up to a point, true
// from it on); false when none.
template <class Holds>
bool FirstHolding(std::int64_t lo, std::int64_t hi, const Holds& holds, std::int64_t* first) {
  if (!holds(hi)) return false;
  while (lo < hi) {
    const auto mid = static_cast<std::int64_t>(lo + ((static_cast<__int128>(hi) - lo) >> 1));
    if (holds(mid)) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  *first = lo;
  return true;
}

// Doubles in order as signed integers (-0.0 and +0.0 share 0); the
// infinities are the ends, NaNs lie outside.
inline std::int64_t OrdinalOf(double d) noexcept {
  std::int64_t bits = 0;
  std::memcpy(&bits, &d, sizeof bits);
  return bits < 0 ? -(bits & std::numeric_limits<std::int64_t>::max()) : bits;
}
inline double DoubleOf(std::int64_t ordinal) noexcept {
  const std::int64_t bits = ordinal < 0 ? (-ordinal) | std::numeric_limits<std::int64_t>::min() : ordinal;
  double d = 0;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// -1, 0 or 1 as f(v) is below, equal to or above l; in Decimals a double
// keeps its place among them (OrderedDecimal).
template <class C, class T>
int Order(const T& v, const C& l) {
  static const ResultFormat kFormat{};
  if constexpr (std::is_same_v<C, OrderedDecimal>) {
    const std::partial_ordering order = OrderedOf(ObjectRef(v), kFormat) <=> l;
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
  } else {
    C slot{};
    const C& x = Convert(ObjectRef(v), slot, kFormat);
    return x < l ? -1 : (l < x ? 1 : 0);
  }
}

template <class T, class C>
void Search(const C& l, LiteralBounds<T>& b) {
  std::int64_t lo = std::numeric_limits<std::int64_t>::min();
  std::int64_t hi = std::numeric_limits<std::int64_t>::max();
  const auto value = [](std::int64_t k) {
    if constexpr (std::is_same_v<T, double>) {
      return DoubleOf(k);
    } else {
      return k;
    }
  };
  if constexpr (std::is_same_v<T, double>) {
    lo = OrdinalOf(-std::numeric_limits<double>::infinity());
    hi = OrdinalOf(std::numeric_limits<double>::infinity());
  }
  std::int64_t k = 0;
  b.has_at_least = FirstHolding(lo, hi, [&](std::int64_t i) { return Order(value(i), l) >= 0; }, &k);
  if (b.has_at_least) b.at_least = value(k);
  b.has_above = FirstHolding(lo, hi, [&](std::int64_t i) { return Order(value(i), l) > 0; }, &k);
  if (b.has_above) b.above = value(k);
}

}  // namespace bounds_detail

// The bounds of a literal of comparison type `type` (MixedType) over T.
template <class T>
LiteralBounds<T> BoundsOf(const ObjectRef& literal, int type, const ResultFormat& format) {
  LiteralBounds<T> b;
  if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, double>) {
    if (type == type_code::kDouble) {
      double slot = 0;
      const double l = Convert(literal, slot, format);
      if (std::isnan(l)) {
        b.unordered = true;
      } else {
        bounds_detail::Search<T>(l, b);
      }
    } else {
      // A double keeps its place among the Decimals: an infinity lies
      // beyond every value converted, a NaN is unordered.
      const OrderedDecimal l = OrderedOf(literal, format);
      if ((l <=> OrderedDecimal(Decimal())) == std::partial_ordering::unordered) {
        b.unordered = true;
      } else {
        bounds_detail::Search<T>(l, b);
      }
    }
  } else if constexpr (std::is_same_v<T, Decimal>) {
    const OrderedDecimal l = OrderedOf(literal, format);
    if (l.IsFinite()) {
      b.has_at_least = b.has_above = b.above_is_literal = true;
      b.at_least = b.above = l.ToDecimal();
    } else {
      // +inf: no value reaches it (the has_* stay false).
      const std::partial_ordering order = l <=> OrderedDecimal(Decimal());
      b.unordered = order == std::partial_ordering::unordered;
      b.below_every = order < 0;
    }
  } else if constexpr (std::is_same_v<T, Date>) {
    Timestamp slot;
    const Timestamp& l = Convert(literal, slot, format);
    const Date next(l.GetDate().GetValue() + 1);
    b.has_at_least = b.has_above = true;
    b.at_least = l.GetTimeOfDay() == 0 ? l.GetDate() : next;
    b.above = next;
  } else if constexpr (std::is_same_v<T, Time>) {
    Interval slot;
    const std::int64_t m = Convert(literal, slot, format).GetValue();
    constexpr std::int64_t kDay = std::int64_t{86400} * 1000000;
    b.has_at_least = m < kDay;
    if (b.has_at_least) b.at_least = Time(m < 0 ? std::int64_t{0} : m);
    b.has_above = m + 1 < kDay;
    if (b.has_above) b.above = Time(m < 0 ? std::int64_t{0} : m + 1);
  }
  return b;
}

// The values a relation with the literal holds for, as a range over T
// (false: no value; a NaN literal holds for none). Op is one of the order
// relations or EqualTo.
template <class T, class Op>
bool RangeOfBounds(const LiteralBounds<T>& b, ValueRange<T>* r) {
  if (b.unordered) return false;
  if (b.below_every) return std::is_same_v<Op, GreaterEqual> || std::is_same_v<Op, Greater>;
  if constexpr (std::is_same_v<Op, GreaterEqual> || std::is_same_v<Op, Greater> || std::is_same_v<Op, EqualTo>) {
    const bool has = std::is_same_v<Op, Greater> ? b.has_above : b.has_at_least;
    if (!has) return false;
    r->lower = std::is_same_v<Op, Greater> ? &b.above : &b.at_least;
    r->lower_inclusive = !(std::is_same_v<Op, Greater> && b.above_is_literal);
  }
  if constexpr (std::is_same_v<Op, Less> || std::is_same_v<Op, LessEqual> || std::is_same_v<Op, EqualTo>) {
    const bool has = std::is_same_v<Op, Less> ? b.has_at_least : b.has_above;
    if (has) {
      r->upper = std::is_same_v<Op, Less> ? &b.at_least : &b.above;
      r->upper_inclusive = !std::is_same_v<Op, Less> && b.above_is_literal;
    }
  }
  return true;
}

}  // namespace qor::zo::engine::filter::detail
