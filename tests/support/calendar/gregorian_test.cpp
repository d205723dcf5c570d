// The shared Gregorian rules: compile-time answers, argument types that
// cannot be swapped, and agreement with the rules the engine, libTVDATE.so
// and TVFCLib each carried before they shared one (written out below as
// they stood) over leap years, centuries and the ends of the calendar.
#include "support/calendar/gregorian.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <iterator>
#include <type_traits>

namespace {

using tv::gregorian::CalendarDayOf;
using tv::gregorian::Day;
using tv::gregorian::DayCount;
using tv::gregorian::DayNumber;
using tv::gregorian::DaysBeforeMonth;
using tv::gregorian::DaysBeforeMonthOfCommonYear;
using tv::gregorian::DaysBeforeYear;
using tv::gregorian::DaysInMonth;
using tv::gregorian::DaysInYear;
using tv::gregorian::DaysToFirstOfYear;
using tv::gregorian::IsCalendarDay;
using tv::gregorian::IsLeapYear;
using tv::gregorian::Month;
using tv::gregorian::SplitDayCount;
using tv::gregorian::Weekday;
using tv::gregorian::Year;

// --- compile-time answers -------------------------------------------------

static_assert(IsLeapYear(Year(2024)) && IsLeapYear(Year(2000)) && IsLeapYear(Year(1600)) && IsLeapYear(Year(4)));
static_assert(!IsLeapYear(Year(2023)) && !IsLeapYear(Year(1900)) && !IsLeapYear(Year(2100)) && !IsLeapYear(Year(1)));
// Divisibility does not depend on the sign, so signed years follow the same rule: -4 and -400 are
// leap, -100 and -1 are not.
static_assert(IsLeapYear(Year(-4)) && IsLeapYear(Year(-400)) && !IsLeapYear(Year(-100)) && !IsLeapYear(Year(-1)));
// 0 is divisible by 400, so the leap rule accepts year 0, although DayNumber below answers 0 for a
// date in it.
static_assert(IsLeapYear(Year(0)));
static_assert(DaysInYear(Year(2000)) == 366 && DaysInYear(Year(1900)) == 365);
static_assert(DaysInMonth(Year(2024), Month(2)) == 29 && DaysInMonth(Year(1900), Month(2)) == 28);
static_assert(DaysInMonth(Year(2023), Month(1)) == 31 && DaysInMonth(Year(2023), Month(4)) == 30);
static_assert(DaysInMonth(Year(2023), Month(12)) == 31);
// With length 0 for a month outside 1 to 12, a check of the form d <= length rejects every
// positive day.
static_assert(DaysInMonth(Year(2023), Month(0)) == 0 && DaysInMonth(Year(2023), Month(13)) == 0);
static_assert(DaysBeforeMonth(Year(2023), Month(3)) == 59 && DaysBeforeMonth(Year(2024), Month(3)) == 60);
static_assert(DaysBeforeMonth(Year(2024), Month(2)) == 31 && DaysBeforeMonthOfCommonYear(Month(12)) == 334);
// 400 years hold 400 * 365 = 146000 days plus 97 leap days (100 - 4 + 1), hence 146097 before year
// 401.
static_assert(DaysBeforeYear(Year(1)) == 0 && DaysBeforeYear(Year(2)) == 365 && DaysBeforeYear(Year(401)) == 146097);
static_assert(DayNumber(Year(1), Month(1), Day(1)) == 1);
static_assert(DayNumber(Year(9999), Month(12), Day(31)) == 3652059);
static_assert(DayNumber(Year(2000), Month(3), Day(1)) - DayNumber(Year(2000), Month(2), Day(28)) == 2);
static_assert(DayNumber(Year(1900), Month(3), Day(1)) - DayNumber(Year(1900), Month(2), Day(28)) == 1);
// Day numbers start at 1, which leaves 0 free to mean that there is no such calendar day.
static_assert(DayNumber(Year(0), Month(1), Day(1)) == 0 && DayNumber(Year(2023), Month(2), Day(29)) == 0);
static_assert(DayNumber(Year(2023), Month(13), Day(1)) == 0 && DayNumber(Year(2023), Month(1), Day(0)) == 0);
static_assert(!IsCalendarDay(Year(2023), Month(2), Day(29)) && IsCalendarDay(Year(2024), Month(2), Day(29)));
static_assert(CalendarDayOf(1).year.value == 1 && CalendarDayOf(1).month.value == 1 && CalendarDayOf(1).day.value == 1);
static_assert(CalendarDayOf(3652059).year.value == 9999 && CalendarDayOf(3652059).month.value == 12 &&
              CalendarDayOf(3652059).day.value == 31);
// The last day of a 400-year cycle and of a leap year.
static_assert(CalendarDayOf(146097).year.value == 400 && CalendarDayOf(146097).day.value == 31);
// 1461 is 4 * 365 + 1, the 366th day of year 4. Counted from zero it is 1460, and 1460 / 365 is 4,
// so a plain division would land in year 5.
static_assert(CalendarDayOf(1461).year.value == 4 && CalendarDayOf(1461).month.value == 12);

// Year -1 comes directly before year 1 here. Years -1, -2 and -3 have 365 days and -4 has 366, so
// year -4 starts at -(3 * 365 + 366) = -1461.
static_assert(DaysToFirstOfYear(Year(1)) == 0 && DaysToFirstOfYear(Year(-1)) == -365);
static_assert(DaysToFirstOfYear(Year(-4)) == -1461 && DaysToFirstOfYear(Year(-400)) == -146097);
// DayCount is 0 on 0001-01-01 where DayNumber is 1, and it runs on into negative values without a
// gap between the eras.
static_assert(DayCount(Year(-1), Month(12), Day(31)) == -1 && DayCount(Year(1), Month(1), Day(1)) == 0);
static_assert(DayCount(Year(-4), Month(3), Day(1)) - DayCount(Year(-4), Month(2), Day(28)) == 2);
// Weekdays run from 1 for Sunday to 7 for Saturday, and count 0 is a Monday. A C++ remainder of a
// negative count is zero or negative, so days before year 1 need their result brought back into 1
// to 7.
static_assert(Weekday(0) == 2 && Weekday(-1) == 1 && Weekday(-7) == 2 && Weekday(6) == 1);
static_assert(Weekday(DayCount(Year(1970), Month(1), Day(1))) == 5);
// 146096 is the last day of a 400-year cycle and exactly 4 * 36524, so dividing by the length of a
// century gives 4 where 3 is needed. The right split is 399 whole years and day 365, counted from
// zero.
static_assert(SplitDayCount(146096).years == 399 && SplitDayCount(146096).days == 365);
static_assert(SplitDayCount(146097).years == 400 && SplitDayCount(146097).days == 0);
static_assert(SplitDayCount(1460).years == 3 && SplitDayCount(1460).days == 365);

// --- argument types -------------------------------------------------------

template <class A, class B>
constexpr bool kDaysInMonthTakes = requires(A a, B b) {
  // Checks only whether the call would compile, without making it; wrong argument types turn the
  // constant false instead of stopping the build.
  DaysInMonth(a, b);
};
static_assert(kDaysInMonthTakes<Year, Month>);
static_assert(!kDaysInMonthTakes<Month, Year>);
static_assert(!kDaysInMonthTakes<int, int>);
template <class A, class B, class C>
constexpr bool kDayNumberTakes = requires(A a, B b, C c) {
  DayNumber(a, b, c);
};
static_assert(kDayNumberTakes<Year, Month, Day>);
static_assert(!kDayNumberTakes<Day, Month, Year>);
static_assert(!kDayNumberTakes<Year, Day, Month>);
// is_convertible looks at implicit conversion only, so explicit construction such as Year(2024)
// still works while a bare int is refused.
static_assert(!std::is_convertible_v<int, Year> && !std::is_convertible_v<int, Month>);
static_assert(!std::is_convertible_v<int, Day>);
static_assert(!std::is_convertible_v<Month, Year> && !std::is_convertible_v<Day, Month>);

// --- the rules as each library carried them ------------------------------

namespace before {

// The engine's (year, month): 0 outside 1 to 12.
bool EngineIsLeapYear(int year) { return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0); }
int EngineDaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && EngineIsLeapYear(year) ? 29 : kDays[month - 1];
}

