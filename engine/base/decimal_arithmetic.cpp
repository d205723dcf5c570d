// Arithmetic and rounding of Decimal on the fixed six-word form, and the
// hash over the normal form. Results that need more words keep their highest
// six and lose the rest toward zero; nothing here allocates.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/base/checked_math.h"
#include "engine/base/decimal.h"
#include "engine/base/decimal_internal.h"
#include "engine/base/error_codes.h"
#include "engine/base/mix_bits.h"
#include "support/exception/exception.h"

namespace qor::zo {

using decimal_detail::kBase;
using decimal_detail::kWideWords;
using decimal_detail::Num;

namespace {

constexpr int kWords = Decimal::kMaxWords;

[[noreturn]] void ThrowZeroDivide() { throw Exception(error::kZeroDivide, "zero div error."); }

Decimal Store(const Num& v) {
  Decimal result;
  if (!DecimalAccess::FromNum(v, result)) ThrowArithmeticOverflow();
  return result;
}

int DigitCount(std::uint32_t word) {
  int n = 1;
  while (word >= 10) {
    word /= 10;
    ++n;
  }
  return n;
}

std::uint32_t PowerOfTen(int n) {
  std::uint32_t p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

// Compares |a| and |b| by top position, then word by word from the top.
int CompareMagnitude(const Num& a, const Num& b) {
  return tv::small_decimal::CompareMagnitude({a.w, a.count, a.exponent}, {b.w, b.count, b.exponent});
}

// Brings two non-zero values to one exponent: the one with the larger
// exponent gains low zero words up to its free room, the other loses its
// words below the common exponent.
void Align(Num& a, Num& b) {
  if (a.count == 0 || b.count == 0 || a.exponent == b.exponent) return;
  Num& high = a.exponent > b.exponent ? a : b;
  Num& low = a.exponent > b.exponent ? b : a;
  const int common = high.exponent - std::min(kWords - high.count, high.exponent - low.exponent);
  decimal_detail::Rescale(high, common, kWords);
  decimal_detail::Rescale(low, common, kWords);
}

// |v| += |other|, keeping v's sign.
void AddMagnitudes(Num& v, Num other) {
  Align(v, other);
  if (other.count == 0) {
    decimal_detail::Normalise(v);
    return;
  }
  if (v.count == 0) {
    // v lay wholly below the window: the sum is other, moved up to it.
    const bool negative = v.negative;
    const std::uint8_t state = v.state;
    v = other;
    v.negative = negative;
    v.state = state;
    decimal_detail::Normalise(v);
    return;
  }
  const int n = std::max(v.count, other.count);
  std::uint32_t carry = 0;
  for (int i = 0; i < n; ++i) {
    const std::uint32_t sum = v.w[i] + (i < other.count ? other.w[i] : 0) + carry;
    carry = sum >= kBase ? 1 : 0;
    v.w[i] = sum - carry * kBase;
  }
  v.count = n;
  if (carry != 0) {
    if (n < kWords) {
      v.w[v.count++] = 1;
    } else {
      decimal_detail::Rescale(v, v.exponent + 1, kWords);
      v.w[kWords - 1] = 1;
      v.count = kWords;
    }
  }
  decimal_detail::Normalise(v);
}

// v = big - small in magnitude (|big| >= |small|), with the given sign.
void SubtractMagnitudes(Num& v, Num big, Num small, bool negative) {
  Align(big, small);
  std::int64_t borrow = 0;
  for (int i = 0; i < big.count; ++i) {
    std::int64_t d = static_cast<std::int64_t>(big.w[i]) - (i < small.count ? small.w[i] : 0) - borrow;
    borrow = d < 0 ? 1 : 0;
    big.w[i] = static_cast<std::uint32_t>(d + borrow * kBase);
  }
  big.negative = negative;
  big.state = v.state;
  v = big;
  decimal_detail::Normalise(v);
}

// this += other (subtract: this -= other) for values that are not zero, by
// the exact fast path when the result needs no truncation.
[[gnu::always_inline]] inline bool AddSmall(Decimal& a, const Decimal& b, bool subtract) {
  namespace sd = tv::small_decimal;
  const bool a_negative = a.IsNegative();
  const bool b_negative = b.IsNegative() != subtract;
  const bool opposite = a_negative != b_negative;
  sd::Result r = DecimalAccess::ResultIn(a);
  int order = 0;
  // Words of 10^8 or more are refused where values enter (Load), so the
  // sum need not check them.
  if (!sd::SumExact(DecimalAccess::Magnitude(a), DecimalAccess::Magnitude(b), opposite, false, r, order)) return false;
  // Opposite signs: the larger magnitude's sign (b's is a's flipped).
  DecimalAccess::SetHeader(r, a_negative != (opposite & (order < 0)), a.GetState(), a);
  return true;
}

// In-place schoolbook product of word arrays into a twelve-word value.
void WideProduct(const Num& a, const Num& b, Num& out) {
  out = Num();
  for (int i = 0; i < b.count; ++i) {
    if (b.w[i] == 0) continue;
    std::uint64_t carry = 0;
    for (int j = 0; j < a.count; ++j) {
      const std::uint64_t sum = static_cast<std::uint64_t>(b.w[i]) * a.w[j] + carry + out.w[i + j];
      out.w[i + j] = static_cast<std::uint32_t>(sum % kBase);
      carry = sum / kBase;
    }
    out.w[i + a.count] = static_cast<std::uint32_t>(carry);
  }
  out.count = a.count + b.count;
  out.exponent = a.exponent + b.exponent;
  out.negative = a.negative != b.negative;
}

// Low zero words into the exponent, high zero words out of the count, then
// the lowest words dropped to fit six (no further normalising).
void FoldAndCut(Num& v) {
  decimal_detail::Normalise(v);
  if (v.count > kWords) decimal_detail::Rescale(v, v.count + v.exponent - kWords, kWideWords);
}

// Multiplies by a single word (below 100,000,000) in place; count may grow.
void MultiplyWord(Num& v, std::uint32_t factor) {
  std::uint64_t carry = 0;
  for (int i = 0; i < v.count; ++i) {
    const std::uint64_t p = static_cast<std::uint64_t>(v.w[i]) * factor + carry;
    v.w[i] = static_cast<std::uint32_t>(p % kBase);
    carry = p / kBase;
  }
  if (carry != 0) v.w[v.count++] = static_cast<std::uint32_t>(carry);
}

// Word arrays for the long division, read as numbers (index 0 lowest).

// p (n + 1 words) = d (n words) * q.
void MultiplyWords(const std::uint32_t* d, int n, std::uint32_t q, std::uint32_t* p) {
  std::uint64_t carry = 0;
  for (int i = 0; i < n; ++i) {
    const std::uint64_t x = static_cast<std::uint64_t>(d[i]) * q + carry;
    p[i] = static_cast<std::uint32_t>(x % kBase);
    carry = x / kBase;
  }
  p[n] = static_cast<std::uint32_t>(carry);
}

// a -= b over m words (a >= b).
void SubtractWords(std::uint32_t* a, const std::uint32_t* b, int m) {
  std::uint32_t borrow = 0;
  for (int i = 0; i < m; ++i) {
    const std::uint32_t sub = b[i] + borrow;
    borrow = a[i] < sub ? 1 : 0;
    a[i] = a[i] + borrow * kBase - sub;
  }
}

// a >= b over m words.
bool NotBelowWords(const std::uint32_t* a, const std::uint32_t* b, int m) {
  for (int i = m - 1; i >= 0; --i)
    if (a[i] != b[i]) return a[i] > b[i];
  return true;
}

// floor(r / d) for r (n + 1 words) below d * base; r becomes r mod d.
std::uint32_t QuotientWord(std::uint32_t* r, const std::uint32_t* d, int n) {
  using u128 = unsigned __int128;
  if (n == 1) {
    const std::uint64_t top = static_cast<std::uint64_t>(r[1]) * kBase + r[0];
    r[0] = static_cast<std::uint32_t>(top % d[0]);
    r[1] = 0;
    return static_cast<std::uint32_t>(top / d[0]);
  }
  // A trial quotient from the top words, then exact correction.
  const u128 top = (static_cast<u128>(r[n]) * kBase + r[n - 1]) * kBase + r[n - 2];
  const u128 div = static_cast<u128>(d[n - 1]) * kBase + d[n - 2];
  auto q = static_cast<std::uint32_t>(std::min<u128>(top / div, kBase - 1));
  std::uint32_t product[kWideWords + 1];
  std::uint32_t divisor[kWideWords + 1];
  for (int i = 0; i < n; ++i) divisor[i] = d[i];
  divisor[n] = 0;
  MultiplyWords(d, n, q, product);
  while (!NotBelowWords(r, product, n + 1)) {
    SubtractWords(product, divisor, n + 1);
    --q;
  }
  SubtractWords(r, product, n + 1);
  while (NotBelowWords(r, divisor, n + 1)) {
    SubtractWords(r, divisor, n + 1);
    ++q;
  }
  return q;
}

bool IsZeroWords(const std::uint32_t* r, int n) {
  for (int i = 0; i < n; ++i)
    if (r[i] != 0) return false;
  return true;
}

// Shared procedure of Truncate, Ceil, Floor and Round.
enum class Direction { kTruncate, kCeil, kFloor, kRound };

Decimal RoundToInteger(const Decimal& value, Direction direction) {
  if (value.IsZero() || value.GetExponent() >= 0) return value;
  Num v = DecimalAccess::ToNum(value);
  const int n = v.count + v.exponent;
  const int units = -v.exponent;  // index of the units word
  const int first_fraction = n > 0 ? units - 1 : v.count - 1;
  bool any_fraction = false;
  for (int i = 0; i < v.count && i < units; ++i) any_fraction = any_fraction || v.w[i] != 0;
  bool increase = false;
  switch (direction) {
    case Direction::kTruncate: break;
    case Direction::kRound: increase = n >= 0 && v.w[first_fraction] >= kBase / 2; break;
    case Direction::kCeil: increase = !v.negative && any_fraction; break;
    case Direction::kFloor: increase = v.negative && any_fraction; break;
  }
  if (n <= 0) {
    // No integer digits: the result is 0 or one unit.
    Num r;
    if (increase) {
      r.count = 1;
      r.w[0] = 1;
      r.negative = v.negative;
    }
    return Store(r);
  }
  for (int i = 0; i < units; ++i) v.w[i] = 0;
  if (increase) {
    int i = units;
    for (;;) {
      if (i == kWords) {
        Num r;
        r.count = 1;
        r.w[0] = 1;
        r.negative = v.negative;
        r.exponent = v.exponent + kWords;
        return Store(r);
      }
      if (i >= v.count) v.count = i + 1;
      if (v.w[i] == kBase - 1) {
        v.w[i] = 0;
        ++i;
        continue;
      }
      ++v.w[i];
      break;
    }
  }
  decimal_detail::Normalise(v);
  return Store(v);
}

}  // namespace

namespace decimal_detail {

void Normalise(Num& v) noexcept {
  if (v.count > 0 && v.w[0] == 0) {
    int zeros = 0;
    while (zeros < v.count && v.w[zeros] == 0) ++zeros;
    for (int i = 0; i + zeros < v.count; ++i) v.w[i] = v.w[i + zeros];
    for (int i = v.count - zeros; i < v.count; ++i) v.w[i] = 0;
    v.count -= zeros;
    v.exponent += zeros;
  }
  while (v.count > 0 && v.w[v.count - 1] == 0) --v.count;
  if (v.count == 0) v = Num();
}

void Rescale(Num& v, int x, int max_words) noexcept {
  const int d = x - v.exponent;
  if (d == 0) return;
  if (d > 0) {
    if (d >= v.count) {
      for (int i = 0; i < v.count; ++i) v.w[i] = 0;
      v.count = 0;
    } else {
      for (int i = 0; i + d < v.count; ++i) v.w[i] = v.w[i + d];
      for (int i = v.count - d; i < v.count; ++i) v.w[i] = 0;
      v.count -= d;
    }
  } else {
    const int up = -d;
    if (v.count + up > max_words) {
      for (int i = 0; i < v.count; ++i) v.w[i] = 0;
      v.count = 0;
    } else {
      for (int i = v.count - 1; i >= 0; --i) v.w[i + up] = v.w[i];
      for (int i = 0; i < up; ++i) v.w[i] = 0;
      v.count += up;
    }
  }
  v.exponent = x;
}

int LeadingExponent(const Num& v) noexcept { return 8 * (v.count - 1 + v.exponent) + DigitCount(v.w[v.count - 1]) - 1; }

int LastExponent(const Num& v) noexcept {
  int i = 0;
  while (i < v.count - 1 && v.w[i] == 0) ++i;
  std::uint32_t word = v.w[i];
  int zeros = 0;
  while (word != 0 && word % 10 == 0) {
    word /= 10;
    ++zeros;
  }
  return 8 * (i + v.exponent) + zeros;
}

void RoundAtDigit(Num& v, int pos) noexcept {
  const int q = pos - 8 * v.exponent;
  if (q < 0) return;
  const int word = q / 8;
  const int digit = q % 8;
  if (word >= v.count) return;
  v.w[word] += 5 * PowerOfTen(digit);
  for (int i = word; v.w[i] >= kBase; ++i) {
    v.w[i] -= kBase;
    if (i + 1 < v.count) {
      ++v.w[i + 1];
    } else if (v.count < kWords) {
      v.w[v.count++] = 1;
      break;
    } else {
      // Carry out of the sixth word: one unit above it.
      for (int j = 0; j < kWords; ++j) v.w[j] = 0;
      v.w[kWords - 1] = 1;
      ++v.exponent;
      return;
    }
  }
  for (int i = 0; i < word; ++i) v.w[i] = 0;
  const std::uint32_t unit = digit == 7 ? kBase : PowerOfTen(digit + 1);
  v.w[word] = unit == kBase ? 0 : v.w[word] / unit * unit;
}

void AddNum(Num& v, const Num& other, bool subtract) noexcept {
  const bool other_negative = subtract ? !other.negative : other.negative;
  if (v.negative == other_negative) {
    AddMagnitudes(v, other);
    return;
  }
  if (CompareMagnitude(other, v) > 0) {
    SubtractMagnitudes(v, other, v, other_negative);
  } else {
    SubtractMagnitudes(v, v, other, v.negative);
  }
}

void MultiplyNum(Num& v, const Num& other) noexcept {
  if (v.count == 0 || other.count == 0) {
    v = Num();
    return;
  }
  Num wide;
  WideProduct(v, other, wide);
  FoldAndCut(wide);
  v = wide;
}

void DivideNum(Num& v, const Num& other) noexcept {
  if (v.count == 0) return;
  // Scaling: a small top divisor word gets four more digits.
  Num d = other;
  const bool scaled = d.w[d.count - 1] <= 999;
  if (scaled) {
    MultiplyWord(d, 10000);
    FoldAndCut(d);
  }
  Num r = v;
  if (r.count < d.count) {
    Rescale(r, r.exponent - (d.count - r.count), kWideWords);
  } else if (d.count < r.count) {
    Rescale(d, d.exponent - (r.count - d.count), kWideWords);
  }
  const int n = d.count;
  if (!NotBelowWords(r.w, d.w, n)) Rescale(r, r.exponent - 1, kWideWords);

  // Long division: r holds words n..0 (word n is 0 when r has n words) and
  // stays below d * base.
  std::uint32_t rem[kWideWords + 1] = {};
  for (int i = 0; i <= n; ++i) rem[i] = r.w[i];
  Num q;
  q.count = kWords;
  q.negative = v.negative != other.negative;
  q.exponent = r.exponent - d.exponent - (kWords - 1);
  q.state = v.state;
  for (int pos = kWords - 1; pos >= 0; --pos) {
    q.w[pos] = QuotientWord(rem, d.w, n);
    if (IsZeroWords(rem, n + 1)) break;
    for (int i = n; i > 0; --i) rem[i] = rem[i - 1];
    rem[0] = 0;
  }
  if (scaled) {
    MultiplyWord(q, 10000);
    FoldAndCut(q);
  }
  Normalise(q);
  v = q;
}

}  // namespace decimal_detail

// Members --------------------------------------------------------------------

namespace {

// The general sum out of line, so that the fast path saves no registers
// and reserves no working values for it.
[[gnu::noinline, gnu::cold]] void GeneralSum(Decimal& a, const Decimal& b, bool subtract) {
  Num v = DecimalAccess::ToNum(a);
  decimal_detail::AddNum(v, DecimalAccess::ToNum(b), subtract);
  a = Store(v);
}

// a += b (subtract: a -= b), inlined into the members and operators.
[[gnu::always_inline]] inline void Sum(Decimal& a, const Decimal& b, bool subtract) {
  if (a.IsZero()) {
    a = subtract ? -b : b;
    return;
  }
  if (b.IsZero()) return;
  if (!AddSmall(a, b, subtract)) GeneralSum(a, b, subtract);
}

}  // namespace

void Decimal::Add(const Decimal& other) { Sum(*this, other, false); }

void Decimal::Subtract(const Decimal& other) { Sum(*this, other, true); }

void Decimal::Multiply(const Decimal& other) {
  namespace sd = tv::small_decimal;
  sd::Result r = DecimalAccess::ResultIn(*this);
  const bool negative = IsNegative() != other.IsNegative();
  if (!IsZero() && !other.IsZero() &&
      sd::ProductExact(DecimalAccess::Magnitude(*this), DecimalAccess::Magnitude(other), r)) {
    DecimalAccess::SetHeader(r, negative, 0, *this);
    return;
  }
  Num v = DecimalAccess::ToNum(*this);
  decimal_detail::MultiplyNum(v, DecimalAccess::ToNum(other));
  *this = Store(v);
}

void Decimal::Divide(const Decimal& other) {
  if (other.IsZero()) ThrowZeroDivide();
  namespace sd = tv::small_decimal;
  sd::Result r = DecimalAccess::ResultIn(*this);
  const bool negative = IsNegative() != other.IsNegative();
  if (!IsZero() && sd::QuotientSixWords(DecimalAccess::Magnitude(*this), DecimalAccess::Magnitude(other), r)) {
    DecimalAccess::SetHeader(r, negative, state_, *this);
    return;
  }
  Num v = DecimalAccess::ToNum(*this);
  decimal_detail::DivideNum(v, DecimalAccess::ToNum(other));
  *this = Store(v);
}

Decimal& Decimal::operator+=(const Decimal& other) {
  if (!other.IsZero()) Add(other);
  return *this;
}

Decimal& Decimal::operator*=(const Decimal& other) {
  Multiply(other);
  return *this;
}

Decimal Decimal::operator-() const noexcept {
  Decimal result = *this;
  if (!result.IsZero()) result.negative_ = result.negative_ != 0 ? 0 : 1;
  return result;
}

Decimal Decimal::operator++(int) {
  const Decimal old = *this;
  Add(kOne);
  return old;
}

Decimal Decimal::Abs() const noexcept {
  Decimal result = *this;
  result.negative_ = 0;
  return result;
}

Decimal Decimal::Truncate() const { return RoundToInteger(*this, Direction::kTruncate); }
Decimal Decimal::Ceil() const { return RoundToInteger(*this, Direction::kCeil); }
Decimal Decimal::Floor() const { return RoundToInteger(*this, Direction::kFloor); }
Decimal Decimal::Round() const { return RoundToInteger(*this, Direction::kRound); }

Decimal Decimal::RoundToDigits(const Decimal& value, int n) {
  if (value.IsZero() || n <= 0) return value;
  Num v = DecimalAccess::ToNum(value);
  const int e = decimal_detail::LeadingExponent(v);
  const int l = decimal_detail::LastExponent(v);
  if (e - l + 1 <= n) return value;
  decimal_detail::RoundAtDigit(v, e - n);
  // The cleared low words stay in place.
  return Store(v);
}

// Free operators ---------------------------------------------------------------

Decimal operator+(const Decimal& a, const Decimal& b) {
  Decimal result = a;
  if (!b.IsZero()) Sum(result, b, false);
  return result;
}

Decimal operator-(const Decimal& a, const Decimal& b) {
  Decimal result = a;
  if (!b.IsZero()) Sum(result, b, true);
  return result;
}

Decimal operator*(const Decimal& a, const Decimal& b) {
  Decimal result = a;
  result.Multiply(b);
  return result;
}

Decimal operator/(const Decimal& a, const Decimal& b) {
  if (b.IsZero()) ThrowZeroDivide();
  if (Decimal::Compare(b, Decimal::kOne) == 0) return a;
  if (Decimal::Compare(b, -Decimal::kOne) == 0) return -a;
  if (a.IsZero()) return Decimal();
  Decimal result = a;
  result.Divide(b);
  return result;
}

Decimal operator%(const Decimal& a, const Decimal& b) {
  if (b.IsZero()) ThrowZeroDivide();
  Decimal q = a;
  if (!q.IsZero()) q.Divide(b);
  q = q.Truncate();
  if (q.IsZero()) return a;
  q.Multiply(b);
  return a - q;
}

// Hash -----------------------------------------------------------------------

namespace {

std::uint64_t Fnv1aSigned(const std::uint8_t* bytes, std::size_t n) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (std::size_t i = 0; i < n; ++i) {
    hash ^= static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int8_t>(bytes[i])));
    hash *= 0x100000001b3ull;
  }
  return hash;
}

