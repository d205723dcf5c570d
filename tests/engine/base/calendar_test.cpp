/*
 * Checks date arithmetic on Date and Timestamp values: conversion to and from total seconds,
 * adding months and years, last and next day, rounding and truncating by a format, and months
 * between two timestamps. Most tests run a table of inputs and expected results, chosen at month
 * ends, leap days and the limits of years -9999 and 9999. Failures go through one helper that
 * compares both the error code and the message, since several errors share a code and differ only
 * in text.
 */
#include "engine/base/calendar.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <string>

#include "tests/engine/base/value_test_util.h"

namespace {

using qor::zo::Date;
using qor::zo::Decimal;
using qor::zo::Timestamp;
using value_test::Catch;

// Expected when a result would leave the supported years; the next two codes stand for a format
// that is not accepted and for a weekday outside 1 to 7. Each has its top bit set, so as an int it
// is negative.
constexpr int kInvalid = static_cast<int>(0x80006001u);
constexpr int kFormat = static_cast<int>(0x80006000u);
constexpr int kArgument = static_cast<int>(0x8000B006u);

// Time parts left out are zero, so a call with three arguments means midnight.
Timestamp Ts(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int us = 0) {
  return Timestamp(y, mo, d, h, mi, s, us);
}
qor::basic_string<char> Q(const char* s) { return qor::basic_string<char>(s); }

// The date library's error: its message first, its own trail names after.
::testing::AssertionResult Fails(const std::function<void()>& f, int code, const std::string& message) {
  const auto e = Catch(f);
  // After the message the text must end or go on with @, so an error whose message merely begins
  // with the expected words does not pass.
  if (e.raised && e.code == code && e.text.compare(0, message.size(), message) == 0 &&
      (e.text.size() == message.size() || e.text[message.size()] == '@')) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "code " << e.code << " text " << e.text;
}

TEST(CalendarTotalSeconds, RoundTrip) {
  // The ends of the range and the last microsecond before year 1, where the total turns negative,
  // must all come back exactly, microseconds included.
  const Timestamp values[] = {Ts(1, 1, 1), Ts(2020, 2, 29, 13, 45, 7, 123456), Ts(9999, 12, 31, 23, 59, 59, 999999),
                              Ts(-1, 12, 31, 23, 59, 59, 999999), Ts(-9999, 1, 1)};
  for (const Timestamp& v : values) EXPECT_EQ(qor::zo::FromTotalSecNum(qor::zo::ToTotalSecNum(v)), v);
  // 0001-01-02 00:00:01.5 is 86,401.5 seconds.
  const NUMBER n = qor::zo::ToTotalSecNum(Ts(1, 1, 2, 0, 0, 1, 500000));
  // The result is a raw NUMBER, so its bytes are read into a Decimal to compare it by value.
  EXPECT_EQ(Decimal(reinterpret_cast<const std::uint8_t*>(&n)), Decimal::FromString("86401.5"));
  // Zero is 0001-01-01 00:00:00 and there is no year 0, so one second before it falls in year -1
  // and gives -1.
  const NUMBER before = qor::zo::ToTotalSecNum(Ts(-1, 12, 31, 23, 59, 59));
  EXPECT_EQ(Decimal(reinterpret_cast<const std::uint8_t*>(&before)), Decimal::FromString("-1"));
}

TEST(CalendarAddMonths, DatesAndTimestamps) {
  struct Case {
    Date value;
    int months;
    Date expected;
  };
  // The last day of a month maps to the last day of the target month, even when that is a higher
  // number: 2021-02-28 plus 1 gives 03-31. Another day is only cut to the month's length, as 01-30
  // becomes 02-29. Going back 17 months from May 2020 crosses two year ends to December 2018.
  const Case months[] = {
      {Date(2020, 1, 31), 1, Date(2020, 2, 29)},  {Date(2020, 2, 29), 12, Date(2021, 2, 28)},
      {Date(2021, 2, 28), 1, Date(2021, 3, 31)},  {Date(2020, 1, 30), 1, Date(2020, 2, 29)},
      {Date(2020, 3, 31), -1, Date(2020, 2, 29)}, {Date(2020, 5, 15), -17, Date(2018, 12, 15)},
      {Date(2020, 5, 15), 0, Date(2020, 5, 15)},
  };
  for (const Case& c : months) {
    EXPECT_EQ(qor::zo::AddMonths(c.value, c.months), c.expected) << c.months;
  }
  struct YearCase {
    Date value;
    int years;
    Date expected;
  };
  // The month-end rule applies to years as well: 02-29 becomes 02-28 in 2021 but stays 02-29 in
  // 2024, a leap year.
  const YearCase years[] = {
      {Date(2020, 2, 29), 1, Date(2021, 2, 28)},
      {Date(2020, 2, 29), 4, Date(2024, 2, 29)},
      {Date(2020, 2, 29), 0, Date(2020, 2, 29)},
      {Date(2021, 6, 30), -21, Date(2000, 6, 30)},
  };
  for (const YearCase& c : years) EXPECT_EQ(qor::zo::AddYears(c.value, c.years), c.expected) << c.years;

  // Only the date moves; the time of day is kept to the microsecond, also when the day is cut from
  // 31 to 29.
  EXPECT_EQ(qor::zo::AddMonths(Ts(2020, 1, 31, 13, 45, 7, 123456), 1), Ts(2020, 2, 29, 13, 45, 7, 123456));
  EXPECT_EQ(qor::zo::AddYears(Ts(2019, 12, 31, 23, 59, 59, 999999), 1), Ts(2020, 12, 31, 23, 59, 59, 999999));
}

TEST(CalendarAddMonths, YearRange) {
  const int kMaxInt = std::numeric_limits<int>::max();
  const int kMinInt = std::numeric_limits<int>::min();
  // A wrapped product would go unnoticed without the large counts: 12 x 357913942 is 2^32 + 8, and
  // adding 8 months to 2000-01-01 gives a valid date in place of an error. AddYears is expected to
  // report the same message as AddMonths.
  const std::function<void()> failing[] = {
      [] { qor::zo::AddYears(Date(9999, 1, 1), 1); },
      [] { qor::zo::AddMonths(Ts(9999, 12, 1), 1); },
      [] { qor::zo::AddMonths(Date(-9999, 1, 1), -1); },
      [&] { qor::zo::AddMonths(Date(2000, 1, 1), kMaxInt); },
      [&] { qor::zo::AddMonths(Date(2000, 1, 1), kMinInt); },
      // years x 12 beyond 32 bits, which would wrap to a small count.
      [] { qor::zo::AddYears(Date(2000, 1, 1), 357913942); },   // 12 x this wraps to 8
      [] { qor::zo::AddYears(Ts(2000, 1, 1), 1431655766); },   // 12 x this wraps to 8
      [&] { qor::zo::AddYears(Date(2000, 1, 1), kMaxInt); },
      [&] { qor::zo::AddYears(Ts(2000, 1, 1), kMinInt); },
  };
  for (std::size_t k = 0; k < std::size(failing); ++k) {
    EXPECT_TRUE(Fails(failing[k], kInvalid, "add_month: Over year error.")) << k;
  }
}

TEST(CalendarLastAndNextDay, Table) {
  EXPECT_EQ(qor::zo::LastDay(Ts(2020, 2, 10, 13, 45)), Ts(2020, 2, 29, 13, 45));
  EXPECT_EQ(qor::zo::LastDay(Ts(2021, 2, 10, 0, 0, 0, 1)), Ts(2021, 2, 28, 0, 0, 0, 1));
  EXPECT_EQ(qor::zo::LastDay(Date(2020, 4, 30)), Date(2020, 4, 30));
  // 1900 is divisible by 100 but not by 400, so its February has 28 days.
  EXPECT_EQ(qor::zo::LastDay(Date(1900, 2, 1)), Date(1900, 2, 28));
  EXPECT_EQ(qor::zo::LastDay(Date(2000, 12, 1)), Date(2000, 12, 31));

  struct Case {
    Date value;
    int weekday;
    Date expected;
  };
  // 2000-01-01 is a Saturday (7).
  const Case next[] = {
      {Date(2000, 1, 1), 7, Date(2000, 1, 8)},   {Date(2000, 1, 1), 1, Date(2000, 1, 2)},
      {Date(2000, 1, 1), 6, Date(2000, 1, 7)},   {Date(1999, 12, 31), 7, Date(2000, 1, 1)},
      {Date(2020, 2, 28), 7, Date(2020, 2, 29)}, {Date(2021, 2, 28), 2, Date(2021, 3, 1)},
  };
  for (const Case& c : next) EXPECT_EQ(qor::zo::NextDay(c.value, c.weekday), c.expected) << c.weekday;
  EXPECT_EQ(qor::zo::NextDay(Ts(2000, 1, 1, 10, 20, 30, 400000), 1), Ts(2000, 1, 2, 10, 20, 30, 400000));

  for (int weekday : {0, 8, -1, std::numeric_limits<int>::max()}) {
    EXPECT_TRUE(Fails([&] { qor::zo::NextDay(Date(2000, 1, 1), weekday); }, kArgument, "illegal function argument."))
        << weekday;
    EXPECT_TRUE(Fails([&] { qor::zo::NextDay(Ts(2000, 1, 1), weekday); }, kArgument, "illegal function argument."))
        << weekday;
  }
  // The next Sunday would fall in year 10000. The weekday itself is valid, so the error is the one
  // for the range, with a message of its own.
  EXPECT_TRUE(Fails([] { qor::zo::NextDay(Date(9999, 12, 31), 1); }, kInvalid, "over 9999 year error."));
}

TEST(CalendarRoundTrunc, Timestamps) {
  struct Case {
    Timestamp value;
    const char* format;
    bool round;
    Timestamp expected;
  };
  const Timestamp t = Ts(2020, 7, 15, 10, 20, 30, 500000);
  // Rounding looks at the next smaller unit of the original value, not at one already rounded:
  // 10:29:30 by HH gives 10:00, although by MI it becomes 10:30, which HH would take up to 11:00.
  // The halves that go up are 30 seconds, 30 minutes, 12 hours, day 16 and July. An empty format
  // means the day, letter case does not matter, and rounding up may carry into the next year.
  const Case cases[] = {
      {Ts(2020, 7, 15, 10, 29, 30), "HH", true, Ts(2020, 7, 15, 10)},
      {Ts(2020, 7, 15, 10, 29, 30), "MI", true, Ts(2020, 7, 15, 10, 30)},
      {Ts(2020, 7, 15, 10, 30), "hh", true, Ts(2020, 7, 15, 11)},
      {Ts(2020, 7, 15, 12), "DD", true, Ts(2020, 7, 16)},
      {Ts(2020, 7, 15, 11, 59, 59), "", true, Ts(2020, 7, 15)},
      {Ts(2020, 6, 16), "MM", true, Ts(2020, 7, 1)},
      {Ts(2020, 6, 16), "mm", true, Ts(2020, 7, 1)},
      {Ts(2020, 6, 15), "MM", true, Ts(2020, 6, 1)},
      {Ts(2020, 7, 1), "YYYY", true, Ts(2021, 1, 1)},
      {Ts(2020, 6, 30, 23, 59, 59), "yyyy", true, Ts(2020, 1, 1)},
      {Ts(2020, 12, 31, 23, 59, 30), "MI", true, Ts(2021, 1, 1)},
      {t, "HH", false, Ts(2020, 7, 15, 10)},
      {t, "MI", false, Ts(2020, 7, 15, 10, 20)},
      {t, "DD", false, Ts(2020, 7, 15)},
      {t, "", false, Ts(2020, 7, 15)},
      {t, "MM", false, Ts(2020, 7, 1)},
      {t, "Yyyy", false, Ts(2020, 1, 1)},
  };
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    const Timestamp got = c.round ? qor::zo::Round(c.value, Q(c.format)) : qor::zo::Trunc(c.value, Q(c.format));
    EXPECT_EQ(got, c.expected) << k << " " << c.format;
  }
  // Without a format argument both functions work on the day, as with an empty format.
  EXPECT_EQ(qor::zo::Trunc(t), Ts(2020, 7, 15));
  EXPECT_EQ(qor::zo::Round(Ts(2020, 7, 15, 12)), Ts(2020, 7, 16));
}

