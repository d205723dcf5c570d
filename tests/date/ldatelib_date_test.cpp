// LDATELib's date members and the undelimited date-time text to total
// seconds.
#include <gtest/gtest.h>

#include <string>

#include "date/ldatelib.h"
#include "date/total_seconds.h"
#include "tests/common/lfclib_test.h"
#include "tests/common/raised.h"
#include "tests/date/ldatelib_test_access.h"

namespace {

using lfclib_test::Num;
using lfclib_test::Text;
using Access = LDATELibTestAccess;

constexpr int kFormat = static_cast<int>(0x80006000u);
constexpr int kValue = static_cast<int>(0x80006001u);
constexpr int kArgument = static_cast<int>(0x8000B006u);

// Converts a text laid out as year, month, day, hour, minute and second without separators, with
// an optional fraction, and returns the number as text. Exceptions pass through, so the error
// checks below can wrap it in Raised.
std::string Seconds(const char* undelimited, int precision) {
  NUMBER n;
  DATE_DatetoTotalSecThreadSafe(undelimited, precision, &n);
  return Text(n);
}

TEST(LDATELibDate, UndelimitedTextToTotalSeconds) {
  // Seconds count from the start of 0001-01-01, so that instant is 0 and the next day is 86400.
  EXPECT_EQ(Seconds("00010101000000", 0), "0");
  EXPECT_EQ(Seconds("00010102000000", 0), "86400");
  EXPECT_EQ(Seconds("00010101000001.5", 0), "1");
  // The whole seconds come from a call with precision 0, so the next two checks concern only the
  // fraction: .789 is cut to .78 at precision 2 and is not padded at precision 6.
  const std::string whole = Seconds("20240131123456", 0);
  EXPECT_EQ(Seconds("20240131123456.789", 2), whole + ".78");
  EXPECT_EQ(Seconds("20240131123456.789", 6), whole + ".789");
  EXPECT_EQ(Seconds("00010101", 0), "0");  // missing windows read 0
  // The text that converts at precision 0 fails at precision 2, because it has no fraction part.
  // The message is the input text itself followed by the function name.
  auto [code, message] = Raised([] { Seconds("20240131123456", 2); });
  EXPECT_EQ(code, kValue);
  EXPECT_EQ(message, "20240131123456@DATE_DatetoTotalSecThreadSafe");
  // Month 13 and month 00 are both refused as values; a precision of 7 is refused as an argument.
  EXPECT_EQ(Raised([] { Seconds("20241301000000", 0); }).first, kValue);
  EXPECT_EQ(Raised([] { Seconds("20240001000000", 0); }).first, kValue);
  EXPECT_EQ(Raised([] { Seconds("20240101000000.1", 7); }).first, kArgument);
}

TEST(LDATELibDate, DateLiteralsAndCache) {
  LDATELib d;
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {{"0001-01-01", "0"}, {"0001-01-02", "86400"}};
  // The first round converts and fills the cache, the second must give the same numbers from it.
  // The count of 2 afterwards shows that the repeats added no entries.
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      NUMBER n = Num("7");
      d.DateStr2TotalSecNum(c.text, n);
      EXPECT_EQ(Text(n), c.expected) << c.text;
    }
  }
  EXPECT_EQ(Access::DateNumbers(d), 2u);
  NUMBER n = Num("7");
  d.DateStr2TotalSecNum("\x19", n);
  EXPECT_TRUE(lfclib_test::IsStateOnly(n, NUM_STATE_NULL));
  // An empty text is an error here, unlike the NULL text just above. The message joins the
  // conversion's own text and the name of the member that was called.
  auto [code, message] = Raised([&] { d.DateStr2TotalSecNum("", n); });
  EXPECT_EQ(code, kValue);
  EXPECT_EQ(message, "DateStrWithFormat2TotalSecNum:date values error.@LDATELib::DateStr2TotalSecNum");
  auto [code2, message2] = Raised([&] { d.DateStr2TotalSecNum("2024-01-31 10:00:00", n); });
  EXPECT_EQ(code2, kValue);
  EXPECT_EQ(message2, "DATE_ChartoDate:date format error.@LDATELib::DateStr2TotalSecNum");
  // Neither the NULL text nor the two failures have left an entry behind.
  EXPECT_EQ(Access::DateNumbers(d), 2u);
}

