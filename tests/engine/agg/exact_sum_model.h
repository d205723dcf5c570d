#pragma once
// The tests' exact model of Sum and Sumsq (the rule of value_bounds.h),
// written apart from the engine's accumulators for int64 and doubles: an
// int64 total in 128 bits, a double total as a plain big integer of
// 2^-1074 units (every square of a double is a multiple of 2^-2148, so
// squares are kept in units of 2^-2148) rounded once, with infinities and
// NaNs summed by IEEE rules (a zero total +0.0, a NaN total the default
// quiet NaN). Decimals are modelled by the engine's exact
// accumulator, which its own tests pin against hand-worked totals.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/base/exact_decimal_sum.h"

namespace sum_model {

// A signed big integer in base 2^32, limbs least significant first.
class BigInt {
 public:
  // += magnitude (up to 106 bits as hi:lo) times 2^shift, with a sign.
  void Add(unsigned __int128 magnitude, int shift, bool negative) {
    while (magnitude != 0) {
      const int bit = shift % 32;
      const auto at = static_cast<std::size_t>(shift / 32);
      const unsigned __int128 part = (magnitude & 0xFFFFFFFF) << bit;
      AddLimb(at, static_cast<std::int64_t>(part & 0xFFFFFFFF), negative);
      AddLimb(at + 1, static_cast<std::int64_t>(part >> 32), negative);
      magnitude >>= 32;
      shift += 32;
    }
  }
  // The value rounded to the nearest double, ties to even, times 2^-unit.
  double Round(int unit, bool* overflow) const {
    std::vector<std::int64_t> v = limbs_;
    std::int64_t carry = 0;
    for (std::int64_t& l : v) {
      l += carry;
      carry = l >> 32;
      l -= carry * (std::int64_t{1} << 32);
    }
    bool negative = carry < 0;
    if (negative) {
      // -(value) = the two's complement of the limbs, whose top carry is -1.
      std::int64_t borrow = 0;
      for (std::int64_t& l : v) {
        std::int64_t x = -l - borrow;
        borrow = x < 0 ? 1 : 0;
        l = x + borrow * (std::int64_t{1} << 32);
      }
    }
    int top = static_cast<int>(v.size()) - 1;
    while (top >= 0 && v[static_cast<std::size_t>(top)] == 0) --top;
    *overflow = false;
    if (top < 0) return 0.0;
    // The highest 64 bits, the rest folded into a sticky bit.
    std::vector<int> bits;
    for (int k = 0; k <= top; ++k) {
      for (int b = 0; b < 32; ++b) bits.push_back(static_cast<int>((v[static_cast<std::size_t>(k)] >> b) & 1));
    }
    int high = static_cast<int>(bits.size()) - 1;
    while (bits[static_cast<std::size_t>(high)] == 0) --high;
    // Rounded at the bit of weight 2^-1074 at the least (subnormals).
    const int keep_from = std::max(high - 52, unit - 1074);  // lowest bit kept
    std::uint64_t mantissa = 0;
    for (int b = high; b >= std::max(keep_from, 0); --b) mantissa = mantissa * 2 + static_cast<std::uint64_t>(bits[static_cast<std::size_t>(b)]);
    if (keep_from > 0) {
      const bool half = keep_from - 1 <= high && bits[static_cast<std::size_t>(keep_from - 1)] != 0;
      bool sticky = false;
      for (int b = 0; b < std::min(keep_from - 1, high + 1); ++b) sticky |= bits[static_cast<std::size_t>(b)] != 0;
      if (half && (sticky || (mantissa & 1) != 0)) ++mantissa;
    }
    const double magnitude = std::ldexp(static_cast<double>(mantissa), std::max(keep_from, 0) - unit);
    *overflow = std::isinf(magnitude);
    return negative ? -magnitude : magnitude;
  }

 private:
  void AddLimb(std::size_t at, std::int64_t amount, bool negative) {
    if (limbs_.size() <= at + 1) limbs_.resize(at + 2, 0);
    limbs_[at] += negative ? -amount : amount;
  }
  std::vector<std::int64_t> limbs_;
};

// The exact sum of doubles (or of their squares) rounded once.
class DoubleTotal {
 public:
  explicit DoubleTotal(bool squares) : squares_(squares) {}
  void Add(double v) {
    if (squares_) v = std::isfinite(v) ? v : v * v;
    if (!std::isfinite(v)) {
      special_ = special_ ? *special_ + v : v;
      return;
    }
    const auto bits = std::bit_cast<std::uint64_t>(v);
    const int field = static_cast<int>((bits >> 52) & 0x7FF);
    std::uint64_t m = bits & ((std::uint64_t{1} << 52) - 1);
    if (field != 0) m |= std::uint64_t{1} << 52;
    const int e = std::max(field, 1) - 1;  // v = m * 2^(e - 1074)
    if (!squares_) {
      total_.Add(m, e, (bits >> 63) != 0);
    } else {
      total_.Add(static_cast<unsigned __int128>(m) * m, 2 * e, false);
    }
  }
  // A zero total is +0.0 and a NaN total the default quiet NaN, whatever
  // the signs of the zeros and NaNs summed.
  double Result(bool* overflow) const {
    *overflow = false;
    if (special_) return std::isnan(*special_) ? std::bit_cast<double>(std::uint64_t{0x7FF8000000000000}) : *special_;
    const double r = total_.Round(squares_ ? 2148 : 1074, overflow);
    return r == 0 ? 0.0 : r;
  }

 private:
  bool squares_;
  BigInt total_;
  std::optional<double> special_;
};

}  // namespace sum_model
