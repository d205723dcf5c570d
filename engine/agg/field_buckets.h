#pragma once
// The buckets an ungrouped sum of doubles adds its values' mantissas into,
// one per sign and exponent field, and the fixed point spanning every
// double that a total takes where 128 bits do not hold it.
//
// Doubles: bucket bits >> 52 (sign and 11-bit field) takes the 53-bit
// mantissa, so kBucketRows values fit each 64-bit bucket before it must
// move into the total. Floats (a row-order copy of a column whose values
// are all floats): bucket bits >> 23 takes the 24-bit mantissa, 2^40 values
// a bucket. A value costs one addition into a bucket, with no shift.
//
// WideFixed: a positive and a negative magnitude, each kLimbs 64-bit limbs
// with bit i weighing 2^(i - 1074): every double's lowest bit lies at or
// above 2^-1074, and a sum of 2^64 values near the largest double stays
// below 2^1088, far below the top limb.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace qor::zo::engine::agg {

inline constexpr std::uint64_t kBuckets = 4096;
inline constexpr std::uint64_t kBucketRows = 2048;
inline constexpr std::uint64_t kFloatBuckets = 512;
inline constexpr std::uint64_t kFloatBucketRows = std::uint64_t{1} << 39;

// v's mantissa into the bucket of its sign and field (V double or float).
// kNormal: v is neither a zero nor a subnormal, so its leading bit is set
// without testing its field.
template <bool kNormal, class V>
[[gnu::always_inline]] inline void AddToBucket(std::uint64_t* buckets, V v) noexcept {
  using Bits = std::conditional_t<sizeof(V) == 8, std::uint64_t, std::uint32_t>;
  constexpr int kFraction = std::numeric_limits<V>::digits - 1;
  constexpr Bits kMantissa = (Bits{1} << kFraction) - 1;
  constexpr Bits kField = (~Bits{0} >> 1) & ~kMantissa;
  const auto bits = std::bit_cast<Bits>(v);
  const Bits lead = kNormal ? 1 : static_cast<Bits>((bits & kField) != 0);
  buckets[bits >> kFraction] += (bits & kMantissa) | lead << kFraction;
}

// The exponent of a unit of a double bucket's field (a float bucket's:
// field - 150 for its own fields): subnormals count as field 1.
inline int DoubleBucketExponent(int field) noexcept { return std::max(field, 1) - 1075; }
inline int FloatBucketExponent(int field) noexcept { return std::max(field, 1) - 150; }

struct WideFixed {
  static constexpr int kLimbs = 35;
  static constexpr int kGrid = -1074;
  std::uint64_t positive[kLimbs];
  std::uint64_t negative[kLimbs];

  // units times 2^exponent (exponent at least kGrid) with a sign.
  void Add(std::uint64_t units, int exponent, bool minus) noexcept {
    AddTo(minus ? negative : positive, units, exponent);
  }
  void Merge(const WideFixed& other) noexcept {
    AddLimbs(positive, other.positive);
    AddLimbs(negative, other.negative);
  }
  // The magnitude of the total (kLimbs limbs at kGrid); true when it is
  // negative.
  bool Magnitude(std::uint64_t* out) const noexcept;

  static void AddTo(std::uint64_t* limbs, std::uint64_t units, int exponent) noexcept {
    const auto at = static_cast<unsigned>(exponent - kGrid);
    const unsigned k = at / 64;
    const unsigned s = at % 64;
    const std::uint64_t low = units << s;
    // Below 2^63, so the carry out of limb k adds to it without wrapping.
    std::uint64_t high = s == 0 ? 0 : units >> (64 - s);
    high += __builtin_add_overflow(limbs[k], low, &limbs[k]) ? 1 : 0;
    std::uint64_t carry = __builtin_add_overflow(limbs[k + 1], high, &limbs[k + 1]) ? 1 : 0;
    for (unsigned i = k + 2; carry != 0; ++i) carry = __builtin_add_overflow(limbs[i], carry, &limbs[i]) ? 1 : 0;
  }
  static void AddLimbs(std::uint64_t* limbs, const std::uint64_t* other) noexcept {
    unsigned char carry = 0;
    for (int i = 0; i < kLimbs; ++i) {
      const std::uint64_t sum = limbs[i] + other[i];
      const unsigned char next = sum < limbs[i] ? 1 : 0;
      limbs[i] = sum + carry;
      carry = static_cast<unsigned char>(next | (limbs[i] < sum ? 1 : 0));
    }
  }
};

inline bool WideFixed::Magnitude(std::uint64_t* out) const noexcept {
  int k = kLimbs - 1;
  while (k >= 0 && positive[k] == negative[k]) --k;
  const bool minus = k >= 0 && negative[k] > positive[k];
  const std::uint64_t* larger = minus ? negative : positive;
  const std::uint64_t* smaller = minus ? positive : negative;
  std::uint64_t borrow = 0;
  for (int i = 0; i < kLimbs; ++i) {
    const std::uint64_t d = larger[i] - smaller[i];
    const std::uint64_t next = larger[i] < smaller[i] || d < borrow ? 1 : 0;
    out[i] = d - borrow;
    borrow = next;
  }
  return minus;
}

}  // namespace qor::zo::engine::agg
