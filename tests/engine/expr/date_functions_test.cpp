// Date functions through the dispatcher, and against an independent
// calendar computation on generated dates.
#include <random>

#include "tests/engine/expr/function_cases.h"

namespace expr_test {
namespace {

// These codes choose the function that a RunFnCases row or a Call runs, so a wrong number here
// makes a row test some other function. Trunc, Round and ToChar are used only by the last two
// tests.
enum { kTrunc = 67, kRound = 68,
       kAddYears = 76, kAddMonths = 77, kAddDays = 78, kAddHours = 79, kAddMinutes = 80, kAddMilli = 82,
       kLastDay = 84, kMonthsBetween = 85, kNextDay = 86, kSysdate = 87, kYear = 88, kMonth = 89, kDay = 90,
       kHour = 91, kMinute = 92, kSecond = 93, kMilliSecond = 94, kMicroSecond = 95, kWeek = 96,
       kDatediff = 97, kDatetrunc = 98, kToChar = 104 };

// Each row gives a function, its arguments and the expected value, or an empty value with an error
// code and message. The rows fix the last-day rule: April 30 plus one month is May 31 because
// April 30 ends its month, while March 30 lands on April 30 by clipping. Year -1 is followed by
// year 1, time values wrap around midnight, and a null argument wins over a text that is no
// number.
TEST(DateFunctions, Additions) {
  // Some rows sit on a limit. The interval 3153600000000000 is 36500 days in microseconds, and one
  // more day leaves the range. AddYears checks its count before the operand's type: on a time
  // value 19998 is an illegal count, while 19997 passes that check and fails on the type.
  RunFnCases({
      {kAddMonths, {DateObj(2021, 1, 31), Int(1)}, DateObj(2021, 2, 28)},
      {kAddMonths, {DateObj(2020, 1, 31), Int(1)}, DateObj(2020, 2, 29)},
      {kAddMonths, {DateObj(2021, 3, 30), Int(1)}, DateObj(2021, 4, 30)},
      {kAddMonths, {DateObj(2021, 4, 30), Int(1)}, DateObj(2021, 5, 31)},
      {kAddYears, {DateObj(2019, 2, 28), Int(1)}, DateObj(2020, 2, 29)},
      {kAddYears, {DateObj(2020, 2, 29), Int(1)}, DateObj(2021, 2, 28)},
      {kAddMonths, {DateObj(1, 1, 15), Int(-1)}, DateObj(-1, 12, 15)},
      {kAddYears, {DateObj(9999, 6, 1), Int(1)}, {}, kDateErr, "add_month: Over year error."},
      {kAddDays, {DateObj(9999, 12, 31), Int(1)}, {}, kDateErr, "over 9999 year error."},
      {kAddDays, {DateObj(2020, 2, 28), Int(2)}, DateObj(2020, 3, 1)},
      {kAddHours, {DateObj(2021, 3, 1), Int(1)}, TsObj(2021, 3, 1, 1, 0, 0, 0)},
      {kAddDays, {TsObj(2021, 3, 1, 10, 20, 30, 500000), Int(1)}, TsObj(2021, 3, 2, 10, 20, 30, 500000)},
      {kAddHours, {TimeObj(23, 0, 0, 0), Int(2)}, TimeObj(1, 0, 0, 0)},
      {kAddMinutes, {TimeObj(0, 10, 0, 0), Int(-20)}, TimeObj(23, 50, 0, 0)},
      {kAddDays, {TimeObj(1, 0, 0, 0), Int(1)}, {}, kDataType, "invlaid data type."},
      {kAddMilli, {IvObj(0), Int(3000000)}, IvObj(3000000000)},
      {kAddDays, {IvObj(3153600000000000), Int(1)}, {}, kIntervalRange, "invalid interval value range."},
      {kAddYears, {TimeObj(1, 0, 0, 0), Int(19998)}, {}, kDateErr, "AddYears():illegal add value."},
      {kAddYears, {TimeObj(1, 0, 0, 0), Int(19997)}, {}, kDataType, "invlaid data type."},
      {kAddDays, {DateObj(2021, 1, 1), Dbl(1.5)}, {}, kArgValue, "parameter not an integer."},
      {kAddDays, {DateObj(2021, 1, 1), Text("2")}, DateObj(2021, 1, 3)},
      {kAddDays, {DateObj(2021, 1, 1), Text("abc")}, {}, kNumberFormat, "number format error."},
      {kAddDays, {Null(), Text("abc")}, Null()},
      {kAddDays, {DateObj(2021, 1, 1), Null()}, Null()},
      {kAddYears, {Text("2021-01-31 10:00:00"), Int(1)}, TsObj(2022, 1, 31, 10, 0, 0, 0)},
      {kAddYears, {DateObj(2021, 1, 1)}, {}, kArgCount, "AddYears():too many/few function arguments."},
  });
}

// NextDay looks strictly after the given date: 2021-01-01 is a Friday, so FRIDAY gives January 8
// and not the same day. Weekday numbers start with 1 for Sunday, and 2.9 is cut to 2, a Monday.
// The weekday is checked before the date's type, so a time value with XYZ raises the argument
// error and with MON the type error.
TEST(DateFunctions, Calendar) {
  // MonthsBetween is a whole number when the days match or when both are the last of their month,
  // as March 31 and February 28 are. LastDay and NextDay keep the time of day of a timestamp.
  RunFnCases({
      {kLastDay, {DateObj(2020, 2, 10)}, DateObj(2020, 2, 29)},
      {kLastDay, {DateObj(2100, 2, 1)}, DateObj(2100, 2, 28)},
      {kLastDay, {TsObj(2021, 4, 5, 13, 14, 15, 0)}, TsObj(2021, 4, 30, 13, 14, 15, 0)},
      {kLastDay, {TimeObj(10, 0, 0, 0)}, {}, kDataType, "invlaid data type."},
      {kMonthsBetween, {DateObj(2021, 3, 15), DateObj(2021, 2, 15)}, Dec("1")},
      {kMonthsBetween, {DateObj(2021, 2, 15), DateObj(2021, 3, 15)}, Dec("-1")},
      {kMonthsBetween, {DateObj(2021, 3, 31), DateObj(2021, 2, 28)}, Dec("1")},
      {kMonthsBetween, {TimeObj(10, 0, 0, 0), Null()}, Null()},
      {kMonthsBetween, {TimeObj(10, 0, 0, 0), DateObj(2021, 1, 1)}, {}, kDataType, "invlaid data type."},
      {kNextDay, {DateObj(2021, 1, 1), Text("FRIDAY")}, DateObj(2021, 1, 8)},
      {kNextDay, {DateObj(2021, 1, 1), Text("sat")}, DateObj(2021, 1, 2)},
      {kNextDay, {DateObj(2021, 1, 1), Int(2)}, DateObj(2021, 1, 4)},
      {kNextDay, {DateObj(2021, 1, 1), Dbl(2.9)}, DateObj(2021, 1, 4)},
      {kNextDay, {DateObj(2021, 1, 1), Text("SUND")}, {}, kArgValue, "illegal function argument."},
      {kNextDay, {DateObj(2021, 1, 1), Text(" SUN")}, {}, kArgValue, "illegal function argument."},
      {kNextDay, {DateObj(2021, 1, 1), Int(8)}, {}, kArgValue, "illegal function argument."},
      {kNextDay, {DateObj(2021, 1, 1), DateObj(2021, 1, 2)}, {}, kDataType, "invlaid data type."},
      {kNextDay, {TimeObj(10, 0, 0, 0), Text("XYZ")}, {}, kArgValue, "illegal function argument."},
      {kNextDay, {TimeObj(10, 0, 0, 0), Text("MON")}, {}, kDataType, "invlaid data type."},
      {kNextDay, {TsObj(2021, 1, 1, 10, 30, 0, 0), Text("MON")}, TsObj(2021, 1, 4, 10, 30, 0, 0)},
      {kSysdate, {Int(1)}, {}, kArgCount, "Sysdate():too many/few function arguments."},
  });
  // One day apart within a month is a 31st of a month. That fraction has no finite decimal form,
  // so it is compared within a tolerance here instead of exactly in the rows above.
  const Object between = Call(kMonthsBetween, {DateObj(2021, 3, 16), DateObj(2021, 3, 15)});
  EXPECT_EQ(between.GetIndex(), 3);
  EXPECT_NEAR(between.ToDouble(), 1.0 / 31, 1e-15);
  // The current time differs on each run, so only the shape of the result can be checked: a text
  // of exactly 14 digits with no separators.
  const Object now = Call(kSysdate, {});
  ASSERT_EQ(now.GetIndex(), 0);
  const std::string digits = Bytes(now);
  EXPECT_EQ(digits.size(), 14u);
  EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos);
}

// Seconds carry their fraction, so 7 s and 250000 microseconds read as 7.25, 7250 or 7250000
// depending on the part, and minutes are never included. Parts of a negative interval are each
// negative remainders: -26 hours has hour -2, and -90 minutes has minute -30.
TEST(DateFunctions, Parts) {
  // Weeks are blocks of seven days counted from January 1, whatever its weekday: January 7 is in
  // week 1, January 8 in week 2, and December 31, 2020, day 366, in week 53. A date has hour 0 and
  // a time value has day 0, but year and week of a time value are type errors.
  RunFnCases({
      {kYear, {DateObj(2021, 3, 4)}, Int(2021)},
      {kMonth, {DateObj(2021, 3, 4)}, Int(3)},
      {kDay, {DateObj(2021, 3, 4)}, Int(4)},
      {kYear, {DateObj(-44, 3, 15)}, Int(-44)},
      {kYear, {TimeObj(10, 0, 0, 0)}, {}, kDataType, "invlaid data type."},
      {kMonth, {IvObj(1)}, {}, kDataType, "invlaid data type."},
      {kHour, {DateObj(2021, 3, 4)}, Int(0)},
      {kSecond, {DateObj(2021, 3, 4)}, Dec("0")},
      {kSecond, {TsObj(2021, 3, 4, 5, 6, 7, 250000)}, Dec("7.25")},
      {kMilliSecond, {TsObj(2021, 3, 4, 5, 6, 7, 250000)}, Dec("7250")},
      {kMicroSecond, {TsObj(2021, 3, 4, 5, 6, 7, 250000)}, Int(7250000)},
      {kHour, {TimeObj(13, 45, 0, 0)}, Int(13)},
      {kDay, {TimeObj(13, 45, 0, 0)}, Int(0)},
      {kMicroSecond, {TimeObj(10, 0, 59, 999999)}, Int(59999999)},
      {kDay, {IvObj(-(86400000000 + 5 * 3600000000LL))}, Int(-1)},
      {kHour, {IvObj(-(86400000000 + 5 * 3600000000LL))}, Int(-5)},
      {kHour, {IvObj(-26 * 3600000000LL)}, Int(-2)},
      {kMinute, {IvObj(-90 * 60000000LL)}, Int(-30)},
      {kSecond, {IvObj(-90500000)}, Dec("-30.5")},
      {kMilliSecond, {IvObj(-90500000)}, Dec("-30500")},
      {kWeek, {DateObj(2021, 1, 1)}, Int(1)},
      {kWeek, {DateObj(2021, 1, 7)}, Int(1)},
      {kWeek, {DateObj(2021, 1, 8)}, Int(2)},
      {kWeek, {DateObj(2020, 12, 31)}, Int(53)},
      {kWeek, {TsObj(2021, 12, 31, 1, 0, 0, 0)}, Int(53)},
      {kWeek, {TimeObj(10, 0, 0, 0)}, {}, kDataType, "invlaid data type."},
      {kDay, {Text("2021-03-04 10:00:00")}, Int(4)},
      {kDay, {Null()}, Null()},
  });
}

// Datediff counts years and months by calendar fields, so December 31 to January 1 is one year,
// but counts smaller units by full elapsed time: 23:00 to 01:00 is 0 days and 2 hours, and
// 10:00:30 to 10:02:29 is 1 minute. Years -1 and 1 are one apart.
TEST(DateFunctions, DatediffAndDatetrunc) {
  // The operand types are checked before the datepart: week with a time value is a type error,
  // week with two dates a datepart error. A null datepart gives null even beside an integer
  // operand. Datetrunc cuts a negative interval toward zero, so minus 1 day 5 hours becomes minus
  // 1 day.
  RunFnCases({
      {kDatediff, {Text("day"), DateObj(2021, 1, 1), DateObj(2021, 3, 1)}, Int(59)},
      {kDatediff, {Text("DAY"), DateObj(2021, 1, 1), DateObj(2021, 3, 1)}, Int(59)},
      {kDatediff, {Text("dd"), DateObj(2021, 1, 1), DateObj(2021, 3, 1)}, Int(59)},
      {kDatediff, {Text("day"), TsObj(2021, 1, 1, 23, 0, 0, 0), TsObj(2021, 1, 2, 1, 0, 0, 0)}, Int(0)},
      {kDatediff, {Text("hour"), TsObj(2021, 1, 1, 23, 0, 0, 0), TsObj(2021, 1, 2, 1, 0, 0, 0)}, Int(2)},
      {kDatediff, {Text("hour"), TsObj(2021, 1, 2, 1, 0, 0, 0), TsObj(2021, 1, 1, 23, 0, 0, 0)}, Int(-2)},
      {kDatediff, {Text("year"), DateObj(2020, 12, 31), DateObj(2021, 1, 1)}, Int(1)},
      {kDatediff, {Text("month"), DateObj(2021, 1, 31), DateObj(2021, 2, 1)}, Int(1)},
      {kDatediff, {Text("year"), DateObj(-1, 6, 1), DateObj(1, 6, 1)}, Int(1)},
      {kDatediff, {Text("month"), DateObj(-1, 12, 1), DateObj(1, 1, 1)}, Int(1)},
      {kDatediff, {Text("minute"), TimeObj(10, 0, 30, 0), TimeObj(10, 2, 29, 0)}, Int(1)},
      {kDatediff, {Text("ff"), TimeObj(10, 0, 0, 0), TimeObj(10, 0, 1, 0)}, Int(1000000)},
      {kDatediff, {Text("year"), TimeObj(10, 0, 0, 0), TimeObj(11, 0, 0, 0)}, {}, kDataType, "invlaid data type."},
      {kDatediff, {Text("week"), DateObj(2021, 1, 1), TimeObj(10, 0, 0, 0)}, {}, kDataType, "invlaid data type."},
      {kDatediff, {Text("week"), DateObj(2021, 1, 1), DateObj(2021, 2, 1)}, {}, kArgValue, "invlaid datepart value."},
      {kDatediff, {Text(" day"), DateObj(2021, 1, 1), DateObj(2021, 2, 1)}, {}, kArgValue, "invlaid datepart value."},
      {kDatediff, {Null(), DateObj(2021, 1, 1), Int(5)}, Null()},
      {kDatetrunc, {Text("month"), TsObj(2021, 3, 15, 10, 20, 30, 500000)}, TsObj(2021, 3, 1, 0, 0, 0, 0)},
      {kDatetrunc, {Text("minute"), TsObj(2021, 3, 15, 10, 20, 30, 500000)}, TsObj(2021, 3, 15, 10, 20, 0, 0)},
      {kDatetrunc, {Text("second"), TsObj(2021, 3, 15, 10, 20, 30, 500000)}, TsObj(2021, 3, 15, 10, 20, 30, 0)},
      {kDatetrunc, {Text("ff3"), TsObj(2021, 3, 15, 10, 20, 30, 123456)}, TsObj(2021, 3, 15, 10, 20, 30, 123000)},
      {kDatetrunc, {Text("second"), TsObj(-1, 12, 31, 23, 59, 59, 500000)}, TsObj(-1, 12, 31, 23, 59, 59, 0)},
      {kDatetrunc, {Text("year"), DateObj(2021, 3, 15)}, DateObj(2021, 1, 1)},
      {kDatetrunc, {Text("hour"), DateObj(2021, 3, 15)}, DateObj(2021, 3, 15)},
      {kDatetrunc, {Text("hour"), TimeObj(10, 20, 30, 0)}, TimeObj(10, 0, 0, 0)},
      {kDatetrunc, {Text("day"), TimeObj(10, 20, 30, 0)}, {}, kDataType, "invlaid data type."},
      {kDatetrunc, {Text("day"), IvObj(-(86400000000 + 5 * 3600000000LL))}, IvObj(-86400000000)},
      {kDatetrunc, {Text("month"), IvObj(5)}, {}, kDataType, "invlaid data type."},
      {kDatetrunc, {Text("YYYY"), Text("2021-03-15 10:00:00")}, TsObj(2021, 1, 1, 0, 0, 0, 0)},
      {kDatetrunc, {Text("q"), DateObj(2021, 3, 15)}, {}, kArgValue, "invlaid datepart value."},
  });
}

// An independent proleptic calendar: days from 0001-01-01 with no year 0.
bool Leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
// The month must be 1 to 12, as it indexes the table directly. Leap takes negative years by their
// own number, with no shift for the absent year 0, so February of year -4 has 29 days and February
// of year -1 has 28.
int MonthDays(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && Leap(y) ? 29 : kDays[m - 1];
}
// Day 0 is 0001-01-01. The year must not be 0: that would run neither loop and give the same
// numbers as year 1, so callers replace it first.
std::int64_t DayNumber(int y, int m, int d) {
  std::int64_t n = 0;
  if (y > 0) {
    for (int k = 1; k < y; ++k) n += Leap(k) ? 366 : 365;
  } else {
    // Year y itself is subtracted too, which leaves n at its January 1; the months and days are
    // then added forward. For -1-12-31 this is -365 + 334 + 31 - 1 = -1, the day just before day
    // 0.
    for (int k = -1; k >= y; --k) n -= Leap(k) ? 366 : 365;
  }
  for (int i = 1; i < m; ++i) n += MonthDays(y, i);
  return n + d - 1;
}

TEST(DateFunctions, AgreeWithAnIndependentCalendar) {
  // The fixed seed makes a failure repeat with the same dates under the same standard library.
  std::mt19937 rng(21);
  std::uniform_int_distribution<int> year(-2000, 3000);
  std::uniform_int_distribution<int> month(1, 12);
  std::uniform_int_distribution<int> shift(-400, 400);
  for (int i = 0; i < 300; ++i) {
    int y = year(rng);
    if (y == 0) y = 1;
    const int m = month(rng);
    // The remainder is below the month's length, so the drawn day exists in that month, including
    // February 29 in leap years.
    const int d = 1 + static_cast<int>(rng() % MonthDays(y, m));
    const Object date = DateObj(y, m, d);
    EXPECT_EQ(Call(kLastDay, {date}), DateObj(y, m, MonthDays(y, m))) << y << "-" << m;
    // Months added: the last day stays the last day, other days are kept
    // or clipped.
    const int k = shift(rng);
    // Months are numbered on one unbroken line, on which year -1 counts as 0, so that a shift can
    // cross the year change. December of year -1 is index 11, and one month more is 12, January of
    // year 1.
    int idx = (y < 0 ? y + 1 : y) * 12 + (m - 1) + k;
    // This rounds down for negative indexes, where plain division would round toward zero. Index
    // -1 gives -1, not 0, so the month below comes out as -1 + 12 + 1 = 12.
    int ty = static_cast<int>(idx >= 0 ? idx / 12 : -((-idx + 11) / 12));
    const int tm = idx - ty * 12 + 1;
    // Back from the unbroken line to the calendar without year 0: 0 becomes -1 and -1 becomes -2.
    if (ty <= 0) ty -= 1;
    const int td = d == MonthDays(y, m) ? MonthDays(ty, tm) : std::min(d, MonthDays(ty, tm));
    EXPECT_EQ(Call(kAddMonths, {date, Int(k)}), DateObj(ty, tm, td)) << y << "-" << m << "-" << d << " + " << k;
    // Days between two dates, and weekdays (0001-01-01 is a Monday).
    int y2 = year(rng);
    if (y2 == 0) y2 = 1;
    const int m2 = month(rng);
    const int d2 = 1 + static_cast<int>(rng() % MonthDays(y2, m2));
    // The result is the second date minus the first, so it is negative when the second draw is
    // earlier.
    EXPECT_EQ(Call(kDatediff, {Text("day"), date, DateObj(y2, m2, d2)}),
              Int(DayNumber(y2, m2, d2) - DayNumber(y, m, d)));
    const std::int64_t dn = DayNumber(y, m, d);
    // The remainder of a negative day number is negative, so 7 is added before the last modulo.
    // Day 0 gives 2, Monday, and day -1 gives 1, Sunday.
    const int weekday = static_cast<int>(((dn % 7) + 7 + 1) % 7) + 1;  // 1 Sunday .. 7 Saturday
    const int want = 1 + static_cast<int>(rng() % 7);
    // The same weekday is a full week ahead, never zero days, since NextDay does not return its
    // own date.
    const int ahead = want == weekday ? 7 : (want - weekday + 7) % 7;
    const Object next = Call(kNextDay, {date, Int(want)});
    EXPECT_EQ(Call(kDatediff, {Text("day"), date, next}), Int(ahead)) << y << "-" << m << "-" << d;
  }
}

// Timestamps late in a unit, before and after year 1. Truncating a
// timestamp keeps its fields down to the unit and zeroes the rest (the value
// never moves later); rounding goes up by one unit from half of it; NextDay
// and MonthsBetween start from the timestamp's own day.
TEST(DateFunctions, EveryUnitFloorsBeforeYearOneAsAfterIt) {
  // One row drives Datetrunc, Trunc, Round and the matching Add function, so all of them are held
  // to the same unit.
  struct Unit {
    const char* datepart;  // Datetrunc
    const char* format;    // Trunc and Round
    int adder;             // the Add function of one unit
    int fields;            // fields kept: year 1 .. minute 5
  };
  const Unit units[] = {{"year", "YYYY", kAddYears, 1}, {"month", "MM", kAddMonths, 2},
                        {"day", "DD", kAddDays, 3},     {"hour", "HH", kAddHours, 4},
                        {"minute", "MI", kAddMinutes, 5}};
  // The days lie around the rounding marks: June is just below the half year, day 15 just below
  // the half month, and day 30 above it. December 31 carries into the next year, and from year -1
  // that is year 1.
  const int days[][3] = {{-5, 6, 15}, {-5, 6, 30}, {-5, 10, 15}, {-4, 2, 29}, {-1, 12, 31},
                         {1, 1, 1},   {4, 2, 29},  {2024, 6, 15}, {2024, 12, 31}};
  // Minutes 29 with seconds 59 must still round the hour down, and the hours 10 and 11 the day.
  // The last time is a single microsecond into the day.
  const int times[][4] = {{23, 59, 59, 999999}, {23, 59, 59, 500000}, {10, 29, 59, 500000},
                          {11, 29, 29, 999999}, {0, 0, 0, 1}};
  for (const auto& day : days) {
    const int y = day[0], m = day[1], d = day[2];
    for (const auto& time : times) {
      // In this order f[u.fields] is the field directly below the unit, which decides the
      // rounding; for the hour, with four fields kept, it is the minute.
      const int f[6] = {y, m, d, time[0], time[1], time[2]};
      const Object ts = TsObj(y, m, d, time[0], time[1], time[2], time[3]);
      for (const Unit& u : units) {
        const Object cut = TsObj(y, u.fields >= 2 ? m : 1, u.fields >= 3 ? d : 1, u.fields >= 4 ? f[3] : 0,
                                 u.fields >= 5 ? f[4] : 0, 0, 0);
        // Up when the field below the unit reaches half its range.
        const bool up = u.fields == 1   ? m >= 7
                        : u.fields == 2 ? d >= 16
                        : u.fields == 3 ? f[3] >= 12
                                        : f[u.fields] >= 30;
        // The cut value starts its unit on day 1 for months and years, so adding one unit never
        // meets the last-day rule or clipping. For -1-12-31 by year, the cut is -1-01-01 and
        // rounding up gives 1-01-01.
        const Object rounded = up ? Call(u.adder, {cut, Int(1)}) : cut;
        const std::string label = Str(ts) + " " + u.format;
        EXPECT_EQ(Call(kDatetrunc, {Text(u.datepart), ts}), cut) << label;
        EXPECT_EQ(Call(kTrunc, {ts, Text(u.format)}), cut) << label;
        EXPECT_EQ(Call(kRound, {ts, Text(u.format)}), rounded) << label;
      }
      // The next weekday counted from the day's own day number.
      const std::int64_t dn = DayNumber(y, m, d);
      const int weekday = static_cast<int>(((dn % 7) + 7 + 1) % 7) + 1;  // 1 Sunday .. 7 Saturday
      for (int want = 1; want <= 7; ++want) {
        const int ahead = want == weekday ? 7 : (want - weekday + 7) % 7;
        // AddDays keeps the time of day, so this also checks that NextDay keeps it and that a late
        // hour does not move the starting weekday.
        EXPECT_EQ(Call(kNextDay, {ts, Int(want)}), Call(kAddDays, {ts, Int(ahead)})) << Str(ts) << " " << want;
      }
      // The same day of the month five years later: whole months.
      const int later = y < 0 && y + 5 >= 0 ? y + 6 : y + 5;
      // February 29 has no counterpart in the later years, which are 2 for -4 and 9 for 4, so
      // those days are skipped.
      if (d <= MonthDays(later, m)) {
        // The timestamp comes first and is the earlier one, hence the minus sign. Its time of day
        // must not add a fraction to the 60 months.
        EXPECT_EQ(Call(kMonthsBetween, {ts, DateObj(later, m, d)}), Dec("-60")) << Str(ts);
      }
    }
  }
}

TEST(DateFunctions, DayNamesFollowTheDayNumberBeforeYearOne) {
  // January to March of leap years on either side of year 1: the name of
  // each day's weekday as the independent calendar counts it.
  static const char* const kNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  // Year -1 is not a leap year for MonthDays, so its February ends at 28; it is the year that
  // borders year 1.
  for (const int y : {-400, -8, -4, -1, 4, 2024}) {
    for (int m = 1; m <= 3; ++m) {
      for (int d = 1; d <= MonthDays(y, m); ++d) {
        const std::int64_t dn = DayNumber(y, m, d);
        // The weekday index is zero-based here, with Sunday at 0, so day 0 picks Mon and day -1
        // picks Sun.
        const char* name = kNames[((dn % 7) + 7 + 1) % 7];
        EXPECT_EQ(Call(kToChar, {DateObj(y, m, d), Text("DY")}), Text(name)) << y << "-" << m << "-" << d;
        // The last microsecond of a day must still name that day. Before year 1 a time count is
        // negative, and dividing it toward zero would name the following day.
        EXPECT_EQ(Call(kToChar, {TsObj(y, m, d, 23, 59, 59, 999999), Text("DY")}), Text(name)) << y << "-" << m;
      }
    }
  }
}

}  // namespace
}  // namespace expr_test