// libTVDATE.so's (month, year), and its days before a month.
bool DateIsLeapYear(int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }
// Indexed by the month itself: entry 0 is filler and entry 1 is January's 0.
constexpr int32_t kDaysBeforeMonth[13] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
// Months outside 1 to 12 fall into the default and get 31, so this rule is comparable only for
// real months.
int DateDaysInMonth(int month, int year) {
  switch (month) {
    case 4:
    case 6:
    case 9:
    case 11: return 30;
    case 2: return DateIsLeapYear(year) ? 29 : 28;
    default: return 31;
  }
}
// The leap day counts only after February: 2024-03-01 is 1 + 59 + 1 = 61, while 2024-02-01 stays
// at 1 + 31 = 32.
int DateDayOfYear(int year, int month, int day) {
  return day + kDaysBeforeMonth[month] + (DateIsLeapYear(year) && month > 2 ? 1 : 0);
}
// Splits the years before y into 400-year cycles, centuries, groups of four and single years. For
// 2024 that is 2023 = 5 * 400 + 0 * 100 + 5 * 4 + 3, giving 730485 + 0 + 7305 + 1095 = 738885
// days.
int DateYearBase(int y) {
  return ((y - 1) / 400) * 146097 + (((y - 1) % 400) / 100) * 36524 + ((((y - 1) % 400) % 100) / 4) * 1461 +
         ((((y - 1) % 400) % 100) % 4) * 365;
}

