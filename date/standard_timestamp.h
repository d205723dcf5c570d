#pragma once
// The positional reader of the standard date and timestamp layouts, tried
// before the pattern cascade of the literal readers: [-]YYYY-MM-DD or
// [-]YYYY/MM/DD, optionally followed by " HH:MI:SS" and then optionally "."
// and one or more fraction digits. It accepts a text only when every field
// is in range, so an accepted text reads exactly as the cascade reads it;
// any other text is left to the cascade, which makes its result or error.
#include <cstddef>

#include "common/lstring.h"

struct StandardTimestamp {
  bool era;                    // false behind a leading "-"
  char digits[14];             // YYYYMMDDHHMISS (time 000000 for a date)
  const char* fraction;        // the fraction digits in the text, or null
  std::size_t fractionLength;  // 0 without a fraction
};

// True, and out filled, when text[0, size) is a standard layout whose
// fields are all in range (year 1..9999, month, day of that month, hour,
// minute, second).
bool ReadStandardTimestamp(const char* text, std::size_t size, StandardTimestamp& out);

// out = [-]YYYYMMDDHHMISS of an accepted text, then, when fractionDigits is
// above 0, "." and that many digits of its fraction (cut, or padded with
// "0"). Leaves out unchanged when it throws (a memory failure).
void AssignUndelimited(const StandardTimestamp& value, std::size_t fractionDigits, LString& out);
