#pragma once
// The order in which a DISTINCT aggregate adds a set of distinct values
// whose type has no exact total: ascending values, doubles with every NaN
// after every number, values that compare equal (0.0 and -0.0, NaNs) by
// their bits. A sum so folded depends on the set alone, never on how the
// set is laid out.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <type_traits>

namespace qor::zo {

template <class T>
bool SumOrderBefore(const T& a, const T& b) noexcept {
  if constexpr (std::is_same_v<T, double>) {
    const bool a_nan = std::isnan(a);
    const bool b_nan = std::isnan(b);
    if (a_nan != b_nan) return b_nan;
    if (!a_nan && a != b) return a < b;
    return std::bit_cast<std::uint64_t>(a) < std::bit_cast<std::uint64_t>(b);
  } else {
    return a < b;
  }
}

// Sorts [first, last) into that order.
template <class It>
void SortForSum(It first, It last) {
  std::sort(first, last, [](const auto& a, const auto& b) { return SumOrderBefore(a, b); });
}

}  // namespace qor::zo
