#pragma once
// qor::zo::Decimal: the engine's exact decimal number, a plain 28-byte value
// that is also the NUMBER exchanged with the number and date libraries.
//
// Layout (little-endian): u8 word count (0 to 6, 0 = zero), u8 negative flag,
// i8 exponent (power of 100,000,000 weighting word 0), u8 state (copied, never
// read), then six u32 digit words in base 100,000,000, least significant
// first. Normal form: zero is 28 zero bytes; otherwise word 0 and the top word
// in use are non-zero.
//
// Choices made here:
// - An exponent that would leave its byte is an error, never a wrapped value:
//   0x80004005 "number format error." while parsing, 0x80100002 "Arithmetic
//   overflow error." in arithmetic.
// - Ceil and Floor look at the whole fraction (Ceil(1.000000001) is 2).
// - Parsing always ends in normal form (also when a long integer part lost
//   its lowest word).
// - The hash is taken over the normal form of the value with state 0, so
//   values that compare equal hash equal; for values in normal form with
//   state 0 it is the plain FNV-1a of their 28 bytes.
// - Compare reads the words up to the top non-zero one: zero words on top
//   do not raise a value, and one whose words are all zero is zero, sign
//   byte or not (forms a stream or raw bytes may carry).
// - A non-finite double never becomes a Decimal: the conversion throws
//   0x80100002 "Arithmetic overflow error."; comparisons that meet one order
//   it through OrderedDecimal, and its text is "inf", "-inf" or "nan".
// - ToString takes a scale above 255 as 253; RoundToDigits leaves a value
//   unchanged for n <= 0.
// - Words at and above the count are read as zero wherever digits are read.
// - Load refuses malformed values (count above 6, a sign byte other than 0
//   or 1, a negative zero, a word in use of 100,000,000 or more) with
//   0x9020FFFF.
// - Save is the const member of the value (not a static taking the value).
#include <algorithm>
#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <type_traits>

#include "engine/base/containers.h"

namespace qor::zo {

class Stream;

class Decimal {
 public:
  static constexpr int kMaxWords = 6;
  static constexpr std::uint32_t kBase = 100000000u;

  static const Decimal kZero;
  static const Decimal kOne;
  static const Decimal kTwo;
  static const Decimal kThree;
  static const Decimal kFour;
  static const Decimal kFive;
  static const Decimal kSix;
  static const Decimal kSeven;
  static const Decimal kEight;
  static const Decimal kNine;

  constexpr Decimal() noexcept = default;
  // Exact.
  explicit Decimal(std::int64_t value) noexcept;
  // Any integer that converts to int64 without loss (not uint64).
  template <std::integral T>
    requires(std::is_signed_v<T> || sizeof(T) < sizeof(std::int64_t))
  explicit Decimal(T value) noexcept : Decimal(static_cast<std::int64_t>(value)) {}
  // Through the "%.15e" text of the double: 16 significant digits. An
  // infinity or a NaN throws 0x80100002 "Arithmetic overflow error.".
  explicit Decimal(double value);
  // Decimal::Parse without validation; null reads as "0".
  explicit Decimal(const char* text);
  // The 28 bytes exactly as they lie, unchecked.
  explicit Decimal(const std::uint8_t* raw) noexcept;

  // Text to value without validation; stops at the first character that
  // does not fit. Throws only for an exponent beyond its byte.
  static Decimal Parse(const char* text);
  // Validates, then parses; null and the one-character text 0x19 are zero.
  static Decimal FromString(const char* text);

  // precision <= 0: plain digits; > 0: all digits as one integer and "e".
  // scale 255: 15 significant digits, 254 or negative: 33, 0 to 253: cut.
  qor::basic_string<char>& ToString(int precision, int scale, qor::basic_string<char>& out) const;
  double ToDouble() const;

  // -1, 0 or 1.
  static int Compare(const Decimal& a, const Decimal& b) noexcept;

  void Save(Stream* stream) const;
  static Decimal Load(Stream* stream);

