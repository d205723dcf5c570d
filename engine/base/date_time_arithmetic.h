#pragma once
// Arithmetic on the temporal values: the operators between dates, times,
// timestamps, intervals and decimals, the fixed-unit additions and the
// rounding of fractional seconds. Everything is computed on a signed 64-bit
// count of microseconds since 0001-01-01 00:00:00 (ToTotalMicrosec) and
// turned back into a timestamp by the date library's calendar (ToTimestamp).
//
// Errors: interval results beyond +-36,500 days throw 0x80006005 "invalid
// interval value range." (no trail of their own); timestamp results fail as
// ToTimestamp does (0x80006001, trail "qor::zo::ToTimestamp"); a zero divisor
// throws 0x80100000 "zero div error.".
//
// Choices made here:
// - Sums, differences and count-times-unit products never wrap: they are
//   formed exactly, and a result beyond 64 bits is taken as the nearest
//   64-bit bound, which the interval limit or the date library's year range
//   then rejects with their own errors.
// - Fixed-unit additions on a Time wrap around midnight exactly for any
//   count.
// - ToInt64 saturates at the 64-bit bounds for values beyond them (also when
//   the decimal text has the exponent form) instead of reading a wrong value.
// - RoundToPrecision takes a precision above 6 as 6 and refuses a negative
//   one with 0x80006001 "invalid precision value.".
#include <cstdint>

#include "engine/base/date_time.h"
#include "engine/base/decimal.h"

struct DATE_ELEMENT_t;

namespace qor::zo {

// The timestamp as the date library's broken-down element (year as a
// magnitude with its era).
void ToDateElement(const Timestamp& value, DATE_ELEMENT_t& element);

// Microseconds since 0001-01-01 00:00:00 (negative before it).
std::int64_t ToTotalMicrosec(const Timestamp& value);
std::int64_t ToTotalMicrosec(const Date& value);
// Microseconds since midnight.
std::int64_t ToTotalMicrosec(const Time& value);
// The timestamp of a microsecond count, by the date library's calendar.
Timestamp ToTimestamp(std::int64_t microseconds);

// The decimal's integer part (toward zero).
std::int64_t ToInt64(const Decimal& value);

Timestamp operator+(const Date& date, const Time& time);
Timestamp operator+(const Time& time, const Date& date);
Timestamp operator+(const Date& date, const Interval& interval);
Timestamp operator+(const Interval& interval, const Date& date);
Timestamp operator+(const Timestamp& timestamp, const Time& time);
Timestamp operator+(const Time& time, const Timestamp& timestamp);
Timestamp operator+(const Timestamp& timestamp, const Interval& interval);
Timestamp operator+(const Interval& interval, const Timestamp& timestamp);
Interval operator+(const Time& a, const Time& b);
Interval operator+(const Time& time, const Interval& interval);
Interval operator+(const Interval& interval, const Time& time);
Interval operator+(const Interval& a, const Interval& b);

Interval operator-(const Date& a, const Date& b);
Interval operator-(const Date& date, const Timestamp& timestamp);
Interval operator-(const Timestamp& timestamp, const Date& date);
Interval operator-(const Timestamp& a, const Timestamp& b);
Interval operator-(const Time& a, const Time& b);
Interval operator-(const Time& time, const Interval& interval);
Interval operator-(const Interval& interval, const Time& time);
Interval operator-(const Interval& a, const Interval& b);
Timestamp operator-(const Date& date, const Time& time);
Timestamp operator-(const Date& date, const Interval& interval);
Timestamp operator-(const Timestamp& timestamp, const Time& time);
Timestamp operator-(const Timestamp& timestamp, const Interval& interval);

// Products and quotients rounded to whole microseconds, half away from zero.
Interval operator*(const Decimal& factor, const Interval& interval);
Interval operator*(const Interval& interval, const Decimal& factor);
Interval operator*(const Decimal& factor, const Time& time);
Interval operator*(const Time& time, const Decimal& factor);
Interval operator/(const Time& time, const Decimal& divisor);
Interval operator/(const Interval& interval, const Decimal& divisor);
// Ratios of the microsecond counts, unrounded.
Decimal operator/(const Time& a, const Time& b);
Decimal operator/(const Time& time, const Interval& interval);
Decimal operator/(const Interval& interval, const Time& time);
Decimal operator/(const Interval& a, const Interval& b);

Date AddDays(const Date& value, const int& days);
Timestamp AddDays(const Timestamp& value, const int& days);
Interval AddDays(const Interval& value, const int& days);

Time AddHours(const Time& value, const std::int64_t& hours);
Timestamp AddHours(const Timestamp& value, const std::int64_t& hours);
Interval AddHours(const Interval& value, const int& hours);

Time AddMinutes(const Time& value, const std::int64_t& minutes);
Timestamp AddMinutes(const Timestamp& value, const std::int64_t& minutes);
Interval AddMinutes(const Interval& value, const int& minutes);

Time AddSeconds(const Time& value, const std::int64_t& seconds);
Timestamp AddSeconds(const Timestamp& value, const std::int64_t& seconds);
Interval AddSeconds(const Interval& value, const int& seconds);

Time AddMilliSeconds(const Time& value, const std::int64_t& milliseconds);
Timestamp AddMilliSeconds(const Timestamp& value, const std::int64_t& milliseconds);
Interval AddMilliSeconds(const Interval& value, const std::int64_t& milliseconds);

Time AddMicroSeconds(const Time& value, const std::int64_t& microseconds);
Interval AddMicroSeconds(const Interval& value, const int& microseconds);

// Fractional seconds rounded to precision digits, halves away from zero (up
// for times). A time that rounds to midnight becomes 00:00:00; a timestamp
// moves to the next day.
Interval RoundToPrecision(const Interval& value, int precision);
Time RoundToPrecision(const Time& value, int precision);
Timestamp RoundToPrecision(const Timestamp& value, int precision);

}  // namespace qor::zo
