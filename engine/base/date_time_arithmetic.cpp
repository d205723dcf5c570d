/*
 * Carries out date, time and interval arithmetic by turning packed words into 64-bit microsecond
 * counts, computing there and packing the result again. Timestamps go through the date library in
 * both directions, with ToTotalMicrosec and ToTimestamp as inverse steps, while times of day are
 * unpacked with plain shifts. Sums that could leave 64 bits pass through 128-bit helpers that
 * clamp, and the clamped value then meets the range check of the Interval constructor or of
 * ToTimestamp. Decimal factors and divisors are applied as Decimal and come back through ToInt64.
 * The one lasting state is a per-thread number client used by ToTimestamp.
 */
#include "engine/base/date_time_arithmetic.h"

#include <limits>
#include <memory>

#include "common/lfclib.h"
#include "date/date_element.h"
#include "engine/base/error_codes.h"
#include "engine/base/trail.h"
#include "support/allocator/heap.h"
#include "support/exception/exception.h"

namespace qor::zo {

namespace {

using Wide = __int128;

constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin64 = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMicrosecondsPerSecond = 1000000;
constexpr std::int64_t kMicrosecondsPerMillisecond = 1000;

// The nearest 64-bit value: results beyond 64 bits are out of every range
// the callers check, so the bound fails the same checks.
std::int64_t Saturate(Wide value) {
  // The interval limit is about 3.15e15 microseconds and year 9999 lies near 3.2e17, both far
  // below the 64-bit bound of about 9.2e18, so a clamped value cannot pass for a valid result.
  if (value > kMax64) return kMax64;
  if (value < kMin64) return kMin64;
  return static_cast<std::int64_t>(value);
}

std::int64_t Add(std::int64_t a, std::int64_t b) { return Saturate(Wide{a} + b); }
std::int64_t Subtract(std::int64_t a, std::int64_t b) { return Saturate(Wide{a} - b); }
// The largest count times the largest unit used here, a day, is about 8e29, which fits easily in
// 128 bits. The product is widened before the multiplication; widening afterwards would be too
// late.
std::int64_t Shift(std::int64_t base, std::int64_t count, std::int64_t unit) {
  return Saturate(Wide{base} + Wide{count} * unit);
}

// Microseconds since midnight of a packed time word.
std::int64_t TimeWordMicroseconds(std::int64_t word) {
  // Expects a bare time word, because the hour is taken as everything above bit 32; a timestamp
  // word must have its date bits masked off first. For 01:02:03.000004 the parts are 3,600,000,000
  // + 120,000,000 + 3,000,004 = 3,723,000,004.
  return (word >> 32) * kMicrosecondsPerHour + ((word >> 26) & 63) * kMicrosecondsPerMinute + (word & 0x3FFFFFF);
}

// Builds the packed word directly, with no calendar involved. A checked time word stays below bit
// 37, so the addition never carries into the date. The argument of this Timestamp constructor is a
// packed word, not a microsecond count; counts must go through ToTimestamp.
Timestamp Join(const Date& date, const Time& time) {
  return Timestamp(static_cast<std::int64_t>(static_cast<std::uint64_t>(date.GetValue()) << 37) + time.GetValue());
}

// The per-thread number client of ToTimestamp; a failed construction is
// retried on the next call.
LFCLib& TimestampNumberClient() {
  thread_local std::unique_ptr<LFCLib> client;
  // The pointer is set only after construction succeeds, so an exception leaves it empty. One
  // client per thread means no locking is needed.
  if (!client) client = std::make_unique<LFCLib>();
  return *client;
}

// Reads the integer part of a decimal text ([-]digits[.digits][e[-]digits]),
// saturating at the 64-bit bounds. The exponent form only appears for
// values beyond 33 integer digits (a positive power) or tiny fractions.
std::int64_t ReadIntegerPart(const char* p) {
  // Text without leading digits yields 0. Fraction digits are skipped, so 2.9 gives 2 and -2.9
  // gives -2; callers that want rounding must round beforehand.
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  Wide value = 0;
  bool beyond = false;
  for (; *p >= '0' && *p <= '9'; ++p) {
    if (!beyond) value = value * 10 + (*p - '0');
    // The bound is one above the maximum because 9223372036854775808 is still valid as the
    // magnitude of the minimum. Once beyond is set, no more digits are added, so a long text
    // cannot overflow the 128-bit value either.
    if (value > Wide{kMax64} + 1) beyond = true;
  }
  if (*p == '.') {
    ++p;
    while (*p >= '0' && *p <= '9') ++p;
  }
  if (*p == 'e' || *p == 'E') {
    ++p;
    if (*p == '-') return 0;  // below one in magnitude
    // A positive power is not applied but treated as out of range, which holds only while such
    // texts stand for very large values. Zero stays zero whatever its exponent.
    if (value != 0) beyond = true;
  }
  // Negation happens in 128 bits, so the minimum itself is returned exactly instead of
  // overflowing.
  if (negative) return beyond || -value < kMin64 ? kMin64 : static_cast<std::int64_t>(-value);
  return beyond || value > kMax64 ? kMax64 : static_cast<std::int64_t>(value);
}

// Rounding must come before ToInt64, which truncates: 3 microseconds times 0.5 is 1.5 and becomes
// 2, not 1. An oversized product saturates in ToInt64 and is then refused by the Interval
// constructor.
Interval ScaledProduct(std::int64_t count, const Decimal& factor) {
  return Interval(ToInt64((Decimal(count) * factor).Round()));
}

Interval ScaledQuotient(std::int64_t count, const Decimal& divisor) {
  return Interval(ToInt64((Decimal(count) / divisor).Round()));
}

// The unit cancels out, so 90 minutes over one hour is 5,400,000,000 / 3,600,000,000 = 1.5. A zero
// time or interval as divisor fails in the Decimal division.
Decimal Ratio(std::int64_t a, std::int64_t b) { return Decimal(a) / Decimal(b); }

// A time moved by count units, wrapped into one day.
Time ShiftTime(const Time& value, std::int64_t count, std::int64_t unit) {
  const Wide t = Wide{TimeWordMicroseconds(value.GetValue())} + Wide{count} * unit;
  Wide r = t % kMicrosecondsPerDay;
  // The remainder takes the sign of the dividend, so going back past midnight needs one day added.
  // 01:00 minus 2 hours gives -3,600,000,000, then 82,800,000,000, which is 23:00.
  if (r < 0) r += kMicrosecondsPerDay;
  // The cast selects the constructor that takes microseconds of the day; an unsigned argument
  // would be stored as a packed word.
  return Time(static_cast<std::int64_t>(r));
}

Interval ShiftInterval(const Interval& value, std::int64_t count, std::int64_t unit) {
  return Interval(Shift(value.GetValue(), count, unit));
}

// Unlike ShiftTime, a shift across midnight carries into the date, because the count covers date
// and time together.
Timestamp ShiftTimestamp(const Timestamp& value, std::int64_t count, std::int64_t unit) {
  return ToTimestamp(Shift(ToTotalMicrosec(value), count, unit));
}

// 10^(6 - precision) for precision 0 to 5, else 1.
std::int64_t RoundingUnit(int precision) {
  if (precision < 0) throw Exception(error::kInvalidDateValue, "invalid precision value.");
  std::int64_t unit = 1;
  // Precision 3 multiplies three times and gives 1000. From 6 upwards the loop does not run and
  // the unit is 1, so nothing gets rounded.
  for (int i = precision; i < 6; ++i) unit *= 10;
  return unit;
}

// Microseconds since midnight rounded half up to a multiple of unit; may
// reach a whole day.
std::int64_t RoundTimeOfDay(std::int64_t t, std::int64_t unit) {
  // With unit 1000, 23:59:59.999500 is 86,399,999,500 and becomes 86,400,000,000, a full day.
  // Callers must handle that value before building a Time.
  if (t % unit != 0) t = (t + unit / 2) / unit * unit;
  return t;
}

}  // namespace

// Conversions -------------------------------------------------------------

void ToDateElement(const Timestamp& value, DATE_ELEMENT_t& element) {
  const int year = value.GetYear();
  const int of_minute = value.GetMicrosecondOfMinute();
  element = DATE_ELEMENT_t{};
  // The sign moves into era: year -5 becomes 5 with era false. ToTimestamp undoes this when it
  // reads the element back.
  element.year = year < 0 ? -year : year;
  element.month = value.GetMonth();
  element.day = value.GetDay();
  element.hour = value.GetHour();
  element.minute = value.GetMinute();
  element.second = of_minute / 1000000;
  element.microsecond = of_minute % 1000000;
  element.era = year >= 0;
}

std::int64_t ToTotalMicrosec(const Timestamp& value) {
  try {
    DATE_ELEMENT_t element{};
    ToDateElement(value, element);
    std::int64_t result = 0;
    DATE_DateElementToTotalMicroSec(element, result);
    return result;
  } catch (...) {
    RethrowWithTrail("qor::zo::ToTotalMicrosec");
  }
}

// A date counts as its midnight, so it mixes directly with timestamp counts.
std::int64_t ToTotalMicrosec(const Date& value) { return ToTotalMicrosec(Timestamp(value)); }

std::int64_t ToTotalMicrosec(const Time& value) { return TimeWordMicroseconds(value.GetValue()); }

Timestamp ToTimestamp(std::int64_t microseconds) {
  try {
    LFCLib& lib = TimestampNumberClient();
    NUMBER divisor;
    lib.NumZero(divisor);
    divisor.word[0] = 1000000;
    divisor.count = 1;
    NUMBER seconds;
    lib.NumFromInt64(microseconds, seconds);
    // The quotient replaces the dividend, so seconds now holds whole seconds with the microseconds
    // as its fraction.
    lib.NumDiv(seconds, divisor);

    DATE_ELEMENT_t element{};
    element.era = true;
    DATE_NumberToDateElement(&seconds, element);
    const int year = element.era ? element.year : -element.year;
    // The checked constructor is used, so fields outside its ranges throw instead of being packed.
    return Timestamp(year, element.month, element.day, element.hour, element.minute, element.second,
                     element.microsecond);
  } catch (...) {
    RethrowWithTrail("qor::zo::ToTimestamp");
  }
}

std::int64_t ToInt64(const Decimal& value) {
  qor::basic_string<char> text{qor::allocator<char>(heap::ThisThreadHeap())};
  value.ToString(0, -1, text);
  return ReadIntegerPart(text.c_str());
}

// Sums --------------------------------------------------------------------

Timestamp operator+(const Date& date, const Time& time) { return Join(date, time); }
// Only joins two words, so the result keeps exactly the given date.
Timestamp operator+(const Time& time, const Date& date) { return Join(date, time); }
Timestamp operator+(const Date& date, const Interval& interval) {
  return ToTimestamp(Add(ToTotalMicrosec(date), interval.GetValue()));
}
Timestamp operator+(const Interval& interval, const Date& date) { return date + interval; }
// Here the time acts as a duration and may cross midnight: 2024-01-31 23:00 plus 02:00 is
// 2024-02-01 01:00.
Timestamp operator+(const Timestamp& timestamp, const Time& time) {
  return ToTimestamp(Add(ToTotalMicrosec(timestamp), ToTotalMicrosec(time)));
}
Timestamp operator+(const Time& time, const Timestamp& timestamp) { return timestamp + time; }
Timestamp operator+(const Timestamp& timestamp, const Interval& interval) {
  return ToTimestamp(Add(ToTotalMicrosec(timestamp), interval.GetValue()));
}
Timestamp operator+(const Interval& interval, const Timestamp& timestamp) { return timestamp + interval; }
// The sum is an Interval and does not wrap at midnight: 20:00 plus 05:00 gives 25 hours.
Interval operator+(const Time& a, const Time& b) { return Interval(ToTotalMicrosec(a) + ToTotalMicrosec(b)); }
Interval operator+(const Time& time, const Interval& interval) {
  return Interval(Add(ToTotalMicrosec(time), interval.GetValue()));
}
Interval operator+(const Interval& interval, const Time& time) {
  return Interval(Add(interval.GetValue(), ToTotalMicrosec(time)));
}
// Add is needed because unchecked intervals, such as results of +=, may already be near the 64-bit
// bounds.
Interval operator+(const Interval& a, const Interval& b) { return Interval(Add(a.GetValue(), b.GetValue())); }

// Differences -------------------------------------------------------------

Interval operator-(const Date& a, const Date& b) { return Interval(ToTotalMicrosec(a) - ToTotalMicrosec(b)); }
// Counts of checked dates and timestamps differ by less than 1e18, so plain subtraction cannot
// overflow. The interval limit still applies: 2000-01-01 minus 1900-01-01 is 36,524 days and
// throws.
Interval operator-(const Date& date, const Timestamp& timestamp) {
  return Interval(ToTotalMicrosec(date) - ToTotalMicrosec(timestamp));
}
Interval operator-(const Timestamp& timestamp, const Date& date) {
  return Interval(ToTotalMicrosec(timestamp) - ToTotalMicrosec(date));
}
Interval operator-(const Timestamp& a, const Timestamp& b) { return Interval(ToTotalMicrosec(a) - ToTotalMicrosec(b)); }
Interval operator-(const Time& a, const Time& b) { return Interval(ToTotalMicrosec(a) - ToTotalMicrosec(b)); }
Interval operator-(const Time& time, const Interval& interval) {
  return Interval(Subtract(ToTotalMicrosec(time), interval.GetValue()));
}
Interval operator-(const Interval& interval, const Time& time) {
  return Interval(Subtract(interval.GetValue(), ToTotalMicrosec(time)));
}
Interval operator-(const Interval& a, const Interval& b) { return Interval(Subtract(a.GetValue(), b.GetValue())); }
Timestamp operator-(const Date& date, const Time& time) {
  // Steps back from midnight, so any nonzero time lands on the previous day.
  return ToTimestamp(ToTotalMicrosec(date) - ToTotalMicrosec(time));
}
Timestamp operator-(const Date& date, const Interval& interval) {
  return ToTimestamp(Subtract(ToTotalMicrosec(date), interval.GetValue()));
}
Timestamp operator-(const Timestamp& timestamp, const Time& time) {
  return ToTimestamp(ToTotalMicrosec(timestamp) - ToTotalMicrosec(time));
}
Timestamp operator-(const Timestamp& timestamp, const Interval& interval) {
  return ToTimestamp(Subtract(ToTotalMicrosec(timestamp), interval.GetValue()));
}

// Products and quotients --------------------------------------------------

Interval operator*(const Decimal& factor, const Interval& interval) {
  return ScaledProduct(interval.GetValue(), factor);
}
Interval operator*(const Interval& interval, const Decimal& factor) {
  return ScaledProduct(interval.GetValue(), factor);
}
Interval operator*(const Decimal& factor, const Time& time) { return ScaledProduct(ToTotalMicrosec(time), factor); }
Interval operator*(const Time& time, const Decimal& factor) { return ScaledProduct(ToTotalMicrosec(time), factor); }
Interval operator/(const Time& time, const Decimal& divisor) { return ScaledQuotient(ToTotalMicrosec(time), divisor); }
Interval operator/(const Interval& interval, const Decimal& divisor) {
  return ScaledQuotient(interval.GetValue(), divisor);
}
Decimal operator/(const Time& a, const Time& b) { return Ratio(ToTotalMicrosec(a), ToTotalMicrosec(b)); }
Decimal operator/(const Time& time, const Interval& interval) {
  return Ratio(ToTotalMicrosec(time), interval.GetValue());
}
Decimal operator/(const Interval& interval, const Time& time) {
  return Ratio(interval.GetValue(), ToTotalMicrosec(time));
}
Decimal operator/(const Interval& a, const Interval& b) { return Ratio(a.GetValue(), b.GetValue()); }

// Fixed-unit additions ----------------------------------------------------

Date AddDays(const Date& value, const int& days) {
  // Whole days are added to a midnight, so GetDate drops only a zero time of day.
  return ToTimestamp(Shift(ToTotalMicrosec(value), days, kMicrosecondsPerDay)).GetDate();
}
Timestamp AddDays(const Timestamp& value, const int& days) { return ShiftTimestamp(value, days, kMicrosecondsPerDay); }
Interval AddDays(const Interval& value, const int& days) { return ShiftInterval(value, days, kMicrosecondsPerDay); }

Time AddHours(const Time& value, const std::int64_t& hours) { return ShiftTime(value, hours, kMicrosecondsPerHour); }
Timestamp AddHours(const Timestamp& value, const std::int64_t& hours) {
  return ShiftTimestamp(value, hours, kMicrosecondsPerHour);
}
Interval AddHours(const Interval& value, const int& hours) { return ShiftInterval(value, hours, kMicrosecondsPerHour); }

Time AddMinutes(const Time& value, const std::int64_t& minutes) {
  return ShiftTime(value, minutes, kMicrosecondsPerMinute);
}
Timestamp AddMinutes(const Timestamp& value, const std::int64_t& minutes) {
  return ShiftTimestamp(value, minutes, kMicrosecondsPerMinute);
}
Interval AddMinutes(const Interval& value, const int& minutes) {
  return ShiftInterval(value, minutes, kMicrosecondsPerMinute);
}

Time AddSeconds(const Time& value, const std::int64_t& seconds) {
  return ShiftTime(value, seconds, kMicrosecondsPerSecond);
}
Timestamp AddSeconds(const Timestamp& value, const std::int64_t& seconds) {
  return ShiftTimestamp(value, seconds, kMicrosecondsPerSecond);
}
Interval AddSeconds(const Interval& value, const int& seconds) {
  return ShiftInterval(value, seconds, kMicrosecondsPerSecond);
}

Time AddMilliSeconds(const Time& value, const std::int64_t& milliseconds) {
  return ShiftTime(value, milliseconds, kMicrosecondsPerMillisecond);
}
Timestamp AddMilliSeconds(const Timestamp& value, const std::int64_t& milliseconds) {
  return ShiftTimestamp(value, milliseconds, kMicrosecondsPerMillisecond);
}
Interval AddMilliSeconds(const Interval& value, const std::int64_t& milliseconds) {
  return ShiftInterval(value, milliseconds, kMicrosecondsPerMillisecond);
}

Time AddMicroSeconds(const Time& value, const std::int64_t& microseconds) { return ShiftTime(value, microseconds, 1); }
Interval AddMicroSeconds(const Interval& value, const int& microseconds) {
  return ShiftInterval(value, microseconds, 1);
}

// Rounding ----------------------------------------------------------------

Interval RoundToPrecision(const Interval& value, int precision) {
  const std::int64_t unit = RoundingUnit(precision);
  std::int64_t v = value.GetValue();
  if (v % unit != 0) {
    // Formed exactly: an unchecked interval may lie near the 64-bit bounds.
    const Wide half = unit / 2;
    // Half a unit is added away from zero before the truncating division: with unit 1000, -1500
    // becomes -2000 and 1499 becomes 1000.
    v = Saturate((v >= 0 ? Wide{v} + half : Wide{v} - half) / unit * unit);
  }
  // The range check runs even when nothing was rounded, so an unchecked interval beyond the limit
  // throws here.
  return Interval(v);
}

Time RoundToPrecision(const Time& value, int precision) {
  const std::int64_t unit = RoundingUnit(precision);
  std::int64_t t = RoundTimeOfDay(ToTotalMicrosec(value), unit);
  if (t >= kMicrosecondsPerDay) t %= kMicrosecondsPerDay;
  return Time(t);
}

Timestamp RoundToPrecision(const Timestamp& value, int precision) {
  const std::int64_t unit = RoundingUnit(precision);
  // GetTimeOfDay strips the date bits, which TimeWordMicroseconds would otherwise read as hours.
  std::int64_t t = RoundTimeOfDay(TimeWordMicroseconds(value.GetTimeOfDay()), unit);
  Date date = value.GetDate();
  if (t >= kMicrosecondsPerDay) {
    t %= kMicrosecondsPerDay;
    // The calendar is needed only for this carry: 2024-12-31 23:59:59.7 at precision 0 becomes
    // 2025-01-01 00:00:00. A carry past the last supported year fails as ToTimestamp does.
    date = ToTimestamp(ToTotalMicrosec(date) + kMicrosecondsPerDay).GetDate();
  }
  return Join(date, Time(t));
}

}  // namespace qor::zo