  // Arithmetic (decimal_arithmetic.cpp). Results beyond six words lose their
  // lowest words toward zero.
  void Add(const Decimal& other);
  void Subtract(const Decimal& other);
  void Multiply(const Decimal& other);
  // The divisor must not be zero (operator/ checks).
  void Divide(const Decimal& other);
  Decimal& operator+=(const Decimal& other);
  Decimal& operator*=(const Decimal& other);
  Decimal operator-() const noexcept;
  Decimal operator++(int);
  Decimal Abs() const noexcept;

  Decimal Truncate() const;
  Decimal Ceil() const;
  Decimal Floor() const;
  Decimal Round() const;  // half away from zero
  // Half up to n significant digits; the result keeps cleared low words.
  static Decimal RoundToDigits(const Decimal& value, int n);

  int GetCount() const noexcept { return count_; }
  // The count without the zero words on top (an unchecked raw count above
  // 6 read as 6): what the value's digits need.
  int SignificantCount() const noexcept {
    int count = count_ > kMaxWords ? kMaxWords : count_;
    while (count > 0 && words_[count - 1] == 0) --count;
    return count;
  }
  bool IsNegative() const noexcept { return negative_ != 0; }
  int GetExponent() const noexcept { return exponent_; }
  std::uint8_t GetState() const noexcept { return state_; }
  std::uint32_t GetWord(int i) const noexcept { return words_[i]; }
  bool IsZero() const noexcept { return count_ == 0; }
  // The 28 bytes of the value.
  const std::uint8_t* Bytes() const noexcept { return reinterpret_cast<const std::uint8_t*>(this); }

 private:
  friend struct DecimalAccess;
  constexpr explicit Decimal(std::uint32_t digit, int) noexcept
      : count_(digit == 0 ? 0 : 1), words_{digit, 0, 0, 0, 0, 0} {}

  std::uint8_t count_ = 0;
  std::uint8_t negative_ = 0;
  std::int8_t exponent_ = 0;
  std::uint8_t state_ = 0;
  std::uint32_t words_[kMaxWords] = {0, 0, 0, 0, 0, 0};
};

static_assert(sizeof(Decimal) == 28, "Decimal is the 28-byte NUMBER layout");

inline constexpr Decimal Decimal::kZero{0u, 0};
inline constexpr Decimal Decimal::kOne{1u, 0};
inline constexpr Decimal Decimal::kTwo{2u, 0};
inline constexpr Decimal Decimal::kThree{3u, 0};
inline constexpr Decimal Decimal::kFour{4u, 0};
inline constexpr Decimal Decimal::kFive{5u, 0};
inline constexpr Decimal Decimal::kSix{6u, 0};
inline constexpr Decimal Decimal::kSeven{7u, 0};
inline constexpr Decimal Decimal::kEight{8u, 0};
inline constexpr Decimal Decimal::kNine{9u, 0};

// The same bytes (the state byte aside) are the same value; other pairs are
// compared, since forms other than the normal one may be equal too.
inline bool operator==(const Decimal& a, const Decimal& b) noexcept {
  constexpr std::size_t kState = 3;
  const std::uint8_t* x = a.Bytes();
  const std::uint8_t* y = b.Bytes();
  if (std::memcmp(x, y, kState) == 0 && std::memcmp(x + kState + 1, y + kState + 1, sizeof(Decimal) - kState - 1) == 0) {
    return true;
  }
  return Decimal::Compare(a, b) == 0;
}
inline bool operator!=(const Decimal& a, const Decimal& b) noexcept { return !(a == b); }
inline bool operator<(const Decimal& a, const Decimal& b) noexcept { return Decimal::Compare(a, b) < 0; }
inline bool operator>(const Decimal& a, const Decimal& b) noexcept { return Decimal::Compare(b, a) < 0; }
inline bool operator<=(const Decimal& a, const Decimal& b) noexcept { return Decimal::Compare(b, a) >= 0; }
inline bool operator>=(const Decimal& a, const Decimal& b) noexcept { return Decimal::Compare(a, b) >= 0; }

Decimal operator+(const Decimal& a, const Decimal& b);
Decimal operator-(const Decimal& a, const Decimal& b);
Decimal operator*(const Decimal& a, const Decimal& b);
// Throws 0x80100000 "zero div error." for a zero divisor.
Decimal operator/(const Decimal& a, const Decimal& b);
Decimal operator%(const Decimal& a, const Decimal& b);

// A Decimal, or a double in the order of numbers, for comparing a double with
// a Decimal: a finite double stands for its 16-digit Decimal, -inf is below
// and +inf above every Decimal, a NaN is unordered (only <> holds against
// it, as between doubles).
class OrderedDecimal {
 public:
  OrderedDecimal(const Decimal& value) noexcept : value_(value) {}  // NOLINT: every Decimal is one
  explicit OrderedDecimal(double value);

