#include "fclib/crt.h"

#include <locale.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/fpformat/fpformat.h"

namespace tv::fclib {

ByteType ByteTypeAt(const unsigned char* text, std::size_t length, std::size_t index) {
  if (index >= length) return ByteType::kIllegal;
  std::size_t i = 0;
  while (true) {
    const ByteType t = StartByteType(text[i]);
    if (t == ByteType::kLead && i + 1 < length) {
      if (index == i) return ByteType::kLead;
      if (index == i + 1) return ByteType::kTrail;
      i += 2;
    } else {
      if (index == i) return t == ByteType::kLead ? ByteType::kSingle : t;
      i += 1;
    }
  }
}

int CompareText(const char* a, const char* b) {
  const auto* p = reinterpret_cast<const unsigned char*>(a);
  const auto* q = reinterpret_cast<const unsigned char*>(b);
  while (true) {
    unsigned x = *p, y = *q;
    if (x != 0 && IsLeadByte(static_cast<unsigned char>(x)) && p[1] != 0) {
      x = x * 256 + p[1];
      p += 2;
    } else if (x != 0) {
      p += 1;
    }
    if (y != 0 && IsLeadByte(static_cast<unsigned char>(y)) && q[1] != 0) {
      y = y * 256 + q[1];
      q += 2;
    } else if (y != 0) {
      q += 1;
    }
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
}

int32_t Atoi32(const char* text) {
  if (text == nullptr) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (IsSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  int64_t v = 0;
  for (; IsDigit(*p); ++p) {
    v = v * 10 + (*p - '0');
    if (v > int64_t{INT32_MAX} + 1) v = int64_t{INT32_MAX} + 1;
  }
  if (negative) v = -v;
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

int32_t TruncToInt32(double value) {
  if (std::isnan(value)) return INT32_MIN;
  if (value >= 2147483647.0) return INT32_MAX;
  if (value <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(value);
}

double TextToDouble(const char* text) {
  if (text == nullptr) return 0.0;
  // strtod reads more than decimal texts (hexadecimal numbers, infinities,
  // not-a-number), each recognised by what follows the sign; a text that
  // does not go on there with a decimal digit, or a point and one, is no
  // number, and a "0x" is the number 0 followed by other characters.
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (IsSpace(*p)) ++p;
  const bool negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  const bool digits = IsDigit(p[0]) || (p[0] == '.' && IsDigit(p[1]));
  if (!digits || (p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))) return negative && digits ? -0.0 : 0.0;
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return strtod_l(text, nullptr, c_locale);
}

void Fcvt(double value, int decimals, char* digits, int* point, bool* negative) {
  if (decimals < 0) decimals = 0;
  if (decimals > kFcvtMaxDecimals) decimals = kFcvtMaxDecimals;
  *negative = std::signbit(value) && value != 0.0;
  // "%.<decimals>f", written without a formatting call.
  char format[16] = "%.";
  char* f = format + 2;
  if (decimals >= 100) *f++ = static_cast<char>('0' + decimals / 100);
  if (decimals >= 10) *f++ = static_cast<char>('0' + decimals / 10 % 10);
  *f++ = static_cast<char>('0' + decimals % 10);
  *f++ = 'f';
  *f = '\0';
  char text[kFcvtSize];
  gTVdtoa(text, sizeof text, format, std::fabs(value));
  // text is "int.frac" (or "int" without decimals); join the digits and
  // drop the leading zeros, which moves the point.
  const char* dot = std::strchr(text, '.');
  const std::size_t int_len = dot != nullptr ? static_cast<std::size_t>(dot - text) : std::strlen(text);
  std::size_t n = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (IsDigit(static_cast<unsigned char>(*c))) digits[n++] = *c;
  }
  digits[n] = '\0';
  std::size_t lead = 0;
  while (lead < n && digits[lead] == '0') ++lead;
  *point = static_cast<int>(int_len) - static_cast<int>(lead);
  if (lead == n) {
    digits[0] = '\0';
    *point = -decimals;
    return;
  }
  std::memmove(digits, digits + lead, n - lead + 1);
}

double PowerOfTen(int64_t e) {
  static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  static constexpr double kInverse[] = {1e0,   1e-1,  1e-2,  1e-3,  1e-4,  1e-5,  1e-6,  1e-7,
                                        1e-8,  1e-9,  1e-10, 1e-11, 1e-12, 1e-13, 1e-14, 1e-15,
                                        1e-16, 1e-17, 1e-18, 1e-19, 1e-20, 1e-21, 1e-22};
  if (e >= 0 && e <= 22) return kPowers[e];
  if (e < 0 && e >= -22) return kInverse[-e];
  return std::pow(10.0, static_cast<double>(e));
}

char* Itoa(int32_t value, char* out) {
  std::snprintf(out, 12, "%d", static_cast<int>(value));
  return out;
}

}  // namespace tv::fclib
