#pragma once
// Free-form timestamp literals turned into the undelimited timestamp text
// ([-]YYYYMMDDHHMISS, then "." and exactly `precision` fraction digits when
// the precision is above 0), and the fast positional reader for texts
// already in the standard delimited form. Conventions of the whole library
// (texts, NULL, errors, threads): date/tvdate.h.
#include "common/lstring.h"
#include "platform/export.h"

// Recognises a free-form date or timestamp literal and writes its
// undelimited text with `precision` (0 to 6) fraction digits, cut or padded
// with "0", never rounded. Returns 0, or a negative code (0x80006001 for a
// text that is not a timestamp, 0x8000B006 for a precision above 6,
// 0x9005FFFF after a standard exception); out is assigned only on success.
// A fraction longer than six digits is accepted only with allowLongFraction.
TV_EXPORT int DATE_ChartoTimestampWithPrecision(const LString& text, unsigned int precision, bool allowLongFraction,
                                                LString& out);

// Drops the delimiters of a text in the standard form (YYYY-MM-DD,
// YYYY-MM-DD HH:MI:SS[.fraction], each optionally led by "-", or an already
// undelimited text) by character position, without checking the characters.
// Always assigns out; a text of no known layout gives the empty text.
// Returns the fraction digit count of a text with a fraction, 0 for a text
// taken unchanged, otherwise the precision. Throws LException* only on a
// memory failure (0x9005FFFF) or a precision above 6 (0x8000B006).
TV_EXPORT int DATE_ChartoDateNoCheckDelDelimit(const LString& text, unsigned int precision, LString& out);
