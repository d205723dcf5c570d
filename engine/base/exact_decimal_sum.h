#pragma once
// ExactDecimalSum: the exact sum of Decimals (and of their squares), given
// once at the end as a Decimal addition gives a result: the six highest
// digit words, the lower ones dropped toward zero, an exponent beyond its
// byte the overflow error 0x80100002 "Arithmetic overflow error.". Merge
// adds another sum exactly, so partial sums of any split of the values give
// the sum of the whole, in any order.
//
// Compact form: a signed 192-bit count of the finest digit word among the
// values so far (10^(8 exponent_)), about 57 digits: values of one scale,
// or of a few, or of magnitudes from 10^-20 to 10^20, add one integer each;
// a finer value multiplies the count up to its word where that fits. Limbs: one signed limb per digit-word
// position (base 100,000,000) over the positions the total has touched,
// carried lazily (toward zero, so that a limb keeps its own sign until the
// result is taken), allocated on the calling thread's heap (the singleton
// heap when it has none) when a total leaves the count's 128 bits, and
// grown as values reach further; that allocation may throw std::bad_alloc.
// A sum holds 32 bytes and nothing else while it is compact.
#include <cstdint>

#include "engine/base/decimal.h"

namespace qor::zo {

class ExactDecimalSum {
 public:
  ExactDecimalSum() noexcept = default;
  ExactDecimalSum(const ExactDecimalSum& other);
  ExactDecimalSum& operator=(const ExactDecimalSum& other);
  ExactDecimalSum(ExactDecimalSum&& other) noexcept;
  ExactDecimalSum& operator=(ExactDecimalSum&& other) noexcept;
  ~ExactDecimalSum();

  void Add(const Decimal& v) {
    // The common case: a value of at most two words at or up to a word above
    // the count's unit, below 10^16 units; its two's complement (the sign in
    // the upper words) added to the count's words.
    if (form_ == kCompact) {
      const int up = v.GetExponent() - exponent_;
      const int count = v.GetCount();
      if (up >= 0 && count + up <= 2 && count != 0) {
        std::uint64_t units = v.GetWord(0) * kUnit[up];
        if (count == 2) units += std::uint64_t{v.GetWord(1)} * kUnit[1];
        const std::uint64_t sign = std::uint64_t{0} - v.IsNegative();
        const unsigned __int128 lower = static_cast<unsigned __int128>(words_[1]) << 64 | words_[0];
        const unsigned __int128 sum = lower + (static_cast<unsigned __int128>(sign) << 64 | ((units ^ sign) - sign));
        const std::uint64_t carry = sum < lower ? 1 : 0;
        std::int64_t high;
        if (!__builtin_add_overflow(static_cast<std::int64_t>(words_[2]), static_cast<std::int64_t>(sign + carry),
                                    &high)) {
          words_[0] = static_cast<std::uint64_t>(sum);
          words_[1] = static_cast<std::uint64_t>(sum >> 64);
          words_[2] = static_cast<std::uint64_t>(high);
          return;
        }
      }
    }
    AddTimes(v, 1);
  }
  // count times v (count may be negative).
  void AddTimes(const Decimal& v, std::int64_t count);
  void AddSquare(const Decimal& v);
  // count times v * v.
  void AddSquareTimes(const Decimal& v, std::uint64_t count);
  // count times 10^(8 exponent) (a total another exact form holds, such as
  // a count of a finest digit word); exponent within [-256, 160].
  void AddCount(__int128 count, int exponent);
  void Merge(const ExactDecimalSum& other);

  // The total in six words; throws the overflow error when its exponent
  // leaves the byte.
  Decimal Result() const;
  // The same without throwing: beyond the byte, overflow is set and the
  // largest decimal of the total's sign is given.
  Decimal Result(bool* overflow) const noexcept;

 private:
  struct Limbs;
  static constexpr std::uint8_t kEmpty = 0;
  static constexpr std::uint8_t kCompact = 1;
  static constexpr std::uint8_t kLimbs = 2;
  static constexpr std::uint64_t kUnit[2] = {1, Decimal::kBase};

  Limbs* LimbsOf() const noexcept { return reinterpret_cast<Limbs*>(words_[0]); }
  // magnitude (three words) times 10^(8 exponent), with a sign, into the
  // count if it stays exact there; false if not (nothing then changed).
  bool AddToCount(const std::uint64_t* magnitude, int exponent, bool negative) noexcept;
  // The same, else into the limbs (made from the count first).
  void AddScaled(const std::uint64_t* magnitude, int exponent, bool negative);
  // The limbs, made from the count (or empty) when there are none yet.
  Limbs& ToLimbs(int low, int high);

  // kCompact: the count, two's complement, least significant word first,
  // in units of 10^(8 exponent_); kLimbs: words_[0] holds the limbs'
  // address.
  std::uint64_t words_[3] = {};
  std::int16_t exponent_ = 0;
  std::uint8_t form_ = kEmpty;
};

}  // namespace qor::zo