TEST(CalendarRoundTrunc, Dates) {
  // A Date has no time of day, so rounding or truncating to the day returns it unchanged; only MM
  // and YYYY can move it.
  EXPECT_EQ(qor::zo::Round(Date(2020, 6, 16)), Date(2020, 6, 16));
  EXPECT_EQ(qor::zo::Trunc(Date(2020, 6, 16)), Date(2020, 6, 16));
  EXPECT_EQ(qor::zo::Round(Date(2020, 6, 16), Q("MM")), Date(2020, 7, 1));
  EXPECT_EQ(qor::zo::Round(Date(2020, 6, 15), Q("mm")), Date(2020, 6, 1));
  EXPECT_EQ(qor::zo::Round(Date(2020, 7, 1), Q("YYYY")), Date(2021, 1, 1));
  EXPECT_EQ(qor::zo::Round(Date(2020, 6, 16), Q("")), Date(2020, 6, 16));
  EXPECT_EQ(qor::zo::Trunc(Date(2020, 6, 16), Q("MM")), Date(2020, 6, 1));
  EXPECT_EQ(qor::zo::Trunc(Date(2020, 6, 16), Q("yyyy")), Date(2020, 1, 1));
}

TEST(CalendarRoundTrunc, Errors) {
  // The format must match as a whole: shortened forms, a longer one and a leading space are all
  // refused. Round and Trunc share the code but name themselves in the message.
  for (const char* format : {"Y", "D", "SS", "YY", "DDD", " DD"}) {
    EXPECT_TRUE(Fails([&] { qor::zo::Trunc(Ts(2020, 1, 1), Q(format)); }, kFormat, "DATE_Trunc Format error."))
        << format;
    EXPECT_TRUE(Fails([&] { qor::zo::Trunc(Date(2020, 1, 1), Q(format)); }, kFormat, "DATE_Trunc Format error."))
        << format;
    EXPECT_TRUE(Fails([&] { qor::zo::Round(Ts(2020, 1, 1), Q(format)); }, kFormat, "DATE_Round Format error."))
        << format;
  }
  // The format is valid here, but rounding up would reach year 10000, so the range code is
  // expected, with a prefix before the usual format message.
  EXPECT_TRUE(Fails([] { qor::zo::Round(Ts(9999, 12, 31, 23, 59, 30), Q("MI")); }, kInvalid,
                    "Over Date Value:DATE_Round Format error."));
  EXPECT_TRUE(Fails([] { qor::zo::Round(Date(9999, 7, 1), Q("YYYY")); }, kInvalid,
                    "Over Date Value:DATE_Round Format error."));
}

