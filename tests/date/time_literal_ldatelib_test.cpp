// The time members of LDATELib and their caches, through the library's
// exports.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "date/ldatelib.h"
#include "date/ldatelib_detail.h"
#include "tests/common/lfclib_test.h"
#include "tests/common/raised.h"

// This test's look at the time caches of an LDATELib.
struct LDATELibTestAccess {
  static std::size_t Numbers(const LDATELib& d, unsigned p) { return LDATELibAccess::TimeTotalSecCache(d)[p].size(); }
  static std::size_t Texts(const LDATELib& d, unsigned p) { return LDATELibAccess::TimeTotalSecStrCache(d)[p].size(); }
  static std::size_t TimeSeconds(const LDATELib& d, unsigned p) { return LDATELibAccess::TimeTextTotalSecCache(d)[p].size(); }
  static std::size_t IntervalSeconds(const LDATELib& d, unsigned p) {
    return LDATELibAccess::IntervalTextTotalSecCache(d)[p].size();
  }
  static std::size_t Formatted(const LDATELib& d) { return LDATELibAccess::TimeTextCache(d).size(); }
  static std::size_t All(const LDATELib& d) {
    std::size_t n = LDATELibAccess::TimeTextCache(d).size();
    for (unsigned p = 0; p < 7; ++p) n += Numbers(d, p) + Texts(d, p) + TimeSeconds(d, p) + IntervalSeconds(d, p);
    return n;
  }
};

namespace {

using Access = LDATELibTestAccess;
using lfclib_test::IsStateOnly;
using lfclib_test::Num;
using lfclib_test::Text;

constexpr int kFormat = static_cast<int>(0x80006000u);
constexpr int kValue = static_cast<int>(0x80006001u);
constexpr int kArgument = static_cast<int>(0x8000B006u);

TEST(TimeLiteralLDATELib, TotalSecNumTableMissThenHit) {
  LDATELib d;
  struct Case {
    const char* text;
    bool allowFraction;
    int result;
    const char* expected;
  };
  const Case cases[] = {
      {"12:34", false, 0, "45240"},         {"9:5:7", false, 0, "32707"},
      {"123456", true, 0, "45296"},         {"0000", false, 0, "0"},
      {"12:34:56.5", true, 1, "45296.5"},   {"123456.789", true, 3, "45296.789"},
      {"12345678", true, 2, "45296.78"},    {"23:59:59.999999", true, 6, "86399.999999"},
  };
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      NUMBER n = Num("7");
      EXPECT_EQ(d.TimeStr2TotalSecNum(c.text, n, false, c.allowFraction), c.result) << c.text;
      EXPECT_EQ(Text(n), c.expected) << c.text << " round " << round;
    }
    // Texts without fraction in map 0, the others in the map of their count.
    EXPECT_EQ(Access::Numbers(d, 0), 4u);
    EXPECT_EQ(Access::Numbers(d, 1), 1u);
    EXPECT_EQ(Access::Numbers(d, 2), 1u);
    EXPECT_EQ(Access::Numbers(d, 3), 1u);
    EXPECT_EQ(Access::Numbers(d, 6), 1u);
  }
}

TEST(TimeLiteralLDATELib, TotalSecNumNullEmptyAndErrors) {
  LDATELib d;
  NUMBER n = Num("7");
  EXPECT_EQ(d.TimeStr2TotalSecNum("\x19", n, false, true), 0);
  EXPECT_TRUE(IsStateOnly(n, NUM_STATE_NULL));
  auto [code, message] = Raised([&] { d.TimeStr2TotalSecNum("", n, false, true); });
  EXPECT_EQ(code, kValue);
  EXPECT_EQ(message, "TimeStr2TotalSecNum:date values error.@LDATELib::TimeStr2TotalSecNum");
  auto [fractionCode, fractionMessage] = Raised([&] { d.TimeStr2TotalSecNum("12:34:56.5", n, false, false); });
  EXPECT_EQ(fractionCode, kValue);
  EXPECT_EQ(fractionMessage, "DATE_ChartoTime:date format error.@LDATELib::TimeStr2TotalSecNum");
  for (const char* bad : {"25:00", "12:34:56 ", "abc", "12345"}) {
    EXPECT_EQ(Raised([&] { d.TimeStr2TotalSecNum(bad, n, false, true); }).first, kValue) << bad;
  }
  EXPECT_EQ(Access::All(d), 0u);  // NULL and failures cache nothing
}

