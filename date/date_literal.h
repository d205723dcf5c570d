#pragma once
// Date and timestamp literals in the shapes the system accepts, and date
// text read with a format model, turned into the undelimited date-time text.
#include <cstdint>

#include "common/lstring.h"
#include "platform/export.h"

namespace re2 {
class RE2;
}

// Text to the undelimited date-time text. Returns the number of fraction
// digits (0 or more), or a negative error code (0x80006001, 0x9005FFFF);
// out is written only on success. allowFraction is a flag.
//
// A delimited literal with a month name ("2024-JAN-05 10:11:12.0123456")
// whose fraction has more than six digits is refused (0x80006001 "illegal
// date FF value."): reading the digits as whole microseconds would take
// .0123456 for .123456 s.
TV_EXPORT int DATE_ChartoTimestamp(const LString& text, LString& out, int allowFraction);

// As DATE_ChartoTimestamp, for a date at midnight: 0 and out = the
// undelimited text without fraction, else 0x80006001 (0x9005FFFF after a
// standard exception).
TV_EXPORT int DATE_ChartoDate(const LString& text, LString& out, int allowFraction);

// Date text written in a date format model (YYYY, SYYYY, YY, MM, MON,
// MONTH, DD, DDD) to the undelimited text with time 000000. Fields the model
// does not name take the current year and month and day 1. Throws
// LException*; out is assigned only on success.
TV_EXPORT void DATE_ChartoDateWithFormat(const LString& text, const LString& format, LString& out);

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
