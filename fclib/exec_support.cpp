/*
 * Turns argument payloads into integers, counts, text pieces and rounded numbers, and writes
 * results into the workspace. Most number helpers branch on the mode: number mode 0 works on the
 * double directly, while the decimal modes load ws->scratch and go through the operation table.
 * That work area is shared, so a helper that reads or writes a decimal number destroys what an
 * earlier one left there. Text results pass through PutText to PutWholeText, which sets both
 * ws->out and ws->result_size; a refused text changes neither.
 */
#include "fclib/exec_support.h"

#include <algorithm>
#include <cstdio>

#include "fclib/crt.h"

namespace tv::fclib {

bool BelowZero(const NUMBER* n) {
  // The zero is a local, so neither work area is disturbed and RoundDecimal can test the sign of a
  // number it is still using.
  NUMBER zero;
  Ops().from_int(&zero, 0);
  return Ops().compare(n, &zero) < 0;
}

void IntegerText(const NUMBER* n, NumberText out) {
  // Emptying the text first gives a defined result if the table writes nothing, and ending the
  // last byte afterwards keeps the string searches inside the buffer.
  out[0] = '\0';
  Ops().to_text(n, out, -1, -1);
  out[kTextWork - 1] = '\0';
  if (char* dot = std::strchr(out, '.'); dot != nullptr) *dot = '\0';
  // Cutting -0.7 at the dot leaves "-0", which has to become plain zero.
  if (std::strcmp(out, "-0") == 0) std::strcpy(out, "0");
}

namespace {

constexpr int64_t kBeyondInt32 = 100'000'000'000'000'000;  // 10^17

}  // namespace

int64_t IntegerValue(const NUMBER* n) {
  int64_t v = 0;
  // With this table the words can be summed without making a text. Word i has the weight
  // NUM_WORD_BASE to the power i + exponent: with count 3 and exponent -1, the words sit at
  // positions 1, 0 and -1. The walk goes from the highest word down, so an oversized value is seen
  // first and the first fractional word ends the loop.
  if (Ops().type == 5 && WellFormed(*n)) {
    // The words at positions 0 and 1; one above makes it 10^16 or more.
    for (int i = n->count - 1; i >= 0; --i) {
      const int position = i + n->exponent;
      if (position < 0) break;
      if (position >= 2) {
        v = kBeyondInt32;
        break;
      }
      v += static_cast<int64_t>(n->word[i]) * (position == 1 ? int64_t{NUM_WORD_BASE} : 1);
    }
    return n->sign != 0 ? -v : v;
  }
  NumberText text;
  IntegerText(n, text);
  const char* p = text;
  const bool negative = *p == '-';
  if (negative) ++p;
  // Testing v before each step keeps the product below 10^18, well inside int64; the line after
  // brings any excess back to the limit. A text without digits gives 0.
  for (; IsDigit(static_cast<unsigned char>(*p)) && v < kBeyondInt32; ++p) v = v * 10 + (*p - '0');
  if (v > kBeyondInt32) v = kBeyondInt32;
  return negative ? -v : v;
}

int32_t ClampToInt32(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v));
}

int32_t CountOf(Workspace* ws, const unsigned char* value) {
  if (!DecimalMode()) {
    const int32_t n = TruncToInt32(DoubleOf(value));
    return n > 0 ? n : 0;
  }
  ReadFirst(ws, value);
  if (BelowZero(&ws->scratch)) return 0;
  const int32_t n = ClampToInt32(IntegerValue(&ws->scratch));
  return n > 0 ? n : 0;
}

