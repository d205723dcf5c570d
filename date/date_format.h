#pragma once
// The date format model ("YYYY-MM-DD HH:MI:SS.FF6") checks and the writer of
// a date or timestamp in a model. Conventions of the whole library (texts,
// NULL, errors, threads): date/tvdate.h.
//
// A model is read in upper case (ASCII letters only; "yyyy-mm-dd" is the
// same model). Its elements: YYYY, SYYYY (signed year), YY, MM, MONTH, MON,
// DD, DDD (day of the year), DAY, DY, WW (week of the year), HH24 and HH,
// HH12, MI, SS, AM or PM, FF with an optional digit 1..6 (fraction digits,
// 6 when none follows). Between the elements stand the delimiters blank,
// ",", "-", ".", "/" and ":"; the checks below name the ones they accept.
#include "common/lstring.h"
#include "platform/export.h"

// 0 when the model is acceptable as a date model: only the delimiters
// blank, "/", "-" and ":", no FF; an element may repeat. Throws LException*
// 0x80006000 "illegal date format." otherwise.
TV_EXPORT int Date_CheckDateFormat(const LString& model);

// The fraction digits (0..6) a timestamp or time model asks for (the last
// FF decides; 0 without FF), or a negative error code: 0x80006000 for a
// character outside the elements and delimiters, an element named twice or
// FF with a digit outside 1..6. Never throws for a bad model.
TV_EXPORT int DATE_GetPrecisionTimestampFormat(const LString& model);
TV_EXPORT int DATE_GetPrecisionTimeFormat(const LString& model);

// The fraction precision (0..6) of an interval format model (DD, HH, MI,
// SS, FF; 0 for the empty model), or a negative error code.
TV_EXPORT int DATE_GetPrecisionIntervalFormat(const LString& model);

// Writes the undelimited date-time text "[-]YYYYMMDDHHMISS", optionally
// followed by fraction digits, directly or behind a "." (as
// DATE_TotalSectoDate writes it), or the date alone "[-]YYYYMMDD", in the
// model: out = "2024-01-31" for "20240131000000" (or "20240131") and
// "YYYY-MM-DD". Returns 0, or a negative error code and out unchanged:
//   0x80006001 the text: neither 8 digits alone nor 14 digits (after an
//              optional "-") followed by nothing, or by digits, or by "."
//              and digits; a month outside 1..12 where MON, MONTH, DAY, DY,
//              DDD or WW reads it;
//   0x80006000 the model: an unknown element or character, FF with a digit
//              outside 1..6, YYYY or YY of a year before the common era (use
//              SYYYY);
//   0x9005FFFF a time element (HH, MI, SS, AM/PM) over a date alone, or a
//              memory failure.
// Never throws. The same as DATE_TimestamptoChar (date/timestamp_format.h).
TV_EXPORT int DATE_DatetoChar(const LString& undelimited, const LString& model, LString& out);