  bool IsFinite() const noexcept { return beyond_ == 0; }
  // The Decimal; for an infinity or a NaN 0x80100002 "Arithmetic overflow
  // error.".
  Decimal ToDecimal() const;

  friend std::partial_ordering operator<=>(const OrderedDecimal& a, const OrderedDecimal& b) noexcept;
  friend bool operator==(const OrderedDecimal& a, const OrderedDecimal& b) noexcept { return (a <=> b) == 0; }

 private:
  Decimal value_;
  std::int8_t beyond_ = 0;  // -1: -inf, 1: +inf, 2: NaN
};

// The text of a double: that of its 16-digit Decimal under precision and
// scale (Decimal::ToString), "inf", "-inf" or "nan" for the others.
qor::basic_string<char>& DoubleToString(double value, int precision, int scale, qor::basic_string<char>& out);

// A 64-bit prefix of the order of Compare: a below b implies the prefix of
// a at most that of b, so that a sort compares prefixes first and values
// only on equal prefixes. It holds what Compare reads first: the sign, the
// top position (exponent + SignificantCount) and the two words below it (16
// digits; a word of 2^27 or more, malformed, counts as 2^27 - 1); zero (no
// non-zero word) is 2^63.
inline std::uint64_t DecimalOrderPrefix(const Decimal& value) noexcept {
  constexpr std::uint64_t kZeroPrefix = std::uint64_t{1} << 63;
  const int count = value.SignificantCount();
  if (count == 0) return kZeroPrefix;
  constexpr std::uint64_t kWordMask = (std::uint64_t{1} << 27) - 1;
  const auto word = [&](int i) { return i < 0 ? 0 : std::min<std::uint64_t>(value.GetWord(i), kWordMask); };
  // Top positions lie in [-127, 133].
  const auto top = static_cast<std::uint64_t>(value.GetExponent() + count + 128);
  const std::uint64_t magnitude = top << 54 | word(count - 1) << 27 | word(count - 2);
  return value.IsNegative() ? kZeroPrefix - 1 - magnitude : kZeroPrefix + 1 + magnitude;
}

// FNV-1a 64 of the 28 bytes of the normal form with state 0 (the state byte
// is no digit), each byte sign-extended.
std::uint64_t HashDecimal(const Decimal& value) noexcept;

// A hash of the same normal form, its bytes read as four words and mixed,
// several times faster: for tables in memory, not for where rows go (which
// HashDecimal's value decides). Values that compare equal hash equally.
std::uint64_t HashDecimalWords(const Decimal& value) noexcept;

namespace serialization {
// The same 28 bytes and checks as Decimal::Save and Decimal::Load.
void Save(const Decimal& value, Stream* stream);
template <class T>
T Load(Stream* stream);
template <>
Decimal Load<Decimal>(Stream* stream);
}  // namespace serialization

}  // namespace qor::zo

template <>
struct std::hash<qor::zo::Decimal> {
  std::size_t operator()(const qor::zo::Decimal& value) const noexcept {
    return static_cast<std::size_t>(qor::zo::HashDecimal(value));
  }
};
