#pragma once
// ExactTotal<L>: the exact sum of doubles, or of their squares, as a
// fixed-point integer of L 64-bit limbs whose lowest bit weighs 2^low,
// rounded once to the nearest double (ties to even). The benchmark checks the
// engine's sums against it, so it is written apart from the engine's own
// accumulators. The positive and the negative terms are added into two
// magnitudes of their own, so that a carry runs only as far as the limbs a
// total fills, and Rounded() rounds their difference.
//
// With kValueLow and kValueLimbs every finite double lies on the grid and
// 2^63 of them fit; with kSquareLow and kSquareLimbs every square does. A
// narrower window (a few limbs per group) serves values known to lie on a
// coarser grid. A term off the grid of 2^low, a total beyond the top limb
// and a value that is not finite throw std::range_error: the model never
// answers a total it did not add exactly.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace tv::queries {

// Every finite double is a multiple of 2^-1074 below 2^1024; every square
// of one a multiple of 2^-2148 below 2^2048. Each window adds 63 bits above.
inline constexpr int kValueLow = -1074;
inline constexpr int kValueLimbs = (1024 + 1074 + 63 + 63) / 64;
inline constexpr int kSquareLow = -2148;
inline constexpr int kSquareLimbs = (2048 + 2148 + 63 + 63) / 64;

template <int L>
class ExactTotal {
 public:
  explicit ExactTotal(int low) : low_(low) {}

  void Add(double value) {
    int exponent = 0;
    const std::uint64_t m = Significand(value, &exponent);
    AddMagnitude(std::signbit(value) ? negative_ : positive_, m, exponent);
  }
  void AddSquare(double value) {
    int exponent = 0;
    const std::uint64_t m = Significand(value, &exponent);
    AddMagnitude(positive_, static_cast<unsigned __int128>(m) * m, 2 * exponent);
  }

  // The total rounded to the nearest double, ties to even; +0.0 for a zero
  // total, an infinity beyond the largest double.
  double Rounded() const {
    const bool negative =
        std::lexicographical_compare(positive_.rbegin(), positive_.rend(), negative_.rbegin(), negative_.rend());
    Limbs d = negative ? negative_ : positive_;
    Subtract(d, negative ? positive_ : negative_);
    int top = -1;
    for (int k = L - 1; k >= 0 && top < 0; --k) {
      if (d[k] != 0) top = 64 * k + 63 - std::countl_zero(d[k]);
    }
    if (top < 0) return 0.0;
    // The bits kept: 53 at most, none below the subnormals' 2^-1074.
    const int keep = std::max({top - 52, -1074 - low_, 0});
    std::uint64_t mantissa = Bits(d, keep, top - keep + 1);
    if (keep > 0 && Bit(d, keep - 1) && ((mantissa & 1) != 0 || AnyBelow(d, keep - 1))) ++mantissa;
    const double magnitude = std::ldexp(static_cast<double>(mantissa), keep + low_);
    return negative ? -magnitude : magnitude;
  }

 private:
  using Limbs = std::array<std::uint64_t, L>;

  // value = m * 2^exponent with m odd (0 for a zero).
  static std::uint64_t Significand(double value, int* exponent) {
    if (!std::isfinite(value)) throw std::range_error("exact total: a value that is not finite");
    const auto bits = std::bit_cast<std::uint64_t>(value);
    const int field = static_cast<int>((bits >> 52) & 0x7FF);
    std::uint64_t m = bits & ((std::uint64_t{1} << 52) - 1);
    if (field != 0) m |= std::uint64_t{1} << 52;
    *exponent = std::max(field, 1) - 1075;
    if (m == 0) return 0;
    const int zeros = std::countr_zero(m);
    *exponent += zeros;
    return m >> zeros;
  }

  // to += m * 2^exponent (m below 2^106).
  void AddMagnitude(Limbs& to, unsigned __int128 m, int exponent) const {
    if (m == 0) return;
    const int shift = exponent - low_;
    if (shift < 0) throw std::range_error("exact total: a value below the grid");
    const int at = shift / 64;
    const int bit = shift % 64;
    const unsigned __int128 rest = bit == 0 ? m >> 64 : m >> (64 - bit);
    const std::uint64_t words[3] = {static_cast<std::uint64_t>(m << bit), static_cast<std::uint64_t>(rest),
                                    static_cast<std::uint64_t>(rest >> 64)};
    unsigned carry = 0;
    for (int k = at; k < L && (k < at + 3 || carry != 0); ++k) {
      const std::uint64_t word = k < at + 3 ? words[k - at] : 0;
      const std::uint64_t sum = to[k] + word;
      const unsigned out = sum < word ? 1 : 0;
      to[k] = sum + carry;
      carry = out | (to[k] < sum ? 1 : 0);
    }
    for (int j = std::max(0, L - at); j < 3; ++j) {
      if (words[j] != 0) carry = 1;
    }
    if (carry != 0) throw std::range_error("exact total: beyond the top limb");
  }

  // d -= s, d >= s.
  static void Subtract(Limbs& d, const Limbs& s) {
    unsigned borrow = 0;
    for (int k = 0; k < L; ++k) {
      const std::uint64_t after = d[k] - s[k];
      const unsigned out = d[k] < s[k] ? 1 : 0;
      d[k] = after - borrow;
      borrow = out | (after < borrow ? 1 : 0);
    }
  }

  static bool Bit(const Limbs& d, int i) { return ((d[i / 64] >> (i % 64)) & 1) != 0; }
  static bool AnyBelow(const Limbs& d, int i) {
    for (int k = 0; k < i / 64; ++k) {
      if (d[k] != 0) return true;
    }
    return i % 64 != 0 && (d[i / 64] & ((std::uint64_t{1} << (i % 64)) - 1)) != 0;
  }
  // count (1 to 64) bits from bit from on.
  static std::uint64_t Bits(const Limbs& d, int from, int count) {
    std::uint64_t out = 0;
    for (int b = count - 1; b >= 0; --b) out = out << 1 | (Bit(d, from + b) ? 1 : 0);
    return out;
  }

  int low_;
  Limbs positive_{};
  Limbs negative_{};
};

}  // namespace tv::queries
