#pragma once
// Timestamps and times printed with a format model ("YYYY-MM-DD HH24:MI:SS.FF3",
// "HH12:MI AM") and read with one.
//
// The printers take the undelimited texts: a timestamp "[-]YYYYMMDDHHMISS"
// followed by no fraction, by "." and digits, or by digits directly; a time
// "HHMISS" followed by a fraction in the same two ways. A text whose fixed
// fields are not all digits, or whose fraction holds anything but digits,
// is refused with 0x80006001 before any field is read. Conventions of the
// whole library (texts, NULL, errors, threads): date/tvdate.h; the models:
// date/date_format.h.
#include "common/lstring.h"
#include "platform/export.h"

// out = the undelimited timestamp (or date alone) in the model. Returns 0,
// or the error code (0x80006000 for the model, 0x80006001 for the text,
// 0x9005FFFF for a time element over a date alone); out is unchanged on
// failure. Never throws. The same function as DATE_DatetoChar
// (date/date_format.h).
TV_EXPORT int DATE_TimestamptoChar(const LString& undelimitedTimestamp, const LString& format,
                                   LString& out);

// out = the undelimited time in the model (time elements and separators
// only). Returns 0 or the error code as DATE_TimestamptoChar; never throws.
TV_EXPORT int DATE_TimetoChar(const LString& undelimitedTime, const LString& format, LString& out);

// Reads text written in the model into the undelimited timestamp text
// ("-" before the common era, YYYYMMDDHHMISS, "." and n digits when n > 0)
// and returns n, the fraction digits the model asks for (0..6). Fields the
// model does not name take today's year and month, day 1, 00:00:00.
// Throws LException*; out is assigned only on success.
TV_EXPORT int DATE_ChartoTimestampWithFormat(const LString& text, const LString& format,
                                             LString& out);

// Reads a time of day written in the model into HHMISS, then "." and n
// digits when n > 0, and returns n (0..6). Throws LException*; out is
// assigned only on success.
TV_EXPORT int DATE_ChartoTimeWithFormat(const LString& text, const LString& format, LString& out);
