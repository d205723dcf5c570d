#pragma once
// Per value type pieces of the node-id predicates (internal to the filter):
// the literal conversion into the column's type, the relations the families
// test (the node id's value always on the left) and the text a value
// matches under LIKE.
//
// Every relation is the value type's own order: texts as unsigned bytes
// with the shorter text first on a common prefix, doubles by IEEE rules (a
// NaN on either side makes every relation false, -0.0 equals +0.0),
// decimals by numeric value, temporal values by their packed order.
#include <cstdint>
#include <type_traits>

#include "engine/base/date_time.h"
#include "engine/base/decimal.h"
#include "engine/storage/object.h"
#include "engine/storage/paged_array.h"
#include "engine/storage/value_type.h"

namespace qor::zo::engine::filter::detail {

template <class T>
const T& Convert(const ObjectRef& literal, T& slot, const ResultFormat& format) {
  if constexpr (std::is_same_v<T, String>) {
    return literal.ToString(slot, format);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return literal.ToInt64(slot, format);
  } else if constexpr (std::is_same_v<T, double>) {
    return literal.ToDouble(slot, format);
  } else if constexpr (std::is_same_v<T, Decimal>) {
    return literal.ToDecimal(slot, format);
  } else if constexpr (std::is_same_v<T, Date>) {
    return literal.ToDate(slot, format);
  } else if constexpr (std::is_same_v<T, Time>) {
    return literal.ToTime(slot, format);
  } else if constexpr (std::is_same_v<T, Timestamp>) {
    return literal.ToTimestamp(slot, format);
  } else {
    return literal.ToInterval(slot, format);
  }
}

// A literal as a comparison with a Decimal orders it: a double as a double
// (its infinities beyond every Decimal, NaN unordered), any other value by
// its conversion into a Decimal.
inline OrderedDecimal OrderedOf(const ObjectRef& literal, const ResultFormat& format) {
  if (literal.GetIndex() == type_code::kDouble) {
    double real = 0;
    return OrderedDecimal(Convert(literal, real, format));
  }
  Decimal slot;
  return Convert(literal, slot, format);
}

// The operator tags.
struct EqualTo {};
struct NotEqualTo {};
struct Less {};
struct LessEqual {};
struct Greater {};
struct GreaterEqual {};
struct IsNull {};
struct IsBetween {};
struct IsIn {};
struct IsLike {};

template <class T>
bool Relation(const T& v, const T& l, EqualTo) {
  return v == l;
}
template <class T>
bool Relation(const T& v, const T& l, NotEqualTo) {
  return !(v == l);
}
template <class T>
bool Relation(const T& v, const T& l, Less) {
  return v < l;
}
template <class T>
bool Relation(const T& v, const T& l, LessEqual) {
  return v <= l;
}
template <class T>
bool Relation(const T& v, const T& l, Greater) {
  return l < v;
}
template <class T>
bool Relation(const T& v, const T& l, GreaterEqual) {
  return l <= v;
}

}  // namespace qor::zo::engine::filter::detail