TEST(TimeLiteralLDATELib, UncheckedResultsStayOutOfTheCaches) {
  LDATELib d;
  NUMBER n;
  EXPECT_EQ(d.TimeStr2TotalSecNum("12:34:56.123", n, true, false), 3);
  EXPECT_EQ(Text(n), "45296.123");
  EXPECT_EQ(d.TimeStr2TotalSecNum("12:34:56", n, true, false), 0);
  EXPECT_EQ(Text(n), "45296");
  // An unchecked malformed text gives a value, but a checked call on the
  // same text still fails: nothing was cached.
  EXPECT_EQ(d.TimeStr2TotalSecNum("99:99:99", n, true, false), 0);
  EXPECT_EQ(Text(n), "362439");
  EXPECT_EQ(Raised([&] { d.TimeStr2TotalSecNum("99:99:99", n, false, false); }).first, kValue);
  d.TimeStr2TotalSecNumWithPrecision("12:34:56.123456", 3, n, true);
  EXPECT_EQ(Text(n), "45296.123456");
  EXPECT_EQ(Access::All(d), 0u);
  // A checked result is not served to an unchecked call either, and the
  // checked value is found again afterwards.
  EXPECT_EQ(d.TimeStr2TotalSecNum("1234", n, false, false), 0);
  EXPECT_EQ(Text(n), "45240");
  EXPECT_EQ(Raised([&] { d.TimeStr2TotalSecNum("1234", n, true, false); }).first, kValue);  // too short
  EXPECT_EQ(d.TimeStr2TotalSecNum("1234", n, false, true), 0);
  EXPECT_EQ(Text(n), "45240");
  // More than six fraction digits have no count to report.
  auto [code, message] = Raised([&] { d.TimeStr2TotalSecNum("12:34:56.1234567", n, true, false); });
  EXPECT_EQ(code, kValue);
  EXPECT_EQ(message, "The maximum fractional precision is exceeded.@LDATELib::TimeStr2TotalSecNum");
}

TEST(TimeLiteralLDATELib, TotalSecNumWithPrecision) {
  LDATELib d;
  struct Case {
    const char* text;
    unsigned precision;
    const char* expected;
  };
  const Case cases[] = {
      {"12:34:56.789", 2, "45296.78"}, {"12:34:56.789", 6, "45296.789"}, {"12:34", 3, "45240"},
      {"123456.5", 1, "45296.5"},      {"12345678", 4, "45296.78"},     {"12:34:56", 0, "45296"},
  };
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      NUMBER n = Num("7");
      d.TimeStr2TotalSecNumWithPrecision(c.text, c.precision, n, false);
      EXPECT_EQ(Text(n), c.expected) << c.text << " " << c.precision << " round " << round;
    }
  }
  EXPECT_EQ(Access::Numbers(d, 2), 1u);
  EXPECT_EQ(Access::Numbers(d, 0), 1u);
  NUMBER n = Num("7");
  for (unsigned p : {0u, 3u, 6u, 9u}) {
    d.TimeStr2TotalSecNumWithPrecision("\x19", p, n, false);
    EXPECT_TRUE(IsStateOnly(n, NUM_STATE_NULL)) << p;
  }
  EXPECT_EQ(Raised([&] { d.TimeStr2TotalSecNumWithPrecision("", 0, n, false); }).second,
            "TimeStr2TotalSecNum:date values error.@LDATELib::TimeStr2TotalSecNum"
            "@LDATELib::TimeStr2TotalSecNumWithPrecision");
  EXPECT_EQ(Raised([&] { d.TimeStr2TotalSecNumWithPrecision("", 3, n, false); }).second,
            "TimeStr2TotalSecNumWithPrecision:time values error."
            "@LDATELib::TimeStr2TotalSecNumWithPrecision");
  // At precision 0 the fraction is refused unless unchecked.
  EXPECT_EQ(Raised([&] { d.TimeStr2TotalSecNumWithPrecision("12:34:56.789", 0, n, false); }).first, kValue);
  d.TimeStr2TotalSecNumWithPrecision("12:34:56.789", 0, n, true);
  EXPECT_EQ(Text(n), "45296.789");
  auto [code, message] = Raised([&] { d.TimeStr2TotalSecNumWithPrecision("12:34:56.1234567", 3, n, false); });
  EXPECT_EQ(code, kValue);
  EXPECT_EQ(message, "DATE_ChartoTimeWithPrecision:date format error.@LDATELib::TimeStr2TotalSecNumWithPrecision");
  EXPECT_EQ(Raised([&] { d.TimeStr2TotalSecNumWithPrecision("12:34", 7, n, false); }).first, kArgument);
}