bool Int32Of(Workspace* ws, const unsigned char* value, int32_t* out) {
  if (!DecimalMode()) {
    const double d = DoubleOf(value);
    // The bounds are exclusive and one beyond the range, so 2147483647.9 still passes and
    // truncates to 2147483647. The test must precede the cast, which is undefined for values that
    // do not fit. On failure *out is left untouched.
    if (!(d > -2147483649.0 && d < 2147483648.0)) return false;  // NaN fails too
    *out = static_cast<int32_t>(d);
    return true;
  }
  ReadFirst(ws, value);
  const int64_t v = IntegerValue(&ws->scratch);
  if (v > INT32_MAX || v < INT32_MIN) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

ArgumentText::ArgumentText(const unsigned char* value) {
  const char* source = TextOf(value);
  // The limit works out as kResultSize bytes, which leaves kDateSlack bytes free after the
  // terminator for a check that lengthens the text in place.
  const std::size_t n = strnlen(source, sizeof text - kDateSlack - 1);
  std::memcpy(text, source, n);
  text[n] = '\0';
}

void PieceOf(const char* text, std::size_t offset, std::size_t count, char* out) {
  const std::size_t length = std::strlen(text);
  std::size_t n = 0;
  if (offset < length) n = std::min(count, length - offset);
  // An offset past the end is pulled back to the terminator, so the source pointer stays inside
  // the text even when nothing is copied. From "abc", offset 2 with count 4 gives "c", and offset
  // 5 gives "".
  std::memcpy(out, text + (offset < length ? offset : length), n);
  out[n] = '\0';
}

uint16_t PutCheckedPieces(Workspace* ws, const unsigned char* value, uint16_t (*check)(char*), int policy,
                          const std::size_t (&widths)[3], char separator, int pad) {
  if (TextOf(value)[0] == '\0') return PutString(ws, "", 0);
  ArgumentText text(value);
  // The check may rewrite the text it is given, so it runs on the copy and the pieces below are
  // taken from what it leaves.
  if (check(text.text) != 0) {
    if (policy == 1) return PutString(ws, "", 0);
    if (policy == 2) return FCL_ERR_TYPE;
  }
  // The three padded pieces and two separators must stay below 32 bytes, since n grows by the
  // length snprintf reports. Widths 4, 2, 2 with separator "/" and pad 2 turn "12345678" into
  // "1234/56/78"; pad is a minimum and never shortens a piece.
  char out[32];
  std::size_t n = 0, offset = 0;
  for (int i = 0; i < 3; ++i) {
    char piece[8];
    PieceOf(text.text, offset, std::min<std::size_t>(widths[i], sizeof piece - 1), piece);
    offset += widths[i];
    if (i > 0) out[n++] = separator;
    n += static_cast<std::size_t>(std::snprintf(out + n, sizeof out - n, "%*s", pad, piece));
  }
  return PutString(ws, out, n);
}

uint16_t PutCheckedOrZeros(Workspace* ws, const unsigned char* value, uint16_t (*check)(char*), unsigned type) {
  ArgumentText text(value);
  if (check(text.text) != 0) return PutText(ws, type, "00000000", 8);
  return PutText(ws, type, text.text, std::strlen(text.text));
}

uint16_t PutText(Workspace* ws, unsigned type, const char* text, std::size_t length) {
  if (length > kMaxString) return FCL_ERR_LENGTH;
  return PutWholeText(ws, type, text, length);
}

uint16_t PutWholeText(Workspace* ws, unsigned type, const char* text, std::size_t length) {
  // The two extra bytes are the type byte and the terminator.
  if (length + 2 > kResultSize) return FCL_ERR_LENGTH;
  ws->out[0] = static_cast<unsigned char>(type);
  // A move rather than a copy lets the text already lie in ws->out, though not at its first byte,
  // which has just been overwritten with the type.
  std::memmove(ws->out + 1, text, length);
  ws->out[1 + length] = '\0';
  ws->result_size = static_cast<uint16_t>(length + 2);
  return 0;
}

void PutNumber(Workspace* ws, const NUMBER* n) {
  ws->result_size = static_cast<uint16_t>(PutNumberValue(n, ws->out));
  NoteNumber(ws, *n);
}

void PutInteger(Workspace* ws, int32_t value) {
  if (!DecimalMode()) {
    PutDouble(ws, static_cast<double>(value));
    return;
  }
  Ops().from_int(&ws->scratch, value);
  PutNumber(ws, &ws->scratch);
}

uint16_t PutNumberText(Workspace* ws, const char* text) { return PutText(ws, FCL_NUMBER, text, std::strlen(text)); }

void PutEmpty(Workspace* ws, unsigned type) {
  ws->result_size = static_cast<uint16_t>(WriteEmptyValue(type, ws->out));
}

void PutZero(Workspace* ws) { PutEmpty(ws, FCL_NUMBER); }

void PutDoubleNumber(Workspace* ws, double value) {
  if (!DecimalMode()) {
    PutDouble(ws, value);
    return;
  }
  Ops().from_double(&ws->scratch, value);
  PutNumber(ws, &ws->scratch);
}

void PutDigits(Workspace* ws, const char* digits) {
  if (digits[0] == '\0') {
    PutZero(ws);
  } else if (!DecimalMode()) {
    PutDouble(ws, TextToDouble(digits));
  } else {
    // The text is kept as given, so "007" stays "007" here but becomes 7.0 in number mode 0.
    PutNumberText(ws, digits);
  }
}

}  // namespace tv::fclib

