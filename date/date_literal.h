#pragma once
// Date and timestamp literals in the shapes the system accepts, and date
// text read with a format model, turned into the undelimited date-time text
// "[-]YYYYMMDDHHMISS[.f{1,6}]". Conventions of the whole library (texts,
// NULL, errors, threads): date/tvdate.h.
#include "common/lstring.h"
#include "platform/export.h"

// Text to the undelimited date-time text. Returns the number of fraction
// digits (0 or more), or a negative error code (0x80006001, 0x9005FFFF);
// out is written only on success. allowFraction (non-zero) admits 1 to 6
// fraction digits. Never throws.
//
// Shapes (a leading "-" marks a year before the common era):
// - digits alone: YYYYMMDD, YYMMDD, YYYYMMDDHHMISS or YYMMDDHHMISS, with a
//   fraction behind the 14 digits, directly or behind a "."; a two-digit
//   year (common era only) reads 80..99 as 1980..1999 and 00..79 as
//   2000..2079;
// - year (1 to 4 digits; 1 or 2 read as a two-digit year), month (digits,
//   or an English month name or its first three letters, any case) and day,
//   separated by one of / . , -, optionally followed by one blank and hour,
//   minute and second separated by one of / : . , - and then "." and the
//   fraction;
// - "YYYYMMDD HHMISS", and the month name in place of MM in the forms
//   without delimiters ("2024JAN05 101112").
// Every field is range-checked, the day against its month; white space
// other than the one blank before the time is refused.
//
// A delimited literal with a month name ("2024-JAN-05 10:11:12.0123456")
// whose fraction has more than six digits is refused (0x80006001 "illegal
// date FF value."): reading the digits as whole microseconds would take
// .0123456 for .123456 s.
TV_EXPORT int DATE_ChartoTimestamp(const LString& text, LString& out, int allowFraction);

// As DATE_ChartoTimestamp, for a date at midnight (a time, if given, must be
// 00:00:00 and a fraction zero): 0 and out = the undelimited text without
// fraction, else 0x80006001 (0x9005FFFF after a standard exception). Never
// throws.
TV_EXPORT int DATE_ChartoDate(const LString& text, LString& out, int allowFraction);

// Date text written in a date format model (YYYY, SYYYY, YY, MM, MON,
// MONTH, DD, DDD, between the delimiters blank , - . /; date/date_format.h)
// to the undelimited text with time 000000: "31-Jan-2024" with
// "DD-MON-YYYY" gives "20240131000000". Fields the model does not name take
// the current year and month (local time) and day 1. Throws LException*:
// 0x80006000 for the model (an element that is not a date element, an
// element named twice), 0x80006001 for the text (a field that is not
// digits, a value out of range, a text too short for the model); out is
// assigned only on success.
TV_EXPORT void DATE_ChartoDateWithFormat(const LString& text, const LString& format, LString& out);