TEST(TimeLiteralLDATELib, FractionEntryOfTotalSecNumServesItsPrecision) {
  LDATELib d;
  NUMBER n;
  EXPECT_EQ(d.TimeStr2TotalSecNum("12:34:56.25", n, false, true), 2);
  EXPECT_EQ(Access::Numbers(d, 2), 1u);
  d.TimeStr2TotalSecNumWithPrecision("12:34:56.25", 2, n, false);
  EXPECT_EQ(Text(n), "45296.25");
  EXPECT_EQ(Access::Numbers(d, 2), 1u);
  // A text with a fraction is converted again by TimeStr2TotalSecNum.
  EXPECT_EQ(d.TimeStr2TotalSecNum("12:34:56.25", n, false, true), 2);
  EXPECT_EQ(Text(n), "45296.25");
}

TEST(TimeLiteralLDATELib, TotalSecStrWithPrecision) {
  LDATELib d;
  struct Case {
    const char* text;
    unsigned precision;
    int result;
    const char* expected;
  };
  const Case cases[] = {
      {"12:34:56.05", 3, 0, "45296.050"},  {"12:34:56.05", 0, 0, "45296"},
      {"12:34:56.1234567", 3, 0, "45296.123"}, {"12:34", 2, 0, "45240.00"},
      {"000000.000001", 6, 0, "0.000001"}, {"235959", 1, 0, "86399.0"},
      {"25:00:00", 3, kValue, nullptr},    {"", 0, kValue, nullptr},
      {"\x19", 0, kValue, nullptr},        {"12:34", 7, kArgument, nullptr},
  };
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      LString out("unchanged");
      EXPECT_EQ(d.TimeStr2TotalSecStrWithPrecision(c.text, c.precision, out), c.result) << c.text;
      EXPECT_EQ(out, c.expected ? c.expected : "unchanged") << c.text << " round " << round;
    }
  }
  EXPECT_EQ(Access::Texts(d, 3), 2u);
  EXPECT_EQ(Access::Texts(d, 0), 1u);
}

TEST(TimeLiteralLDATELib, IntervalOrTimeToTotalSecondsText) {
  LDATELib d;
  struct Case {
    const char* text;
    int typeCode;
    unsigned precision;
    const char* expected;
  };
  const Case cases[] = {
      {"12:34:56.5", 4, 2, "45296.50"}, {"12:34:56", 4, 0, "45296"}, {"12:34", 5, 3, "45240.000"},
      {"123456.123456", 4, 6, "45296.123456"}, {"0:0:0", 4, 1, "0.0"},
      {"1 01:00:00", 12, 0, "90000"},   {"1 01:00:00.5", 12, 2, "90000.50"},
      {"0 00:00:01", 12, 0, "1"},
  };
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      LString out("unchanged");
      d.StrIntervalToStrTotalSec(c.text, out, c.typeCode, c.precision);
      EXPECT_EQ(out, c.expected) << c.text << " round " << round;
    }
  }
  EXPECT_EQ(Access::TimeSeconds(d, 0), 1u);
  EXPECT_EQ(Access::TimeSeconds(d, 2), 1u);
  EXPECT_EQ(Access::IntervalSeconds(d, 0), 2u);
  EXPECT_EQ(Access::IntervalSeconds(d, 2), 1u);
  LString out("unchanged");
  d.StrIntervalToStrTotalSec("\x19", out, 12, 0);
  EXPECT_EQ(out, "\x19");
  out = "unchanged";
  d.StrIntervalToStrTotalSec("\x19", out, 4, 3);
  EXPECT_EQ(out, "\x19");
  out = "unchanged";
  auto [code, message] = Raised([&] { d.StrIntervalToStrTotalSec("25:00", out, 4, 0); });
  EXPECT_EQ(code, kValue);
  EXPECT_EQ(message, "DATE_ChartoTimeWithPrecision:date error.@LDATELib::StrIntervalToStrTotalSec");
  auto [intervalCode, intervalMessage] = Raised([&] { d.StrIntervalToStrTotalSec("abc", out, 12, 0); });
  EXPECT_LT(intervalCode, 0);
  EXPECT_EQ(intervalMessage, "DATE_ChartoIntervalTotalSecWithFormat:date error.@LDATELib::StrIntervalToStrTotalSec");
  EXPECT_EQ(Raised([&] { d.StrIntervalToStrTotalSec("12:34", out, 4, 7); }).first, kArgument);
  EXPECT_EQ(out, "unchanged");
}

