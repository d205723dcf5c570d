// Months and days added, last day, next weekday and months between.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "date/calendar.h"
#include "tests/date/calendar_test_support.h"

namespace {

using caltest::At;
using caltest::ErrorOf;
using caltest::Fields;
using caltest::FieldsAt;
using caltest::Num;
using caltest::Show;
using caltest::Text;

// Encodes the fields as a NUMBER of seconds from 0001-01-01, steps the months, and decodes the
// result, so a row in the tables below is checked through both conversions as well as the month
// step. It handles no error itself, which lets the edge test wrap it in ErrorOf.
Fields AddMonths(const Fields& from, int32_t months) {
  const NUMBER in = At(from);
  NUMBER out;
  DATE_AddMonthtoTime(months, &in, &out);
  return FieldsAt(out);
}

// Two rules decide the day. A last day of a month goes to the last day of the target month, so 30
// April gives 31 May. Any other day is kept but cut to the target month's length, so 30 January
// gives 28 February. The time of day passes through unchanged.
TEST(CalendarArithmetic, AddMonthsKeepsMonthEndsAndTime) {
  // The year steps from -1 straight to 1. Thirteen months back from January of year 1 is one step
  // to December of -1 and twelve more to December of -2; 24 months on from June of -2 passes -1
  // and reaches June of year 1.
  const struct {
    Fields from;
    int32_t months;
    Fields to;
  } cases[] = {
      {{2021, 1, 31}, 1, {2021, 2, 28}},
      {{2020, 1, 31}, 1, {2020, 2, 29}},
      {{2021, 4, 30}, 1, {2021, 5, 31}},  // a month end stays a month end
      {{2021, 1, 30}, 1, {2021, 2, 28}},
      {{2020, 1, 29}, 1, {2020, 2, 29}},
      {{2000, 2, 29}, 12, {2001, 2, 28}},
      {{2001, 2, 28}, 1, {2001, 3, 31}},
      {{2021, 3, 15}, -14, {2020, 1, 15}},
      {{2021, 3, 15}, 120, {2031, 3, 15}},
      {{1, 1, 15}, -1, {-1, 12, 15}},
      {{-1, 12, 15}, 1, {1, 1, 15}},
      {{-1, 11, 15}, 1, {-1, 12, 15}},
      {{1, 1, 15}, -13, {-2, 12, 15}},
      {{-4, 3, 31}, -1, {-4, 2, 29}},  // 4 BC is a leap year
      {{-5, 3, 31}, -1, {-5, 2, 28}},
      {{-2, 6, 10}, 24, {1, 6, 10}},   // no year 0
      {{2, 6, 10}, -24, {-1, 6, 10}},
      {{2021, 8, 17, 13, 45, 31, 250000}, 5, {2022, 1, 17, 13, 45, 31, 250000}},
      {{9999, 11, 30, 23, 59, 59, 999999}, 1, {9999, 12, 31, 23, 59, 59, 999999}},
      {{-9999, 2, 1}, -1, {-9999, 1, 1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Show(AddMonths(c.from, c.months)), Show(c.to))
        << Show(c.from) << " + " << c.months;
  }
}

// The result has to stay within years -9999 to 9999, and a month step that leaves this range at
// either end gives the same error.
TEST(CalendarArithmetic, AddMonthsEdges) {
  const std::pair<int, std::string> over{caltest::kValueError,
                                         "add_month: Over year error.@TVDATE::DATE_AddMonthtoTime"};
  EXPECT_EQ(ErrorOf([] { AddMonths({9999, 12, 1}, 1); }), over);
  EXPECT_EQ(ErrorOf([] { AddMonths({-9999, 1, 1}, -1); }), over);
  // INT32_MAX months is almost 179 million years, and INT32_MIN has no positive counterpart in
  // int32_t. Both have to end in the ordinary year error, so the range check must not depend on
  // arithmetic that wraps.
  EXPECT_EQ(ErrorOf([] { AddMonths({2000, 1, 1}, INT32_MAX); }), over);
  EXPECT_EQ(ErrorOf([] { AddMonths({2000, 1, 1}, INT32_MIN); }), over);

  // An error three calls deep carries the three trails, innermost first.
  const NUMBER beyond = Num("315537897600");
  NUMBER out;
  // 315537897600 is 3652059 days of 86400 seconds, the first second after 9999-12-31 23:59:59. The
  // input itself cannot be decoded, so the failure comes from the element conversion and not from
  // the month step's own year check.
  EXPECT_EQ(ErrorOf([&] { DATE_AddMonthtoTime(1, &beyond, &out); }),
            std::make_pair(caltest::kValueError,
                           std::string("over 9999 year error."
                                       "@TVDATE::DATE_TotalMicroSecToDateElement"
                                       "@TVDATE::DATE_NumberToDateElement"
                                       "@TVDATE::DATE_AddMonthtoTime")));

  // 0 months copies, NULL included; the output is left alone on failure.
  const NUMBER null = caltest::Null();
  DATE_AddMonthtoTime(0, &null, &out);
  EXPECT_EQ(out.state, NUM_STATE_NULL);
  // Seven decimals are finer than a microsecond. Getting them all back shows that 0 months copies
  // the value without a trip through the date fields, which would cut the last digit.
  const NUMBER odd = Num("12.3456789");
  DATE_AddMonthtoTime(0, &odd, &out);
  EXPECT_EQ(Text(out), "12.3456789");
  const NUMBER last = At({9999, 12, 1});
  // The preset 7 makes a write by the failing call visible. ErrorOf is used here just to absorb
  // the error, and its result is dropped.
  out = Num("7");
  ErrorOf([&] { DATE_AddMonthtoTime(1, &last, &out); });
  EXPECT_EQ(Text(out), "7");
  // A null pointer is an argument error, unlike a NUMBER in the NULL state, which is a valid
  // input.
  EXPECT_EQ(ErrorOf([&] { DATE_AddMonthtoTime(1, nullptr, &out); }).first, caltest::kArgumentError);
}

// The day moves to the end of its month and the time of day stays, down to the microsecond. A day
// that is already the last one is unchanged. BC years are leap by their magnitude: February of -4
// has 29 days, February of -1 has 28.
TEST(CalendarArithmetic, LastDayOfTheMonth) {
  const struct {
    Fields from, to;
  } cases[] = {
      {{2020, 2, 10, 13, 14, 15, 500000}, {2020, 2, 29, 13, 14, 15, 500000}},
      {{2021, 2, 1}, {2021, 2, 28}},
      {{1900, 2, 1}, {1900, 2, 28}},
      {{2021, 4, 30}, {2021, 4, 30}},
      {{2021, 12, 5}, {2021, 12, 31}},
      {{-4, 2, 3, 1, 2, 3, 4}, {-4, 2, 29, 1, 2, 3, 4}},
      {{-1, 2, 3}, {-1, 2, 28}},
      {{9999, 12, 31, 23, 59, 59, 999999}, {9999, 12, 31, 23, 59, 59, 999999}},
  };
  for (const auto& c : cases) {
    const NUMBER in = At(c.from);
    NUMBER out;
    DATE_LastDay(&in, &out);
    EXPECT_EQ(Show(FieldsAt(out)), Show(c.to));
  }
  const NUMBER null = caltest::Null();
  NUMBER out;
  DATE_LastDay(&null, &out);
  EXPECT_EQ(out.state, NUM_STATE_NULL);
}

// The weekday of a value, read back from the step to the next Sunday.
int WeekdayOf(const NUMBER& value) {
  // Weekdays are numbered from 1 for Sunday to 7 for Saturday.
  const int32_t sunday = 1;
  NUMBER next;
  DATE_NextDay(&value, &sunday, &next);
  NUMBER diff = next;
  // NumSub leaves the difference in its first argument. The step keeps the time of day, so the
  // difference is a whole number of days in seconds.
  caltest::Lib().NumSub(diff, value);
  const int64_t days = std::stoll(Text(diff)) / 86400;
  // The step to the next Sunday is 1 to 7 days, because a value already on that weekday moves on a
  // full week. So 7 days means Sunday itself; 6 days gives 8 - 6 = 2, Monday; 1 day gives 7,
  // Saturday.
  return days == 7 ? 1 : 8 - static_cast<int>(days);
}

// 2024-01-01 is a Monday, weekday 2. The result is strictly later than the input: Tuesday is one
// day on, Sunday six, and Monday itself seven.
TEST(CalendarArithmetic, NextDayByWeekday) {
  const Fields monday{2024, 1, 1, 10, 11, 12, 345678};
  const NUMBER in = At(monday);
  const struct {
    int32_t weekday;
    Fields to;
  } cases[] = {
      {2, {2024, 1, 8, 10, 11, 12, 345678}},  // the same weekday: a week later
      {1, {2024, 1, 7, 10, 11, 12, 345678}},
      {3, {2024, 1, 2, 10, 11, 12, 345678}},
      {7, {2024, 1, 6, 10, 11, 12, 345678}},
  };
  for (const auto& c : cases) {
    NUMBER out;
    DATE_NextDay(&in, &c.weekday, &out);
    EXPECT_EQ(Show(FieldsAt(out)), Show(c.to)) << c.weekday;
  }
  // Fixed anchors on both sides of the era boundary. The walk below proves just that weekdays
  // follow one another, so without these a constant shift would go unnoticed.
  EXPECT_EQ(WeekdayOf(At({1, 1, 1})), 2);     // a Monday
  EXPECT_EQ(WeekdayOf(At({-1, 12, 31})), 1);  // a Sunday
  EXPECT_EQ(WeekdayOf(At({2000, 2, 29})), 3);
  EXPECT_EQ(WeekdayOf(At({1970, 1, 1, 23, 59, 59})), 5);

  // Consecutive days have consecutive weekdays, across the eras too.
  NUMBER day = At({-2, 11, 1, 12});
  int previous = WeekdayOf(day);
  // From 1 November of -2 it takes 61 days to reach year -1 and 365 more to reach year 1. The
  // remaining 374 end in January of year 2, so the walk crosses two year ends and the era
  // boundary.
  for (int i = 0; i < 800; ++i) {
    const int32_t one = 1;
    // Input and output are the same NUMBER, so the call must have finished reading its input
    // before it writes the result.
    DATE_AddDaytoTime(&one, &day, &day);
    const int current = WeekdayOf(day);
    // The remainder wraps Saturday to Sunday: 7 % 7 + 1 is 1. ASSERT leaves the test at the first
    // break, since the days after it would add nothing.
    ASSERT_EQ(current, previous % 7 + 1) << Show(FieldsAt(day));
    previous = current;
  }
}

// Before year 1 the seconds are negative, so cutting a fraction toward zero moves to a later
// instant. 1 BC-12-31 23:59:59.999999 is -0.000001 seconds; cut to 0 it would count as Monday
// 0001-01-01, and the next Monday would come out as 8 January instead of 1 January.
TEST(CalendarArithmetic, NextDayStartsFromTheValuesOwnDay) {
  // -0005-10-15 is a Tuesday and 1 BC-12-31 a Sunday; late in the day,
  // with a fraction of a second, the value is still on that day.
  const struct {
    Fields from;
    int32_t weekday;
    Fields to;
  } cases[] = {
      {{-5, 10, 15, 23, 59, 59, 400000}, 2, {-5, 10, 21, 23, 59, 59, 400000}},
      {{-5, 10, 15, 23, 59, 59, 400000}, 1, {-5, 10, 20, 23, 59, 59, 400000}},
      {{-5, 10, 15, 23, 59, 59, 400000}, 3, {-5, 10, 22, 23, 59, 59, 400000}},
      {{-5, 10, 15, 23, 59, 59, 400000}, 4, {-5, 10, 16, 23, 59, 59, 400000}},
      {{-1, 12, 31, 23, 59, 59, 999999}, 1, {1, 1, 7, 23, 59, 59, 999999}},
      {{-1, 12, 31, 23, 59, 59, 999999}, 2, {1, 1, 1, 23, 59, 59, 999999}},
      {{2024, 1, 1, 23, 59, 59, 999999}, 2, {2024, 1, 8, 23, 59, 59, 999999}},
  };
  for (const auto& c : cases) {
    const NUMBER in = At(c.from);
    NUMBER out;
    DATE_NextDay(&in, &c.weekday, &out);
    EXPECT_EQ(Show(FieldsAt(out)), Show(c.to)) << Show(c.from) << ' ' << c.weekday;
  }
}

// The weekday has to be within 1 to 7. The values 0 and 8 lie just outside, and the preset 5 must
// survive all the refused calls.
TEST(CalendarArithmetic, NextDayEdges) {
  const NUMBER in = At({2024, 1, 1});
  NUMBER out = Num("5");
  for (int32_t weekday : {0, 8, -1}) {
    EXPECT_EQ(ErrorOf([&] { DATE_NextDay(&in, &weekday, &out); }),
              std::make_pair(caltest::kArgumentError,
                             std::string("illegal function argument.@TVDATE::DATE_NextDay")));
  }
  EXPECT_EQ(Text(out), "5");
  EXPECT_EQ(ErrorOf([&] { DATE_NextDay(&in, nullptr, &out); }).first, caltest::kArgumentError);
  const NUMBER null = caltest::Null();
  const int32_t bad = 9;
  DATE_NextDay(&null, &bad, &out);  // NULL is copied before the weekday is looked at
  EXPECT_EQ(out.state, NUM_STATE_NULL);
}

TEST(CalendarArithmetic, AddDays) {
  const NUMBER in = Num("0.25");
  const int32_t back = -1;
  NUMBER out;
  DATE_AddDaytoTime(&back, &in, &out);
  // 0.25 - 86400 is -86399.75. The last day of 1 BC starts at -86400, so this is a quarter of a
  // second after its midnight, and the fraction reads as +250000 microseconds although the number
  // is negative.
  EXPECT_EQ(Text(out), "-86399.75");
  EXPECT_EQ(Show(FieldsAt(out)), Show({-1, 12, 31, 0, 0, 0, 250000}));
  // Years 1 to 9999 hold 3652059 days, so 3652058 days after the first one is the last one.
  const int32_t many = 3652058;
  const NUMBER first = At({1, 1, 1});
  DATE_AddDaytoTime(&many, &first, &out);
  EXPECT_EQ(Show(FieldsAt(out)), Show({9999, 12, 31}));
  const NUMBER null = caltest::Null();
  DATE_AddDaytoTime(&many, &null, &out);
  EXPECT_EQ(out.state, NUM_STATE_NULL);
}

// Full names and three-letter forms match without regard to case, but the whole text has to match:
// a padding space, a partial name such as THURS, or a digit gives -1.
TEST(CalendarArithmetic, DayNames) {
  const struct {
    const char* name;
    int weekday;
  } cases[] = {
      {"SUN", 1},     {"sunday", 1},  {"Mon", 2},        {"MONDAY", 2},    {"tue", 3},
      {"Tuesday", 3}, {"WED", 4},     {"wednesday", 4},  {"thu", 5},       {"THURSDAY", 5},
      {"friday", 6},  {"FRI", 6},     {"sat", 7},        {"SATURDAY", 7},  {"FRI ", -1},
      {" FRI", -1},   {"", -1},       {"THURS", -1},     {"FRIDAYS", -1},  {"1", -1},
  };
  for (const auto& c : cases) {
    const LString name(c.name);
    EXPECT_EQ(DATE_GetDayOfWeek(&name), c.weekday) << '"' << c.name << '"';
  }
  // A null pointer gives 0, which differs both from the -1 of an unknown name and from the
  // weekdays 1 to 7.
  EXPECT_EQ(DATE_GetDayOfWeek(nullptr), 0);
}

// Expected months between: whole + numerator / denominator, as the
// decimal library divides.
std::string Months(int whole, int numerator, int denominator) {
  LFCLib& lib = caltest::Lib();
  NUMBER n, d, w;
  lib.NumFromInt(numerator < 0 ? -numerator : numerator, n);
  lib.NumFromInt(denominator, d);
  lib.NumDiv(n, d);
  lib.NumFromInt(whole, w);
  // The division works on the magnitude and the sign picks the operation, so numerator and whole
  // point the same way: Months(-2, -16, 31) is -2 - 16/31.
  if (numerator < 0) {
    lib.NumSub(w, n);
  } else {
    lib.NumAdd(w, n);
  }
  return Text(w);
}

// The first 40 characters: the two sides divide in different orders, so
// the last digits of a long quotient may differ.
std::string Digits(const std::string& text) { return text.substr(0, 40); }

// DATE_MonthsBetween writes its result over its first argument, so x is both input and output. The
// result is positive when a is the later date.
std::string Between(const Fields& a, const Fields& b) {
  NUMBER x = At(a);
  const NUMBER y = At(b);
  DATE_MonthsBetween(&x, &y);
  return Text(x);
}

TEST(CalendarArithmetic, MonthsBetween) {
  // Whole months come from year and month, and the leftover days count as parts of 31. April 20
  // minus January 10 is 3 + 10/31. January 20 minus April 5 is -3 + 15/31, written below as -2 -
  // 16/31.
  EXPECT_EQ(Digits(Between({2020, 4, 20}, {2020, 1, 10})), Digits(Months(3, 10, 31)));
  EXPECT_EQ(Digits(Between({2020, 1, 20}, {2020, 4, 5})), Digits(Months(-2, -16, 31)));
  EXPECT_EQ(Between({2020, 2, 29}, {2020, 1, 31}), "1");  // both month ends
  // On the same day of the month the time of day is ignored: 10:00 against 08:00 gives 0, not two
  // hours' worth of a month.
  EXPECT_EQ(Between({2020, 3, 15, 10}, {2020, 3, 15, 8}), "0");
  EXPECT_EQ(Between({1, 1, 1}, {-1, 12, 1}), "1");
  EXPECT_EQ(Between({-1, 12, 1}, {1, 1, 1}), "-1");
  EXPECT_EQ(Between({2021, 5, 17}, {2020, 5, 17, 23}), "12");
  // One and a half days over 31 is 3/62.
  EXPECT_EQ(Digits(Between({2020, 1, 11, 12}, {2020, 1, 10})), Digits(Months(0, 3, 62)));
  // The time of day counts, down to the microsecond.
  EXPECT_EQ(Digits(Between({2020, 2, 10, 0, 0, 0, 500000}, {2020, 1, 11})),
            Digits(Months(0, 5184001, 5356800)));
  // 31 days are 5356800 half seconds. 11 January to 10 February is 30 days, or 5184000 half
  // seconds; the half second is added when the later value carries it and taken away here, where
  // the earlier one does.
  EXPECT_EQ(Digits(Between({2020, 2, 10}, {2020, 1, 11, 0, 0, 0, 500000})),
            Digits(Months(0, 5183999, 5356800)));
  // Before year 1 a value late on a day, with a fraction, is on that day:
  // the same day of the month gives whole months, the day before falls short.
  EXPECT_EQ(Between({-5, 10, 15, 23, 59, 59, 500000}, {5, 10, 15}), "-108");
  EXPECT_EQ(Between({-5, 10, 15, 23, 59, 59, 500000}, {-5, 9, 15, 12}), "1");
  EXPECT_EQ(Between({-1, 12, 31, 23, 59, 59, 999999}, {1, 1, 31}), "-1");
  // The value is half a second short of 15 October, so the result is one month less 1/5356800. The
  // next check swaps the arguments and expects the same size with the opposite sign.
  EXPECT_EQ(Digits(Between({-5, 10, 14, 23, 59, 59, 500000}, {-5, 9, 15})), Digits(Months(1, -1, 5356800)));
  EXPECT_EQ(Digits(Between({-5, 9, 15}, {-5, 10, 14, 23, 59, 59, 500000})), Digits(Months(-1, 1, 5356800)));
  // NULL in, NULL out.
  NUMBER x = caltest::Null();
  const NUMBER y = At({2020, 1, 1});
  DATE_MonthsBetween(&x, &y);
  EXPECT_EQ(x.state, NUM_STATE_NULL);
}

}  // namespace