TEST(CalendarMonthsBetween, Table) {
  struct Case {
    Timestamp a, b;
    const char* expected;  // null: not a whole number
  };
  // The result is whole when both days have the same number or both are the last of their month,
  // so 04-30 against 01-31 gives exactly 3. With equal day numbers the time of day is ignored:
  // 10:00 against 03:00 still gives 15. The sign follows the first argument minus the second.
  const Case cases[] = {
      {Ts(2020, 3, 31), Ts(2020, 2, 29), "1"},
      {Ts(2020, 2, 29), Ts(2020, 3, 31), "-1"},
      {Ts(2020, 5, 15), Ts(2020, 5, 15), "0"},
      {Ts(2021, 5, 15, 10), Ts(2020, 2, 15, 3), "15"},
      {Ts(2020, 4, 30), Ts(2020, 1, 31), "3"},
      {Ts(2020, 5, 16), Ts(2020, 5, 15), nullptr},
  };
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    const Decimal got = qor::zo::MonthsBetween(cases[k].a, cases[k].b);
    if (cases[k].expected != nullptr) {
      EXPECT_EQ(got, Decimal::FromString(cases[k].expected)) << k;
    } else {
      // One day apart gives a fraction. Its exact digits are left open; it must differ from its
      // own truncation and lie between 0 and 1.
      EXPECT_NE(got, got.Truncate()) << k;
      EXPECT_GT(got, Decimal::kZero) << k;
      EXPECT_LT(got, Decimal::kOne) << k;
    }
  }
}

}  // namespace
