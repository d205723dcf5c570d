#pragma once
// The conversions of a cell's value to the types the window functions read
// (int64, double, Decimal, Interval, by the Object conversion of that
// type), and the 8-byte word that holds a converted value (internal to the
// window functions).
#include <bit>
#include <cstdint>
#include <type_traits>

#include "engine/storage/object.h"

namespace qor::zo::engine::window_agg {

template <class A>
A Convert(const Object& value) {
  if constexpr (std::is_same_v<A, std::int64_t>) {
    return value.ToInt64();
  } else if constexpr (std::is_same_v<A, double>) {
    return value.ToDouble();
  } else if constexpr (std::is_same_v<A, Decimal>) {
    return value.ToDecimal();
  } else {
    return value.ToInterval();
  }
}

template <class A>
std::uint64_t WordOf(const A& value) {
  return std::bit_cast<std::uint64_t>(value);
}

template <class A>
A ValueOfWord(std::uint64_t word) {
  return std::bit_cast<A>(word);
}

}  // namespace qor::zo::engine::window_agg