// TVFCLib's day numbers.
constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
bool FclibLeapYear(int32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int MonthLength(int32_t y, int m) { return kMonthDays[m - 1] + (m == 2 && FclibLeapYear(y) ? 1 : 0); }
int32_t FclibDayNumber(int32_t y, int32_t m, int32_t d) {
  // The month is tested before MonthLength runs, and || stops at the first true term, so the table
  // index stays within 0 to 11.
  if (y < 1 || m < 1 || m > 12 || d < 1 || d > MonthLength(y, m)) return 0;
  const int32_t p = y - 1;
  // The three quotients count the leap years among the p years before y: for y = 2001 they give
  // 500 - 20 + 5 = 485, so n = 730485.
  int32_t n = 365 * p + p / 4 - p / 100 + p / 400;
  for (int i = 1; i < m; ++i) n += MonthLength(y, i);
  return n + d;
}
void FclibDateOf(int32_t t, int32_t* y, int32_t* m, int32_t* d) {
  int32_t z = t - 1;
  const int32_t n400 = z / 146097;
  z %= 146097;
  int32_t n100 = z / 36524;
  // The last century of a cycle is one day longer than the other three, so its last day yields
  // 146096 / 36524 = 4 and has to stay in century 3.
  if (n100 == 4) n100 = 3;
  z -= n100 * 36524;
  const int32_t n4 = z / 1461;
  z %= 1461;
  int32_t n1 = z / 365;
  // The last day of a leap year yields 1460 / 365 = 4 in the same way; held at 3, it leaves z =
  // 365, the 366th day.
  if (n1 == 4) n1 = 3;
  z -= n1 * 365;
  *y = 400 * n400 + 100 * n100 + 4 * n4 + n1 + 1;
  // z is now the day of the year counted from zero, and the loop takes off whole months. In 2023,
  // z = 59 loses 31 and then 28, which leaves 0 in month 3: 1 March.
  int month = 1;
  while (z >= MonthLength(*y, month)) z -= MonthLength(*y, month++);
  *m = month;
  *d = z + 1;
}

}  // namespace before

