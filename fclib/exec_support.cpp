#include "fclib/exec_support.h"

#include "fclib/crt.h"

namespace tv::fclib {

bool BelowZero(const NUMBER* n) {
  NUMBER zero;
  Ops().from_int(&zero, 0);
  return Ops().compare(n, &zero) < 0;
}

void IntegerText(const NUMBER* n, NumberText out) {
  out[0] = '\0';
  Ops().to_text(n, out, -1, -1);
  out[kTextWork - 1] = '\0';
  if (char* dot = std::strchr(out, '.'); dot != nullptr) *dot = '\0';
  if (std::strcmp(out, "-0") == 0) std::strcpy(out, "0");
}

int32_t CountOf(Workspace* ws, const unsigned char* value) {
  if (!DecimalMode()) {
    const int32_t n = TruncToInt32(DoubleOf(value));
    return n > 0 ? n : 0;
  }
  ReadFirst(ws, value);
  if (BelowZero(&ws->scratch)) Ops().zero(&ws->scratch);
  NumberText text;
  IntegerText(&ws->scratch, text);
  const int32_t n = Atoi32(text);
  return n > 0 ? n : 0;
}

uint16_t PutText(Workspace* ws, unsigned type, const char* text, std::size_t length) {
  if (length > kMaxString) return FCL_ERR_LENGTH;
  ws->result[0] = static_cast<unsigned char>(type);
  std::memmove(ws->result + 1, text, length);
  ws->result[1 + length] = '\0';
  ws->result_written = true;
  return 0;
}

void PutLogical(Workspace* ws, bool value) {
  ws->result[0] = FCL_LOGICAL;
  ws->result[1] = value ? 1 : 0;
  ws->result_written = true;
}

void PutDouble(Workspace* ws, double value) {
  ws->result[0] = FCL_NUMBER;
  std::memcpy(ws->result + 1, &value, sizeof value);
  ws->result_written = true;
}

void PutNumber(Workspace* ws, const NUMBER* n) {
  PutNumberValue(n, ws->result);
  ws->result_written = true;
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
  WriteEmptyValue(type, ws->result);
  ws->result_written = true;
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
  if (d < -kPlaceLimit) d = -kPlaceLimit;
  if (d > kPlaceLimit) d = kPlaceLimit;
  char text[kPlaceLimit + 8];
  const bool negative = BelowZero(&ws->scratch);
  if (d <= 0) {
    const int32_t n = -d;
    std::size_t k = 0;
    text[k++] = '0';
    text[k++] = '.';
    for (int32_t i = 0; i < n; ++i) text[k++] = '0';
    text[k++] = '5';
    text[k] = '\0';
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
        if (std::strlen(dot + 1) > static_cast<std::size_t>(n)) dot[1 + n] = '\0';
        std::size_t len = std::strlen(fixed);
        while (len > 0 && fixed[len - 1] == '0') fixed[--len] = '\0';
        if (len > 0 && fixed[len - 1] == '.') fixed[--len] = '\0';
      }
    }
    if (std::strcmp(fixed, "-0") == 0) std::strcpy(fixed, "0");
    ops.from_text(&ws->scratch, fixed);
    return;
  }
  std::size_t k = 0;
  text[k++] = '5';
  for (int32_t i = 1; i < d; ++i) text[k++] = '0';
  text[k] = '\0';
  ops.from_text(&ws->scratch2, text);
  (negative ? ops.subtract : ops.add)(&ws->scratch, &ws->scratch2);
  k = 0;
  text[k++] = '1';
  for (int32_t i = 0; i < d; ++i) text[k++] = '0';
  text[k] = '\0';
  ops.from_text(&ws->scratch2, text);
  ops.divide(&ws->scratch, &ws->scratch2);
  NumberText q;
  IntegerText(&ws->scratch, q);
  ops.from_text(&ws->scratch, q);
  ops.multiply(&ws->scratch, &ws->scratch2);
}

}  // namespace tv::fclib
