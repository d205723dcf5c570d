#pragma once
// Fast paths of six-word base-10^8 decimal arithmetic, shared by the
// engine's Decimal and TVFCLib's NUMBER (the same 28-byte layout). Each
// kernel works on magnitudes given as words, count and word exponent, and
// answers false when its operands are outside the case it handles; the
// caller then takes its general path. When a kernel answers true its result
// is exactly the general path's: the normal form (count 0 is zero; else
// word 0 and the top word non-zero, words above the count zero). A result
// whose exponent leaves -128..127 is left to the general path too.
//
// - SumExact (sums and differences) handles operands that lie within one
//   window of four words, ProductExact operands of at most three words
//   each: their results need no truncation, so they are the exact value.
//   The operands' words are packed into one 128-bit integer, 32 bits a
//   word, so aligning them is a shift and ordering them one comparison.
// - QuotientSixWords handles divisors whose significant digits (without
//   trailing zeros) stay below 2^62, as every divisor of up to 18 digits
//   does: the first six quotient words from the first non-zero one,
//   truncated, with the same scaling by 10,000 for a top word below 1000
//   and its cut back to six words as the long division. Each quotient word
//   is estimated in double precision and corrected exactly.
// - CompareMagnitude orders any two magnitudes as the general comparison
//   does (top position, then words from the top).
// The operands' arrays hold six words (the 28-byte layout); words at index
// count and above do not count, whatever they hold. An operand with a word
// of 10^8 or more (malformed) is left to the general path (by SumExact
// when asked to check).
#include <cstdint>
#include <cstring>
#include <x86intrin.h>