// Years around every kind of leap rule, the ends of the calendar and the
// signed years before the common era.
constexpr int kYears[] = {-9999, -401, -400, -101, -100, -5,   -4,   -1,   0,    1,    2,    3,
                          4,     5,    99,   100,  101,  399,  400,  401,  1582, 1600, 1700, 1800,
                          1900,  1996, 1999, 2000, 2001, 2023, 2024, 2100, 2400, 9995, 9996, 9999};

TEST(Gregorian, MonthLengthsAndLeapYearsAgreeWithEveryFormerRule) {
  int cases = 0;
  for (const int y : kYears) {
    EXPECT_EQ(IsLeapYear(Year(y)), before::EngineIsLeapYear(y)) << y;
    EXPECT_EQ(IsLeapYear(Year(y)), before::DateIsLeapYear(y)) << y;
    EXPECT_EQ(IsLeapYear(Year(y)), before::FclibLeapYear(y)) << y;
    for (int m = -1; m <= 14; ++m) {
      EXPECT_EQ(DaysInMonth(Year(y), Month(m)), before::EngineDaysInMonth(y, m)) << y << "-" << m;
      // Only the engine's rule answers 0 out of range; the other two would return 31 or index
      // outside their tables.
      if (m < 1 || m > 12) continue;
      ++cases;
      EXPECT_EQ(DaysInMonth(Year(y), Month(m)), before::DateDaysInMonth(m, y)) << y << "-" << m;
      if (y >= 1) {
        EXPECT_EQ(DaysInMonth(Year(y), Month(m)), before::MonthLength(y, m)) << y << "-" << m;
      }
      EXPECT_EQ(DaysBeforeMonthOfCommonYear(Month(m)), before::kDaysBeforeMonth[m]);
      for (const int d : {1, 15, 28, 29, 30, 31}) {
        if (d > DaysInMonth(Year(y), Month(m))) continue;
        EXPECT_EQ(d + DaysBeforeMonth(Year(y), Month(m)), before::DateDayOfYear(y, m, d)) << y << "-" << m << "-" << d;
      }
    }
    // Below year 1 this differs from DaysToFirstOfYear: for -4 the former rule gives -1461 - 365 =
    // -1826, against -1461 there, because year 0 is counted too.
    EXPECT_EQ(DaysBeforeYear(Year(y)), before::DateYearBase(y)) << y;
  }
  // 36 years of 12 months make 432 cases, so a loop that skipped valid months fails here instead
  // of passing with fewer comparisons.
  EXPECT_EQ(cases, 12 * static_cast<int>(std::size(kYears)));
}

TEST(Gregorian, DayNumbersAgreeWithTheFormerRuleFromFirstToLastDay) {
  // Every day of 0001-01-01 to 9999-12-31: the date of each day number and
  // back, against the former rule, and consecutive numbers for consecutive days.
  const std::int64_t last = DayNumber(Year(9999), Month(12), Day(31));
  // An ASSERT, because last also bounds the loop below: a wrong value would walk too few or too
  // many days.
  ASSERT_EQ(last, before::FclibDayNumber(9999, 12, 31));
  int32_t py = 0, pm = 0, pd = 0;
  for (std::int32_t n = 1; n <= last; ++n) {
    const auto day = CalendarDayOf(n);
    int32_t y = 0, m = 0, d = 0;
    before::FclibDateOf(n, &y, &m, &d);
    ASSERT_EQ(day.year.value, y) << n;
    ASSERT_EQ(day.month.value, m) << n;
    ASSERT_EQ(day.day.value, d) << n;
    ASSERT_EQ(DayNumber(day.year, day.month, day.day), n);
    if (n > 1) {
      const bool next_day = y == py && m == pm && d == pd + 1;
      // The month may change only after its full length, so going from 28 February to 1 March 2024
      // would fail.
      const bool next_month = y == py && m == pm + 1 && d == 1 && pd == DaysInMonth(Year(py), Month(pm));
      const bool next_year = y == py + 1 && m == 1 && d == 1 && pm == 12 && pd == 31;
      ASSERT_TRUE(next_day || next_month || next_year) << n;
    }
    py = y;
    pm = m;
    pd = d;
  }
  // No calendar day: the former rule's 0.
  for (const auto& [y, m, d] : {std::array{0, 1, 1}, std::array{-4, 2, 29}, std::array{2023, 2, 29},
                                std::array{1900, 2, 29}, std::array{2024, 0, 1}, std::array{2024, 13, 1},
                                std::array{2024, 4, 31}, std::array{2024, 1, 0}, std::array{2024, 1, 32}}) {
    EXPECT_EQ(DayNumber(Year(y), Month(m), Day(d)), 0) << y << "-" << m << "-" << d;
    EXPECT_EQ(before::FclibDayNumber(y, m, d), 0);
  }
}

