#include "engine/base/exact_decimal_sum.h"

#include <algorithm>

#include "engine/base/checked_math.h"

namespace qor::zo {

void ExactDecimalSum::AddWord(int position, std::int64_t amount) noexcept {
  const int at = position + kOffset;
  limbs_[static_cast<std::size_t>(at)] += amount;
  low_ = std::min(low_, at);
  high_ = std::max(high_, at);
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
  for (int k = carried.low_; k <= carried.high_; ++k) {
    limbs_[static_cast<std::size_t>(k)] += carried.limbs_[static_cast<std::size_t>(k)];
  }
  low_ = std::min(low_, carried.low_);
  high_ = std::max(high_, carried.high_);
  budget_ = 2 * static_cast<std::uint64_t>(kBase);
}

// Every touched limb into -(kBase - 1) to kBase - 1, toward zero.
void ExactDecimalSum::Carry() noexcept {
  budget_ = 0;
  if (high_ < 0) return;
  for (int k = low_; k < kLimbs - 1 && k <= high_; ++k) {
    std::int64_t& limb = limbs_[static_cast<std::size_t>(k)];
    const std::int64_t carry = limb / kBase;
    if (carry == 0) continue;
    limb -= carry * kBase;
    limbs_[static_cast<std::size_t>(k + 1)] += carry;
    high_ = std::max(high_, k + 1);
  }
}

Decimal ExactDecimalSum::Result() const {
  ExactDecimalSum sum = *this;
  sum.Carry();
  auto& limbs = sum.limbs_;
  int top = sum.high_;
  while (top >= sum.low_ && limbs[static_cast<std::size_t>(top)] == 0) --top;
  if (top < sum.low_) return Decimal();
  // Each lower limb lies within one word, so the highest non-zero limb
  // gives the sign; the magnitude's limbs are then brought into 0 to
  // kBase - 1 by borrows from above.
  const bool negative = limbs[static_cast<std::size_t>(top)] < 0;
  std::int64_t borrow = 0;
  for (int k = sum.low_; k <= top; ++k) {
    std::int64_t v = (negative ? -limbs[static_cast<std::size_t>(k)] : limbs[static_cast<std::size_t>(k)]) - borrow;
    borrow = v < 0 ? 1 : 0;
    limbs[static_cast<std::size_t>(k)] = v + borrow * kBase;
  }
  while (limbs[static_cast<std::size_t>(top)] == 0) --top;
  // The six highest words; below them the words are dropped toward zero,
  // and none below the exponent's least value is kept.
  int low = std::max({top - (Decimal::kMaxWords - 1), sum.low_, INT8_MIN + kOffset});
  while (low < top && limbs[static_cast<std::size_t>(low)] == 0) ++low;
  if (limbs[static_cast<std::size_t>(low)] == 0) return Decimal();
  if (low - kOffset > INT8_MAX) ThrowArithmeticOverflow();
  std::uint8_t raw[sizeof(Decimal)] = {};
  raw[0] = static_cast<std::uint8_t>(top - low + 1);
  raw[1] = negative ? 1 : 0;
  raw[2] = static_cast<std::uint8_t>(static_cast<std::int8_t>(low - kOffset));
  for (int k = low; k <= top; ++k) {
    const auto word = static_cast<std::uint32_t>(limbs[static_cast<std::size_t>(k)]);
    for (int b = 0; b < 4; ++b) raw[4 + 4 * (k - low) + b] = static_cast<std::uint8_t>(word >> (8 * b));
  }
  return Decimal(raw);
}

}  // namespace qor::zo