namespace tv::small_decimal {

inline constexpr std::uint32_t kBase = 100000000u;
inline constexpr int kWords = 6;

struct Operand {
  const std::uint32_t* w;  // count words, least significant first
  int count;               // 0 (zero) to 6 where a kernel says so
  int exponent;
};

// Where a kernel writes its result: the six words of the destination value
// (written only when the kernel answers true, after every operand word has
// been read, so the destination may be an operand) and its count and
// exponent. A count of 0 is the value zero.
struct Result {
  std::uint32_t* w;
  int count = 0;
  int exponent = 0;
};

// The exponents a stored result may have.
inline constexpr int kMinExponent = -128;
inline constexpr int kMaxExponent = 127;

namespace detail {

using u128 = unsigned __int128;
inline constexpr int kWindow = 4;

// The low count words of a packed value, for counts 0 to 4.
inline constexpr u128 kCountMasks[kWindow + 1] = {0, 0xFFFFFFFFu, ~std::uint64_t{0}, (u128{1} << 96) - 1, ~u128{0}};

// Words 0..3 of a (count <= 4) packed; the words at and above the count
// are masked off.
inline u128 Pack(const Operand& a) {
  // Word by word: a value just written is read back from the store buffer.
  const std::uint64_t low = a.w[0] | static_cast<std::uint64_t>(a.w[1]) << 32;
  const std::uint64_t high = a.w[2] | static_cast<std::uint64_t>(a.w[3]) << 32;
  return (static_cast<u128>(high) << 64 | low) & kCountMasks[a.count];
}

inline constexpr std::uint64_t kGap = (std::uint64_t{1} << 32) - kBase;

// Every one of the count words below kBase (count <= n <= kWords; the
// words up to n are read, without a branch).
inline bool Digits(const std::uint32_t* w, int count, int n = kWords) {
  unsigned bad = 0;
  for (int i = 0; i < n; ++i) bad |= (i < count ? 1u : 0u) & (w[i] >= kBase ? 1u : 0u);
  return bad == 0;
}

// The normal form of the n words x (n <= 7, x zero from index n to
// n + kWords) at exponent lo, cut to its six top words, into r; false (r
// untouched) when range is set and its exponent leaves the stored range.
inline bool Finish(const std::uint32_t* x, int n, int lo, Result& r, bool range = true) {
  unsigned mask = 0;
  for (int i = 0; i < n; ++i) mask |= (x[i] != 0 ? 1u : 0u) << i;
  if (mask == 0) {
    for (int i = 0; i < kWords; ++i) r.w[i] = 0;
    r.count = 0;
    r.exponent = 0;
    return true;
  }
  const int last = 31 - __builtin_clz(mask);
  if (last >= kWords) mask &= ~((1u << (last - kWords + 1)) - 1);  // keep the six top words
  const int first = __builtin_ctz(mask);
  if (range && (lo + first < kMinExponent || lo + first > kMaxExponent)) return false;
  r.count = last - first + 1;
  r.exponent = lo + first;
  // The words above the top are zero (x is zero beyond its n words). Word
  // by word: a load that spans several of these stores would wait.
  for (int i = 0; i < kWords; ++i) r.w[i] = x[first + i];
  return true;
}

// Every word of the packed values below kBase. A word of 2^27 or more has
// one of its bits 27 to 31 set; one below 2^27 reaches bit 27 when raised
// by 2^27 - 10^8 exactly when it is 10^8 or more (without a carry out of
// its word). On the packed registers, not the operands' memory: a value
// just copied there would be read back across two stores, which the
// processor cannot forward.
inline bool PackedDigits(u128 pa, u128 pb) {
  constexpr std::uint64_t kRaise = ((std::uint64_t{1} << 27) - kBase) * (std::uint64_t{1} << 32 | 1);
  constexpr std::uint64_t kTopBits = 0xF8000000F8000000u;
  auto flagged = [](std::uint64_t half) { return half | (half + kRaise); };
  const std::uint64_t any = flagged(static_cast<std::uint64_t>(pa)) | flagged(static_cast<std::uint64_t>(pa >> 64)) |
                            flagged(static_cast<std::uint64_t>(pb)) | flagged(static_cast<std::uint64_t>(pb >> 64));
  return (any & kTopBits) == 0;
}

// Packs a and b aligned to the lower of their exponents (returned in lo);
// false when they do not fit one window of four words, or when checked and
// a word is not below kBase.
inline bool PlaceInWindow(const Operand& a, const Operand& b, bool checked, u128& pa, u128& pb, int& lo) {
  lo = a.exponent < b.exponent ? a.exponent : b.exponent;
  const int top_a = a.exponent + a.count;
  const int top_b = b.exponent + b.count;
  if ((top_a > top_b ? top_a : top_b) - lo > kWindow) return false;
  pa = Pack(a);
  pb = Pack(b);
  if (checked && !PackedDigits(pa, pb)) return false;
  pa <<= 32 * (a.exponent - lo);
  pb <<= 32 * (b.exponent - lo);
  return true;
}

// x / 10^t for x below 2^27 and t 0 to 7: a multiply by a rounded-up
// reciprocal and a shift, exact in that range.
struct PowerDivisor {
  std::uint64_t multiplier;
  int shift;
};

inline constexpr std::uint32_t kPowers[8] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};

constexpr PowerDivisor MakePowerDivisor(int t) {
  int bits = 0;
  while ((std::uint64_t{1} << bits) < kPowers[t]) ++bits;
  const int shift = 27 + bits;
  return {((std::uint64_t{1} << shift) + kPowers[t] - 1) / kPowers[t], shift};
}

inline constexpr PowerDivisor kPowerDivisors[8] = {MakePowerDivisor(0), MakePowerDivisor(1), MakePowerDivisor(2),
                                                   MakePowerDivisor(3), MakePowerDivisor(4), MakePowerDivisor(5),
                                                   MakePowerDivisor(6), MakePowerDivisor(7)};

inline std::uint32_t DividePower(std::uint32_t x, int t) {
  return static_cast<std::uint32_t>((x * kPowerDivisors[t].multiplier) >> kPowerDivisors[t].shift);
}

// A divisor as d * 10^t * kBase^exponent with d below 2^62 and t 0 to 7.
struct Divisor {
  std::uint64_t d;
  int t;
  int exponent;
};

// The divisor b, times 10^4 when scaled; false when its significant words
// (from the lowest non-zero one, at most three) leave more than 2^62.
inline bool MakeDivisor(const Operand& b, bool scaled, Divisor& out) {
  int low = 0;
  while (b.w[low] == 0) ++low;
  if (b.count - low > 3) return false;
  std::uint32_t w0 = b.w[low];
  int t = 0;
  while (w0 % 10 == 0) {
    w0 /= 10;
    ++t;
  }
  // The significant digits: word low over 10^t, the higher words above it.
  u128 d = w0;
  u128 scale = kBase / kPowers[t];
  for (int i = low + 1; i < b.count; ++i) {
    d += scale * b.w[i];
    scale *= kBase;
  }
  if (d >= (u128{1} << 62)) return false;
  out = {static_cast<std::uint64_t>(d), t, b.exponent + low};
  if (scaled) {
    out.t += 4;
    if (out.t >= 8) {
      out.t -= 8;
      ++out.exponent;
    }
  }
  return true;
}

// floor((high * kBase + low) / d) and the remainder, for high < d < 2^62;
// inverse is 1.0 / d.
inline std::uint64_t DivideStep(std::uint64_t high, std::uint32_t low, std::uint64_t d, double inverse,
                                std::uint64_t& remainder) {
  // The estimate is off by at most one either way; the remainder, exact in
  // 64 bits modulo 2^64, lies in (-d, 2d) and corrects it.
  const double n = static_cast<double>(static_cast<std::int64_t>(high)) * kBase + low;
  auto q = static_cast<std::uint64_t>(static_cast<std::int64_t>(n * inverse));
  auto rem = static_cast<std::int64_t>(high * kBase + low - q * d);
  if (rem < 0) {
    --q;
    rem += static_cast<std::int64_t>(d);
  } else if (static_cast<std::uint64_t>(rem) >= d) {
    ++q;
    rem -= static_cast<std::int64_t>(d);
  }
  remainder = static_cast<std::uint64_t>(rem);
  return q;
}

// Six quotient words of |a| / divisor, from the first non-zero one,
// truncated; false when range is set and the exponent leaves the range.
// The dividend's digits are read shifted right by the divisor's t digits:
// floor(n / (d * 10^t)) is floor(floor(n / 10^t) / d).
inline bool SixQuotientWords(const Operand& a, const Divisor& divisor, Result& r, bool range) {
  // Words count - 1 down to -1 of the shifted dividend (below them zeros).
  std::uint32_t shifted[kWords + 1];
  const int t = divisor.t;
  const std::uint32_t up = kBase / kPowers[t];
  std::uint32_t carry_in = 0;  // digits of the word above, moved down
  for (int i = a.count - 1; i >= 0; --i) {
    const std::uint32_t q = DividePower(a.w[i], t);
    shifted[i + 1] = q + carry_in;
    carry_in = (a.w[i] - q * kPowers[t]) * up;
  }
  shifted[0] = carry_in;
  std::uint32_t q[2 * kWords + 1] = {};
  const double inverse = 1.0 / static_cast<double>(static_cast<std::int64_t>(divisor.d));
  int made = 0;
  int top = 0;  // weight of the first non-zero quotient word
  std::uint64_t rem = 0;
  for (int i = a.count - 1; made < kWords; --i) {
    const std::uint32_t word = i >= -1 ? shifted[i + 1] : 0;
    if (i < -1 && rem == 0) break;
    const std::uint64_t qw = DivideStep(rem, word, divisor.d, inverse, rem);
    if (made == 0) {
      if (qw == 0) continue;
      top = i + a.exponent - divisor.exponent;
    }
    q[kWords - 1 - made++] = static_cast<std::uint32_t>(qw);
  }
  return Finish(q, kWords, top - (kWords - 1), r, range);
}

}  // namespace detail

