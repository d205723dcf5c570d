#pragma once
// The proleptic Gregorian calendar rules shared by the engine's temporal
// values, libTVDATE.so and TVFCLib: leap years, month lengths, days before a
// month and day numbers. Header-only and constexpr, so that every library
// may include it without linking anything.
//
// Year, month and day are distinct types with explicit constructors, so an
// argument given in the wrong place does not compile:
//   DaysInMonth(Year(2024), Month(2))   // 29
//   DaysInMonth(Month(2), Year(2024))   // error
// The leap rule holds for any year value, negative ones included (as the
// callers that count years before the common era use it).
//
// Years before the common era are signed (1 BC is -1; there is no year 0)
// and mirror the years after it: BC year Y has the length of AD year Y and
// begins as many days before 1 January of year 1 as the AD years 1 to Y
// hold together. Day counts run from 1 January of year 1 (day count 0, a
// Monday) and are negative before it.
#include <cstdint>

namespace tv::gregorian {

struct Year {
  constexpr explicit Year(std::int32_t v) noexcept : value(v) {}
  std::int32_t value;
};

struct Month {
  constexpr explicit Month(std::int32_t v) noexcept : value(v) {}
  std::int32_t value;
};

struct Day {
  constexpr explicit Day(std::int32_t v) noexcept : value(v) {}
  std::int32_t value;
};

inline constexpr std::int32_t kDaysPer400Years = 146097;
inline constexpr std::int32_t kDaysPer100Years = 36524;
inline constexpr std::int32_t kDaysPer4Years = 1461;

constexpr bool IsLeapYear(Year year) noexcept {
  return (year.value % 4 == 0 && year.value % 100 != 0) || year.value % 400 == 0;
}

constexpr std::int32_t DaysInYear(Year year) noexcept { return IsLeapYear(year) ? 366 : 365; }

// Days of a month 1 to 12 in a year; 0 for any other month.
constexpr std::int32_t DaysInMonth(Year year, Month month) noexcept {
  constexpr std::int32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month.value < 1 || month.value > 12) return 0;
  return month.value == 2 && IsLeapYear(year) ? 29 : kDays[month.value - 1];
}

// Days of a common (non-leap) year before the first of a month 1 to 12;
// 0 for any other month.
constexpr std::int32_t DaysBeforeMonthOfCommonYear(Month month) noexcept {
  constexpr std::int32_t kDays[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  if (month.value < 1 || month.value > 12) return 0;
  return kDays[month.value - 1];
}

// Days of the year before the first of a month 1 to 12 (the leap day counts
// from March on).
constexpr std::int32_t DaysBeforeMonth(Year year, Month month) noexcept {
  return DaysBeforeMonthOfCommonYear(month) + (IsLeapYear(year) && month.value > 2 ? 1 : 0);
}

namespace detail {
// DaysBeforeYear over 64 bits, so that the magnitude of any 32-bit year fits.
constexpr std::int64_t DaysBeforeYearNumber(std::int64_t year) noexcept {
  const std::int64_t p = year - 1;
  return 365 * p + p / 4 - p / 100 + p / 400;
}
}  // namespace detail

// Days from 1 January of year 1 to 1 January of a year of at least 1.
constexpr std::int64_t DaysBeforeYear(Year year) noexcept { return detail::DaysBeforeYearNumber(year.value); }

// Days from 1 January of year 1 to 1 January of a signed year, negative
// before the common era.
constexpr std::int64_t DaysToFirstOfYear(Year year) noexcept {
  if (year.value >= 1) return DaysBeforeYear(year);
  return -detail::DaysBeforeYearNumber(-static_cast<std::int64_t>(year.value)) - DaysInYear(year);
}

// The day count of a day of a signed year: days from 1 January of year 1,
// negative before it. Plain arithmetic: nothing is checked.
constexpr std::int64_t DayCount(Year year, Month month, Day day) noexcept {
  return DaysToFirstOfYear(year) + DaysBeforeMonth(year, month) + day.value - 1;
}

// Weekday numbers: 1 Sunday to 7 Saturday.
inline constexpr std::int32_t kSunday = 1;
inline constexpr std::int32_t kSaturday = 7;

// The weekday of a day count (day count 0 is a Monday, 2).
constexpr std::int32_t Weekday(std::int64_t dayCount) noexcept {
  return static_cast<std::int32_t>(1 + ((dayCount + 1) % 7 + 7) % 7);
}

// A non-negative day count split into the years completed since 1 January
// of year 1 and the days into the next year (0 its first day).
struct YearsAndDays {
  std::int64_t years;
  std::int64_t days;
};

constexpr YearsAndDays SplitDayCount(std::int64_t dayCount) noexcept {
  std::int64_t z = dayCount;
  const std::int64_t n400 = z / kDaysPer400Years;
  z %= kDaysPer400Years;
  std::int64_t n100 = z / kDaysPer100Years;
  if (n100 == 4) n100 = 3;  // the last day of a 400-year cycle
  z -= n100 * kDaysPer100Years;
  const std::int64_t n4 = z / kDaysPer4Years;
  z %= kDaysPer4Years;
  std::int64_t n1 = z / 365;
  if (n1 == 4) n1 = 3;  // the last day of a leap year
  z -= n1 * 365;
  return {400 * n400 + 100 * n100 + 4 * n4 + n1, z};
}

// A day of the calendar: year at least 1, month 1 to 12, day within the month.
constexpr bool IsCalendarDay(Year year, Month month, Day day) noexcept {
  return year.value >= 1 && day.value >= 1 && day.value <= DaysInMonth(year, month);
}

// The day number of a calendar day, 1 January of year 1 being day 1; 0 for
// anything that is no calendar day.
constexpr std::int64_t DayNumber(Year year, Month month, Day day) noexcept {
  if (!IsCalendarDay(year, month, day)) return 0;
  return DayCount(year, month, day) + 1;
}

struct CalendarDay {
  Year year;
  Month month;
  Day day;
};

// The calendar day of a day number of at least 1.
constexpr CalendarDay CalendarDayOf(std::int64_t number) noexcept {
  const YearsAndDays split = SplitDayCount(number - 1);
  const Year year(static_cast<std::int32_t>(split.years + 1));
  std::int64_t z = split.days;
  std::int32_t month = 1;
  while (z >= DaysInMonth(year, Month(month))) z -= DaysInMonth(year, Month(month++));
  return {year, Month(month), Day(static_cast<std::int32_t>(z + 1))};
}

}  // namespace tv::gregorian
