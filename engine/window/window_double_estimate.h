#pragma once
// DoubleSumEstimate: a running double sum with a proven bound on its
// distance from the exact sum, so that a running total written at every
// peer group is rounded without reading the exact state where the bound
// already decides the rounding (internal to the window functions).
//
// State: s, the plain running sum; c, the running sum of the exact errors
// of s's additions (TwoSum gives each error exactly); L, the running sum of
// |c| after each addition to c.
//
// Bound. Let S be the exact sum of the n values added. Each step gives
// s_k + e_k = s_{k-1} + x_k exactly (TwoSum is exact for finite operands
// whose sum does not overflow; an addition's result never underflows
// inexactly), so S = s_n + sum(e_k). c_k = fl(c_{k-1} + e_k) = c_{k-1} +
// e_k + d_k with |d_k| <= u |c_k| (round to nearest, u = 2^-53; exact when
// the result is subnormal). Hence S = s_n + c_n - sum(d_k) and
// |S - (s_n + c_n)| <= u sum(|c_k|). L_n, added in doubles from non-negative
// terms, is at least sum(|c_k|) (1 - u)^n >= sum(|c_k|) / 2 for n < 2^51,
// so |S - (s_n + c_n)| <= 2u L_n = L_n 2^-52.
//
// Rounding. hi = fl(s_n + c_n) and lo = s_n + c_n - hi (exactly, TwoSum).
// With b >= L_n 2^-52 (its product's underflow covered by 2^-1074), S lies
// in [hi + lo - b, hi + lo + b]. When that interval lies strictly inside
// the open cell (hi - down, hi + up), down and up half the gaps to hi's
// neighbours, every real in it rounds to hi (no tie either), so the exact
// sum rounded once is hi. fl(lo + b) < up implies lo + b < up, and
// fl(lo - b) > -down implies lo - b > -down, because rounding is monotone
// and up and down are doubles. The test is made only where hi is normal
// with its half gaps normal or exact subnormal powers of two, and below the
// largest binade (no overflow boundary nearby); an infinity or NaN among
// the values, or an overflow of s or c, makes the state an infinity or NaN,
// which no test passes. Anywhere else the caller rounds the exact sum.
#include <bit>
#include <cmath>
#include <cstdint>

namespace qor::zo::engine::window_agg {

class DoubleSumEstimate {
 public:
  void Add(double v) noexcept {
    const double s = s_ + v;
    c_ += TwoSumError(s_, v, s);
    s_ = s;
    lost_ += std::fabs(c_);
  }

  // True, with *out the exact sum rounded once to the nearest double, when
  // the bound proves that rounding; false when only the exact sum can tell.
  bool Rounded(double* out) const noexcept {
    const double hi = s_ + c_;
    const double lo = TwoSumError(s_, c_, hi);
    const double bound = lost_ * 0x1p-52 + 0x1p-1074;
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(hi);
    const std::uint64_t field = (bits >> 52) & 2047;
    // Zero, subnormals, the smallest normals, the largest binade,
    // infinities and NaNs.
    if (field < kLowestField || field > kHighestField) return false;
    // Half the gap to the neighbour away from zero; toward zero it halves
    // at a power of two.
    const double away = std::bit_cast<double>((field - 53) << 52);
    const double toward = (bits & kMantissa) == 0 ? away * 0.5 : away;
    const bool negative = (bits >> 63) != 0;
    const double up = negative ? toward : away;
    const double down = negative ? away : toward;
    if (!(lo + bound < up) || !(lo - bound > -down)) return false;
    *out = hi;
    return true;
  }

 private:
  static constexpr std::uint64_t kMantissa = (std::uint64_t{1} << 52) - 1;
  // From 2^-969 (its half gap toward zero 2^-1023, exact) to below 2^1023.
  static constexpr std::uint64_t kLowestField = 54;
  static constexpr std::uint64_t kHighestField = 2045;

  // The exact error of the rounded sum s = fl(a + b): a + b = s + error.
  static double TwoSumError(double a, double b, double s) noexcept {
    const double b_part = s - a;
    const double a_part = s - b_part;
    return (a - a_part) + (b - b_part);
  }

  double s_ = 0;
  double c_ = 0;
  double lost_ = 0;
};

}  // namespace qor::zo::engine::window_agg
