#include "engine/base/exact_double_sum.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>

namespace qor::zo {

void ExactDoubleSum::Anchor(double largest, std::uint64_t count) noexcept {
  // A total already taken keeps its grid.
  if (fixed_ != 0 || fine_ != 0) return;
  anchor_ = kNoAnchor;
  if (!std::isfinite(largest)) return;
  // Every value lies below 2^top, so count of them below 2^(top + bits):
  // the anchor leaves that within the 127 bits of a signed 128-bit total.
  const int top = largest == 0 ? -1074 : std::ilogb(largest) + 1;
  const int bits = 64 - std::countl_zero(count | 1);
  anchor_ = std::max(-1074, top + bits - 126);
  largest_bits_ = Bits(std::fabs(largest));
}

double ExactDoubleSum::ScaledFixed(__int128 fixed, int anchor, bool* overflow) noexcept {
  using Unsigned = unsigned __int128;
  const bool negative = fixed < 0;
  const Unsigned magnitude = negative ? Unsigned{0} - static_cast<Unsigned>(fixed) : static_cast<Unsigned>(fixed);
  return ScaledMagnitude(magnitude, anchor, negative, overflow);
}

double ExactDoubleSum::ScaledMagnitude(unsigned __int128 magnitude, int anchor, bool negative,
                                       bool* overflow) noexcept {
  // The magnitude's highest 64 bits, what lies below them folded into the
  // lowest one, round to 53 bits as the whole would. Below 2^53 the integer
  // is exact and the product with 2^anchor rounds instead; from 2^53 on
  // that product is at least 2^-1021, a normal double (or beyond the
  // largest), and exact. anchor lies within [-1074, 962]: 2^anchor is a
  // double.
  using Unsigned = unsigned __int128;
  const auto high = static_cast<std::uint64_t>(magnitude >> 64);
  double integer;
  if (high == 0) {
    integer = static_cast<double>(static_cast<std::uint64_t>(magnitude));
  } else {
    const int shift = 64 - std::countl_zero(high);
    const bool below = (magnitude & ((Unsigned{1} << shift) - 1)) != 0;
    integer = static_cast<double>(static_cast<std::uint64_t>(magnitude >> shift) | (below ? 1 : 0)) *
              __builtin_bit_cast(double, static_cast<std::uint64_t>(shift + 1023) << 52);
  }
  const std::uint64_t scale =
      anchor >= -1022 ? static_cast<std::uint64_t>(anchor + 1023) << 52 : std::uint64_t{1} << (anchor + 1074);
  const double result = integer * __builtin_bit_cast(double, scale);
  *overflow = std::isinf(result);
  return negative ? -result : result;
}

double ExactDoubleSum::ScaledWide(__int128 high, unsigned __int128 low, int anchor, bool* overflow) noexcept {
  using Unsigned = unsigned __int128;
  const bool negative = high < 0;
  auto hi = static_cast<Unsigned>(high);
  Unsigned lo = low;
  if (negative) {
    lo = Unsigned{0} - lo;
    hi = ~hi + (lo == 0 ? 1 : 0);
  }
  if (hi == 0) return ScaledMagnitude(lo, anchor, negative, overflow);
  // The magnitude's highest 128 of its more than 128 bits, what lies below
  // them folded into the lowest one, round as the whole would; ScaledMagnitude
  // then rounds those (anchor + dropped is at most the grid's anchor, 128
  // above anchor).
  const auto hi_top = static_cast<std::uint64_t>(hi >> 64);
  const int dropped =
      hi_top != 0 ? 128 - std::countl_zero(hi_top) : 64 - std::countl_zero(static_cast<std::uint64_t>(hi));
  const Unsigned kept = dropped == 128 ? hi : hi << (128 - dropped) | lo >> dropped;
  const bool below = (dropped == 128 ? lo : lo & ((Unsigned{1} << dropped) - 1)) != 0;
  return ScaledMagnitude(kept | (below ? 1 : 0), anchor + dropped, negative, overflow);
}

ExactDoubleSum::ExactDoubleSum(const ExactDoubleSum& other)
    : limbs_(other.limbs_ ? std::make_unique<Limbs>(*other.limbs_) : nullptr),
      adds_(other.adds_),
      fixed_(other.fixed_),
      fine_(other.fine_),
      anchor_(other.anchor_),
      largest_bits_(other.largest_bits_),
      low_(other.low_),
      high_(other.high_),
      special_(other.special_),
      negative_zeros_(other.negative_zeros_),
      zeros_(other.zeros_),
      square_overflow_(other.square_overflow_) {}

ExactDoubleSum& ExactDoubleSum::operator=(const ExactDoubleSum& other) {
  if (this != &other) *this = ExactDoubleSum(other);
  return *this;
}

ExactDoubleSum::Limbs& ExactDoubleSum::Wide() {
  if (!limbs_) limbs_ = std::make_unique<Limbs>();  // value-initialised: zero
  return *limbs_;
}

// Inlined: the wide path adds every value through it.
template <int kPieces>
[[gnu::always_inline]] inline void ExactDoubleSum::AddAt(Limbs& limbs, unsigned __int128 value, int position,
                                                         bool negative) noexcept {
  // value shifted to the limb boundary, as three 64-bit words, then added
  // a limb at a time: each limb takes one addition.
  const int shift = position % 32;
  const auto at = static_cast<std::size_t>(position / 32);
  const auto low = static_cast<std::uint64_t>(value);
  const auto high = static_cast<std::uint64_t>(value >> 64);
  const std::uint64_t words[3] = {low << shift, shift == 0 ? high : high << shift | low >> (64 - shift),
                                  shift == 0 ? 0 : high >> (64 - shift)};
  for (int k = 0; k < kPieces; ++k) {
    const auto piece = static_cast<std::int64_t>((words[k / 2] >> (32 * (k % 2))) & 0xFFFFFFFF);
    limbs[at + static_cast<std::size_t>(k)] += negative ? -piece : piece;
  }
}

void ExactDoubleSum::AddWide(double v) {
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
  Limbs& limbs = Wide();
  const int position = std::max(field, 1) - 1075 + kZero;
  const bool negative = (bits >> 63) != 0;
  AddAt<3>(limbs, mantissa, position, negative);  // below 2^53 << 31
  Touch(position, position + 32);
  if (++adds_ == kCarryEvery) CarryAll();
}

void ExactDoubleSum::AddFixedUncarried(Limbs& limbs, __int128 fixed, unsigned __int128 fine, int anchor) noexcept {
  const bool negative = fixed < 0;
  const auto magnitude = static_cast<unsigned __int128>(negative ? -fixed : fixed);
  AddAt<5>(limbs, magnitude, anchor + kZero, negative);
  if (fine != 0) AddAt<5>(limbs, fine, anchor - 128 + kZero, false);
}

void ExactDoubleSum::AddFixed(Limbs& limbs, __int128 fixed, unsigned __int128 fine, int anchor) noexcept {
  if (fixed == 0 && fine == 0) return;
  AddFixedUncarried(limbs, fixed, fine, anchor);
  Carry(limbs);
}

void ExactDoubleSum::Touch(int first, int last) noexcept {
  low_ = std::min(low_, first / 32);
  high_ = std::max(high_, last / 32 + 1);
}

void ExactDoubleSum::WidenToAnchored(int anchor, bool fine, int* low, int* high) noexcept {
  *low = std::min(*low, (anchor - (fine ? 128 : 0) + kZero) / 32);
  *high = std::max(*high, (anchor + kZero + 96) / 32 + 1);
}

void ExactDoubleSum::CarryAll() noexcept {
  Carry(*limbs_);
  adds_ = 0;
  // Carries may reach every limb above the lowest touched one.
  high_ = kLimbs - 1;
}

void ExactDoubleSum::AddSquareWide(double v) {
  const double square = v * v;
  if (!std::isfinite(square)) {
    if (std::isfinite(v)) {
      square_overflow_ = true;
      negative_zeros_ = false;
    } else {
      AddWide(square);  // an infinity or NaN
    }
    return;
  }
  // The exact product, mantissa squared (below 2^106) at twice the
  // exponent, in four pieces of 32 bits.
  const std::uint64_t bits = Bits(v);
  const auto field = static_cast<int>((bits >> 52) & 0x7FF);
  std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
  if (field != 0) mantissa |= std::uint64_t{1} << 52;
  negative_zeros_ = false;
  if (mantissa == 0) {
    zeros_ = true;
    return;
  }
  Limbs& limbs = Wide();
  const int position = 2 * (std::max(field, 1) - 1075) + kZero;
  AddAt<5>(limbs, static_cast<unsigned __int128>(mantissa) * mantissa, position, false);  // below 2^106 << 31
  Touch(position, position + 96);
  if (++adds_ == kCarryEvery) CarryAll();
}

void ExactDoubleSum::Merge(const ExactDoubleSum& other) {
  // The limbs first, so that a failed allocation leaves this sum whole.
  const bool other_fixed = other.anchor_ != anchor_ && (other.fixed_ != 0 || other.fine_ != 0);
  if (other.limbs_ || other_fixed) {
    Limbs& limbs = Wide();
    Carry(limbs);
    if (other.limbs_) {
      Limbs carried = *other.limbs_;
      Carry(carried);
      for (int k = 0; k < kLimbs; ++k) limbs[static_cast<std::size_t>(k)] += carried[static_cast<std::size_t>(k)];
      adds_ = 2;
      low_ = std::min(low_, other.low_);
    } else {
      adds_ = 0;
    }
    if (other_fixed) {
      AddFixed(limbs, other.fixed_, other.fine_, other.anchor_);
      WidenToAnchored(other.anchor_, other.fine_ != 0, &low_, &high_);
    }
    high_ = kLimbs - 1;
  }
  if (other.anchor_ == anchor_) {
    fixed_ += other.fixed_;
    fine_ += other.fine_;
    fixed_ += fine_ < other.fine_ ? 1 : 0;
  }
  if (other.special_) special_ = special_ ? *special_ + *other.special_ : *other.special_;
  negative_zeros_ &= other.negative_zeros_;
  zeros_ |= other.zeros_;
  square_overflow_ |= other.square_overflow_;
}

void ExactDoubleSum::Carry(Limbs& limbs) noexcept {
  for (int k = 0; k + 1 < kLimbs; ++k) {
    std::int64_t& limb = limbs[static_cast<std::size_t>(k)];
    const std::int64_t carry = limb >> 32;  // floor
    limb -= carry * (std::int64_t{1} << 32);
    limbs[static_cast<std::size_t>(k + 1)] += carry;
  }
}

double ExactDoubleSum::ResultWide(bool* overflow) const {
  *overflow = false;
  if (special_) return *special_;
  if (square_overflow_) {
    *overflow = true;
    return HUGE_VAL;
  }
  // A carried copy, on the stack, of the limbs that may be set (low_ to
  // high_) and the anchored total: the sum lies below limb high + 2, so
  // limb high + 3 of the copy holds its sign.
  const bool anchored = anchor_ != kNoAnchor && (fixed_ != 0 || fine_ != 0);
  int low = low_;
  int high = high_;
  if (anchored) WidenToAnchored(anchor_, fine_ != 0, &low, &high);
  low = std::min(low, kLimbs - 1);
  const int sign = std::min(std::max(high, low) + 3, kLimbs - 1);
  // Only limbs low - 2 (the rounding reads up to 53 bits below the top) to
  // sign are read, so only they are zeroed: a window rounds a running total
  // at every peer group.
  Limbs limbs;
  std::fill(limbs.begin() + std::max(low - 2, 0), limbs.begin() + sign + 1, 0);
  if (limbs_ && low_ <= high_) std::copy(limbs_->begin() + low_, limbs_->begin() + high_ + 1, limbs.begin() + low_);
  if (anchored) AddFixedUncarried(limbs, fixed_, fine_, anchor_);
  for (int k = low; k < sign; ++k) {
    std::int64_t& limb = limbs[static_cast<std::size_t>(k)];
    const std::int64_t carry = limb >> 32;  // floor
    limb -= carry * (std::int64_t{1} << 32);
    limbs[static_cast<std::size_t>(k + 1)] += carry;
  }
  const bool negative = limbs[static_cast<std::size_t>(sign)] < 0;
  if (negative) {
    std::int64_t borrow = 0;
    for (int k = low; k <= sign; ++k) {
      std::int64_t& limb = limbs[static_cast<std::size_t>(k)];
      const std::int64_t v = -limb - borrow;
      borrow = v < 0 ? 1 : 0;
      limb = v + borrow * (std::int64_t{1} << 32);
    }
  }
  // count (at most 64) bits from bit first on, of carried limbs.
  const auto bits = [&limbs](int first, int count) {
    std::uint64_t out = 0;
    for (int got = 0; got < count;) {
      const int b = first + got;
      const int take = std::min(32 - b % 32, count - got);
      const auto limb = static_cast<std::uint64_t>(limbs[static_cast<std::size_t>(b / 32)]);
      out |= ((limb >> (b % 32)) & ((std::uint64_t{1} << take) - 1)) << got;
      got += take;
    }
    return out;
  };
  int top = -1;
  for (int k = sign; k >= low && top < 0; --k) {
    const auto limb = static_cast<std::uint64_t>(limbs[static_cast<std::size_t>(k)]);
    if (limb != 0) top = 32 * k + 63 - std::countl_zero(limb);
  }
  // Only negative zeros sum to -0.0; no value at all is +0.0.
  if (top < 0) return negative_zeros_ && zeros_ ? -0.0 : 0.0;
  // 53 bits from the top, none below 2^-1074; the next bit rounds, to even
  // when nothing below it is set.
  const int keep = std::max(top - 52, kZero - 1074);
  std::uint64_t mantissa = top >= keep ? bits(keep, top - keep + 1) : 0;
  const bool round = keep - 1 <= top && bits(keep - 1, 1) != 0;
  bool sticky = false;
  for (int b = 32 * low; b < std::min(keep - 1, top + 1) && !sticky; b += 32) {
    sticky = bits(b, std::min(32, std::min(keep - 1, top + 1) - b)) != 0;
  }
  if (round && (sticky || (mantissa & 1) != 0)) ++mantissa;
  const double magnitude = std::ldexp(static_cast<double>(mantissa), keep - kZero);
  *overflow = std::isinf(magnitude);
  return negative ? -magnitude : magnitude;
}

}  // namespace qor::zo
