// Time text with a precision, and the total-second conversions.
#include <gtest/gtest.h>

#include "common/lfclib.h"
#include "date/date_element.h"
#include "date/date_library.h"
#include "date/time_text.h"
#include "date/total_seconds.h"
#include "tests/date/text_test_support.h"

namespace {

using texttest::L;
using texttest::Raised;
using texttest::S;

constexpr int kValue = tvdate::kValueError;

struct TimeCase {
  const char* text;
  unsigned precision;
  bool longFraction;
  int result;
  const char* out;  // expected on success
};

TEST(TextTime, ChartoTimeWithPrecisionNormalisesEachForm) {
  const TimeCase cases[] = {
      {"9:5", 0, false, 0, "090500"},
      {"9:5:7", 0, false, 0, "090507"},
      {"23.59.59", 0, false, 0, "235959"},
      {"9-05-30", 0, false, 0, "090530"},
      {"9/5", 0, false, 0, "090500"},
      {"0905", 0, false, 0, "090500"},
      {"090530", 0, false, 0, "090530"},
      {"12:30:45.123456", 3, false, 0, "123045.123"},
      {"12.30.45.5", 2, false, 0, "123045.50"},
      {"123045.5", 3, false, 0, "123045.500"},
      {"1230", 3, false, 0, "123000.000"},
      {"123045", 3, false, 0, "123045.000"},
      {"123045.999", 0, false, 0, "123045"},
      {"123045.000001", 6, false, 0, "123045.000001"},
      {"1230451", 6, false, 0, "123045.100000"},  // digits behind the six are the fraction
      {"1230451234567", 3, true, 0, "123045.123"},
      {"1230451234567", 3, false, kValue, nullptr},
      {"12:30:45.1234567", 0, false, kValue, nullptr},
      {"12:30:45.1234567", 2, true, 0, "123045.12"},
      {"24:00", 0, false, kValue, nullptr},
      {"23:60", 0, false, kValue, nullptr},
      {"23:59:60", 0, false, kValue, nullptr},
      {"2400", 0, false, kValue, nullptr},
      {"09053", 0, false, kValue, nullptr},
      {"12ab56", 0, false, kValue, nullptr},
      {"12 30", 0, false, kValue, nullptr},
      {"12:30:45.", 0, false, kValue, nullptr},
      {"123045.", 0, false, kValue, nullptr},
      {"1:2:3:4:5", 0, false, kValue, nullptr},
      {"", 0, false, kValue, nullptr},
      {"12:30", 7, false, tvdate::kArgumentError, nullptr},  // precision above 6
      {"12:30", 4000000000u, false, tvdate::kArgumentError, nullptr},
  };
  for (const auto& c : cases) {
    LString out = "unchanged";
    EXPECT_EQ(DATE_ChartoTimeWithPrecision(L(c.text), c.precision, c.longFraction, out), c.result)
        << c.text << " at " << c.precision;
    EXPECT_EQ(S(out), c.out ? c.out : "unchanged") << c.text;
  }
}

LFCLib& Lib() {
  static LFCLib lib;
  return lib;
}

NUMBER Seconds(const char* text) {
  NUMBER n;
  Lib().NumFromStr(text, n);
  return n;
}

NUMBER At(int32_t year, bool era, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second,
          int32_t micro) {
  DATE_ELEMENT_t e{year, month, day, hour, minute, second, micro, era};
  NUMBER n;
  DATE_DateElementToNumber(e, &n);
  return n;
}

TEST(TextTotalSeconds, TotalSectoDateCutsToThePrecision) {
  const NUMBER n = At(2024, true, 3, 5, 14, 30, 9, 123456);
  const struct {
    int precision;
    const char* out;
  } cases[] = {{0, "20240305143009"}, {1, "20240305143009.1"}, {3, "20240305143009.123"},
               {6, "20240305143009.123456"}};
  for (const auto& c : cases) {
    LString out;
    DATE_TotalSectoDate(&n, c.precision, out);
    EXPECT_EQ(S(out), c.out);
  }
  const NUMBER bc = At(44, false, 3, 15, 0, 0, 0, 0);
  LString out;
  DATE_TotalSectoDate(&bc, 0, out);
  EXPECT_EQ(S(out), "-00440315000000");
  const NUMBER first = At(1, true, 1, 1, 0, 0, 0, 0);
  DATE_TotalSectoDate(&first, 2, out);
  EXPECT_EQ(S(out), "00010101000000.00");
}

TEST(TextTotalSeconds, DatetoTotalSecRoundTrips) {
  NUMBER n;
  DATE_DatetoTotalSec(L("20240305143009.123456"), 6, &n);
  const NUMBER expected = At(2024, true, 3, 5, 14, 30, 9, 123456);
  EXPECT_EQ(Lib().NumComp(n, expected), 0);
  LString out;
  DATE_TotalSectoDate(&n, 6, out);
  EXPECT_EQ(S(out), "20240305143009.123456");
  DATE_DatetoTotalSec(L("-00440315000000"), 0, &n);
  DATE_TotalSectoDate(&n, 0, out);
  EXPECT_EQ(S(out), "-00440315000000");
}

TEST(TextTotalSeconds, TotalSectoTimeWritesTwelveDigits) {
  const struct {
    const char* seconds;
    const char* out;
  } cases[] = {{"52209.5", "143009500000"}, {"0", "000000000000"}, {"86399.999999", "235959999999"},
               {"0.000001", "000000000001"}};
  for (const auto& c : cases) {
    const NUMBER n = Seconds(c.seconds);
    LString out = "old";
    DATE_TotalSectoTime(&n, out);
    EXPECT_EQ(S(out), c.out) << c.seconds;
  }
}

TEST(TextTotalSeconds, MalformedInputRaisesAndLeavesOutAlone) {
  NUMBER bad = Seconds("10");
  bad.sign = 2;
  LString out = "old";
  auto r = Raised([&] { DATE_TotalSectoDate(&bad, 0, out); });
  EXPECT_EQ(r.first, kValue);
  EXPECT_EQ(r.second, "illegal input total seconds.@DATE_TotalSectoDate");
  r = Raised([&] { DATE_TotalSectoTime(&bad, out); });
  EXPECT_EQ(r.first, kValue);
  EXPECT_EQ(r.second, "illegal input total seconds.@TVDATE::DATE_TotalSectoTime");
  r = Raised([&] { DATE_TotalSectoDate(nullptr, 0, out); });
  EXPECT_EQ(r.first, kValue);
  EXPECT_EQ(S(out), "old");

  const NUMBER good = Seconds("10");
  for (int precision : {-1, 7, 100}) {
    r = Raised([&] { DATE_TotalSectoDate(&good, precision, out); });
    EXPECT_EQ(r.first, tvdate::kArgumentError) << precision;
    NUMBER n;
    r = Raised([&] { DATE_DatetoTotalSec(L("20240101000000.1"), precision, &n); });
    EXPECT_EQ(r.first, tvdate::kArgumentError) << precision;
  }
  EXPECT_EQ(S(out), "old");
}

TEST(TextTotalSeconds, IsDigitTable) {
  const struct {
    std::string text;
    bool digits;
  } cases[] = {{"", false},    {"0123", true}, {"12a", false},           {"+1", false}, {" 1", false},
               {"1.5", false}, {"7", true},    {std::string("12\0ab", 5), true},
               {std::string("\0", 1), false}};
  for (const auto& c : cases) EXPECT_EQ(DATE_IsDigit(L(c.text)), c.digits) << c.text;
}

}  // namespace
