#pragma once
// Calendar functions on dates and timestamps: months and years added, the
// last day of the month, the next weekday, rounding and truncation to a
// calendar unit and the months between two timestamps. The date library
// computes them on its total-seconds numbers (seconds since 0001-01-01
// 00:00:00 with six fraction digits); a Date works as its timestamp at
// 00:00:00 and gets the date part of the result.
//
// Errors of the date library reach the caller as qor::zo::Exception with the
// library's code and text; these functions add no trail names of their own.
// Converting back applies the checks of the Timestamp constructor.
//
// Choices made here:
// - years x 12 beyond the 32-bit range is handed over as the nearest 32-bit
//   bound, which the date library rejects with "add_month: Over year error."
//   like any other year out of range, instead of wrapping to a valid count.
#include "engine/base/containers.h"
#include "engine/base/date_time.h"
#include "engine/base/decimal.h"
#include "fclib/number.h"

namespace qor::zo {

NUMBER ToTotalSecNum(const Timestamp& value);
Timestamp FromTotalSecNum(const NUMBER& value);

Date AddYears(const Date& value, int years);
Timestamp AddYears(const Timestamp& value, int years);
Date AddMonths(const Date& value, int months);
Timestamp AddMonths(const Timestamp& value, int months);

Date LastDay(const Date& value);
Timestamp LastDay(const Timestamp& value);

// weekday: 1 Sunday to 7 Saturday.
Date NextDay(const Date& value, int weekday);
Timestamp NextDay(const Timestamp& value, int weekday);

// format: "YYYY", "MM", "DD", "HH" or "MI" in any letter case; none or an
// empty one means "DD".
Date Round(const Date& value);
Date Round(const Date& value, const qor::basic_string<char>& format);
Timestamp Round(const Timestamp& value);
Timestamp Round(const Timestamp& value, const qor::basic_string<char>& format);
Date Trunc(const Date& value);
Date Trunc(const Date& value, const qor::basic_string<char>& format);
Timestamp Trunc(const Timestamp& value);
Timestamp Trunc(const Timestamp& value, const qor::basic_string<char>& format);

// Months from b to a.
Decimal MonthsBetween(const Timestamp& a, const Timestamp& b);

}  // namespace qor::zo
