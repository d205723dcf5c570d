#include "fclib/decimal_text.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace tv::fclib {
namespace {

constexpr int kWords = NUM_MAX_WORDS;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Fills fraction digits [begin, end) into words start, start-1, ... 0, eight
// digits a word. While word 5 is being filled, a group of eight zeros lowers
// the exponent instead. A partial last word is completed with zeros.
void FillFraction(const char* begin, const char* end, int start, Dec* d) {
  int cur = start;
  uint32_t word = 0;
  int digits = 0;
  for (const char* c = begin; c != end; ++c) {
    word = word * 10 + static_cast<uint32_t>(*c - '0');
    if (++digits < 8) continue;
    digits = 0;
    if (cur == kWords - 1 && word == 0) {
      d->exp -= 1;
      continue;
    }
    d->w[cur] = word;
    word = 0;
    if (cur == 0) return;  // digits beyond word 0 are dropped
    --cur;
  }
  if (digits > 0) {
    for (; digits < 8; ++digits) word *= 10;
    d->w[cur] = word;
  }
}

// The exponent after "e" as strtol reads it: leading white space, optional
// sign, digits; values beyond the int range are held at its ends.
int ReadExponent(const char* p) {
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  int64_t v = 0;
  for (; IsDigit(*p); ++p) {
    if (v <= INT_MAX) v = v * 10 + (*p - '0');  // past INT_MAX only the end matters
  }
  if (negative) v = -v;
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// "00" to "99".
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "4041424344454647484950515253545556575859606162636465666768697071727374757677787980"
    "81828384858687888990919293949596979899";

// Writes text at out. Each member takes the place into a local before it
// stores characters, which could otherwise be the place itself.
class Writer {
 public:
  explicit Writer(char* out) : out_(out) {}
  long Length() const { return n_; }
  void Put(char c) {
    const long n = n_;
    out_[n] = c;
    n_ = n + 1;
  }
  void Zeros(long count) {
    char* p = out_ + n_;
    std::memset(p, '0', static_cast<std::size_t>(count));
    n_ += count;
  }
  void Word8(uint32_t w) {
    char* p = out_ + n_;
    for (int i = 6; i >= 0; i -= 2) {
      std::memcpy(p + i, kDigitPairs + 2 * (w % 100), 2);
      w /= 100;
    }
    n_ += 8;
  }
  // Without leading zeros; returns the number of digits.
  int Word(uint32_t w) {
    int len = 1;
    for (uint32_t p = 10; len < 9 && w >= p; p *= 10) ++len;
    char* p = out_ + n_;
    int i = len;
    for (; i >= 2; i -= 2) {
      std::memcpy(p + i - 2, kDigitPairs + 2 * (w % 100), 2);
      w /= 100;
    }
    if (i == 1) p[0] = static_cast<char>('0' + w);
    n_ += len;
    return len;
  }
  // "e" and e in decimal ("e%ld").
  void Exponent(long e) {
    char* p = out_ + n_;
    char* q = p;
    *q++ = 'e';
    if (e < 0) *q++ = '-';
    unsigned long m = e < 0 ? 0ul - static_cast<unsigned long>(e) : static_cast<unsigned long>(e);
    int len = 1;
    for (unsigned long t = m; t >= 10; t /= 10) ++len;
    for (int i = len - 1; i >= 0; --i) {
      q[i] = static_cast<char>('0' + m % 10);
      m /= 10;
    }
    n_ += (q - p) + len;
  }
  // Removes trailing zeros (at most limit) and then a trailing point.
  void TrimZeros(long limit) {
    while (limit-- > 0 && n_ > 0 && out_[n_ - 1] == '0') --n_;
    if (n_ > 0 && out_[n_ - 1] == '.') --n_;
  }
  void End() { out_[n_] = '\0'; }

 private:
  char* out_;
  long n_ = 0;
};

void FixedText(const Dec& d, Writer* w) {
  const int top = d.exp + d.count;
  if (top <= 0) {
    w->Put('0');
    w->Put('.');
    w->Zeros(8L * -top);
    for (int i = d.count - 1; i >= 0; --i) w->Word8(d.w[i]);
  } else {
    for (int i = d.count - 1; i >= 0; --i) {
      if (i == d.count - 1) {
        w->Word(d.w[i]);
      } else {
        w->Word8(d.w[i]);
      }
      if (i + d.exp == 0 && i > 0) w->Put('.');
    }
  }
  if (d.exp > 0) w->Zeros(8L * d.exp);
  if (d.exp < 0) w->TrimZeros(LONG_MAX);
}

// The words from the top, then the exponent when it is not zero.
void DigitsText(const uint32_t* words, int count, long exp, Writer* w) {
  w->Word(words[count - 1]);
  for (int i = count - 2; i >= 0; --i) w->Word8(words[i]);
  if (exp != 0) w->Exponent(8L * exp);
}

void ScientificText(const Dec& d, Writer* w) {
  char top[10];
  int len = 0;
  for (uint32_t v = d.w[d.count - 1]; len == 0 || v != 0; v /= 10) top[len++] = static_cast<char>('0' + v % 10);
  w->Put(top[len - 1]);
  w->Put('.');
  for (int i = len - 2; i >= 0; --i) w->Put(top[i]);
  for (int i = d.count - 2; i >= 0; --i) w->Word8(d.w[i]);
  const long digits = len + 8L * (d.count - 1);
  w->TrimZeros(digits - 1);
  w->Exponent(digits - 1 + 8L * d.exp);
}

}  // namespace

void DecFromText(const char* text, Dec* d) {
  SetZero(d);
  if (text == nullptr) return;
  const char* p = text;
  while (*p == ' ') ++p;
  bool negative = false;
  if (*p == '-') {
    negative = true;
    ++p;
  } else if (*p == '+') {
    ++p;
  }
  while (*p == '0') ++p;

  // Integer digits, least significant first, into words of eight digits.
  const char* int_begin = p;
  while (IsDigit(*p)) ++p;
  uint32_t power = 1;
  for (const char* c = p; c != int_begin;) {
    --c;
    if (power == 1 && d->count == kWords) {
      // Only the six top groups are kept: drop the lowest word.
      for (int i = 0; i < kWords - 1; ++i) d->w[i] = d->w[i + 1];
      d->w[kWords - 1] = 0;
      d->count -= 1;
      d->exp += 1;
    }
    d->w[d->count] += static_cast<uint32_t>(*c - '0') * power;
    power *= 10;
    if (power == kBase) {
      power = 1;
      if (d->count == 0 && d->w[0] == 0) {
        d->exp += 1;
      } else {
        d->count += 1;
      }
    }
  }
  if (power != 1 && d->w[d->count] != 0) d->count += 1;

  if (*p == '.') {
    ++p;
    const char* frac_begin = p;
    while (IsDigit(*p)) ++p;
    const char* used_end = p;
    while (used_end != frac_begin && used_end[-1] == '0') --used_end;
    const long used = used_end - frac_begin;
    if (used > 0) {
      if (d->count == 0) {
        d->count = kWords;
        d->exp = -kWords;
        FillFraction(frac_begin, used_end, kWords - 1, d);
      } else {
        const int room = kWords - d->count - d->exp;
        if (room > 0) {
          const long groups = (used + 7) / 8;
          const int k = groups < room ? static_cast<int>(groups) : room;
          SetExp(d, kWords, -k);
          FillFraction(frac_begin, used_end, k - 1, d);
        }
      }
    }
    Normalise(d, kWords);
  }

  d->sign = (negative && d->count > 0) ? 1 : 0;
  if (d->count == 0) return;
  if (*p != 'e' && *p != 'E') return;
  const int n = ReadExponent(p + 1);
  if (n == 0) return;
  d->exp += n / 8;
  const int r = static_cast<int>((n < 0 ? -static_cast<int64_t>(n) : n) % 8);
  if (r == 0) return;
  Dec scale;
  scale.count = 1;
  scale.w[0] = 1;
  for (int i = 0; i < r; ++i) scale.w[0] *= 10;
  if (n > 0) {
    Mul(d, scale);
  } else {
    Div(d, scale);
  }
}

void DecFromInt(int64_t value, Dec* d) {
  SetZero(d);
  uint64_t m = static_cast<uint64_t>(value);
  if (value < 0) {
    d->sign = 1;
    m = 0 - m;
  }
  while (m > 0) {
    const uint32_t word = static_cast<uint32_t>(m % kBase);
    m /= kBase;
    if (d->count == 0 && word == 0) {
      d->exp += 1;
    } else {
      d->w[d->count++] = word;
    }
  }
}

namespace {

using u128 = unsigned __int128;

constexpr uint64_t kPowersOfTen[20] = {1ull,
                                       10ull,
                                       100ull,
                                       1000ull,
                                       10000ull,
                                       100000ull,
                                       1000000ull,
                                       10000000ull,
                                       100000000ull,
                                       1000000000ull,
                                       10000000000ull,
                                       100000000000ull,
                                       1000000000000ull,
                                       10000000000000ull,
                                       100000000000000ull,
                                       1000000000000000ull,
                                       10000000000000000ull,
                                       100000000000000000ull,
                                       1000000000000000000ull,
                                       10000000000000000000ull};

// The sixteen significant digits the "%.15e" text of gTVdtoa gives |value|
// (a finite double other than zero), as kept * 10^place: its seventeen
// correctly rounded digits, the last rounded half up.
struct Sixteen {
  uint64_t kept;
  int place;
};

// From seventeen digits (an integer of seventeen digits) whose first has
// the exponent given; a carry out of the first digit raises it.
Sixteen FromSeventeen(uint64_t digits, int exponent) {
  uint64_t kept = digits / 10 + (digits % 10 >= 5 ? 1 : 0);
  if (kept == kPowersOfTen[16]) {
    kept /= 10;
    ++exponent;
  }
  return Sixteen{kept, exponent - 15};
}

// Exactly, for a double that is an integer below 2^63 or has at most 27
// binary places: its decimal digits are then its odd part times a power of
// five (below 2^116); sixteen of them or fewer are the value itself, more
// are rounded to seventeen half to even first. False for others.
bool ExactSixteen(double value, Sixteen* out) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  if (biased == 0) return false;  // subnormal
  uint64_t m = (bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);
  int q = biased - 1075;
  const int zeros = __builtin_ctzll(m);
  m >>= zeros;
  q += zeros;
  u128 n = m;
  int scale = 0;  // |value| = n * 10^scale
  if (q >= 0) {
    if (q > 10) return false;
    n <<= q;
  } else {
    if (q < -27) return false;
    u128 five = 1;
    for (int i = 0; i < -q; ++i) five *= 5;
    n *= five;
    scale = q;
  }
  int length = 1;
  if (n >> 64 == 0) {
    while (length < 20 && static_cast<uint64_t>(n) >= kPowersOfTen[length]) ++length;
  } else {
    for (u128 p = 10; length < 39 && p <= n; p *= 10) ++length;
  }
  if (length <= 16) {
    *out = Sixteen{static_cast<uint64_t>(n), scale};
    return true;
  }
  uint64_t digits = static_cast<uint64_t>(n);
  if (length > 17) {
    const uint64_t cut = kPowersOfTen[length - 17];  // at most 10^18
    digits = static_cast<uint64_t>(n / cut);
    const uint64_t rest = static_cast<uint64_t>(n % cut);
    if (rest > cut / 2 || (rest == cut / 2 && (digits & 1) != 0)) ++digits;
    if (digits == kPowersOfTen[17]) {
      digits = kPowersOfTen[16];
      ++length;
    }
  }
  *out = FromSeventeen(digits, scale + length - 1);
  return true;
}

// The same from std::to_chars's seventeen digits, as gTVdtoa takes them:
// "d.dddddddddddddddde[+-]dd[d]".
Sixteen PrintedSixteen(double value) {
  char text[32];
  const char* end = std::to_chars(text, text + sizeof text, std::fabs(value), std::chars_format::scientific, 16).ptr;
  uint64_t digits = static_cast<uint64_t>(text[0] - '0');
  for (int i = 2; i < 18; ++i) digits = digits * 10 + static_cast<uint64_t>(text[i] - '0');
  int exponent = 0;
  for (const char* p = text + 20; p < end; ++p) exponent = exponent * 10 + (*p - '0');
  if (text[19] == '-') exponent = -exponent;
  return FromSeventeen(digits, exponent);
}

}  // namespace

