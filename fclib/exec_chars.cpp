// Executors of LEN, REP, SPC, AT, ASC, CHR and STR: byte measures, built
// strings (at most FCL_STRING_MAX bytes), byte codes and display texts.
//
// STR with a width and decimals formats them (the one-argument text gives
// them no effect): the number rounded half away from zero to the decimals
// (6 and trailing zeros dropped when none are given), right-aligned in a
// field of the width.
#include <cmath>
#include <cstdio>

#include "fclib/crt.h"
#include "fclib/date_checks.h"
#include "fclib/exec_support.h"
#include "support/fpformat/fpformat.h"

namespace tv::fclib {
namespace {

using Args = const unsigned char* const*;

uint16_t Len(Args args, unsigned char*, Workspace* ws) {
  PutInteger(ws, static_cast<int32_t>(std::strlen(TextOf(args[0]))));
  return 0;
}

uint16_t Rep(Args args, unsigned char*, Workspace* ws) {
  const char* s = TextOf(args[0]);
  const std::size_t len = std::strlen(s);
  const int32_t n = CountOf(ws, args[1]);
  if (len == 0 || n == 0) return PutString(ws, "", 0);
  if (static_cast<uint64_t>(len) * static_cast<uint64_t>(n) > kMaxString) return FCL_ERR_LENGTH;
  char out[kMaxString + 1];
  for (int32_t i = 0; i < n; ++i) std::memcpy(out + static_cast<std::size_t>(i) * len, s, len);
  return PutString(ws, out, len * static_cast<std::size_t>(n));
}

uint16_t Spc(Args args, unsigned char*, Workspace* ws) {
  const int32_t n = CountOf(ws, args[0]);
  if (n > static_cast<int32_t>(kMaxString)) return FCL_ERR_LENGTH;
  char out[kMaxString + 1];
  std::memset(out, ' ', static_cast<std::size_t>(n));
  return PutString(ws, out, static_cast<std::size_t>(n));
}

uint16_t At(Args args, unsigned char*, Workspace* ws) {
  const char* s = TextOf(args[0]);
  const char* t = TextOf(args[1]);
  const std::size_t ls = std::strlen(s), lt = std::strlen(t);
  int32_t position = 0;
  for (std::size_t i = 0; lt <= ls && i <= ls - lt; ++i) {
    if (std::memcmp(s + i, t, lt) == 0) {
      position = static_cast<int32_t>(i + 1);
      break;
    }
  }
  PutInteger(ws, position);
  return 0;
}

uint16_t Asc(Args args, unsigned char*, Workspace* ws) {
  PutInteger(ws, static_cast<unsigned char>(TextOf(args[0])[0]));
  return 0;
}

uint16_t Chr(Args args, unsigned char*, Workspace* ws) {
  const int32_t n = CountOf(ws, args[0]);
  if (n == 0 || n > 255 || IsCntrl(static_cast<unsigned char>(n)) || IsLeadByte(static_cast<unsigned char>(n))) {
    return PutString(ws, "", 0);
  }
  const char c = static_cast<char>(n);
  return PutString(ws, &c, 1);
}

// Trailing zeros of a text with a point, then a bare point, are removed;
// "-0" becomes "0".
void TrimFraction(char* text) {
  if (std::strchr(text, '.') != nullptr) {
    std::size_t len = std::strlen(text);
    while (len > 0 && text[len - 1] == '0') text[--len] = '\0';
    if (len > 0 && text[len - 1] == '.') text[--len] = '\0';
  }
  if (std::strcmp(text, "-0") == 0) std::strcpy(text, "0");
}

// The text gTVdtoa writes for "%f" (out has room for 640 bytes). Below 1e9
// in magnitude, a value that a number of six decimals k / 10^6 reads as
// (the double quotient of k and 10^6, both exact, is the double nearest to
// it) prints as that number: the 17 significant digits gTVdtoa rounds from
// lie within 1e-7 of it, so they round to it.
void PercentF(double value, char* out, std::size_t room) {
  const double k = std::nearbyint(value * 1e6);
  if (std::fabs(value) < 1e9 && k / 1e6 == value) {
    uint64_t m = static_cast<uint64_t>(std::fabs(k));
    char digits[24];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + m % 10);
      m /= 10;
    } while (m != 0 || n < 7);  // at least one digit before the point
    char* p = out;
    if (std::signbit(value)) *p++ = '-';
    while (n > 6) *p++ = digits[--n];
    *p++ = '.';
    while (n > 0) *p++ = digits[--n];
    *p = '\0';
    return;
  }
  gTVdtoa(out, room, "%f", value);
}

uint16_t NumberDisplay(Workspace* ws, const unsigned char* value) {
  if (!DecimalMode()) {
    char text[640];
    PercentF(DoubleOf(value), text, sizeof text);
    return PutString(ws, text);
  }
  ReadFirst(ws, value);
  NumberText text;
  text[0] = '\0';
  Ops().to_text(&ws->scratch, text, -1, -1);
  text[kTextWork - 1] = '\0';
  TrimFraction(text);
  return PutString(ws, text);
}

