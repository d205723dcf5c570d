#pragma once
// Free-form time literals ("9:05:07", "12.5", "123456.789", "1234") to the
// undelimited time text HHMISS (then "." and the literal's 1 to 6 fraction
// digits), and undelimited or standard delimited time texts to total seconds
// (hour * 3600 + minute * 60 + second, the fraction as decimal places).
//
// The positional readers read two-character fields; a leading "-" or "+"
// in a field is its sign. A text too short to hold every field is rejected
// with 0x80006001 (DATE_TimetoTotalSecInt, which never throws, returns that
// code instead). Conventions of the whole library (texts, NULL, errors,
// threads): date/tvdate.h.
#include <cstdint>

#include "common/lstring.h"
#include "fclib/number.h"
#include "platform/export.h"

// Recognises a time literal and writes its undelimited time text to out.
// allowFraction admits the forms with a fraction of seconds. Returns the
// number of fraction digits written (0 to 6), or a negative code:
// 0x80006001 for a text that is not a valid time, 0x9005FFFF after a
// standard exception, otherwise the code of the exception raised. Never
// throws; out is assigned only on success.
TV_EXPORT int DATE_ChartoTime(const LString& text, LString& out, bool allowFraction);

// *out = the total seconds of the undelimited time text. With fractionDigits
// 0 a fraction in the text is ignored; otherwise the text after its last "."
// is added (0x80006001, the text as message, when there is no "."). Throws
// LException* (trail "DATE_TimetoTotalSecNum").
TV_EXPORT void DATE_TimetoTotalSecNum(const LString& time, int fractionDigits, NUMBER* out);

// Whole seconds of the undelimited time text, stored through totalSeconds
// and returned. When the text is longer than six characters and fraction is
// not null, *fraction = the integer value of the digits after the seconds
// (after a "." at position 6); leading zeros are lost, so "123456.050" gives
// 50. Checks no characters; never throws.
TV_EXPORT int DATE_TimetoTotalSecInt(const LString& time, int* totalSeconds, int* fraction);

// *out = the total seconds of a text in the standard form "HH:MI:SS",
// optionally followed by "." and fraction digits, read by position without
// checking the characters. Returns the fraction digit count (length - 9, or
// 0). Throws LException* for a text shorter than "HH:MI:SS" and for errors
// of the decimal arithmetic.
TV_EXPORT int DATE_ChartoTimeTotalSecNoCheck(const LString& text, NUMBER* out);
