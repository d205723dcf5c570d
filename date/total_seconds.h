#pragma once
// Total seconds (a NUMBER counting seconds since 0001-01-01 00:00:00, the
// microseconds as decimals) to and from the undelimited texts, and the
// digit test of the text readers.
//
// The precision of DATE_TotalSectoDate is an int; values outside 0..6 are
// rejected with 0x8000B006 "illegal function argument.". Conventions of
// the whole library (texts, NULL, errors, threads): date/tvdate.h.
#include "common/lstring.h"
#include "fclib/number.h"
#include "platform/export.h"

// out = the undelimited date-time text; precision (0..6) fraction digits
// behind a "." when above 0 (cut, never rounded). Throws LException*.
TV_EXPORT void DATE_TotalSectoDate(const NUMBER* totalSeconds, int precision, LString& out);

// *out = the total seconds of the undelimited date-time text, taking up to
// precision (0..6) fraction digits: DATE_DatetoTotalSecThreadSafe, whose
// failures carry the trail "DATE_DatetoTotalSec" too. Throws LException*.
TV_EXPORT void DATE_DatetoTotalSec(const LString& undelimitedTimestamp, int precision, NUMBER* out);

// Undelimited date-time text "[-]YYYYMMDDHHMISS[.f+]" to total seconds,
// taking precision (0..6) fraction digits after the last "." (0x80006001,
// the text as message, when precision is above 0 and there is no "."). The
// fields are read by position without checking their characters, except
// that the month must be 1..12 (0x80006001 "illegal date MM value.").
// Throws LException*. Reentrant, as every function of the library.
TV_EXPORT void DATE_DatetoTotalSecThreadSafe(const LString& text, int precision, NUMBER* out);

// out = HHMISSffffff of a time of day in total seconds. Throws LException*.
TV_EXPORT void DATE_TotalSectoTime(const NUMBER* totalSeconds, LString& out);

// True when the text is not empty and every character before its end (or
// its first NUL) is "0" to "9".
TV_EXPORT bool DATE_IsDigit(const LString& text);
