#pragma once
// The one form in which a double total (a Sum, a Sumsq, an average or a
// variance, grouped or not, windowed or not, on any data node) is written:
// a zero as +0.0 and a NaN as the default quiet NaN. A double dictionary
// keeps one zero and one NaN, whichever came first, and an IEEE sum's sign
// of zero or NaN follows the order of its additions; neither is a property
// of the values alone, so every total takes this form before it is stored.
#include <bit>
#include <cstdint>

namespace qor::zo {

inline constexpr std::uint64_t kCanonicalNaNBits = 0x7FF8000000000000ull;

constexpr double CanonicalTotal(double v) noexcept {
  if (v == 0) return 0.0;
  if (v != v) return std::bit_cast<double>(kCanonicalNaNBits);
  return v;
}

}  // namespace qor::zo
