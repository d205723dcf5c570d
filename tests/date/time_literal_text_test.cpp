// Free-form time literals and the time total-second readers, through the
// library's exports.
#include <gtest/gtest.h>

#include <string>

#include "date/time_literal.h"
#include "date/total_seconds.h"
#include "tests/common/lfclib_test.h"
#include "tests/common/raised.h"

namespace {

using lfclib_test::Num;
using lfclib_test::Text;

constexpr int kValue = static_cast<int>(0x80006001u);
constexpr int kArgument = static_cast<int>(0x8000B006u);

struct LiteralCase {
  const char* text;
  bool allowFraction;
  int result;            // fraction digits, or the error code
  const char* expected;  // output on success
};

TEST(TimeLiteralChartoTime, ValidAndInvalidLiterals) {
  const LiteralCase cases[] = {
      // Delimited two and three fields, any of the five delimiters.
      {"9:05:07", false, 0, "090507"},
      {"9:5:7", false, 0, "090507"},
      {"1:2", false, 0, "010200"},
      {"12.5", false, 0, "120500"},
      {"12:34.5", false, 0, "123405"},
      {"23/59/59", true, 0, "235959"},
      {"0-0-0", false, 0, "000000"},
      {"12,30", true, 0, "123000"},
      // Delimited with a fraction.
      {"12:34:56.5", true, 1, "123456.5"},
      {"12:34:56.5", false, kValue, nullptr},
      {"1:2:3.000001", true, 6, "010203.000001"},
      {"12:34:56.1234567", true, kValue, nullptr},
      {"12:34:56.1234567", false, kValue, nullptr},
      // Six digits, "." and a fraction.
      {"123456.789", true, 3, "123456.789"},
      {"123456.050", true, 3, "123456.050"},
      {"123456.789", false, kValue, nullptr},
      {"123456.1234567", true, kValue, nullptr},
      // Digits only.
      {"1234", false, 0, "123400"},
      {"123456", false, 0, "123456"},
      {"123456", true, 0, "123456"},
      {"12345678", true, 2, "123456.78"},
      {"123456123456", true, 6, "123456.123456"},
      {"12345678", false, kValue, nullptr},
      {"1234561234567", true, kValue, nullptr},
      {"12345", true, kValue, nullptr},
      {"123", false, kValue, nullptr},
      // Field checks.
      {"24:00:00", true, kValue, nullptr},
      {"23:60:00", true, kValue, nullptr},
      {"23:59:60", true, kValue, nullptr},
      {"235960", true, kValue, nullptr},
      {"2400", false, kValue, nullptr},
      {"24:00", false, kValue, nullptr},
      // Other shapes.
      {"", true, kValue, nullptr},
      {" 12:34:56", true, kValue, nullptr},
      {"12:34:56 ", true, kValue, nullptr},
      {"12 30", true, kValue, nullptr},
      {"1:2:3:4", false, kValue, nullptr},
      {"1:2:3:4:5", true, kValue, nullptr},
      {"123:4", true, kValue, nullptr},
      {"12ab56", true, kValue, nullptr},
      {"+12345", true, kValue, nullptr},
      {"12:34:56.", true, kValue, nullptr},
  };
  for (const LiteralCase& c : cases) {
    LString out("unchanged");
    const int r = DATE_ChartoTime(c.text, out, c.allowFraction);
    EXPECT_EQ(r, c.result) << '"' << c.text << "\" " << c.allowFraction;
    EXPECT_EQ(std::string(out.c_str()), c.expected ? c.expected : "unchanged") << c.text;
  }
}

TEST(TimeLiteralChartoTime, EmbeddedNulIsNotATime) {
  for (bool allow : {false, true}) {
    LString out("unchanged");
    EXPECT_EQ(DATE_ChartoTime(LString("123456\0", 7), out, allow), kValue);
    EXPECT_EQ(DATE_ChartoTime(LString("12:34\0", 6), out, allow), kValue);
    EXPECT_EQ(out, "unchanged");
  }
}

TEST(TimeLiteralTotalSecNum, WithAndWithoutFraction) {
  struct Case {
    const char* time;
    int fractionDigits;
    const char* expected;
  };
  const Case cases[] = {
      {"123456.5", 1, "45296.5"},    {"123456.5", 0, "45296"},
      {"000000", 0, "0"},            {"235959.999999", 6, "86399.999999"},
      {"-10000.5", 1, "-3599.5"},    {"+10000", 0, "3600"},
      {"123456.050", 3, "45296.05"}, {"12345.6.5", 1, "45288.5"},
      {"235959", 0, "86399"},
  };
  for (const Case& c : cases) {
    NUMBER n = Num("7");
    DATE_TimetoTotalSecNum(c.time, c.fractionDigits, &n);
    EXPECT_EQ(Text(n), c.expected) << c.time << " " << c.fractionDigits;
  }
  // Back through the time printer: the fraction survives.
  NUMBER n;
  DATE_TimetoTotalSecNum("123456.5", 1, &n);
  LString printed;
  DATE_TotalSectoTime(&n, printed);
  EXPECT_EQ(printed, "123456500000");
  // A NUL ends the text when the fraction is ignored.
  EXPECT_EQ(Raised([&] { DATE_TimetoTotalSecNum(LString("1234\0" "56", 7), 0, &n); }).first, kValue);
}

TEST(TimeLiteralTotalSecNum, Errors) {
  NUMBER n = Num("7");
  auto [code, message] = Raised([&] { DATE_TimetoTotalSecNum("123456", 3, &n); });
  EXPECT_EQ(code, kValue);
  EXPECT_EQ(message, "123456@DATE_TimetoTotalSecNum");
  // Too short to hold the three fields.
  auto [shortCode, shortMessage] = Raised([&] { DATE_TimetoTotalSecNum("1234", 0, &n); });
  EXPECT_EQ(shortCode, kValue);
  EXPECT_EQ(shortMessage, "illegal time value.@DATE_TimetoTotalSecNum");
  EXPECT_EQ(Raised([&] { DATE_TimetoTotalSecNum("12.5", 1, &n); }).first, kValue);
  EXPECT_EQ(Raised([&] { DATE_TimetoTotalSecNum("", 0, &n); }).first, kValue);
  EXPECT_EQ(Raised([] { DATE_TimetoTotalSecNum("123456", 0, nullptr); }).first, kArgument);
  EXPECT_EQ(Text(n), "7");  // untouched by every failure
}

TEST(TimeLiteralTotalSecInt, SecondsAndFraction) {
  struct Case {
    const char* time;
    int result;
    int fraction;  // -1: nothing stored
  };
  const Case cases[] = {
      {"123456.050", 45296, 50}, {"123456", 45296, -1},   {"123456789", 45296, 789},
      {"000000.5", 0, 5},        {"-10000", -3600, -1},    {"123456.-5", 45296, -5},
      {"235959.999999", 86399, 999999},
  };
  for (const Case& c : cases) {
    int seconds = -1;
    int fraction = -1;
    EXPECT_EQ(DATE_TimetoTotalSecInt(c.time, &seconds, &fraction), c.result) << c.time;
    EXPECT_EQ(seconds, c.result) << c.time;
    EXPECT_EQ(fraction, c.fraction) << c.time;
  }
  int seconds = 0;
  EXPECT_EQ(DATE_TimetoTotalSecInt("123456.050", &seconds, nullptr), 45296);
  EXPECT_EQ(seconds, 45296);
  // A text too short for the fields is refused; nothing is stored.
  seconds = -1;
  int fraction = -1;
  EXPECT_EQ(DATE_TimetoTotalSecInt("1234", &seconds, &fraction), kValue);
  EXPECT_EQ(DATE_TimetoTotalSecInt("", &seconds, &fraction), kValue);
  EXPECT_EQ(seconds, -1);
  EXPECT_EQ(fraction, -1);
}

TEST(TimeLiteralNoCheck, PositionalReading) {
  struct Case {
    const char* text;
    int result;
    const char* expected;
  };
  const Case cases[] = {
      {"12:34:56.789", 3, "45296.789"},
      {"12:34:56", 0, "45296"},
      {"12:34:56.", 0, "45296"},
      {"12x34y56.5", 1, "45296.5"},  // the delimiters are not looked at
      {"00:00:00.000001", 6, "0.000001"},
      {"-1:00:00.5", 1, "-3599.5"},
      {"12:34:56.1234567", 7, "45296.1234567"},
  };
  for (const Case& c : cases) {
    NUMBER n = Num("7");
    EXPECT_EQ(DATE_ChartoTimeTotalSecNoCheck(c.text, &n), c.result) << c.text;
    EXPECT_EQ(Text(n), c.expected) << c.text;
  }
  NUMBER n = Num("7");
  for (const char* tooShort : {"", "12:34", "12:34:5"}) {
    EXPECT_EQ(Raised([&] { DATE_ChartoTimeTotalSecNoCheck(tooShort, &n); }).first, kValue) << tooShort;
  }
  EXPECT_EQ(Text(n), "7");
  EXPECT_EQ(Raised([] { DATE_ChartoTimeTotalSecNoCheck("12:34:56", nullptr); }).first, kArgument);
}

}  // namespace