// The 28 bytes as three words and the last four bytes: each word times its
// own odd constant, the sum then spread over all 64 bits (MixBits).
std::uint64_t MixWords(const std::uint8_t* bytes, std::size_t /* 28 */) {
  static_assert(sizeof(Decimal) == 28);
  std::uint64_t w[3];
  std::uint32_t last;
  std::memcpy(w, bytes, sizeof(w));
  std::memcpy(&last, bytes + sizeof(w), sizeof(last));
  return MixBits(w[0] * 0x9e3779b97f4a7c15ull + w[1] * 0xc2b2ae3d27d4eb4full + w[2] * 0x165667b19e3779f9ull +
                 last * 0xd6e8feb86659fd93ull);
}

// hash(bytes, 28) of the normal form of value with state 0: values that
// compare equal hash equally.
template <class Hash>
std::uint64_t HashNormalForm(const Decimal& value, const Hash& hash) noexcept {
  const int count = value.GetCount();
  bool normal = count == 0 ? std::memcmp(value.Bytes(), Decimal::kZero.Bytes(), sizeof(Decimal)) == 0
                           : count <= Decimal::kMaxWords && value.GetWord(0) != 0 && value.GetWord(count - 1) != 0 &&
                                 value.GetState() == 0;
  for (int i = count; normal && i < Decimal::kMaxWords; ++i) normal = value.GetWord(i) == 0;
  if (normal) return hash(value.Bytes(), sizeof(Decimal));
  if (count <= Decimal::kMaxWords) {
    Num v = DecimalAccess::ToNum(value);
    v.state = 0;
    decimal_detail::Normalise(v);
    Decimal normalised;
    if (DecimalAccess::FromNum(v, normalised)) return hash(normalised.Bytes(), sizeof(Decimal));
  }
  std::uint8_t bytes[sizeof(Decimal)];
  std::memcpy(bytes, value.Bytes(), sizeof bytes);
  bytes[3] = 0;  // the state byte
  return hash(bytes, sizeof bytes);
}

}  // namespace

std::uint64_t HashDecimal(const Decimal& value) noexcept { return HashNormalForm(value, Fnv1aSigned); }

std::uint64_t HashDecimalWords(const Decimal& value) noexcept { return HashNormalForm(value, MixWords); }

}  // namespace qor::zo
