#pragma once
// The date library's own side of the literal readers: the reader by the
// pattern cascade alone, the delimited field reader, the month-name
// replacement and the shared static patterns.
#include <cstdint>

#include "common/lstring.h"
#include "date/date_literal.h"

namespace re2 {
class RE2;
}

namespace TVDATE {

// DATE_ChartoTimestamp by the pattern cascade alone, without the positional
// reader of the standard layouts.
int ChartoTimestampByPatterns(const LString& text, LString& out, int allowFraction);

}  // namespace TVDATE

// Delimited date or timestamp text (fields cut at " ,-./:", first field the
// year) to the undelimited text; twoDigitYear applies the YY window. A
// fraction of more than six digits is refused, never read as whole
// microseconds.
LString AdjustAndCheckDateWithDelimiter(const LString& text, bool era, bool twoDigitYear,
                                        int32_t* precisionOut = nullptr);

// Replaces upper-case month names (full names first, then the three-letter
// ones) by their two-digit numbers, in place.
void ParseMonthFormat(LString& text);

// The static patterns of the literal recogniser, built together on first
// use and shared with the other recognisers of the library.
struct DateLiteralPatterns {
  const re2::RE2* letter[10];               // letter forms, in the order tried
  const re2::RE2* digit[10];                // digit forms, in the order tried
  const re2::RE2* letter_compact;           // "\d{4}[A-Z]+\d{8}"
  const re2::RE2* letter_compact_fraction;  // "\d{4}[A-Z]+\d{8}\d+"
  const re2::RE2* digit_compact_fraction;   // "\d{14}\d+"
};
const DateLiteralPatterns& GetDateLiteralPatterns();