namespace tv::fclib {
namespace {

// The most places a half unit or a power of ten is built for: beyond it
// every NUMBER gives the same result (x itself, or zero).
constexpr int32_t kPlaceLimit = 1200;

}  // namespace

void RoundDecimal(Workspace* ws, int32_t d) {
  const OpTable& ops = Ops();
  // The clamp also bounds the writes to text: the longest one, "0." with 1200 zeros, a 5 and the
  // terminator, takes 1204 of its 1208 bytes.
  if (d < -kPlaceLimit) d = -kPlaceLimit;
  if (d > kPlaceLimit) d = kPlaceLimit;
  char text[kPlaceLimit + 8];
  // The sign must be taken before the half unit goes in, because it decides whether that is added
  // or subtracted; this is what sends halves away from zero.
  const bool negative = BelowZero(&ws->scratch);
  if (d <= 0) {
    const int32_t n = -d;
    std::size_t k = 0;
    text[k++] = '0';
    text[k++] = '.';
    for (int32_t i = 0; i < n; ++i) text[k++] = '0';
    text[k++] = '5';
    text[k] = '\0';
    // For d = -2 the half unit is 0.005: 1.235 becomes 1.240 and ends as "1.24".
    ops.from_text(&ws->scratch2, text);
    (negative ? ops.subtract : ops.add)(&ws->scratch, &ws->scratch2);
    NumberText fixed;
    fixed[0] = '\0';
    ops.to_text(&ws->scratch, fixed, -1, n);
    fixed[kTextWork - 1] = '\0';
    if (char* dot = std::strchr(fixed, '.'); dot != nullptr) {
      if (n == 0) {
        *dot = '\0';
      } else {
        // Surplus digits are simply cut, since the half unit has already done the rounding.
        if (std::strlen(dot + 1) > static_cast<std::size_t>(n)) dot[1 + n] = '\0';
        // Zeros are stripped only when there is a dot, so "100" keeps its own, while "2.00"
        // shrinks to "2." and then to "2".
        std::size_t len = std::strlen(fixed);
        while (len > 0 && fixed[len - 1] == '0') fixed[--len] = '\0';
        if (len > 0 && fixed[len - 1] == '.') fixed[--len] = '\0';
      }
    }
    // A small negative number such as -0.001 at two decimals arrives here as "-0".
    if (std::strcmp(fixed, "-0") == 0) std::strcpy(fixed, "0");
    ops.from_text(&ws->scratch, fixed);
    return;
  }
  std::size_t k = 0;
  // For d = 2 the half unit is 50: 1250 becomes 1300, is divided by 100 to 13 and multiplied back
  // to 1300, while 1249 goes through 12.99 and 12 to 1200.
  text[k++] = '5';
  for (int32_t i = 1; i < d; ++i) text[k++] = '0';
  text[k] = '\0';
  ops.from_text(&ws->scratch2, text);
  (negative ? ops.subtract : ops.add)(&ws->scratch, &ws->scratch2);
  k = 0;
  text[k++] = '1';
  for (int32_t i = 0; i < d; ++i) text[k++] = '0';
  text[k] = '\0';
  // The second work area now changes from the half unit to 10^d, and it must survive the division
  // and IntegerText because the final multiplication uses it again.
  ops.from_text(&ws->scratch2, text);
  ops.divide(&ws->scratch, &ws->scratch2);
  NumberText q;
  IntegerText(&ws->scratch, q);
  ops.from_text(&ws->scratch, q);
  ops.multiply(&ws->scratch, &ws->scratch2);
}

}  // namespace tv::fclib
