/*
 * Turns engine timestamps into the date library's NUMBER, lets the library compute on it and turns
 * the result back. The Timestamp overloads do the work through Apply, and the Date overloads wrap
 * their value, take the same path and keep the date. Each DATE_ call runs inside CallDateLibrary,
 * so an LException does not leave as such. MonthsBetween goes only half the way, since its result
 * is a number and not a time.
 */
#include "engine/base/calendar.h"

#include <cstdint>
#include <limits>

#include "common/lexception.h"
#include "common/lstring.h"
#include "date/calendar.h"
#include "date/date_element.h"
#include "engine/base/date_time_arithmetic.h"
#include "engine/base/trail.h"
#include "support/exception/exception.h"

namespace qor::zo {

namespace {

// Runs body; a date-library error leaves as the engine's exception with the
// same code and text (the LException is released), adding no trail name.
template <class Body>
decltype(auto) CallDateLibrary(Body&& body) {
  // Only a thrown LException pointer is translated; anything else that body throws passes through
  // unchanged. ThrowAsEngineError must not return, as no value follows it.
  try {
    return body();
  } catch (LException* e) {
    ThrowAsEngineError(e);
  }
}

// One date-library call from a total-seconds input to a total-seconds output.
template <class Call>
Timestamp Apply(const Timestamp& value, Call&& call) {
  const NUMBER in = ToTotalSecNum(value);
  NUMBER out{};
  CallDateLibrary([&] { call(&in, &out); });
  return FromTotalSecNum(out);
}

template <class Call>
Date ApplyToDate(const Date& value, Call&& call) {
  return Apply(Timestamp(value), call).GetDate();
}

std::int32_t MonthsOfYears(int years) {
  // The product is formed in 64 bits so that it can be compared with the 32-bit bounds: 178956970
  // years give 2147483640 months and pass, one year more gives 2147483652 and becomes 2147483647.
  const std::int64_t months = std::int64_t{years} * 12;
  if (months > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (months < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(months);
}

LString FormatOrDefault(const qor::basic_string<char>& format) {
  return format.empty() ? LString("DD") : LString(format.data(), format.size());
}

Timestamp RoundWith(const Timestamp& value, const LString& format) {
  return Apply(value, [&](const NUMBER* in, NUMBER* out) { DATE_Round(in, format, out); });
}

Timestamp TruncWith(const Timestamp& value, const LString& format) {
  return Apply(value, [&](const NUMBER* in, NUMBER* out) { DATE_Trunc(in, format, out); });
}

}  // namespace

NUMBER ToTotalSecNum(const Timestamp& value) {
  DATE_ELEMENT_t element{};
  ToDateElement(value, element);
  NUMBER out{};
  CallDateLibrary([&] { DATE_DateElementToNumber(element, &out); });
  return out;
}

Timestamp FromTotalSecNum(const NUMBER& value) {
  DATE_ELEMENT_t element{};
  // Preset to true, so the year counts as positive unless the library clears era.
  element.era = true;
  CallDateLibrary([&] { DATE_NumberToDateElement(&value, element); });
  // The sign of the year travels in era: year 44 with era false becomes -44. The constructor runs
  // outside CallDateLibrary, so its range errors are raised directly.
  return Timestamp(element.era ? element.year : -element.year, element.month, element.day, element.hour,
                   element.minute, element.second, element.microsecond);
}

Date AddYears(const Date& value, int years) { return AddMonths(value, MonthsOfYears(years)); }
Timestamp AddYears(const Timestamp& value, int years) { return AddMonths(value, MonthsOfYears(years)); }

Date AddMonths(const Date& value, int months) { return AddMonths(Timestamp(value), months).GetDate(); }
Timestamp AddMonths(const Timestamp& value, int months) {
  return Apply(value, [&](const NUMBER* in, NUMBER* out) { DATE_AddMonthtoTime(months, in, out); });
}

Date LastDay(const Date& value) { return LastDay(Timestamp(value)).GetDate(); }
Timestamp LastDay(const Timestamp& value) {
  return Apply(value, [](const NUMBER* in, NUMBER* out) { DATE_LastDay(in, out); });
}

Date NextDay(const Date& value, int weekday) { return NextDay(Timestamp(value), weekday).GetDate(); }
Timestamp NextDay(const Timestamp& value, int weekday) {
  // DATE_NextDay takes the weekday by address, and this 32-bit local outlives the call because
  // Apply runs the lambda before it returns. The range of weekday is not tested here.
  const std::int32_t day = weekday;
  return Apply(value, [&](const NUMBER* in, NUMBER* out) { DATE_NextDay(in, &day, out); });
}

Date Round(const Date& value) { return RoundWith(Timestamp(value), LString("DD")).GetDate(); }
Date Round(const Date& value, const qor::basic_string<char>& format) {
  return Round(Timestamp(value), format).GetDate();
}
Timestamp Round(const Timestamp& value) { return RoundWith(value, LString("DD")); }
Timestamp Round(const Timestamp& value, const qor::basic_string<char>& format) {
  return RoundWith(value, FormatOrDefault(format));
}

Date Trunc(const Date& value) { return TruncWith(Timestamp(value), LString("DD")).GetDate(); }
Date Trunc(const Date& value, const qor::basic_string<char>& format) {
  return Trunc(Timestamp(value), format).GetDate();
}
Timestamp Trunc(const Timestamp& value) { return TruncWith(value, LString("DD")); }
Timestamp Trunc(const Timestamp& value, const qor::basic_string<char>& format) {
  return TruncWith(value, FormatOrDefault(format));
}

Decimal MonthsBetween(const Timestamp& a, const Timestamp& b) {
  NUMBER result = ToTotalSecNum(a);
  const NUMBER other = ToTotalSecNum(b);
  // result goes in as the time of a and comes out as the month count, so it cannot be const and
  // the argument order decides the sign.
  CallDateLibrary([&] { DATE_MonthsBetween(&result, &other); });
  // The Decimal is built from the raw bytes of the NUMBER, so the two layouts must agree.
  return Decimal(reinterpret_cast<const std::uint8_t*>(&result));
}

}  // namespace qor::zo
