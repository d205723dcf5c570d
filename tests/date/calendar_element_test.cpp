// Date elements, total microseconds, total seconds and whole seconds.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

#include "date/date_element.h"
#include "tests/date/calendar_test_support.h"

namespace {

using caltest::ErrorOf;
using caltest::Fields;
using caltest::Show;

// 24 * 60 * 60 * 1000000. A day already exceeds 32 bits, while the calendar's full span of about
// 3.2e17 microseconds on either side fits int64_t.
constexpr int64_t kMicroPerDay = 86400000000;

// The month lengths of the proleptic calendar, BC years by magnitude.
int32_t MonthLength(int32_t month, int32_t year) {
  // The leap rule runs on the magnitude, so -4 is leap and -100 is not. The table is worked out
  // here, apart from the library, to give the round trips an independent check.
  const int32_t y = year < 0 ? -year : year;
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  const int32_t lengths[12] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return lengths[month - 1];
}

// The era is preset to true, meaning AD, because the converters take the element as input too: the
// whole-seconds test below shows a count being read differently when it is false.
Fields FromMicro(int64_t micro) {
  DATE_ELEMENT_t e{};
  e.era = true;
  DATE_TotalMicroSecToDateElement(micro, e);
  return caltest::FieldsOf(e);
}

// The inverse of FromMicro; most tests here run the two against each other.
int64_t ToMicro(const Fields& f) {
  DATE_ELEMENT_t e = caltest::Element(f);
  int64_t out = 0;
  DATE_DateElementToTotalMicroSec(e, out);
  return out;
}

// One instant in both forms, so a single row tests both directions.
struct MicroCase {
  int64_t micro;
  Fields fields;
};

// Day 0 is 0001-01-01, so a day count is one less than the number of days elapsed once that day
// ends: the first four years have 1461 days and end on day 1460. Going back, years -1 to -3 take
// 1095 days and -4 takes 366, so -4 starts at -1461 and its 29 February is 59 days later, at
// -1402.
TEST(CalendarElement, MicrosecondsBothWays) {
  const MicroCase cases[] = {
      {0, {1, 1, 1}},
      {-1, {-1, 12, 31, 23, 59, 59, 999999}},
      {-365 * kMicroPerDay, {-1, 1, 1}},
      {-366 * kMicroPerDay, {-2, 12, 31}},
      {-1402 * kMicroPerDay, {-4, 2, 29}},  // 4 BC is a leap year
      {-1401 * kMicroPerDay, {-4, 3, 1}},
      {146096 * kMicroPerDay, {400, 12, 31}},  // last day of a 400-year cycle
      {146097 * kMicroPerDay, {401, 1, 1}},
      {1460 * kMicroPerDay, {4, 12, 31}},
      {315537897599999999, {9999, 12, 31, 23, 59, 59, 999999}},
      {-315537897600000000, {-9999, 1, 1}},
      {738885 * kMicroPerDay + 45296789012, {2024, 1, 1, 12, 34, 56, 789012}},
  };
  for (const MicroCase& c : cases) {
    EXPECT_EQ(Show(FromMicro(c.micro)), Show(c.fields)) << c.micro;
    EXPECT_EQ(ToMicro(c.fields), c.micro) << Show(c.fields);
  }
}

TEST(CalendarElement, LeapYearsMirrorAcrossTheEras) {
  // 1 BC has 365 days and no 29 February; 4 and 8 BC are leap, 100 BC is
  // not, 400 BC is.
  const struct {
    int32_t year;
    int64_t days;
  } years[] = {{1, 365}, {4, 366}, {8, 366}, {100, 365}, {400, 366},
               {1900, 365}, {2000, 366}, {2023, 365}, {2024, 366}};
  for (const auto& y : years) {
    const int64_t ad = ToMicro({y.year + 1, 1, 1}) - ToMicro({y.year, 1, 1});
    // The BC length is taken from the year's own last day plus one day. Subtracting New Years as
    // in the AD line would need year 0 after -1.
    const int64_t bc = ToMicro({-y.year, 12, 31}) + kMicroPerDay - ToMicro({-y.year, 1, 1});
    EXPECT_EQ(ad / kMicroPerDay, y.days) << y.year;
    EXPECT_EQ(bc / kMicroPerDay, y.days) << y.year;
    // The day before 1 March is the last of February. The other eleven months hold 337 days, so
    // 365 gives 28 and 366 gives 29.
    EXPECT_EQ(Show(FromMicro(ToMicro({-y.year, 3, 1}) - kMicroPerDay)).substr(0, 12),
              Show({-y.year, 2, static_cast<int32_t>(y.days - 337)}).substr(0, 12));
  }
  // BC year Y begins as many days before 0001-01-01 as AD years 1..Y hold.
  EXPECT_EQ(ToMicro({-4, 1, 1}), -1461 * kMicroPerDay);
  EXPECT_EQ(ToMicro({-400, 1, 1}), -146097 * kMicroPerDay);
}

TEST(CalendarElement, EveryDayRoundTripsInBothEras) {
  // Day by day across the era boundary and around a 400-year cycle end,
  // then in large strides over the whole range.
  const auto check = [](int64_t day) {
    // The time of day is added to the day's midnight also for negative days, so it reads forward
    // in both eras.
    const int64_t micro = day * kMicroPerDay + 3723000004;  // 01:02:03.000004
    const Fields f = FromMicro(micro);
    ASSERT_EQ(ToMicro(f), micro) << Show(f);
    ASSERT_LE(f.day, MonthLength(f.month, f.year)) << Show(f);
    const Fields next = FromMicro(micro + kMicroPerDay);
    const bool newMonth = next.day == 1;
    // The next day is either the first of a month, and then this day must be its month's last, or
    // exactly one day number higher. ASSERT leaves just the lambda, so the loops go on with the
    // next day.
    ASSERT_TRUE(newMonth ? f.day == MonthLength(f.month, f.year) : next.day == f.day + 1) << Show(f);
  };
  for (int64_t day = -3000; day <= 3000; ++day) check(day);
  for (int64_t day = 146000; day <= 146200; ++day) check(day);
  // Day -3652059 is -9999-01-01. The upper bound stays below the last day, 3652058, because check
  // also converts the following day.
  for (int64_t day = -3652059; day < 3652058; day += 997) check(day);
}

TEST(CalendarElement, NumbersCarryMicrosecondsExactly) {
  NUMBER n = caltest::At({9999, 12, 31, 23, 59, 59, 999999});
  EXPECT_EQ(caltest::Text(n), "315537897599.999999");
  n = caltest::At({-1, 12, 31, 23, 59, 59, 0});
  EXPECT_EQ(caltest::Text(n), "-1");
  EXPECT_EQ(Show(caltest::FieldsAt(caltest::Num("1.5"))), Show({1, 1, 1, 0, 0, 1, 500000}));
  // Nine tenths of a microsecond is cut toward zero and lands on 0, in year 1. One whole
  // microsecond below zero is still the last instant of 1 BC.
  EXPECT_EQ(Show(caltest::FieldsAt(caltest::Num("-0.0000009"))), Show({1, 1, 1}));
  EXPECT_EQ(Show(caltest::FieldsAt(caltest::Num("-0.000001"))),
            Show({-1, 12, 31, 23, 59, 59, 999999}));
  const Fields samples[] = {{2024, 2, 29, 23, 59, 59, 1}, {-4, 2, 29, 0, 0, 0, 999999},
                            {-9999, 1, 1}, {1, 1, 1, 0, 0, 0, 1}};
  for (const Fields& f : samples) {
    EXPECT_EQ(Show(caltest::FieldsAt(caltest::At(f))), Show(f));
  }
}

// The whole-second pair of conversions, with limits matching the microsecond ones: 12622780800 is
// 146097 days, where year 401 begins.
TEST(CalendarElement, WholeSecondsToElement) {
  struct Case {
    int64_t seconds;
    Fields fields;
  };
  const Case cases[] = {
      {0, {1, 1, 1}},
      {-1, {-1, 12, 31, 23, 59, 59}},
      {-86400, {-1, 12, 31}},
      {-31536000, {-1, 1, 1}},
      {315537897599, {9999, 12, 31, 23, 59, 59}},
      {-315537897600, {-9999, 1, 1}},
      {12622780800, {401, 1, 1}},
      {12622780799, {400, 12, 31, 23, 59, 59}},
      {126144000, {4, 12, 31}},
  };
  for (const Case& c : cases) {
    DATE_ELEMENT_t e{};
    e.era = true;
    // The conversion has no microseconds to set and must leave this field alone, so the 123 is
    // expected back in the result.
    e.microsecond = 123;  // never touched
    DATE_TotalTimetoDateElement(c.seconds, e);
    Fields expected = c.fields;
    expected.microsecond = 123;
    EXPECT_EQ(Show(caltest::FieldsOf(e)), Show(expected)) << c.seconds;
    e.microsecond = 0;
    int64_t back = 0;
    DATE_DatetoTotalSecElement(e, back);
    EXPECT_EQ(back, c.seconds);
  }
  // A non-negative count read with the era preset to BC counts backwards.
  DATE_ELEMENT_t e{};
  e.era = false;
  // 31536000 is 365 days. With the era preset to BC it is taken as the distance before 0001-01-01,
  // which is the start of the 365-day year -1.
  DATE_TotalTimetoDateElement(31536000, e);
  EXPECT_EQ(Show(caltest::FieldsOf(e)), Show({-1, 1, 1}));
}

TEST(CalendarElement, YearsBeyond9999Fail) {
  const std::string over = "over 9999 year error.";
  const auto seconds = [](int64_t v) {
    return ErrorOf([&] {
      DATE_ELEMENT_t e{};
      e.era = true;
      DATE_TotalTimetoDateElement(v, e);
    });
  };
  const auto micro = [](int64_t v) {
    return ErrorOf([&] {
      DATE_ELEMENT_t e{};
      e.era = true;
      DATE_TotalMicroSecToDateElement(v, e);
    });
  };
  const std::pair<int, std::string> secondsFail{caltest::kValueError,
                                                over + "@TVDATE::DATE_TotalTimetoDateElement"};
  const std::pair<int, std::string> microFail{caltest::kValueError,
                                              over + "@TVDATE::DATE_TotalMicroSecToDateElement"};
  EXPECT_EQ(seconds(315537897600), secondsFail);
  // The lower limit is inclusive: -315537897600 is the first second of -9999, and one second less
  // is refused.
  EXPECT_EQ(seconds(-315537897601), secondsFail);
  // INT64_MIN cannot be negated within int64_t, so it must reach the year error without its
  // magnitude overflowing.
  EXPECT_EQ(seconds(INT64_MIN), secondsFail);
  EXPECT_EQ(seconds(INT64_MAX), secondsFail);
  EXPECT_EQ(micro(315537897600000000), microFail);
  EXPECT_EQ(micro(-315537897600000001), microFail);
  EXPECT_EQ(micro(INT64_MIN), microFail);

  const NUMBER next = caltest::Num("315537897600");
  // Through a NUMBER the same failure carries a second name in its trail, added by the conversion
  // that called the microsecond one.
  EXPECT_EQ(ErrorOf([&] { caltest::FieldsAt(next); }),
            std::make_pair(caltest::kValueError,
                           over + "@TVDATE::DATE_TotalMicroSecToDateElement"
                                  "@TVDATE::DATE_NumberToDateElement"));
}

TEST(CalendarElement, BadFieldsAndValuesAreRefused) {
  // A day of the year past the year's end never arises from a count; the
  // year ends on 31 December in both kinds of year.
  for (int64_t day : {365, 730, 1095, 1461}) {
    // The listed days count from 1, hence the subtraction. They are the last days of years 1 to 4,
    // and month * 100 + day makes each one 1231.
    const Fields f = FromMicro((day - 1) * kMicroPerDay);
    EXPECT_EQ(f.month * 100 + f.day, 1231) << day;
  }

  // The month indexes a table: it is checked first.
  for (int32_t m : {0, 13, -1, 99}) {
    DATE_ELEMENT_t e = caltest::Element({2024, 1, 1});
    // Just the month is broken in an otherwise valid element, so the error can have no other
    // cause. All three converters refuse it.
    e.month = m;
    int64_t out = 0;
    EXPECT_EQ(ErrorOf([&] { DATE_DateElementToTotalMicroSec(e, out); }).second,
              "illegal date MM value.@TVDATE::DATE_DateElementToTotalMicroSec");
    EXPECT_EQ(ErrorOf([&] { DATE_DatetoTotalSecElement(e, out); }).first, caltest::kValueError);
    NUMBER n;
    EXPECT_EQ(ErrorOf([&] { DATE_DateElementToNumber(e, &n); }).second,
              "illegal date MM value.@TVDATE::DATE_DateElementToTotalMicroSec"
              "@TVDATE::DATE_DateElementToNumber");
  }

  // NULL and special values are no instants.
  NUMBER special{};
  // Set by hand: the state alone marks the value as special, while the other members stay zero.
  special.state = NUM_STATE_SPECIAL;
  for (const NUMBER& n : {caltest::Null(), special}) {
    EXPECT_EQ(ErrorOf([&] { caltest::FieldsAt(n); }),
              std::make_pair(caltest::kValueError,
                             std::string("illegal input total seconds."
                                         "@TVDATE::DATE_NumberToDateElement")));
  }
}

// The text is YYYYMMDDHHMISS with an optional minus for BC. Eight digits alone mean midnight of
// that day.
TEST(CalendarElement, UndelimitedTextToWholeSeconds) {
  EXPECT_EQ(DATE_DatetoTotalSecNumber("99991231235959"), 315537897599);
  EXPECT_EQ(DATE_DatetoTotalSecNumber("00010101000000"), 0);
  EXPECT_EQ(DATE_DatetoTotalSecNumber("-00011231235959"), -1);
  EXPECT_EQ(DATE_DatetoTotalSecNumber("-99990101000000"), -315537897600);
  EXPECT_EQ(DATE_DatetoTotalSecNumber("20240229"), DATE_DatetoTotalSecNumber("20240229000000"));
  // Months 13 and 00 are out of range, and a year alone supplies no valid month, so it fails with
  // the same month error.
  for (const char* text : {"20241301000000", "20240001000000", "2024", ""}) {
    EXPECT_EQ(ErrorOf([&] { DATE_DatetoTotalSecNumber(text); }),
              std::make_pair(caltest::kValueError,
                             std::string("illegal date MM value."
                                         "@TVDATE::DATE_DatetoTotalSecElement"
                                         "@TVDATE::DATE_DatetoTotalSec")))
        << text;
  }
}

}  // namespace
