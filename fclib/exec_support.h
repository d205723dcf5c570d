#pragma once
// What every executor family shares: reading argument payloads, the number
// work areas of the decimal modes, the count rule and the integer text, and
// the value writers, which are the one way an executor writes its result
// (at the workspace's out, with its size; a text over FCL_STRING_MAX bytes
// is refused with 1004 and writes nothing).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fclib/date_checks.h"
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

// Decimal modes: the NUMBER a value on the stack of the running execution
// is known to read as, or null (another value, or not known).
inline const NUMBER* KnownNumber(const Workspace* ws, const unsigned char* value) {
  for (std::size_t d = ws->value_depth, seen = 0; d >= 1 && seen < kMaxArguments; --d, ++seen) {
    if (ws->value_at[d] == value) return ws->number_known[d] ? &ws->number_at[d] : nullptr;
  }
  return nullptr;
}
// Decimal modes: reads a number argument's text into a work area (the
// NUMBER it is known to read as, or the text read).
inline void ReadNumber(Workspace* ws, const unsigned char* value, NUMBER* out) {
  if (const NUMBER* known = KnownNumber(ws, value); known != nullptr) {
    *out = *known;
  } else {
    Ops().from_text(out, TextOf(value));
  }
}
inline void ReadFirst(Workspace* ws, const unsigned char* value) { ReadNumber(ws, value, &ws->scratch); }
inline void ReadSecond(Workspace* ws, const unsigned char* value) { ReadNumber(ws, value, &ws->scratch2); }
// Whether a work area is below zero (compared with a zero from the from-int
// entry).
bool BelowZero(const NUMBER* n);
// The fixed-point text of n cut at its "." ("-0" becomes "0"): its integer
// part, truncated toward zero.
void IntegerText(const NUMBER* n, NumberText out);

// The value of the integer text of n, held at +-10^17 when larger (every
// caller takes 32-bit integers): with the decimal table from n's words.
int64_t IntegerValue(const NUMBER* n);
// atoi's saturation of a value beyond the int32 range.
int32_t ClampToInt32(int64_t v);

// The count rule: a number argument as a count of at least 0 (doubles
// truncated to int32; decimal texts through the integer text). Decimal
// modes use the first work area.
int32_t CountOf(Workspace* ws, const unsigned char* value);

// A number argument as a 32-bit integer, truncated toward zero (doubles
// directly; decimal texts through the integer text, using the first work
// area). False when it lies outside the 32-bit range or is not a number.
bool Int32Of(Workspace* ws, const unsigned char* value, int32_t* out);

// A writable copy of an argument's text with the room the date normaliser
// and the time check need (every value's text fits).
struct ArgumentText {
  explicit ArgumentText(const unsigned char* value);
  char text[kResultSize + kDateSlack + 1];
};

// Up to count bytes of text from offset (fewer, or none, where the text is
// shorter), as a terminated copy in out (count + 1 bytes).
void PieceOf(const char* text, std::size_t offset, std::size_t count, char* out);

// DTOC and TTOC: the argument's text shown as three pieces of the checked
// text (of the given widths, each right-aligned in `pad` places) joined by
// separator. The empty text gives the empty string; on a rejection, policy
// 1 gives the empty string, 2 returns 1003, any other value shows the text
// as the check left it.
uint16_t PutCheckedPieces(Workspace* ws, const unsigned char* value, uint16_t (*check)(char*), int policy,
                          const std::size_t (&widths)[3], char separator, int pad);
// CTOD and CTOT: the checked text as a value of the type, or eight zeros
// when the check rejects it.
uint16_t PutCheckedOrZeros(Workspace* ws, const unsigned char* value, uint16_t (*check)(char*), unsigned type);

// Decimal modes: rounds the first work area at place d, halves away from
// zero (d > 0: to a multiple of 10^d; d <= 0: to -d decimals, the text
// without trailing zeros). Uses both work areas; the result is in the first.
void RoundDecimal(Workspace* ws, int32_t d);

// Value writers.
uint16_t PutText(Workspace* ws, unsigned type, const char* text, std::size_t length);
// A text value copied whole, whatever its length (a fetched text has up to
// FCL_DATUM_SIZE - 1 bytes): 1004 only for one that does not fit the result
// buffer.
uint16_t PutWholeText(Workspace* ws, unsigned type, const char* text, std::size_t length);
inline uint16_t PutString(Workspace* ws, const char* text, std::size_t length) {
  return PutText(ws, FCL_STRING, text, length);
}
inline uint16_t PutString(Workspace* ws, const char* text) { return PutString(ws, text, std::strlen(text)); }
// A string of two texts (at most FCL_STRING_MAX bytes together, which the
// caller checked), neither of them in the workspace's out.
inline uint16_t PutJoinedString(Workspace* ws, const char* a, std::size_t la, const char* b, std::size_t lb) {
  unsigned char* out = ws->out;
  out[0] = FCL_STRING;
  std::memcpy(out + 1, a, la);
  std::memcpy(out + 1 + la, b, lb);
  out[1 + la + lb] = '\0';
  ws->result_size = static_cast<uint16_t>(la + lb + 2);
  return 0;
}
// A logical or (number mode 0) a number value at out; return its size.
inline std::size_t WriteLogical(unsigned char* out, bool value) {
  out[0] = FCL_LOGICAL;
  out[1] = value ? 1 : 0;
  return 2;
}
inline std::size_t WriteDouble(unsigned char* out, double value) {
  out[0] = FCL_NUMBER;
  std::memcpy(out + 1, &value, sizeof value);
  return 1 + sizeof value;
}
inline void PutLogical(Workspace* ws, bool value) {
  ws->result_size = static_cast<uint16_t>(WriteLogical(ws->out, value));
}
// Number mode 0.
inline void PutDouble(Workspace* ws, double value) {
  ws->result_size = static_cast<uint16_t>(WriteDouble(ws->out, value));
}
// Decimal modes: the exchange text of a work area.
void PutNumber(Workspace* ws, const NUMBER* n);
// Either mode: a whole number (decimal modes through the first work area).
void PutInteger(Workspace* ws, int32_t value);
// Type byte 2 and a text as it stands (decimal modes).
uint16_t PutNumberText(Workspace* ws, const char* text);
// The empty value of a type.
void PutEmpty(Workspace* ws, unsigned type);
// The number zero: 0.0 in number mode 0, the text "0" in the others.
void PutZero(Workspace* ws);
// Either mode: a double (decimal modes through the first work area, with
// the from-double entry).
void PutDoubleNumber(Workspace* ws, double value);
// A number given by its digit text (as the date and time functions take
// it): its value in number mode 0, the text itself in the others; no
// digits at all give the number zero.
void PutDigits(Workspace* ws, const char* digits);

}  // namespace tv::fclib