// Day counts and weekdays of signed years, against a count of whole years
// walked from 0001-01-01 (a year before the common era as long as the year of
// its magnitude), and every day's weekday one after the day before's.
TEST(Gregorian, DayCountsAndWeekdaysRunThroughBothEras) {
  std::int64_t first = 0;  // day count of 1 January of year y, walked backwards
  for (int y = -1; y >= -2001; --y) {
    // Subtracting before the comparison makes first the start of y itself: -365 for -1, and -1461
    // for -4 because year 4 is leap.
    first -= IsLeapYear(Year(-y)) ? 366 : 365;
    ASSERT_EQ(DaysToFirstOfYear(Year(y)), first) << y;
  }
  first = 0;
  for (int y = 1; y <= 2001; ++y) {
    ASSERT_EQ(DaysToFirstOfYear(Year(y)), first) << y;
    first += DaysInYear(Year(y));
  }
  // Day by day from 2001 BC to 2001 AD: consecutive counts, and weekdays
  // stepping 1 to 7 and round again, with 0001-01-01 a Monday.
  std::int64_t previous = DayCount(Year(-2001), Month(1), Day(1)) - 1;
  // Starting one day before the first date gives the first pass a predecessor to compare with.
  int32_t previous_weekday = Weekday(previous);
  for (int y = -2001; y <= 2001; ++y) {
    // No year 0 lies between the eras: 31 December of -1 has count -1 and 1 January of 1 has count
    // 0.
    if (y == 0) continue;
    for (int m = 1; m <= 12; ++m) {
      for (int d = 1; d <= DaysInMonth(Year(y), Month(m)); ++d) {
        const std::int64_t count = DayCount(Year(y), Month(m), Day(d));
        ASSERT_EQ(count, previous + 1) << y << "-" << m << "-" << d;
        const int32_t w = Weekday(count);
        ASSERT_EQ(w, previous_weekday % 7 + 1) << y << "-" << m << "-" << d;
        if (y >= 1) {
          ASSERT_EQ(count + 1, DayNumber(Year(y), Month(m), Day(d)));
          const auto split = SplitDayCount(count);
          ASSERT_EQ(split.years, y - 1);
          // The remainder is the day of the year counted from zero, so 1 March 2000 gives 60 + 1 -
          // 1 = 60.
          ASSERT_EQ(split.days, DaysBeforeMonth(Year(y), Month(m)) + d - 1);
        }
        previous = count;
        previous_weekday = w;
      }
    }
  }
  EXPECT_EQ(Weekday(DayCount(Year(1), Month(1), Day(1))), 2);
  EXPECT_EQ(Weekday(DayCount(Year(2024), Month(2), Day(29))), 5);  // a Thursday
  EXPECT_EQ(Weekday(DayCount(Year(-4), Month(2), Day(29))), 7);    // the Saturday before 4 BC-03-01, a Sunday
  EXPECT_EQ(Weekday(DayCount(Year(-4), Month(3), Day(1))), 1);
}

}  // namespace
