#include "engine/base/exact_decimal_sum.h"

#include <algorithm>

#include "engine/base/checked_math.h"

namespace qor::zo {

ExactDecimalSum::ExactDecimalSum(const ExactDecimalSum& other) noexcept
    : low_(other.low_), high_(other.high_), budget_(other.budget_) {
  if (high_ >= 0) std::copy(other.limbs_ + low_, other.limbs_ + high_ + 1, limbs_ + low_);
}

ExactDecimalSum& ExactDecimalSum::operator=(const ExactDecimalSum& other) noexcept {
  if (this != &other) {
    low_ = other.low_;
    high_ = other.high_;
    budget_ = other.budget_;
    if (high_ >= 0) std::copy(other.limbs_ + low_, other.limbs_ + high_ + 1, limbs_ + low_);
  }
  return *this;
}

void ExactDecimalSum::Touch(int at) noexcept {
  if (high_ < 0) {
    limbs_[at] = 0;
    low_ = high_ = at;
  } else if (at < low_) {
    std::fill(limbs_ + at, limbs_ + low_, 0);
    low_ = at;
  } else if (at > high_) {
    std::fill(limbs_ + high_ + 1, limbs_ + at + 1, 0);
    high_ = at;
  }
}

void ExactDecimalSum::AddWord(int position, std::int64_t amount) noexcept {
  const int at = position + kOffset;
  Touch(at);
  limbs_[at] += amount;
}

void ExactDecimalSum::Add(const Decimal& v) noexcept { AddTimes(v, 1); }

void ExactDecimalSum::Reserve(std::uint64_t amount) noexcept {
  if (budget_ + amount > (std::uint64_t{1} << 62)) Carry();
  budget_ += amount;
}

void ExactDecimalSum::AddTimes(const Decimal& v, std::int64_t count) noexcept {
  if (v.IsZero() || count == 0) return;
  // A word times a piece of the count below 2^34 stays below 2^61.
  const std::int64_t sign = v.IsNegative() ? -1 : 1;
  std::uint64_t rest =
      count < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
  const std::int64_t direction = count < 0 ? -sign : sign;
  while (rest != 0) {
    const std::uint64_t piece = std::min<std::uint64_t>(rest, std::uint64_t{1} << 34);
    rest -= piece;
    Reserve(piece * kBase);
    for (int i = 0; i < v.GetCount(); ++i) {
      AddWord(v.GetExponent() + i, direction * static_cast<std::int64_t>(v.GetWord(i) * piece));
    }
  }
}

void ExactDecimalSum::AddSquare(const Decimal& v) noexcept {
  if (v.IsZero()) return;
  // Each word product is below 10^16; a limb takes at most six of them.
  Reserve(6 * static_cast<std::uint64_t>(kBase) * kBase);
  for (int i = 0; i < v.GetCount(); ++i) {
    for (int j = 0; j < v.GetCount(); ++j) {
      AddWord(2 * v.GetExponent() + i + j, static_cast<std::int64_t>(std::uint64_t{v.GetWord(i)} * v.GetWord(j)));
    }
  }
}

void ExactDecimalSum::Merge(const ExactDecimalSum& other) noexcept {
  if (other.high_ < 0) return;
  ExactDecimalSum carried = other;
  carried.Carry();
  Carry();
  Touch(carried.low_);
  Touch(carried.high_);
  for (int k = carried.low_; k <= carried.high_; ++k) limbs_[k] += carried.limbs_[k];
  budget_ = 2 * static_cast<std::uint64_t>(kBase);
}

// limbs[low..high] into -(kBase - 1) to kBase - 1, toward zero; high grows
// as carries pass it, and a limb above it is written before it is read.
void ExactDecimalSum::CarryRange(std::int64_t* limbs, int low, int& high) noexcept {
  for (int k = low; k < kLimbs - 1 && k <= high; ++k) {
    std::int64_t& limb = limbs[k];
    const std::int64_t carry = limb / kBase;
    if (carry == 0) continue;
    limb -= carry * kBase;
    if (k + 1 > high) {
      limbs[k + 1] = carry;
      high = k + 1;
    } else {
      limbs[k + 1] += carry;
    }
  }
}

void ExactDecimalSum::Carry() noexcept {
  budget_ = 0;
  if (high_ >= 0) CarryRange(limbs_, low_, high_);
}

Decimal ExactDecimalSum::Result() const {
  bool overflow = false;
  const Decimal total = Result(&overflow);
  if (overflow) ThrowArithmeticOverflow();
  return total;
}

Decimal ExactDecimalSum::Result(bool* overflow) const noexcept {
  *overflow = false;
  if (high_ < 0) return Decimal();
  // A carried copy of the touched limbs only: a running total takes its
  // result at every step, and the whole array is 4 KiB.
  std::int64_t limbs[kLimbs];
  const int low_limb = low_;
  int top = high_;
  std::copy(limbs_ + low_limb, limbs_ + top + 1, limbs + low_limb);
  CarryRange(limbs, low_limb, top);
  while (top >= low_limb && limbs[top] == 0) --top;
  if (top < low_limb) return Decimal();
  // Each lower limb lies within one word, so the highest non-zero limb
  // gives the sign; the magnitude's limbs are then brought into 0 to
  // kBase - 1 by borrows from above.
  const bool negative = limbs[top] < 0;
  std::int64_t borrow = 0;
  for (int k = low_limb; k <= top; ++k) {
    std::int64_t v = (negative ? -limbs[k] : limbs[k]) - borrow;
    borrow = v < 0 ? 1 : 0;
    limbs[k] = v + borrow * kBase;
  }
  while (limbs[top] == 0) --top;
  // The six highest words; below them the words are dropped toward zero,
  // and none below the exponent's least value is kept.
  int low = std::max({top - (Decimal::kMaxWords - 1), low_limb, INT8_MIN + kOffset});
  if (low > top) return Decimal();
  while (low < top && limbs[low] == 0) ++low;
  if (limbs[low] == 0) return Decimal();
  std::uint8_t raw[sizeof(Decimal)] = {};
  raw[1] = negative ? 1 : 0;
  if (low - kOffset > INT8_MAX) {
    // Six words of 99,999,999 at the largest exponent.
    *overflow = true;
    raw[0] = static_cast<std::uint8_t>(Decimal::kMaxWords);
    raw[2] = static_cast<std::uint8_t>(INT8_MAX);
    for (int k = 0; k < Decimal::kMaxWords; ++k) {
      const auto word = static_cast<std::uint32_t>(kBase - 1);
      for (int b = 0; b < 4; ++b) raw[4 + 4 * k + b] = static_cast<std::uint8_t>(word >> (8 * b));
    }
    return Decimal(raw);
  }
  raw[0] = static_cast<std::uint8_t>(top - low + 1);
  raw[2] = static_cast<std::uint8_t>(static_cast<std::int8_t>(low - kOffset));
  for (int k = low; k <= top; ++k) {
    const auto word = static_cast<std::uint32_t>(limbs[k]);
    for (int b = 0; b < 4; ++b) raw[4 + 4 * (k - low) + b] = static_cast<std::uint8_t>(word >> (8 * b));
  }
  return Decimal(raw);
}

}  // namespace qor::zo