void DecFromDouble(double value, Dec* d) {
  SetZero(d);
  if (value == 0.0) return;
  Sixteen s;
  if (!ExactSixteen(value, &s)) s = PrintedSixteen(value);
  // The words hold kept * 10^place from the word of its lowest non-zero
  // digit up; kept has sixteen digits at most, so fifteen zeros at most.
  uint64_t kept = s.kept;
  int place = s.place;
  for (int zeros : {8, 4, 2, 1}) {
    if (kept % kPowersOfTen[zeros] == 0) {
      kept /= kPowersOfTen[zeros];
      place += zeros;
    }
  }
  const int word_place = place >= 0 ? place / 8 : -((-place + 7) / 8);
  const int shift = place - 8 * word_place;  // 0 to 7 digits within the lowest word
  const uint64_t split = kPowersOfTen[8 - shift];
  const uint64_t rest = kept / split;  // below 10^16
  uint32_t words[3] = {static_cast<uint32_t>(kept % split * kPowersOfTen[shift]),
                       static_cast<uint32_t>(rest % kBase), static_cast<uint32_t>(rest / kBase)};
  d->exp = word_place;
  int low = 0;
  while (words[low] == 0) {
    ++low;
    ++d->exp;
  }
  for (int i = low; i < 3; ++i) d->w[i - low] = words[i];
  d->count = 3 - low;
  while (d->w[d->count - 1] == 0) --d->count;
  d->sign = value < 0 ? 1 : 0;
}

std::size_t ExchangeText(const NUMBER& n, char* out) {
  Writer w(out);
  if (n.count == 0) {
    w.Put('0');
  } else {
    if (n.sign != 0) w.Put('-');
    DigitsText(n.word, n.count, n.exponent, &w);
  }
  w.End();
  return static_cast<std::size_t>(w.Length());
}

void DecToText(const Dec& d, char* out, int form) {
  Writer w(out);
  if (d.count == 0) {
    w.Put('0');
  } else {
    if (d.sign) w.Put('-');
    if (form <= 0) {
      FixedText(d, &w);
    } else if (form == kScientificForm) {
      ScientificText(d, &w);
    } else {
      DigitsText(d.w, d.count, d.exp, &w);
    }
  }
  w.End();
}

}  // namespace tv::fclib
