// Text of a Decimal: parsing and the text forms, both worked on the wide
// working form of decimal_internal.h, and that form's conversions from and to
// the 28 bytes.
#include <locale.h>
#include <stdlib.h>

#include <climits>
#include <cstring>

#include "engine/base/decimal.h"
#include "engine/base/decimal_internal.h"
#include "engine/base/error_codes.h"
#include "engine/base/trail.h"
#include "support/allocator/heap.h"
#include "support/exception/exception.h"

namespace qor::zo {

using decimal_detail::Num;

namespace {

// FromString answers a text of this single byte with Decimal(), as it does a null pointer; it
// tests for it before validation, which refuses the byte.
constexpr char kNullText = 0x19;

[[noreturn]] void ThrowFormatError() { throw Exception(error::kNumberFormat, "number format error."); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A word read during parsing of the integer part, from the lowest up.
void PushIntegerWord(Num& v, std::uint32_t word) {
  // While nothing is stored, a zero word only raises the exponent, so a 1 with sixteen zeros ends
  // as the single word 1 with exponent 2. When all words are in use, the lowest is dropped and the
  // exponent raised, which truncates and does not round.
  if (v.count == 0 && word == 0) {
    ++v.exponent;
  } else if (v.count == Decimal::kMaxWords) {
    for (int i = 0; i + 1 < Decimal::kMaxWords; ++i) v.w[i] = v.w[i + 1];
    ++v.exponent;
    v.w[Decimal::kMaxWords - 1] = word;
  } else {
    v.w[v.count++] = word;
  }
}

// Eight fraction digits starting at digit index *taken; digits at or past
// limit read as '0'.
std::uint32_t TakeFractionWord(const char* digits, int limit, int* taken) {
  std::uint32_t word = 0;
  for (int j = 0; j < 8; ++j) {
    word *= 10;
    if (*taken < limit) word += static_cast<std::uint32_t>(digits[(*taken)++] - '0');
  }
  return word;
}

// atoi: leading white space, a sign, decimal digits; saturates instead of
// overflowing.
int ReadExponent(const char* p) {
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  long long n = 0;
  while (IsDigit(*p)) {
    // Growth stops once n reaches INT_MAX, so it stays far inside long long however many digits
    // follow. The clamp below keeps the result from being INT_MIN, which Parse could not negate.
    if (n < INT_MAX) n = n * 10 + (*p - '0');
    ++p;
  }
  if (n > INT_MAX) n = INT_MAX;
  return static_cast<int>(negative ? -n : n);
}

Num PowerOfTen(int r) {
  Num p;
  std::uint32_t value = 1;
  for (int i = 0; i < r; ++i) value *= 10;
  p.count = 1;
  p.w[0] = value;
  return p;
}

// Text forms ---------------------------------------------------------------

char* PutWord(char* out, std::uint32_t word, bool pad) {
  // The word must be below 10^8, or it overruns the eight digits. They are gathered from the low
  // end and copied out reversed; the loop runs at least once, so 0 gives "0".
  char digits[8];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + word % 10);
    word /= 10;
  } while (word != 0);
  if (pad)
    while (n < 8) digits[n++] = '0';
  while (n > 0) *out++ = digits[--n];
  return out;
}

// The top word without leading zeros, every lower word as eight digits.
char* PutDigits(char* out, const Num& v) {
  out = PutWord(out, v.w[v.count - 1], false);
  for (int i = v.count - 2; i >= 0; --i) out = PutWord(out, v.w[i], true);
  return out;
}

char* PutExponent(char* out, int e) {
  *out++ = 'e';
  if (e < 0) {
    *out++ = '-';
    e = -e;
  }
  return PutWord(out, static_cast<std::uint32_t>(e), false);
}

// Without a point the text stays whole, since the zero of 120 carries value; 1.500 becomes 1.5 and
// 2.000 becomes 2. It must run before an exponent is appended, whose zeros it would eat.
char* StripFractionZeros(char* begin, char* end) {
  if (std::memchr(begin, '.', static_cast<std::size_t>(end - begin)) == nullptr) return end;
  while (end > begin && end[-1] == '0') --end;
  if (end > begin && end[-1] == '.') --end;
  return end;
}

char* PutPlain(char* out, const Num& v) {
  char* begin = out;
  if (v.count == 0) {
    *out++ = '0';
    return out;
  }
  if (v.negative) *out++ = '-';
  // The number of words before the point. Words {50000000, 12} with exponent -1 give n = 1 and the
  // text 12.50000000, stripped to 12.5; a lone word 50000000 with exponent -1 gives n = 0 and ends
  // as 0.5.
  const int n = v.count + v.exponent;
  if (n <= 0) {
    *out++ = '0';
    *out++ = '.';
    for (int i = 0; i < 8 * -n; ++i) *out++ = '0';
    for (int i = v.count - 1; i >= 0; --i) out = PutWord(out, v.w[i], true);
  } else {
    out = PutWord(out, v.w[v.count - 1], false);
    for (int i = v.count - 2, written = 1; i >= 0; --i, ++written) {
      if (written == n) *out++ = '.';
      out = PutWord(out, v.w[i], true);
    }
    for (int i = 0; i < 8 * v.exponent; ++i) *out++ = '0';
  }
  if (v.exponent < 0) out = StripFractionZeros(begin, out);
  return out;
}

char* PutRaw(char* out, const Num& v) {
  if (v.count == 0) {
    *out++ = '0';
    return out;
  }
  if (v.negative) *out++ = '-';
  out = PutDigits(out, v);
  if (v.exponent != 0) out = PutExponent(out, 8 * v.exponent);
  return out;
}

char* PutScientific(char* out, const Num& v) {
  char digits[8 * Decimal::kMaxWords + 8];
  const int length = static_cast<int>(PutDigits(digits, v) - digits);
  if (v.negative) *out++ = '-';
  char* begin = out;
  *out++ = digits[0];
  *out++ = '.';
  std::memcpy(out, digits + 1, static_cast<std::size_t>(length - 1));
  out = StripFractionZeros(begin, out + (length - 1));
  // This is the exponent of the leading digit: 12.5 has 10 digits here and word exponent -1, so 10
  // - 8 - 1 = 1 and the text is 1.25e1.
  return PutExponent(out, length + 8 * v.exponent - 1);
}

// Rounds v to d significant digits for text; returns whether the value is
// written in scientific form.
bool RoundForText(Num& v, int d) {
  if (v.count == 0) return false;
  // Both are taken before rounding and still choose the form afterwards. With d = 15,
  // 999999999999999.9 has e = 14 and l = -1, so sixteen digits; 5 is added at exponent -1 and the
  // value becomes 10^15, yet e is still 14 and it is written plainly.
  const int e = decimal_detail::LeadingExponent(v);
  const int l = decimal_detail::LastExponent(v);
  if (e - l + 1 > d) decimal_detail::RoundAtDigit(v, e - d);
  decimal_detail::Normalise(v);
  return e >= d || (e <= -2 && l < -d);
}

// Decimal validation of FromString.
bool IsValidNumberText(const char* text, std::size_t length) {
  if (length == 0) return false;
  const char first = text[0];
  const char last = text[length - 1];
  if (!(IsDigit(first) || first == '+' || first == '-' || first == '.')) return false;
  if (!(IsDigit(last) || last == '.')) return false;
  bool seen_e = first == 'e' || first == 'E';
  bool seen_point = first == '.';
  for (std::size_t i = 1; i < length; ++i) {
    const char c = text[i];
    if (IsDigit(c)) continue;
    if (c == 'e' || c == 'E') {
      if (seen_e) return false;
      seen_e = true;
    } else if (c == '.') {
      if (seen_point) return false;
      const char before = text[i - 1];
      if (before == 'e' || before == 'E') return false;
      seen_point = true;
    } else if (!seen_e) {
      return false;
    }
  }
  return true;
}

locale_t CLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

}  // namespace

