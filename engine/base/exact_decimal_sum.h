#pragma once
// ExactDecimalSum: the exact sum of Decimals (and of their squares), given
// once at the end as a Decimal addition gives a result: the six highest
// digit words, the lower ones dropped toward zero, an exponent beyond its
// byte the overflow error 0x80100002 "Arithmetic overflow error.".
//
// One signed limb per digit-word position (base 100,000,000), from the
// lowest word of the square of the finest value to above the highest word
// of any sum; limbs carry lazily (toward zero, so a limb keeps its own sign
// until the result is taken). Merge adds another sum exactly, so
// partial sums of any split of the values give the sum of the whole, in
// any order.
#include <cstdint>

#include "engine/base/decimal.h"

namespace qor::zo {

class ExactDecimalSum {
 public:
  // The limbs are set as the values touch them: a fresh sum costs nothing
  // to make, and a copy copies the touched limbs alone.
  ExactDecimalSum() noexcept {}
  ExactDecimalSum(const ExactDecimalSum& other) noexcept;
  ExactDecimalSum& operator=(const ExactDecimalSum& other) noexcept;

  void Add(const Decimal& v) noexcept;
  // count times v (count may be negative).
  void AddTimes(const Decimal& v, std::int64_t count) noexcept;
  void AddSquare(const Decimal& v) noexcept;
  void Merge(const ExactDecimalSum& other) noexcept;

  // The total in six words; throws the overflow error when its exponent
  // leaves the byte.
  Decimal Result() const;
  // The same without throwing: beyond the byte, overflow is set and the
  // largest decimal of the total's sign is given.
  Decimal Result(bool* overflow) const noexcept;

 private:
  // Word positions -256 (the lowest word of a square) to 279.
  static constexpr int kOffset = 256;
  static constexpr int kLimbs = 536;
  static constexpr std::int64_t kBase = Decimal::kBase;

  // Brings limb at into the touched range, the limbs it adds set to zero.
  void Touch(int at) noexcept;
  void AddWord(int position, std::int64_t amount) noexcept;
  // Room in every limb for an addition of up to amount.
  void Reserve(std::uint64_t amount) noexcept;
  void Carry() noexcept;
  static void CarryRange(std::int64_t* limbs, int low, int& high) noexcept;

  std::int64_t limbs_[kLimbs];  // only the touched ones, low_ to high_, are set
  int low_ = kLimbs;
  int high_ = -1;
  std::uint64_t budget_ = 0;  // the most a limb can have gained since the last carry
};

}  // namespace qor::zo
