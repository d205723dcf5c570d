#pragma once
// Working form of a Decimal shared by its text and arithmetic code: the
// same words with room for the twelve-word wide form and an exponent that
// cannot wrap. A result is stored back only when its exponent fits a byte.
#include <cstdint>

#include "engine/base/decimal.h"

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
// v *= other and v /= other (other not zero) with six-word results.
void MultiplyNum(Num& v, const Num& other) noexcept;
void DivideNum(Num& v, const Num& other) noexcept;

}  // namespace qor::zo::decimal_detail