TEST(LDATELibDate, DatesWithFormat) {
  LDATELib d;
  NUMBER a, b, c;
  d.DateStrWithFormat2TotalSecNum("31.01.2024", "DD.MM.YYYY", a);
  // Text and format together are the key, so this repeat finds the first entry and the count below
  // stays 1.
  d.DateStrWithFormat2TotalSecNum("31.01.2024", "DD.MM.YYYY", c);  // from the cache
  d.DateStr2TotalSecNum("2024-01-31", b);
  EXPECT_EQ(Text(a), Text(b));
  EXPECT_EQ(Text(c), Text(b));
  EXPECT_EQ(Access::DateFormatNumbers(d), 1u);
  // The code tells which argument was empty: kFormat for the format, kValue for the date text.
  EXPECT_EQ(Raised([&] { d.DateStrWithFormat2TotalSecNum("31.01.2024", "", a); }).first, kFormat);
  EXPECT_EQ(Raised([&] { d.DateStrWithFormat2TotalSecNum("", "DD", a); }).first, kValue);
  d.DateStrWithFormat2TotalSecNum("31.01.2024", "\x19", a);
  EXPECT_TRUE(lfclib_test::IsStateOnly(a, NUM_STATE_NULL));
}

TEST(LDATELibDate, UndelimitedDateText) {
  LDATELib d;
  LString out;
  // This member reports errors by its return value and does not raise. A date without a time gets
  // six zeros for hour, minute and second.
  EXPECT_EQ(d.DateStr2StrNoDelimiter("2024-01-31", out, false), 0);
  EXPECT_EQ(out, "20240131000000");
  EXPECT_EQ(d.DateStr2StrNoDelimiter("2024-01-31", out, false), 0);
  EXPECT_EQ(out, "20240131000000");
  out = "before";
  EXPECT_EQ(d.DateStr2StrNoDelimiter("2024-13-01", out, false), kValue);
  EXPECT_EQ(out, "before");
  // One entry is left by two equal calls, and the failed month 13 added none.
  EXPECT_EQ(Access::DateTexts(d), 1u);
}

TEST(LDATELibDate, TotalSecondsToDateText) {
  LDATELib d;
  NUMBER jan31;
  d.DateStr2TotalSecNum("2024-01-31", jan31);
  // 12 * 3600 + 34 * 60 + 56 = 45296, plus half a second. NumAdd adds into its first argument, so
  // withFraction changes while jan31 keeps midnight.
  NUMBER withFraction = jan31, half = Num("45296.5");  // 12:34:56.5
  lfclib_test::Lib().NumAdd(withFraction, half);
  struct Case {
    const NUMBER* value;
    const char* model;
    const char* expected;
  };
  const Case cases[] = {
      {&jan31, "YYYY-MM-DD", "2024-01-31"},
      {&jan31, "yyyy-mm-dd", "2024-01-31"},
      {&withFraction, "YYYY-MM-DD HH24:MI:SS.FF3", "2024-01-31 12:34:56.000"},  // FF writes zeros
  };
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      LString out;
      d.DateTotalSecNum2StrWithFormat(*c.value, c.model, out);
      EXPECT_EQ(std::string(out.c_str()), c.expected) << c.model;
    }
  }
  // Letter case matters in the key: "YYYY-MM-DD" and "yyyy-mm-dd" give the same text but take one
  // entry each, which makes three with the third row.
  EXPECT_EQ(Access::DateFormatTexts(d), 3u);
  LString out;
  d.DateTotalSecNum2StrWithFormat(lfclib_test::Null(), "YYYY", out);
  EXPECT_EQ(out, "\x19");
  auto [code, message] = Raised([&] { d.DateTotalSecNum2StrWithFormat(jan31, "YYYY-QQ", out); });
  EXPECT_EQ(code, kFormat);
  EXPECT_EQ(message, "DATE_DatetoChar:date format error.@LDATELib::DateTotalSecNum2StrWithFormat");
  // The NULL number and the rejected model were not stored.
  EXPECT_EQ(Access::DateFormatTexts(d), 3u);
}

}  // namespace
