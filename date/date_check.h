#pragma once
// The date field checks (field ranges, stray white space), the upper-casing
// of format words and names, and the reader of digit-only date and
// timestamp texts into the undelimited date-time text: an optional "-"
// (before the common era), the 14 digits YYYYMMDDHHMISS and, when a
// fraction was given, "." and 1 to 6 digits.
#include <cstdint>

#include "common/lstring.h"
#include "date/date_element_detail.h"

// Checks the fields of element in the order year, month, day, hour, minute,
// second, microsecond (first failure: 0x80006001 "illegal date ... value.").
// With dayOfYearGiven, month and day are first set from dayOfYearText (a
// signed decimal day of the year). With checkDayOfMonth a day above 28 is
// checked against the month's length.
void DataRangeCheck(DATE_ELEMENT_t& element, bool checkDayOfMonth, bool dayOfYearGiven, const LString& dayOfYearText);

// True when the text holds white space other than one single blank (the one
// between a date and its time). Such texts are never timestamp literals:
// the field splitters would read them with shifted fields.
bool HasStrayWhitespace(const LString& text);

// Every byte through the C library's toupper ("C" locale: a-z only).
LString String_Toupper(const LString& text);

// Digit-only date or timestamp text (without its sign) to the undelimited
// date-time text. Lengths 14, 12 (YY, AD only), 8, 6 (YY, AD only); with
// allowFraction also 15..20 (fraction straight behind) and 16..21 ("." at
// offset 14). precisionOut, when given, receives the fraction digit count.
LString AdjustAndCheckDate(const LString& digits, bool era, bool allowFraction, int32_t* precisionOut = nullptr);

// The year of a two-digit year: 80 to 99 are 1980 to 1999, 0 to 79 are 2000
// to 2079; anything else raises "illegal date YY value.".
int32_t FourDigitYear(int32_t twoDigitYear);

// The undelimited date-time text of a checked element: "-" when era is
// false, YYYYMMDDHHMISS, then "." and the first fractionDigits (1 to 6)
// digits of the microseconds when fractionDigits is above 0.
LString UndelimitedDateTime(const DATE_ELEMENT_t& element, bool era, int fractionDigits);

// Appends value as count decimal digits (count at most 8), zero-padded.
void AppendDigits(LString& out, int64_t value, int count);