// Working form -------------------------------------------------------------

Num DecimalAccess::ToNum(const Decimal& value) noexcept {
  // Words at and above the count are read as zero.
  Num v;
  v.count = value.count_ > Decimal::kMaxWords ? Decimal::kMaxWords : value.count_;
  v.negative = value.negative_ != 0;
  v.exponent = value.exponent_;
  v.state = value.state_;
  for (int i = 0; i < v.count; ++i) v.w[i] = value.words_[i];
  return v;
}

// The value must already be down to kMaxWords words: higher ones would be lost while the count
// still named them. Zero is handled before the exponent check, so it fits whatever exponent it
// carries.
bool DecimalAccess::FromNum(const Num& v, Decimal& out) noexcept {
  if (v.count == 0) {
    out = Decimal();
    out.state_ = 0;
    return true;
  }
  if (v.exponent < -128 || v.exponent > 127) return false;
  out.count_ = static_cast<std::uint8_t>(v.count);
  out.negative_ = v.negative ? 1 : 0;
  out.exponent_ = static_cast<std::int8_t>(v.exponent);
  out.state_ = v.state;
  for (int i = 0; i < Decimal::kMaxWords; ++i) out.words_[i] = i < v.count ? v.w[i] : 0;
  return true;
}

// Parsing ------------------------------------------------------------------

