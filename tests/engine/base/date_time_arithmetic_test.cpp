/*
 * Pins down arithmetic between dates, times, timestamps, intervals and decimals, with every
 * expected value worked out in microseconds. The conversion cases come first, fixing count 0 at
 * midnight of 1 January of year 1. The operator, Add and rounding cases then compare results with
 * literal calendar values or counts. Three outcomes recur: a time of day wraps at midnight, a
 * timestamp carries into its date and fails outside the year range, and an interval is held to
 * 36500 days either way. Failing calls run inside Catch, whose returned code and text are
 * compared.
 */
#include "engine/base/date_time_arithmetic.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <thread>

#include "tests/engine/base/value_test_util.h"

namespace {

using qor::zo::Date;
using qor::zo::Decimal;
using qor::zo::Interval;
using qor::zo::Time;
using qor::zo::Timestamp;
using value_test::Catch;

// The error codes are written as unsigned hex because they do not fit a positive int. The cast
// gives the negative int that the caught code is compared with.
constexpr int kInvalid = static_cast<int>(0x80006001u);
constexpr int kRange = static_cast<int>(0x80006005u);
constexpr int kZeroDiv = static_cast<int>(0x80100000u);
constexpr std::int64_t kSecond = 1000000;
constexpr std::int64_t kMinute = 60 * kSecond;
constexpr std::int64_t kHour = 60 * kMinute;
constexpr std::int64_t kDay = 24 * kHour;
// The largest accepted interval magnitude, 36500 days or 3153600000000000 microseconds. The limit
// itself is valid and one microsecond more is not, so many cases below sit exactly on this edge.
constexpr std::int64_t kLimit = 36500 * kDay;
constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin64 = std::numeric_limits<std::int64_t>::min();
const char* const kRangeText = "invalid interval value range.";

// The date library's year-range error as ToTimestamp passes it on (the date
// library's own trail names in between are its business).
::testing::AssertionResult IsOverYear(const tv_test::CaughtError& f) {
  // The head ends with the @ that starts the trail, so a longer message with the same opening
  // words does not match.
  const std::string head = "over 9999 year error.@";
  const std::string tail = "@qor::zo::ToTimestamp";
  // The size check has to come before the tail comparison. On a text shorter than the tail the
  // subtraction would wrap around and compare would throw out_of_range instead of reporting a
  // failed assertion.
  if (f.code == kInvalid && f.text.compare(0, head.size(), head) == 0 && f.text.size() >= tail.size() &&
      f.text.compare(f.text.size() - tail.size(), tail.size(), tail) == 0) {
    return ::testing::AssertionSuccess();
  }
  // The failure carries the code and text it saw, since the caller's EXPECT_TRUE alone would show
  // neither.
  return ::testing::AssertionFailure() << "code " << f.code << " text " << f.text;
}

// Factors are given as text so that values such as 0.05 reach the decimal exactly, without passing
// through a binary double.
Decimal Dec(const char* text) { return Decimal::FromString(text); }
Timestamp Ts(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int us = 0) {
  return Timestamp(y, mo, d, h, mi, s, us);
}

// Each row is checked in both directions, so the two conversions must be exact inverses. Count -1
// is the last microsecond of 31 December of year -1: on this scale year -1 runs directly into year
// 1, and year 0 takes up no days.
TEST(DateTimeArithmeticConversion, TotalMicrosecondsAndBack) {
  struct Case {
    Timestamp value;
    std::int64_t count;
  };
  const Case cases[] = {
      {Ts(1, 1, 1), 0},
      {Ts(1, 1, 2), kDay},
      {Ts(1, 1, 1, 1), kHour},
      {Ts(1, 1, 1, 23, 59, 59, 999999), kDay - 1},
      {Ts(-1, 12, 31, 23, 59, 59, 999999), -1},
      {Ts(-1, 12, 31), -kDay},
      {Ts(1970, 1, 1), 62135596800 * kSecond},
      {Ts(2020, 2, 29, 12, 34, 56, 789012), 63718576496 * kSecond + 789012},
      {Ts(9999, 12, 31, 23, 59, 59, 999999), 315537897600 * kSecond - 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qor::zo::ToTotalMicrosec(c.value), c.count) << c.count;
    EXPECT_EQ(qor::zo::ToTimestamp(c.count), c.value) << c.count;
  }
  // A date counts as its midnight, so 2 January of year 1 is one day and dates before year 1 are
  // negative. A time counts from its own midnight and stays below kDay.
  EXPECT_EQ(qor::zo::ToTotalMicrosec(Date(1, 1, 2)), kDay);
  EXPECT_LT(qor::zo::ToTotalMicrosec(Date(-5, 6, 1)), 0);
  EXPECT_EQ(qor::zo::ToTotalMicrosec(Time(1, 0, 0, 0)), kHour);
  EXPECT_EQ(qor::zo::ToTotalMicrosec(Time(23, 59, 59, 999999)), kDay - 1);
}

TEST(DateTimeArithmeticConversion, CountBeyondTheYearRangeFails) {
  // The first count is one microsecond past the last valid timestamp, which is 315537897600
  // seconds minus 1. The 64-bit extremes must give the same year error rather than wrap into some
  // valid date.
  for (std::int64_t count : {315537897600 * kSecond, kMax64, kMin64}) {
    const auto f = Catch([&] { qor::zo::ToTimestamp(count); });
    EXPECT_TRUE(IsOverYear(f)) << count;
  }
}

// The conversion has to work on a thread that has not used it before, and still work on the
// calling thread afterwards.
TEST(DateTimeArithmeticConversion, NumberClientPerThread) {
  Timestamp on_thread;
  std::thread worker([&] { on_thread = qor::zo::ToTimestamp(kDay + kHour); });
  // The join has to precede the read of on_thread, which the worker writes without a lock.
  worker.join();
  EXPECT_EQ(on_thread, Ts(1, 1, 2, 1));
  EXPECT_EQ(qor::zo::ToTimestamp(kDay + kHour), Ts(1, 1, 2, 1));
}

// The fraction is cut towards zero, so -3.9 gives -3 and -0.5 gives 0. Values outside 64 bits stop
// at the nearest end instead of failing: 9223372036854775808, one too many, gives kMax64.
TEST(DateTimeArithmeticConversion, DecimalToInt64DropsTheFraction) {
  struct Case {
    const char* text;
    std::int64_t value;
  };
  const Case cases[] = {
      {"0", 0},
      {"3.9", 3},
      {"-3.9", -3},
      {"-0.5", 0},
      {"9223372036854775807", kMax64},
      {"-9223372036854775808", kMin64},
      {"9223372036854775808", kMax64},
      {"-99999999999999999999", kMin64},
      {"1e40", kMax64},
      {"-1e40", kMin64},
      {"1e-40", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(qor::zo::ToInt64(Dec(c.text)), c.value) << c.text;
}

TEST(DateTimeArithmeticOperators, SumsAndDifferencesToTimestamps) {
  const Date d(2020, 1, 2);
  const Time t(1, 0, 0, 0);
  // 25 hours and half a second moves the day, the hour and the fraction at once, so a carry lost
  // in any of them shows up. 2020-01-02 plus this is 2020-01-03 01:00:00.5.
  const Interval i(25 * kHour + 500000);
  struct Case {
    Timestamp result;
    Timestamp expected;
  };
  // Both operand orders of each sum are listed because they are separate overloads. The 23:00 rows
  // cross midnight at the end of February in a leap year and in a common year. The last row steps
  // back from year 1 straight into year -1.
  const Case cases[] = {
      {d + t, Ts(2020, 1, 2, 1)},
      {t + d, Ts(2020, 1, 2, 1)},
      {d + i, Ts(2020, 1, 3, 1, 0, 0, 500000)},
      {i + d, Ts(2020, 1, 3, 1, 0, 0, 500000)},
      {Ts(2020, 2, 28, 23) + t, Ts(2020, 2, 29)},
      {t + Ts(2021, 2, 28, 23), Ts(2021, 3, 1)},
      {Ts(2020, 12, 31, 23) + i, Ts(2021, 1, 2, 0, 0, 0, 500000)},
      {i + Ts(2020, 12, 31, 23), Ts(2021, 1, 2, 0, 0, 0, 500000)},
      {d - t, Ts(2020, 1, 1, 23)},
      {d - i, Ts(2019, 12, 31, 22, 59, 59, 500000)},
      {Ts(2020, 3, 1) - t, Ts(2020, 2, 29, 23)},
      {Ts(1, 1, 1) - Interval(1), Ts(-1, 12, 31, 23, 59, 59, 999999)},
  };
  for (std::size_t k = 0; k < std::size(cases); ++k) EXPECT_EQ(cases[k].result, cases[k].expected) << k;
  // A date plus a time packs without conversion.
  EXPECT_EQ((Date(-9999, 1, 1) + Time(23, 59, 59, 999999)).GetValue(),
            (std::int64_t{33} << 37) + Time(23, 59, 59, 999999).GetValue());
}

// A sum of two times is a duration, not a time of day, so 23 h plus 2 h stays 25 h instead of
// wrapping to 01:00. Differences keep their sign: 2 h minus 23 h is -21 h.
TEST(DateTimeArithmeticOperators, SumsAndDifferencesToIntervals) {
  const Time t23(23, 0, 0, 0);
  const Time t2(2, 0, 0, 0);
  const Interval h1(kHour);
  struct Case {
    Interval result;
    std::int64_t expected;
  };
  const Case cases[] = {
      {t23 + t2, 25 * kHour},
      {t23 + h1, 24 * kHour},
      {h1 + t23, 24 * kHour},
      {h1 + h1, 2 * kHour},
      {Date(2020, 3, 1) - Date(2020, 2, 1), 29 * kDay},
      {Date(2021, 3, 1) - Date(2021, 2, 1), 28 * kDay},
      {Date(2020, 1, 2) - Ts(2020, 1, 1, 6), 18 * kHour},
      {Ts(2020, 1, 1, 6) - Date(2020, 1, 2), -18 * kHour},
      {Ts(2020, 1, 1, 0, 0, 1) - Ts(2019, 12, 31, 23, 59, 59, 500000), 1500000},
      {t2 - t23, -21 * kHour},
      {t2 - h1, kHour},
      {h1 - t23, -22 * kHour},
      {h1 - Interval(3 * kHour), -2 * kHour},
  };
  for (std::size_t k = 0; k < std::size(cases); ++k) EXPECT_EQ(cases[k].result.GetValue(), cases[k].expected) << k;
}

TEST(DateTimeArithmeticOperators, IntervalResultsAreChecked) {
  const Date base(2000, 1, 1);
  // AddDays is bound by the year range only, so it can build dates further apart than an interval
  // may hold. The limit applies when the two are subtracted.
  const Date accepted = qor::zo::AddDays(base, 36500);
  EXPECT_EQ((accepted - base).GetValue(), kLimit);
  EXPECT_EQ((base - accepted).GetValue(), -kLimit);
  const Interval at_limit(kLimit);
  // The six-field constructor and += do not check the range, which is how an operand beyond the
  // limit can be made here. The one-argument constructor would refuse it.
  Interval near_max(0, 0, 0, 0, 0, 1);
  near_max += Interval(kLimit);
  for (int i = 0; i < 2; ++i) near_max += near_max;  // 4 x limit, unchecked
  // Apart from the two date rows and the near_max rows, each expression leaves the limit by a
  // single microsecond. In the chained Time row the first subtraction lands exactly on -kLimit and
  // is accepted, and the second one fails.
  const std::function<void()> failing[] = {
      [&] { qor::zo::AddDays(base, 36501) - base; },
      [&] { base - qor::zo::AddDays(base, 36501); },
      [&] { at_limit + Interval(1); },
      [&] { -at_limit - Interval(1); },
      [&] { at_limit + Time(0, 0, 0, 1); },
      [&] { Time(0, 0, 0, 1) + at_limit; },
      [&] { Time(0, 0, 0, 0) - Interval(kLimit) - Interval(1); },
      [&] { -at_limit - Time(0, 0, 0, 1); },
      [&] { near_max + near_max; },  // beyond 64 bits: no wrap to a valid value
      [&] { -near_max - near_max; },
  };
  for (std::size_t k = 0; k < std::size(failing); ++k) {
    const auto f = Catch(failing[k]);
    EXPECT_EQ(f.code, kRange) << k;
    // The whole text is compared, so these operators must not append a function name to the
    // message.
    EXPECT_EQ(f.text, kRangeText) << k;
  }
}

// Each expression steps over the first or last valid day. The error must be the one from
// ToTimestamp, not the interval range error, even when the operand is an Interval.
TEST(DateTimeArithmeticOperators, TimestampResultsOutOfYearRangeFail) {
  const std::function<void()> failing[] = {
      [] { Ts(9999, 12, 31, 23) + Time(1, 0, 0, 0); },
      [] { Date(9999, 12, 31) + Interval(kDay); },
      [] { Date(-9999, 1, 1) - Interval(kDay); },
      [] { Ts(-9999, 1, 1) - Time(0, 0, 0, 1); },
  };
  for (std::size_t k = 0; k < std::size(failing); ++k) {
    const auto f = Catch(failing[k]);
    EXPECT_TRUE(IsOverYear(f)) << k;
  }
}

// Results round to the nearest microsecond with halves going away from zero: 1 times 0.5 gives 1,
// 1 times -0.5 gives -1, and 1 times 0.49 gives 0. A scaled time becomes an interval, so twice 23
// h is 46 h and does not wrap.
TEST(DateTimeArithmeticOperators, ScaledProductsAndQuotients) {
  struct Case {
    Interval result;
    std::int64_t expected;
  };
  const Interval ten_seconds(10 * kSecond);
  const Interval one(1);
  const Case cases[] = {
      {ten_seconds * Dec("0.33333333"), 3333333},
      {Dec("0.33333333") * ten_seconds, 3333333},
      {ten_seconds * Dec("-0.05"), -500000},
      {one * Dec("0.5"), 1},
      {one * Dec("-0.5"), -1},
      {one * Dec("0.49"), 0},
      {Time(1, 0, 0, 0) * Dec("1.5"), 90 * kMinute},
      {Dec("2") * Time(23, 0, 0, 0), 46 * kHour},
      {Time(1, 0, 0, 0) / Dec("3"), 1200 * kSecond},
      {Time(0, 0, 0, 1) / Dec("2"), 1},
      {ten_seconds / Dec("-3"), -3333333},
      {ten_seconds / Dec("1"), 10 * kSecond},
      {ten_seconds / Dec("-1"), -10 * kSecond},
  };
  for (std::size_t k = 0; k < std::size(cases); ++k) EXPECT_EQ(cases[k].result.GetValue(), cases[k].expected) << k;

  const auto zero_div = Catch([&] { ten_seconds / Dec("0"); });
  EXPECT_EQ(zero_div.code, kZeroDiv);
  EXPECT_EQ(zero_div.text, "zero div error.");
  EXPECT_EQ(Catch([] { Time(1, 0, 0, 0) / Dec("0"); }).code, kZeroDiv);
  // A tenth of the limit times 1000 still fits 64 bits but is 100 times the limit, while 1e40 does
  // not fit at all. Both must end in the same range error.
  for (const char* factor : {"1000", "-1000", "1e40", "-1e40"}) {
    const auto f = Catch([&] { Interval(kLimit / 10) * Dec(factor); });
    EXPECT_EQ(f.code, kRange) << factor;
    EXPECT_EQ(f.text, kRangeText) << factor;
  }
  // A tiny divisor is not treated as zero; the huge quotient is refused by the range check
  // instead.
  EXPECT_EQ(Catch([&] { Interval(kLimit) / Dec("1e-40"); }).code, kRange);
}

// Dividing one duration by another gives a plain decimal, signed and not rounded to microseconds:
// 1 h over -4 h is -0.25. One third must equal the decimal library's own quotient.
TEST(DateTimeArithmeticOperators, Ratios) {
  EXPECT_EQ(Time(3, 0, 0, 0) / Time(2, 0, 0, 0), Dec("1.5"));
  EXPECT_EQ(Time(1, 0, 0, 0) / Interval(-4 * kHour), Dec("-0.25"));
  EXPECT_EQ(Interval(kDay) / Time(12, 0, 0, 0), Dec("2"));
  EXPECT_EQ(Interval(1) / Interval(3), Dec("1") / Dec("3"));
  const std::function<void()> zero_divisors[] = {
      [] { Time(1, 0, 0, 0) / Time(0, 0, 0, 0); },
      [] { Interval(5) / Time(0, 0, 0, 0); },
      [] { Time(1, 0, 0, 0) / Interval(0); },
      [] { Interval(5) / Interval(0); },
  };
  for (const auto& f : zero_divisors) EXPECT_EQ(Catch(f).text, "zero div error.");
}

// The result is taken modulo one day and brought back to a non-negative time. 23 h minus 25 h is
// -2 h, which becomes 22:00.
TEST(DateTimeArithmeticAdd, TimeWrapsAroundMidnight) {
  struct Case {
    Time result;
    Time expected;
  };
  const Time t23(23, 0, 0, 0);
  const Time midnight;
  const Case cases[] = {
      {qor::zo::AddHours(t23, 2), Time(1, 0, 0, 0)},
      {qor::zo::AddHours(t23, -25), Time(22, 0, 0, 0)},
      {qor::zo::AddHours(t23, 24 * 1000), t23},
      {qor::zo::AddMinutes(t23, 61), Time(0, 1, 0, 0)},
      {qor::zo::AddSeconds(midnight, -1), Time(23, 59, 59, 0)},
      {qor::zo::AddMilliSeconds(midnight, 1500), Time(0, 0, 1, 500000)},
      {qor::zo::AddMicroSeconds(midnight, -1), Time(23, 59, 59, 999999)},
      // Counts whose products exceed 64 bits still wrap exactly:
      // 2^63 - 1 hours is 7 hours past a whole number of days.
      {qor::zo::AddHours(midnight, kMax64), Time(7, 0, 0, 0)},
      {qor::zo::AddHours(midnight, kMin64), Time(16, 0, 0, 0)},
      {qor::zo::AddMicroSeconds(midnight, kMin64), qor::zo::AddMicroSeconds(midnight, kMin64 % kDay)},
  };
  for (std::size_t k = 0; k < std::size(cases); ++k) EXPECT_EQ(cases[k].result, cases[k].expected) << k;
}

// Adding to a timestamp carries through every larger field, which is why the start value is the
// last microsecond of a year. One millisecond more gives 00:00:00.000999 on 1 January.
TEST(DateTimeArithmeticAdd, DatesAndTimestampsByUnit) {
  const Timestamp ts = Ts(2020, 12, 31, 23, 59, 59, 999999);
  struct Case {
    Timestamp result;
    Timestamp expected;
  };
  // Date results are wrapped in Timestamp so that both kinds fit one table.
  const Case cases[] = {
      {Timestamp(qor::zo::AddDays(Date(2020, 2, 28), 1)), Ts(2020, 2, 29)},
      {Timestamp(qor::zo::AddDays(Date(2020, 2, 28), 2)), Ts(2020, 3, 1)},
      {Timestamp(qor::zo::AddDays(Date(2021, 3, 1), -1)), Ts(2021, 2, 28)},
      {qor::zo::AddDays(ts, 1), Ts(2021, 1, 1, 23, 59, 59, 999999)},
      {qor::zo::AddHours(ts, -24), Ts(2020, 12, 30, 23, 59, 59, 999999)},
      {qor::zo::AddMinutes(ts, 1), Ts(2021, 1, 1, 0, 0, 59, 999999)},
      {qor::zo::AddSeconds(ts, 1), Ts(2021, 1, 1, 0, 0, 0, 999999)},
      {qor::zo::AddMilliSeconds(ts, 1), Ts(2021, 1, 1, 0, 0, 0, 999)},
  };
  for (std::size_t k = 0; k < std::size(cases); ++k) EXPECT_EQ(cases[k].result, cases[k].expected) << k;

  // Most of these counts exceed 64 bits once converted to microseconds. A wrapped product could
  // land on a valid date, so every row insists on the year error.
  const std::function<void()> failing[] = {
      [] { qor::zo::AddDays(Date(9999, 12, 31), 1); },
      [] { qor::zo::AddDays(Date(2000, 1, 1), std::numeric_limits<int>::max()); },
      [] { qor::zo::AddDays(Date(2000, 1, 1), std::numeric_limits<int>::min()); },
      [&] { qor::zo::AddHours(ts, kMax64); },
      [&] { qor::zo::AddMinutes(ts, kMin64); },
      [&] { qor::zo::AddSeconds(ts, kMax64 / 2); },
      [&] { qor::zo::AddMilliSeconds(ts, kMin64); },
      [&] { qor::zo::AddDays(ts, std::numeric_limits<int>::min()); },
  };
  for (std::size_t k = 0; k < std::size(failing); ++k) {
    const auto f = Catch(failing[k]);
    EXPECT_TRUE(IsOverYear(f)) << k;
  }
}

// Unlike a time, an interval does not wrap, and unlike a timestamp it reports the interval range
// error. 36500 days added to zero is accepted, and the same added to 1 microsecond is refused.
TEST(DateTimeArithmeticAdd, IntervalsByUnitAreChecked) {
  const Interval v(kSecond);
  struct Case {
    Interval result;
    std::int64_t expected;
  };
  const Case cases[] = {
      {qor::zo::AddDays(v, -1), kSecond - kDay},
      {qor::zo::AddHours(v, 2), kSecond + 2 * kHour},
      {qor::zo::AddMinutes(v, -1), kSecond - kMinute},
      {qor::zo::AddSeconds(v, 59), kMinute},
      {qor::zo::AddMilliSeconds(v, 3000000), kSecond + 3000000000},
      {qor::zo::AddMicroSeconds(v, -1), kSecond - 1},
      {qor::zo::AddDays(Interval(), 36500), kLimit},
  };
  for (std::size_t k = 0; k < std::size(cases); ++k) EXPECT_EQ(cases[k].result.GetValue(), cases[k].expected) << k;

  // The rows mix sums that are one unit past the limit with counts whose microsecond product is
  // too large for 64 bits.
  const std::function<void()> failing[] = {
      [] { qor::zo::AddDays(Interval(1), 36500); },
      [] { qor::zo::AddDays(Interval(), std::numeric_limits<int>::max()); },
      [] { qor::zo::AddDays(Interval(kLimit), std::numeric_limits<int>::max()); },
      [] { qor::zo::AddDays(Interval(-kLimit), std::numeric_limits<int>::min()); },
      [] { qor::zo::AddHours(Interval(kLimit), std::numeric_limits<int>::max()); },
      [] { qor::zo::AddMinutes(Interval(-kLimit), -1); },
      [] { qor::zo::AddSeconds(Interval(kLimit), 1); },
      [] { qor::zo::AddMilliSeconds(Interval(), kMax64); },
      [] { qor::zo::AddMilliSeconds(Interval(), kMin64); },
      [] { qor::zo::AddMicroSeconds(Interval(kLimit), 1); },
  };
  for (std::size_t k = 0; k < std::size(failing); ++k) {
    const auto f = Catch(failing[k]);
    EXPECT_EQ(f.code, kRange) << k;
    EXPECT_EQ(f.text, kRangeText) << k;
  }
}

// Precision is the number of decimal places of a second to keep, so precision 3 rounds to steps of
// 1000 microseconds and 1234567 becomes 1235000. Precision 6 or more leaves the value as it is.
// Halves move away from zero on both sides: at precision 4, -50 becomes -100.
TEST(DateTimeArithmeticRound, IntervalsHalfAwayFromZero) {
  struct Case {
    std::int64_t value;
    int precision;
    std::int64_t expected;
  };
  const Case cases[] = {
      {1500000, 0, 2000000},   {-1500000, 0, -2000000}, {1499999, 0, 1000000}, {-1499999, 0, -1000000},
      {1234567, 3, 1235000},   {-1234567, 3, -1235000}, {1234567, 6, 1234567}, {1234567, 9, 1234567},
      {1234500, 4, 1234500},   {-50, 4, -100},          {49, 4, 0},            {0, 0, 0},
      {kLimit, 0, kLimit},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qor::zo::RoundToPrecision(Interval(c.value), c.precision).GetValue(), c.expected)
        << c.value << " p" << c.precision;
  }
  // The value is kLimit plus 599999, which rounds up to a full second past the limit. Building it
  // through += keeps the range error for RoundToPrecision to raise.
  Interval over(0, 0, 0, 0, 0, 1);
  over += Interval(kLimit - 1);
  over += Interval(600000);  // unchecked, past the limit
  EXPECT_EQ(Catch([&] { qor::zo::RoundToPrecision(over, 0); }).code, kRange);
}

TEST(DateTimeArithmeticRound, TimesAndTimestamps) {
  struct TimeCase {
    Time value;
    int precision;
    Time expected;
  };
  // Rounding up at the end of the day wraps the time to 00:00, because a bare time has no date to
  // carry into.
  const TimeCase times[] = {
      {Time(23, 59, 59, 600000), 0, Time(0, 0, 0, 0)},
      {Time(23, 59, 59, 400000), 0, Time(23, 59, 59, 0)},
      {Time(12, 0, 0, 500000), 0, Time(12, 0, 1, 0)},
      {Time(12, 0, 0, 123456), 2, Time(12, 0, 0, 120000)},
      {Time(12, 0, 0, 125000), 2, Time(12, 0, 0, 130000)},
      {Time(12, 0, 0, 123456), 6, Time(12, 0, 0, 123456)},
      {Time(12, 59, 59, 999999), 5, Time(13, 0, 0, 0)},
  };
  for (std::size_t k = 0; k < std::size(times); ++k) {
    EXPECT_EQ(qor::zo::RoundToPrecision(times[k].value, times[k].precision), times[k].expected) << k;
  }
  struct TsCase {
    Timestamp value;
    int precision;
    Timestamp expected;
  };
  // Here the same carry moves the date, over a year end, into a leap day and from year -1 to year
  // 1.
  const TsCase stamps[] = {
      {Ts(2020, 12, 31, 23, 59, 59, 600000), 0, Ts(2021, 1, 1)},
      {Ts(2020, 2, 28, 23, 59, 59, 999999), 3, Ts(2020, 2, 29)},
      {Ts(2020, 2, 28, 23, 59, 59, 400000), 0, Ts(2020, 2, 28, 23, 59, 59)},
      {Ts(-1, 12, 31, 23, 59, 59, 999999), 0, Ts(1, 1, 1)},
      {Ts(2020, 7, 15, 10, 20, 30, 123456), 4, Ts(2020, 7, 15, 10, 20, 30, 123500)},
  };
  for (std::size_t k = 0; k < std::size(stamps); ++k) {
    EXPECT_EQ(qor::zo::RoundToPrecision(stamps[k].value, stamps[k].precision), stamps[k].expected) << k;
  }
  // Rounding up the last valid timestamp would need year 10000, so it fails.
  EXPECT_TRUE(IsOverYear(Catch([] { qor::zo::RoundToPrecision(Ts(9999, 12, 31, 23, 59, 59, 999999), 0); })));
}

// A negative precision is an error for all three types rather than a request to round to tens of
// seconds.
TEST(DateTimeArithmeticRound, NegativePrecisionRefused) {
  const std::function<void()> calls[] = {
      [] { qor::zo::RoundToPrecision(Interval(1), -1); },
      [] { qor::zo::RoundToPrecision(Time(1, 0, 0, 0), -100); },
      [] { qor::zo::RoundToPrecision(Ts(2020, 1, 1), std::numeric_limits<int>::min()); },
  };
  for (const auto& call : calls) {
    const auto f = Catch(call);
    EXPECT_EQ(f.code, kInvalid);
    EXPECT_EQ(f.text, "invalid precision value.");
  }
}

}  // namespace
