#include "engine/base/exact_double_sum.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace qor::zo {

void ExactDoubleSum::Anchor(double largest, std::uint64_t count) noexcept {
  anchor_ = kNoAnchor;
  if (!std::isfinite(largest) || fixed_ != 0) return;
  // Every value lies below 2^top, so count of them below 2^(top + bits):
  // the anchor leaves that within the 127 bits of a signed 128-bit total.
  const int top = largest == 0 ? -1074 : std::ilogb(largest) + 1;
  const int bits = 64 - std::countl_zero(count | 1);
  anchor_ = std::max(-1074, top + bits - 126);
  largest_bits_ = Bits(std::fabs(largest));
}

void ExactDoubleSum::AddAt(std::uint64_t value, int position, bool negative) noexcept {
  const std::uint64_t wide = value << (position % 32);
  const auto at = static_cast<std::size_t>(position / 32);
  const auto low = static_cast<std::int64_t>(wide & 0xFFFFFFFF);
  const auto high = static_cast<std::int64_t>(wide >> 32);
  limbs_[at] += negative ? -low : low;
  limbs_[at + 1] += negative ? -high : high;
}

void ExactDoubleSum::AddWide(double v) noexcept {
  if (!std::isfinite(v)) {
    special_ = special_ ? *special_ + v : v;
    return;
  }
  const std::uint64_t bits = Bits(v);
  const auto field = static_cast<int>((bits >> 52) & 0x7FF);
  std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
  if (field != 0) mantissa |= std::uint64_t{1} << 52;
  negative_zeros_ &= bits == (std::uint64_t{1} << 63);
  if (mantissa == 0) {
    zeros_ = true;
    return;
  }
  const int position = std::max(field, 1) - 1;
  const bool negative = (bits >> 63) != 0;
  AddAt(mantissa & 0xFFFFFFFF, position, negative);
  AddAt(mantissa >> 32, position + 32, negative);
  if (++adds_ == kCarryEvery) Carry();
}

void ExactDoubleSum::AddFixed(__int128 fixed, int anchor) noexcept {
  if (fixed == 0) return;
  const bool negative = fixed < 0;
  auto magnitude = static_cast<unsigned __int128>(negative ? -fixed : fixed);
  for (int k = 0; k < 4; ++k) {
    AddAt(static_cast<std::uint64_t>(magnitude & 0xFFFFFFFF), anchor + 1074 + 32 * k, negative);
    magnitude >>= 32;
  }
  Carry();
}

void ExactDoubleSum::AddSquare(double v) noexcept {
  const double square = v * v;
  if (std::isinf(square) && std::isfinite(v)) {
    square_overflow_ = true;
    negative_zeros_ = false;
    return;
  }
  Add(square);
  if (std::isfinite(square)) Add(std::fma(v, v, -square));
}

void ExactDoubleSum::Merge(const ExactDoubleSum& other) noexcept {
  Carry();
  ExactDoubleSum carried = other;
  carried.Carry();
  for (int k = 0; k < kLimbs; ++k) limbs_[static_cast<std::size_t>(k)] += carried.limbs_[static_cast<std::size_t>(k)];
  adds_ += 2;
  if (other.anchor_ == anchor_) {
    fixed_ += other.fixed_;
  } else {
    AddFixed(other.fixed_, other.anchor_);
  }
  if (other.special_) special_ = special_ ? *special_ + *other.special_ : *other.special_;
  negative_zeros_ &= other.negative_zeros_;
  zeros_ |= other.zeros_;
  square_overflow_ |= other.square_overflow_;
}

// Every limb into 0 to 2^32 - 1 but the top one, which keeps the sign.
void ExactDoubleSum::Carry() noexcept {
  for (int k = 0; k + 1 < kLimbs; ++k) {
    std::int64_t& limb = limbs_[static_cast<std::size_t>(k)];
    const std::int64_t carry = limb >> 32;  // floor
    limb -= carry * (std::int64_t{1} << 32);
    limbs_[static_cast<std::size_t>(k + 1)] += carry;
  }
  adds_ = 0;
}

double ExactDoubleSum::Result(bool* overflow) const {
  *overflow = false;
  if (special_) return *special_;
  if (square_overflow_) {
    *overflow = true;
    return HUGE_VAL;
  }
  ExactDoubleSum sum = *this;
  if (anchor_ != kNoAnchor) sum.AddFixed(fixed_, anchor_);
  sum.Carry();
  auto& limbs = sum.limbs_;
  const bool negative = limbs.back() < 0;
  if (negative) {
    std::int64_t borrow = 0;
    for (std::int64_t& limb : limbs) {
      const std::int64_t v = -limb - borrow;
      borrow = v < 0 ? 1 : 0;
      limb = v + borrow * (std::int64_t{1} << 32);
    }
  }
  // count (at most 64) bits from bit first on, of carried limbs.
  const auto bits = [&limbs](int first, int count) {
    std::uint64_t out = 0;
    for (int i = 0; i < count; ++i) {
      const int b = first + i;
      const auto limb = static_cast<std::uint64_t>(limbs[static_cast<std::size_t>(b / 32)]);
      out |= ((limb >> (b % 32)) & 1) << i;
    }
    return out;
  };
  int top = -1;
  for (int k = kLimbs - 1; k >= 0 && top < 0; --k) {
    const auto limb = static_cast<std::uint64_t>(limbs[static_cast<std::size_t>(k)]);
    if (limb != 0) top = 32 * k + 63 - std::countl_zero(limb);
  }
  // Only negative zeros sum to -0.0; no value at all is +0.0.
  if (top < 0) return negative_zeros_ && zeros_ ? -0.0 : 0.0;
  double magnitude;
  if (top < 53) {
    magnitude = std::ldexp(static_cast<double>(bits(0, top + 1)), -1074);
  } else {
    std::uint64_t mantissa = bits(top - 52, 53);
    const bool round = bits(top - 53, 1) != 0;
    bool sticky = false;
    for (int b = 0; b < top - 53 && !sticky; b += 32) sticky = bits(b, std::min(32, top - 53 - b)) != 0;
    if (round && (sticky || (mantissa & 1) != 0)) ++mantissa;
    magnitude = std::ldexp(static_cast<double>(mantissa), top - 52 - 1074);
  }
  *overflow = std::isinf(magnitude);
  return negative ? -magnitude : magnitude;
}

}  // namespace qor::zo