Decimal Decimal::Parse(const char* text) {
  Num v;
  const char* p = text == nullptr ? "0" : text;
  while (*p == ' ') ++p;
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  while (*p == '0') ++p;

  const char* int_begin = p;
  while (IsDigit(*p)) ++p;
  {
    std::uint32_t word = 0;
    std::uint32_t weight = 1;
    int digits = 0;
    // Walks back from the last digit in groups of eight, so the words come lowest first:
    // 1234567890 gives 34567890 and then 12.
    for (const char* q = p; q != int_begin;) {
      --q;
      word += static_cast<std::uint32_t>(*q - '0') * weight;
      weight *= 10;
      if (++digits == 8) {
        PushIntegerWord(v, word);
        word = 0;
        weight = 1;
        digits = 0;
      }
    }
    if (digits > 0) PushIntegerWord(v, word);
  }
  if (v.count == 0) v.exponent = 0;

  if (*p == '.') {
    const char* fraction = ++p;
    int significant = 0;
    while (IsDigit(*p)) {
      ++p;
      if (p[-1] != '0') significant = static_cast<int>(p - fraction);
    }
    if (significant > 0) {
      int taken = 0;
      if (v.count > 0) {
        // The integer part takes count + exponent words, its low zero words included, and the
        // fraction gets the rest. One integer word and 10 significant digits give room = 5 and k =
        // min(5, 17 / 8) = 2; digits beyond k words are cut off. As k never exceeds room, Rescale
        // stays within its limit and cannot turn the value into zero.
        const int room = kMaxWords - v.count - v.exponent;
        const int k = room <= 0 ? 0 : std::min(room, (significant + 7) / 8);
        if (k > 0) {
          decimal_detail::Rescale(v, -k, kMaxWords);
          for (int i = k - 1; i >= 0; --i) v.w[i] = TakeFractionWord(fraction, significant, &taken);
        }
      } else {
        // All words start out below the point and are filled from the top. A leading zero word
        // lowers the exponent and uses no slot: 5e-16 written out reads as the words 0 and 5, so
        // the exponent goes from -6 to -7 and 5 lands in the top word.
        v.count = kMaxWords;
        v.exponent = -kMaxWords;
        int i = kMaxWords - 1;
        while (i >= 0 && taken < significant) {
          const std::uint32_t word = TakeFractionWord(fraction, significant, &taken);
          if (i == kMaxWords - 1 && word == 0) {
            --v.exponent;
          } else {
            v.w[i--] = word;
          }
        }
      }
      decimal_detail::Normalise(v);
    }
  }
  decimal_detail::Normalise(v);
  v.negative = negative && v.count > 0;

  // Zero ignores its exponent, so 0e99999 is zero and not a format error.
  if (v.count > 0 && (*p == 'e' || *p == 'E')) {
    const int n = ReadExponent(p + 1);
    if (n != 0) {
      // Division truncates toward zero, so the whole words and the remainder both keep the sign of
      // n: -11 lowers the exponent by 1 and then divides by 10^3.
      v.exponent += n / 8;
      const int r = (n < 0 ? -n : n) % 8;
      // A far exponent is refused before any arithmetic runs on it.
      if (v.exponent < -1024 || v.exponent > 1024) ThrowFormatError();
      if (r != 0) {
        const Num factor = PowerOfTen(r);
        if (n > 0) {
          decimal_detail::MultiplyNum(v, factor);
        } else {
          decimal_detail::DivideNum(v, factor);
        }
      }
    }
  }
  Decimal result;
  // Multiplying or dividing may still move the exponent, so the range of the byte is tested last:
  // 1e1016 has exponent 127 and is stored, 1e1024 has 128 and throws.
  if (!DecimalAccess::FromNum(v, result)) ThrowFormatError();
  return result;
}

