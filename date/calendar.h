#pragma once
// Calendar arithmetic on total-seconds values: months and days added, the
// last day of the month, the next weekday, months between two instants, and
// truncation and rounding to a calendar unit. Every result keeps the time of
// day of its input, except truncation and rounding. A value is read in the
// second it lies in (its whole seconds rounded down), before year 1 as after
// it: truncation never gives a later instant, and the next weekday and the
// months between start from the value's own day. Conventions of the whole
// library (texts, NULL, errors, threads): date/tvdate.h.
//
// Errors: each function but DATE_GetDayOfWeek throws LException*: a null
// pointer 0x8000B006 "illegal function argument.", a result outside 9999 BC
// .. 9999 AD 0x80006001. A NULL or special input gives itself (copied).
// out may be the same object as in.
#include <cstdint>

#include "common/lstring.h"
#include "fclib/number.h"
#include "platform/export.h"

// out = in moved by months (end of a month stays end of a month); months 0
// copies in (NULL stays NULL). "add_month: Over year error." beyond 9999.
TV_EXPORT void DATE_AddMonthtoTime(int32_t months, const NUMBER* in, NUMBER* out);

// out = same time of day on the last day of the month of in (NULL copied).
TV_EXPORT void DATE_LastDay(const NUMBER* in, NUMBER* out);

// out = the first later date with weekday (1 Sunday .. 7 Saturday), same
// time of day; a weekday outside 1..7 raises "illegal function argument.".
TV_EXPORT void DATE_NextDay(const NUMBER* in, const int32_t* weekday, NUMBER* out);

// out = in + days x 86400 seconds.
TV_EXPORT void DATE_AddDaytoTime(const int32_t* days, const NUMBER* in, NUMBER* out);

// "SUN"/"SUNDAY" 1 .. "SAT"/"SATURDAY" 7 (any case, not trimmed); -1 for an
// unknown name, 0 for a null pointer.
TV_EXPORT int DATE_GetDayOfWeek(const LString* name);

// a = months from b to a, a decimal (fractions of a 31-day month).
TV_EXPORT void DATE_MonthsBetween(NUMBER* a, const NUMBER* b);

// Truncation and rounding to "YYYY", "MM", "DD", "HH" or "MI" (any case;
// another unit throws 0x80006000); the result has whole seconds only. A
// NULL input is copied.
TV_EXPORT void DATE_Trunc(const NUMBER* in, const LString& format, NUMBER* out);
TV_EXPORT void DATE_Round(const NUMBER* in, const LString& format, NUMBER* out);
