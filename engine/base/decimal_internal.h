#pragma once
// Working form of a Decimal shared by its text and arithmetic code: the
// same words with room for the twelve-word wide form and an exponent that
// cannot wrap. A result is stored back only when its exponent fits a byte.
// The arithmetic members first try the fast paths of small_decimal.h on the
// 28 bytes themselves and fall back to the general procedures below, which
// stay reachable for tests.
#include <cstdint>

#include "engine/base/decimal.h"
#include "support/decimal/small_decimal.h"

namespace qor::zo::decimal_detail {

inline constexpr std::uint32_t kBase = Decimal::kBase;
inline constexpr int kWideWords = 12;

struct Num {
  int count = 0;
  bool negative = false;
  int exponent = 0;
  std::uint8_t state = 0;
  std::uint32_t w[kWideWords] = {};
};

}  // namespace qor::zo::decimal_detail

namespace qor::zo {

struct DecimalAccess {
  static decimal_detail::Num ToNum(const Decimal& value) noexcept;
  // False (and out untouched) when the exponent does not fit its byte.
  static bool FromNum(const decimal_detail::Num& num, Decimal& out) noexcept;
  // The magnitude of a value for the fast paths (they check the count).
  static tv::small_decimal::Operand Magnitude(const Decimal& value) noexcept {
    return {value.words_, value.count_, value.exponent_};
  }
  // A fast path's result, written into the words of out.
  static tv::small_decimal::Result ResultIn(Decimal& out) noexcept { return {out.words_}; }
  // The header of out after a fast path wrote r into its words.
  static void SetHeader(const tv::small_decimal::Result& r, bool negative, std::uint8_t state, Decimal& out) noexcept {
    out.count_ = static_cast<std::uint8_t>(r.count);
    out.negative_ = r.count != 0 && negative ? 1 : 0;
    out.exponent_ = static_cast<std::int8_t>(r.exponent);
    out.state_ = r.count != 0 ? state : 0;
  }
};

}  // namespace qor::zo

namespace qor::zo::decimal_detail {

// Low zero words into the exponent, high zero words out of the count; no
// words left gives the all-zero value.
void Normalise(Num& v) noexcept;
// Aligns v to exponent x, dropping low words (truncation) or adding low zero
// words; a value that would need more than max_words becomes count 0.
void Rescale(Num& v, int x, int max_words) noexcept;
// Decimal exponent of the leading digit and of the last non-zero digit.
int LeadingExponent(const Num& v) noexcept;
int LastExponent(const Num& v) noexcept;
// Adds 5 at decimal exponent pos with carries and clears every digit at or
// below pos (the significant-digit rounding of text and RoundToDigits).
void RoundAtDigit(Num& v, int pos) noexcept;
// v += other (v -= other when subtract) for values that are not zero.
void AddNum(Num& v, const Num& other, bool subtract) noexcept;
// v *= other and v /= other (other not zero) with six-word results.
void MultiplyNum(Num& v, const Num& other) noexcept;
void DivideNum(Num& v, const Num& other) noexcept;

}  // namespace qor::zo::decimal_detail