// |a| + |b|, or ||a| - |b|| when opposite (counts 1 to 6); order is -1, 0
// or 1 as |a| is below, equal to or above |b|. checked: an operand word of
// 10^8 or more is left to the general path (the caller may know that none
// is). The four words are added (or the smaller magnitude subtracted) at
// once as one 128-bit integer in two 64-bit halves. A sum first raises
// every word by the gap 2^32 - 10^8, so that a word's binary carry is its
// decimal one; a difference borrows 2^32 where the decimal borrow is 10^8.
// Either way a word that must lose the gap afterwards is one whose bit 31
// is set (it lies at or above the gap; every other word lies below 10^8),
// and losing it borrows nothing from the next word. Selections go by masks,
// not branches: signs and which magnitude is larger are coin tosses to a
// branch predictor. The result's words are placed from registers.
[[gnu::always_inline]] inline bool SumExact(const Operand& a, const Operand& b, bool opposite, bool checked, Result& r,
                                            int& order) {
  using detail::kGap;
  using detail::u128;
  constexpr std::uint64_t kGaps = kGap | kGap << 32;
  constexpr std::uint64_t kWordBits = std::uint64_t{1} << 32 | 1;  // bit 0 of each word of a half
  u128 pa, pb;
  int lo;
  if (!detail::PlaceInWindow(a, b, checked, pa, pb, lo)) return false;
  const auto a_low = static_cast<std::uint64_t>(pa), a_high = static_cast<std::uint64_t>(pa >> 64);
  const auto b_low = static_cast<std::uint64_t>(pb), b_high = static_cast<std::uint64_t>(pb >> 64);
  unsigned long long scratch;
  const unsigned char b_above = _subborrow_u64(_subborrow_u64(0, a_low, b_low, &scratch), a_high, b_high, &scratch);
  const std::uint64_t apart_low = a_low ^ b_low, apart_high = a_high ^ b_high;
  order = b_above != 0 ? -1 : ((apart_low | apart_high) != 0 ? 1 : 0);
  // big >= small (a sum does not care which is which).
  const std::uint64_t swap = std::uint64_t{0} - b_above;
  const std::uint64_t swap_low = apart_low & swap, swap_high = apart_high & swap;
  // A difference adds the complement of small and one; a sum adds the gaps.
  const std::uint64_t complement = std::uint64_t{0} - static_cast<std::uint64_t>(opposite);
  const std::uint64_t raised_low = (a_low ^ swap_low) + (kGaps & ~complement);
  const std::uint64_t raised_high = (a_high ^ swap_high) + (kGaps & ~complement);
  unsigned long long sum_low, sum_high;
  const unsigned char carry_mid = _addcarry_u64(opposite, raised_low, b_low ^ swap_low ^ complement, &sum_low);
  const unsigned char carry_top = _addcarry_u64(carry_mid, raised_high, b_high ^ swap_high ^ complement, &sum_high);
  sum_low -= (sum_low >> 31 & kWordBits) * kGap;
  sum_high -= (sum_high >> 31 & kWordBits) * kGap;
  // The fifth word: a sum's carry out of the top (a difference's is dropped).
  const auto top = static_cast<std::uint32_t>(carry_top & ~complement);
  int first = 0;
  int last;
  if (static_cast<std::uint32_t>(sum_low) != 0) {
    // The lowest word stays: the top is the highest non-zero bit's word
    // (by mask: the compiler would branch on the magnitude).
    const std::uint64_t high_in_use = std::uint64_t{0} - static_cast<std::uint64_t>(sum_high != 0);
    const std::uint64_t probe = (sum_high & high_in_use) | (sum_low & ~high_in_use);
    const int high_bit = 63 - __builtin_clzll(probe) + static_cast<int>(high_in_use & 64);
    last = top != 0 ? 4 : high_bit >> 5;
  } else {
    const unsigned mask = ((sum_low >> 32) != 0 ? 2u : 0u) | (static_cast<std::uint32_t>(sum_high) != 0 ? 4u : 0u) |
                          ((sum_high >> 32) != 0 ? 8u : 0u) | top << 4;
    if (mask == 0) {
      for (int i = 0; i < kWords; ++i) r.w[i] = 0;
      r.count = 0;
      r.exponent = 0;
      return true;
    }
    first = __builtin_ctz(mask);
    last = 31 - __builtin_clz(mask);
  }
  if (lo + first < kMinExponent || lo + first > kMaxExponent) return false;
  std::uint64_t w01 = sum_low, w23 = sum_high;
  std::uint32_t w4 = top;
  if (first != 0) {
    // The five words moved down by first (1 to 4) words.
    const u128 t = static_cast<u128>(sum_high) << 64 | sum_low;
    const u128 moved = first < 4 ? t >> (32 * first) : 0;
    const u128 words = moved | (static_cast<u128>(top) << (32 * (4 - first)));
    w01 = static_cast<std::uint64_t>(words);
    w23 = static_cast<std::uint64_t>(words >> 64);
    w4 = 0;
  }
  std::memcpy(r.w, &w01, sizeof w01);
  std::memcpy(r.w + 2, &w23, sizeof w23);
  r.w[4] = w4;
  r.w[5] = 0;
  r.count = last - first + 1;
  r.exponent = lo + first;
  return true;
}

