#pragma once
// What every executor family shares: reading argument payloads, the number
// work areas of the decimal modes, the count rule and the integer text, and
// the value writers, which are the one way an executor writes its result
// (they mark it written; a text over FCL_STRING_MAX bytes is refused with
// 1004 and writes nothing).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fclib/decimal_text.h"
#include "fclib/function_table.h"
#include "fclib/number.h"
#include "fclib/op_table.h"
#include "fclib/value_builder.h"
#include "fclib/workspace.h"

namespace tv::fclib {

// Buffer for a text the operation table writes (kTextWork bytes).
using NumberText = char[kTextWork];

inline const char* TextOf(const unsigned char* value) { return reinterpret_cast<const char*>(value + 1); }
inline double DoubleOf(const unsigned char* value) {
  double d;
  std::memcpy(&d, value + 1, sizeof d);
  return d;
}
// The argument count the runtime stored in the result buffer.
inline int ArgumentCount(const unsigned char* result) {
  uint16_t n;
  std::memcpy(&n, result, sizeof n);
  return n;
}

// Decimal modes: reads a number argument's text into a work area.
inline void ReadFirst(Workspace* ws, const unsigned char* value) { Ops().from_text(&ws->scratch, TextOf(value)); }
inline void ReadSecond(Workspace* ws, const unsigned char* value) { Ops().from_text(&ws->scratch2, TextOf(value)); }
// Whether a work area is below zero (compared with a zero from the from-int
// entry).
bool BelowZero(const NUMBER* n);
// The fixed-point text of n cut at its "." ("-0" becomes "0"): its integer
// part, truncated toward zero.
void IntegerText(const NUMBER* n, NumberText out);

// The count rule: a number argument as a count of at least 0 (doubles
// truncated to int32; decimal texts through the integer text). Decimal
// modes use the first work area.
int32_t CountOf(Workspace* ws, const unsigned char* value);

// Decimal modes: rounds the first work area at place d, halves away from
// zero (d > 0: to a multiple of 10^d; d <= 0: to -d decimals, the text
// without trailing zeros). Uses both work areas; the result is in the first.
void RoundDecimal(Workspace* ws, int32_t d);

// Value writers.
uint16_t PutText(Workspace* ws, unsigned type, const char* text, std::size_t length);
inline uint16_t PutString(Workspace* ws, const char* text, std::size_t length) {
  return PutText(ws, FCL_STRING, text, length);
}
inline uint16_t PutString(Workspace* ws, const char* text) { return PutString(ws, text, std::strlen(text)); }
void PutLogical(Workspace* ws, bool value);
// Number mode 0.
void PutDouble(Workspace* ws, double value);
// Decimal modes: the exchange text of a work area.
void PutNumber(Workspace* ws, const NUMBER* n);
// Either mode: a whole number (decimal modes through the first work area).
void PutInteger(Workspace* ws, int32_t value);
// Type byte 2 and a text as it stands (decimal modes).
uint16_t PutNumberText(Workspace* ws, const char* text);
// The empty value of a type.
void PutEmpty(Workspace* ws, unsigned type);

}  // namespace tv::fclib