Decimal Decimal::FromString(const char* text) {
  try {
    if (text == nullptr) return Decimal();
    const std::size_t length = std::strlen(text);
    if (length == 1 && text[0] == kNullText) return Decimal();
    if (!IsValidNumberText(text, length)) ThrowFormatError();
    return Parse(text);
  } catch (...) {
    RethrowWithTrail("qor::zo::Decimal::FromString");
  }
}

// Text ---------------------------------------------------------------------

qor::basic_string<char>& Decimal::ToString(int precision, int scale, qor::basic_string<char>& out) const {
  enum class Layout { kPlain, kRaw, kScientific };
  char buffer[2048];
  Num v = DecimalAccess::ToNum(*this);
  // From here on 255 asks for 15 significant digits, and 254 or a negative scale for 33. The other
  // scales count fraction digits in the plain form, which are cut without rounding.
  if (scale > 255) scale = 253;
  const bool rounded = scale == 255 || scale == 254 || scale < 0;
  Layout layout = precision <= 0 ? Layout::kPlain : Layout::kRaw;
  if (rounded && RoundForText(v, scale == 255 ? 15 : 33)) layout = Layout::kScientific;

  char* end = buffer;
  switch (layout) {
    case Layout::kRaw: end = PutRaw(buffer, v); break;
    case Layout::kScientific: end = PutScientific(buffer, v); break;
    case Layout::kPlain: {
      end = PutPlain(buffer, v);
      char* point = static_cast<char*>(std::memchr(buffer, '.', static_cast<std::size_t>(end - buffer)));
      if (!rounded) {
        if (scale == 0) {
          if (point != nullptr) end = point;
        } else {
          if (point != nullptr && end - (point + 1) > scale) end = point + 1 + scale;
          // Precision 0 pads to exactly scale digits, so 12.5 at scale 3 gives 12.500; a negative
          // precision strips the zeros below and gives 12.5.
          if (precision == 0) {
            if (point == nullptr) {
              point = end;
              *end++ = '.';
            }
            while (end - (point + 1) < scale) *end++ = '0';
          }
        }
      }
      if (rounded || precision < 0) end = StripFractionZeros(buffer, end);
      // Cutting -0.4 at scale 0 leaves "-0"; the sign is dropped so that this reads as zero.
      if (end - buffer == 2 && buffer[0] == '-' && buffer[1] == '0') {
        buffer[0] = '0';
        end = buffer + 1;
      }
      break;
    }
  }
  out.assign(buffer, static_cast<std::size_t>(end - buffer));
  return out;
}

// Goes through text rounded to 33 significant digits, well above the 17 that identify a double;
// strtod_l reads both the plain and the scientific form.
double Decimal::ToDouble() const {
  qor::basic_string<char> text{qor::allocator<char>(heap::ThisThreadHeap())};
  ToString(0, -1, text);
  return strtod_l(text.c_str(), nullptr, CLocale());
}

}  // namespace qor::zo