// |a| * |b| (counts 1 to 6).
inline bool ProductExact(const Operand& a, const Operand& b, Result& r) {
  constexpr int kHalf = kWords / 2;
  if (a.count > kHalf || b.count > kHalf || !detail::Digits(a.w, a.count) || !detail::Digits(b.w, b.count))
    return false;
  std::uint64_t x[kHalf], y[kHalf];
  for (int i = 0; i < kHalf; ++i) {
    x[i] = i < a.count ? a.w[i] : 0;
    y[i] = i < b.count ? b.w[i] : 0;
  }
  // Column sums of at most three products, each below 10^16.
  std::uint32_t p[kWords + kWords] = {};
  std::uint64_t carry = 0;
  for (int k = 0; k < kWords; ++k) {
    std::uint64_t column = carry;
    for (int i = 0; i < kHalf; ++i)
      if (k - i >= 0 && k - i < kHalf) column += x[i] * y[k - i];
    p[k] = static_cast<std::uint32_t>(column % kBase);
    carry = column / kBase;
  }
  return detail::Finish(p, kWords, a.exponent + b.exponent, r);
}

// Six truncated words of |a| / |b| (counts 1 to 6), as the long division
// gives them.
inline bool QuotientSixWords(const Operand& a, const Operand& b, Result& r) {
  if (a.count > kWords || b.count > kWords || !detail::Digits(a.w, a.count) || !detail::Digits(b.w, b.count))
    return false;
  const std::uint32_t top = b.w[b.count - 1];
  if (top == 0 || a.w[a.count - 1] == 0) return false;
  const bool scaled = top <= 999;
  detail::Divisor divisor;
  if (!detail::MakeDivisor(b, scaled, divisor)) return false;
  if (!scaled) return detail::SixQuotientWords(a, divisor, r, true);
  // A small top word: the quotient by 10,000 times the divisor, then that
  // quotient times 10,000.
  std::uint32_t qw[kWords];
  Result q{qw};
  detail::SixQuotientWords(a, divisor, q, false);
  std::uint32_t x[kWords + 1 + kWords] = {};
  std::uint64_t carry = 0;
  for (int i = 0; i < kWords; ++i) {
    const std::uint64_t t = static_cast<std::uint64_t>(q.w[i]) * 10000 + carry;
    x[i] = static_cast<std::uint32_t>(t % kBase);
    carry = t / kBase;
  }
  x[kWords] = static_cast<std::uint32_t>(carry);
  return detail::Finish(x, kWords + 1, q.exponent, r);
}

// -1, 0 or 1 comparing |a| and |b| (counts 0 to 6).
inline int CompareMagnitude(const Operand& a, const Operand& b) {
  if (a.count == 0 || b.count == 0) return (a.count != 0) - (b.count != 0);
  const int top_a = a.exponent + a.count;
  const int top_b = b.exponent + b.count;
  if (top_a != top_b) return top_a > top_b ? 1 : -1;
  if (a.count <= detail::kWindow && b.count <= detail::kWindow) {
    // Both packed with their top words at the top of the window.
    const detail::u128 pa = detail::Pack(a) << (32 * (detail::kWindow - a.count));
    const detail::u128 pb = detail::Pack(b) << (32 * (detail::kWindow - b.count));
    return pa > pb ? 1 : (pa < pb ? -1 : 0);
  }
  const int steps = a.count > b.count ? a.count : b.count;
  for (int k = 1; k <= steps; ++k) {
    const std::uint32_t wa = k <= a.count ? a.w[a.count - k] : 0;
    const std::uint32_t wb = k <= b.count ? b.w[b.count - k] : 0;
    if (wa != wb) return wa > wb ? 1 : -1;
  }
  return 0;
}

}  // namespace tv::small_decimal
