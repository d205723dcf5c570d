/*
 * Builds Decimal values from integers, doubles, text and raw bytes, orders them, and moves them
 * through streams. Doubles go through text and Parse, so they share the parser's digit handling.
 * Ordering works on any word layout, because raw bytes are taken unchecked and Load admits forms
 * that are not normal. OrderedDecimal puts a marker beside the value, so infinities and NaN can be
 * compared without ever becoming a Decimal.
 */
#include "engine/base/decimal.h"

#include <cmath>
#include <cstring>

#include "engine/base/checked_math.h"
#include "engine/base/serialization.h"
#include "engine/base/trail.h"
#include "support/decimal/small_decimal.h"
#include "support/fpformat/fpformat.h"

namespace qor::zo {

namespace {

// What a loaded value must satisfy before any code indexes its words.
const char* MalformedReason(const Decimal& v) {
  // Must come first: the loop below indexes the words by this count. Zero low or top words pass,
  // so a loaded value need not be in normal form.
  if (v.GetCount() > Decimal::kMaxWords) return "decimal word count exceeds 6.";
  // Read as the raw byte, since IsNegative would report 2 or 255 simply as true.
  const std::uint8_t sign = v.Bytes()[1];
  if (sign > 1) return "invalid decimal sign.";
  if (v.GetCount() == 0 && sign != 0) return "invalid decimal sign.";
  for (int i = 0; i < v.GetCount(); ++i)
    if (v.GetWord(i) >= Decimal::kBase) return "invalid decimal digit word.";
  return nullptr;
}

}  // namespace

// Construction -------------------------------------------------------------

Decimal::Decimal(std::int64_t value) noexcept {
  negative_ = value < 0 ? 1 : 0;
  // Negated as unsigned because the smallest int64 has no positive counterpart; it becomes 2^63
  // here.
  std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  while (magnitude != 0) {
    const auto word = static_cast<std::uint32_t>(magnitude % kBase);
    magnitude /= kBase;
    // Only zero words below the first non-zero one go into the exponent: 300000000 becomes word 3
    // with exponent 1, while 10000000000000005 keeps its middle zero as words 5, 0, 1.
    if (count_ == 0 && word == 0) {
      ++exponent_;
    } else {
      words_[count_++] = word;
    }
  }
  if (count_ == 0) *this = Decimal();
}

Decimal::Decimal(double value) : Decimal() {
  if (!std::isfinite(value)) ThrowArithmeticOverflow();
  char buffer[128];
  gTVdtoa(buffer, sizeof(buffer), "%.15e", value);
  *this = Parse(buffer);
}

Decimal::Decimal(const char* text) : Decimal(Parse(text == nullptr ? "0" : text)) {}

// raw must point to at least 28 readable bytes; the count may exceed 6 afterwards.
Decimal::Decimal(const std::uint8_t* raw) noexcept { std::memcpy(static_cast<void*>(this), raw, sizeof(Decimal)); }

// Ordering -----------------------------------------------------------------

int Decimal::Compare(const Decimal& a, const Decimal& b) noexcept {
  // The words in use up to the top non-zero one: zero words on top (a form
  // other than the normal one) would raise the top position, and a value
  // whose words are all zero is zero whatever its sign byte.
  const int count_a = a.SignificantCount();
  const int count_b = b.SignificantCount();
  const bool negative_a = count_a != 0 && a.negative_ != 0;
  const bool negative_b = count_b != 0 && b.negative_ != 0;
  if (negative_a != negative_b) return negative_a ? -1 : 1;
  const int magnitude =
      tv::small_decimal::CompareMagnitude({a.words_, count_a, a.exponent_}, {b.words_, count_b, b.exponent_});
  // Among negatives the larger magnitude is the smaller value: -3 against -2 gives magnitude 1,
  // hence -1.
  return negative_a ? -magnitude : magnitude;
}

OrderedDecimal::OrderedDecimal(double value) {
  if (std::isnan(value)) {
    beyond_ = 2;
  } else if (std::isinf(value)) {
    beyond_ = value < 0 ? -1 : 1;
  } else {
    value_ = Decimal(value);
  }
}

Decimal OrderedDecimal::ToDecimal() const {
  if (beyond_ != 0) ThrowArithmeticOverflow();
  return value_;
}

std::partial_ordering operator<=>(const OrderedDecimal& a, const OrderedDecimal& b) noexcept {
  // Tested before the markers are compared, or 2 would sort above +inf and equal itself.
  if (a.beyond_ == 2 || b.beyond_ == 2) return std::partial_ordering::unordered;
  if (a.beyond_ != b.beyond_) return a.beyond_ < b.beyond_ ? std::partial_ordering::less : std::partial_ordering::greater;
  // Both are the same infinity here, and value_ holds only its default zero.
  if (a.beyond_ != 0) return std::partial_ordering::equivalent;
  const int c = Decimal::Compare(a.value_, b.value_);
  return c < 0 ? std::partial_ordering::less : c > 0 ? std::partial_ordering::greater : std::partial_ordering::equivalent;
}

qor::basic_string<char>& DoubleToString(double value, int precision, int scale, qor::basic_string<char>& out) {
  if (std::isnan(value)) {
    out.assign("nan");
  } else if (std::isinf(value)) {
    out.assign(value < 0 ? "-inf" : "inf");
  } else {
    Decimal(value).ToString(precision, scale, out);
  }
  return out;
}

// Persistence --------------------------------------------------------------

void Decimal::Save(Stream* stream) const {
  try {
    serialization::detail::SavePlain(this, sizeof(Decimal), stream);
  } catch (...) {
    RethrowWithTrail("qor::zo::Decimal::Save");
  }
}

Decimal Decimal::Load(Stream* stream) {
  try {
    Decimal value;
    serialization::detail::LoadPlain(&value, sizeof(Decimal), stream);
    // Checked before the value is returned; the throw passes through the catch below and gains the
    // trail name.
    if (const char* reason = MalformedReason(value)) serialization::detail::ThrowBadStream(reason);
    return value;
  } catch (...) {
    RethrowWithTrail("qor::zo::Decimal::Load");
  }
}

namespace serialization {

void Save(const Decimal& value, Stream* stream) { value.Save(stream); }

template <>
Decimal Load<Decimal>(Stream* stream) {
  return Decimal::Load(stream);
}

}  // namespace serialization

}  // namespace qor::zo