TEST(TimeLiteralLDATELib, TotalSecondsToTimeText) {
  LDATELib d;
  struct Case {
    const char* seconds;
    const char* format;
    const char* expected;
  };
  const Case cases[] = {
      {"45296.5", "HH24:MI:SS", "12:34:56"},
      {"45296.5", "HH24:MI:SS.FF3", "12:34:56.500"},
      {"0", "HH24:MI:SS", "00:00:00"},
      {"86399.999999", "HH12:MI:SS.FF6 AM", "11:59:59.999999 PM"},
  };
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      LString out("unchanged");
      d.TimeTotalSecStr2Str(c.seconds, c.format, out);
      EXPECT_EQ(out, c.expected) << c.seconds << " " << c.format << " round " << round;
    }
    EXPECT_EQ(Access::Formatted(d), 4u);  // one entry per text and format pair
  }
  LString out("unchanged");
  d.TimeTotalSecStr2Str("\x19", "HH24", out);
  EXPECT_EQ(out, "\x19");
  out = "unchanged";
  auto [code, message] = Raised([&] { d.TimeTotalSecStr2Str("45296", "YYYY", out); });
  EXPECT_EQ(code, kFormat);
  EXPECT_EQ(message, "DATE_TimetoChar:date format error.@LDATELib::TimeTotalSecStr2Str");
  // Texts that are no time of day in seconds.
  for (const char* bad : {"", "-1", "86400", "1e9"}) {
    EXPECT_EQ(Raised([&] { d.TimeTotalSecStr2Str(bad, "HH24:MI:SS", out); }).first, kValue) << bad;
  }
  EXPECT_EQ(out, "unchanged");
  EXPECT_EQ(Access::Formatted(d), 4u);
}

// One object shared by sixteen threads: every answer, hit or miss, equals
// the answer of a fresh object.
TEST(TimeLiteralLDATELib, SixteenThreadsShareOneObject) {
  struct Answers {
    std::string number, precise, text, seconds, interval, formatted;
    int count = 0;
  };
  auto convert = [](LDATELib& d, int i) {
    char time[32], interval[32], seconds[32];
    std::snprintf(time, sizeof time, "%d:%02d:%02d.%d", i % 24, i % 60, (i * 7) % 60, i % 1000);
    std::snprintf(interval, sizeof interval, "%d %02d:%02d:%02d", i % 30, i % 24, i % 60, i % 60);
    std::snprintf(seconds, sizeof seconds, "%d.5", (i * 97) % 86400);
    Answers a;
    NUMBER n;
    a.count = d.TimeStr2TotalSecNum(time, n, false, true);
    a.number = Text(n);
    d.TimeStr2TotalSecNumWithPrecision(time, static_cast<unsigned>(1 + i % 6), n, false);
    a.precise = Text(n);
    LString out;
    d.TimeStr2TotalSecStrWithPrecision(time, 3, out);
    a.text = out.c_str();
    d.StrIntervalToStrTotalSec(time, out, 4, static_cast<unsigned>(i % 7));
    a.seconds = out.c_str();
    d.StrIntervalToStrTotalSec(interval, out, 12, 0);
    a.interval = out.c_str();
    d.TimeTotalSecStr2Str(seconds, i % 2 ? "HH24:MI:SS.FF1" : "HH12:MI AM", out);
    a.formatted = out.c_str();
    return a;
  };
  constexpr int kTexts = 200;
  std::vector<Answers> expected;
  {
    LDATELib fresh;
    for (int i = 0; i < kTexts; ++i) expected.push_back(convert(fresh, i));
  }
  LDATELib shared;
  std::vector<int> mismatches(16, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        for (int k = 0; k < kTexts; ++k) {
          const int i = (k * 7 + t * 13) % kTexts;
          const Answers a = convert(shared, i);
          const Answers& e = expected[static_cast<size_t>(i)];
          if (a.count != e.count || a.number != e.number || a.precise != e.precise || a.text != e.text ||
              a.seconds != e.seconds || a.interval != e.interval || a.formatted != e.formatted)
            ++mismatches[static_cast<size_t>(t)];
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < 16; ++t) EXPECT_EQ(mismatches[static_cast<size_t>(t)], 0) << "thread " << t;
  EXPECT_EQ(Access::Formatted(shared), static_cast<std::size_t>(kTexts));
}

}  // namespace