uint16_t DisplayText(Args args, Workspace* ws) {
  const unsigned char* v = args[0];
  char buf[kResultSize + kDateSlack + 1];
  switch (v[0]) {
    case FCL_STRING: return PutString(ws, TextOf(v));
    case FCL_LOGICAL: return PutString(ws, v[1] != 0 ? "1" : "0");
    case FCL_DATE: {
      std::snprintf(buf, sizeof buf, "%s", TextOf(v));
      if (const uint16_t st = NormaliseDateText(buf); st != 0) return st;
      char out[11];
      std::snprintf(out, sizeof out, "%.4s/%.2s/%.2s", buf, buf + 4, buf + 6);
      return PutString(ws, out);
    }
    case FCL_TIME: {
      std::snprintf(buf, sizeof buf, "%s", TextOf(v));
      if (const uint16_t st = CheckTimeText(buf); st != 0) return st;
      char out[9];
      std::snprintf(out, sizeof out, "%.2s:%.2s:%.2s", buf, buf + 2, buf + 4);
      return PutString(ws, out);
    }
    case FCL_NUMBER: return NumberDisplay(ws, v);
    default: return 0;  // no value: the empty string
  }
}

// Pads text (at most kMaxString bytes kept) on the left to width.
uint16_t PutAligned(Workspace* ws, const char* text, int32_t width) {
  const std::size_t len = std::strlen(text);
  if (len > kMaxString || width > static_cast<int32_t>(kMaxString)) return FCL_ERR_LENGTH;
  const std::size_t w = static_cast<std::size_t>(width);
  if (len >= w) return PutString(ws, text, len);
  char out[kMaxString + 1];
  std::memset(out, ' ', w - len);
  std::memcpy(out + (w - len), text, len);
  return PutString(ws, out, w);
}

// The formatter of number mode 0, from the digits of _fcvt.
void FormatDouble(double x, int32_t decimals, bool trim, char* out, std::size_t room) {
  char digits[kFcvtSize];
  int point = 0;
  bool negative = false;
  Fcvt(x, decimals, digits, &point, &negative);
  std::size_t k = 0;
  auto put = [&](char c) {
    if (k + 1 < room) out[k++] = c;
  };
  if (negative) put('-');
  if (point > 0) {
    for (int i = 0; i < point && digits[i] != '\0'; ++i) put(digits[i]);
    if (std::strlen(digits) > static_cast<std::size_t>(point)) {
      put('.');
      for (const char* c = digits + point; *c != '\0'; ++c) put(*c);
    }
  } else {
    put('0');
    if (decimals > 0) {
      put('.');
      for (int i = 0; i < -point; ++i) put('0');
      for (const char* c = digits; *c != '\0'; ++c) put(*c);
    }
  }
  out[k] = '\0';
  if (trim) TrimFraction(out);
}

// Decimal modes: rounded at the decimals, the fraction filled with zeros
// to them when they were given.
void FormatDecimal(Workspace* ws, const unsigned char* value, int32_t decimals, bool fill, char* out,
                   std::size_t room) {
  ReadFirst(ws, value);
  RoundDecimal(ws, -decimals);
  NumberText text;
  text[0] = '\0';
  Ops().to_text(&ws->scratch, text, -1, -1);
  text[kTextWork - 1] = '\0';
  TrimFraction(text);
  std::size_t len = std::strlen(text);
  if (fill && decimals > 0) {
    const char* dot = std::strchr(text, '.');
    std::size_t have = dot != nullptr ? len - static_cast<std::size_t>(dot + 1 - text) : 0;
    if (dot == nullptr && len + 1 < kTextWork) text[len++] = '.';
    while (have < static_cast<std::size_t>(decimals) && len + 1 < kTextWork) {
      text[len++] = '0';
      ++have;
    }
    text[len] = '\0';
  }
  std::snprintf(out, room, "%s", text);
}

uint16_t Str(Args args, unsigned char* result, Workspace* ws) {
  const int n = ArgumentCount(result);
  if (n == 1) return DisplayText(args, ws);
  const int32_t width = CountOf(ws, args[1]);
  int32_t decimals = n == 3 ? CountOf(ws, args[2]) : 6;
  if (decimals > static_cast<int32_t>(kMaxString)) return FCL_ERR_LENGTH;
  char text[kFcvtSize + 8];
  if (!DecimalMode()) {
    FormatDouble(DoubleOf(args[0]), decimals, n == 2, text, sizeof text);
  } else {
    FormatDecimal(ws, args[0], decimals, n == 3, text, sizeof text);
  }
  return PutAligned(ws, text, width);
}

const ExecutorBinding kCharacterExecutors[] = {
    {25, Str}, {26, Str}, {27, Str}, {29, Len}, {30, Rep}, {31, Spc}, {32, At}, {34, Asc}, {35, Chr},
};
const ExecutorRegistration kRegistration(kCharacterExecutors);

}  // namespace
}  // namespace tv::fclib
