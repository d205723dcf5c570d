// The library's inner text functions and the readers that consult today's
// date, linked statically from the library's objects so that the clock can
// be replaced.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "date/date_check.h"
#include "date/date_format_detail.h"
#include "date/date_library.h"
#include "date/date_literal_detail.h"
#include "date/time_text_detail.h"
#include "platform/clock.h"
#include "tests/date/text_test_support.h"

namespace {

using texttest::L;
using texttest::Raised;
using texttest::S;

constexpr int kValue = tvdate::kValueError;

// Fixes today at 19 July 2031 for the tests that use this fixture. TearDown passes an empty
// function, so that the replacement does not outlast the test, even when the test has installed
// another one itself.
class TextClock : public ::testing::Test {
 protected:
  void SetUp() override {
    tv::platform::SetClockForTesting([] {
      tv::platform::LocalTime t;
      t.year = 2031;
      t.month = 7;
      t.day = 19;
      return t;
    });
  }
  void TearDown() override { tv::platform::SetClockForTesting({}); }
};

TEST_F(TextClock, DateWithFormatTakesTheMissingFieldsFromToday) {
  // Year and month come from today when the format lacks them, but a missing day becomes 1, not
  // 19: "2024" gives 1 July 2024. Day 60 of 2031 is 1 March, since January and February have 31 +
  // 28 = 59 days. The two-digit year 99 is placed in 1999, not in today's century.
  const struct {
    const char* text;
    const char* format;
    const char* out;
  } cases[] = {{"2024", "YYYY", "20240701000000"},
               {"15", "DD", "20310715000000"},
               {"31", "DD", "20310731000000"},
               {"03", "MM", "20310301000000"},
               {"060", "DDD", "20310301000000"},  // 2031 is a common year
               {"jan", "MON", "20310101000000"},
               {"99", "YY", "19990701000000"}};
  for (const auto& c : cases) {
    LString out;
    DATE_ChartoDateWithFormat(L(c.text), L(c.format), out);
    EXPECT_EQ(S(out), c.out) << c.text << " " << c.format;
  }
  // Moves today to February of a common year. The text "29" is a valid day by itself and fails
  // only once it is joined with the month and year taken from the clock.
  tv::platform::SetClockForTesting([] {
    tv::platform::LocalTime t;
    t.year = 2031;
    t.month = 2;
    t.day = 1;
    return t;
  });
  LString out = "unchanged";
  const auto r = Raised([&] { DATE_ChartoDateWithFormat(L("29"), L("DD"), out); });
  EXPECT_EQ(r.first, kValue);
  EXPECT_EQ(r.second, "illegal date DD value.@TVDATE::DataRangeCheck@TVDATE::DATE_ChartoDateWithFormat");
  EXPECT_EQ(S(out), "unchanged");
}

// A case sets either out or message and leaves the other null; the null decides which branch of
// the test applies.
struct MessageCase {
  const char* text;
  const char* out;      // expected on success
  const char* message;  // else the message with its trail
};

TEST(TextInternal, TimeWithDelimiterFormA) {
  // One-digit fields are padded and missing seconds become 00, but the fraction is copied with the
  // digits it has: "1:2:3.05" gives "010203.05". A seventh fraction digit, too many fields and a
  // value out of range end in three different messages.
  const MessageCase cases[] = {
      {"9:5", "090500", nullptr},
      {"1:2:3.05", "010203.05", nullptr},
      {"1:2:3.000001", "010203.000001", nullptr},
      {"1:2:3.1234567", nullptr,
       "The maximum fractional precision is exceeded.@TVDATE::AdjustAndCheckTimeWithDelimiter"},
      {"1:2:3:4:5", nullptr, "illegal time format.@TVDATE::AdjustAndCheckTimeWithDelimiter"},
      {"24:00", nullptr, "illegal Time values.@TVDATE::AdjustAndCheckTimeWithDelimiter"},
      {"0:60", nullptr, "illegal Time values.@TVDATE::AdjustAndCheckTimeWithDelimiter"},
  };
  for (const auto& c : cases) {
    LString out;
    const auto [code, message] = Raised([&] { out = AdjustAndCheckTimeWithDelimiter(L(c.text)); });
    if (c.out) {
      EXPECT_EQ(S(out), c.out) << c.text << " " << message;
    } else {
      EXPECT_EQ(code, kValue) << c.text;
      EXPECT_EQ(message, c.message) << c.text;
    }
  }
  // The same variable serves both calls, so the second one shows that a time without fraction
  // writes 0 and does not leave the earlier 3 in place.
  int32_t digits = -1;
  EXPECT_EQ(S(AdjustAndCheckTimeWithDelimiter(L("12:30:45.123"), &digits)), "123045.123");
  EXPECT_EQ(digits, 3);
  EXPECT_EQ(S(AdjustAndCheckTimeWithDelimiter(L("12:30:45"), &digits)), "123045");
  EXPECT_EQ(digits, 0);
}

TEST(TextInternal, DigitTime) {
  // The length decides how the digits are split: 4 are hours and minutes, 6 add seconds, and 7 to
  // 12 add a fraction, if the caller allows one. So "0905301" is 09:05:30.1 with the flag and an
  // error without it, and 5 digits are never accepted. "-10000" has a valid length of six
  // characters, so it gets past that test and is refused by the range check with its own message.
  const struct {
    const char* text;
    bool fraction;
    const char* out;
    const char* message;
    int digits;
  } cases[] = {
      {"0905", false, "090500", nullptr, 0},
      {"090530", false, "090530", nullptr, 0},
      {"0905301", true, "090530.1", nullptr, 1},
      {"090530123456", true, "090530.123456", nullptr, 6},
      {"0905301", false, nullptr, "illegal date value.@TVDATE::AdjustAndCheckTime", 0},
      {"09053", true, nullptr, "illegal date value.@TVDATE::AdjustAndCheckTime", 0},
      {"0905301234567", true, nullptr, "illegal date value.@TVDATE::AdjustAndCheckTime", 0},
      {"240000", false, nullptr, "illegal Time values.@TVDATE::AdjustAndCheckTime", 0},
      {"-10000", false, nullptr, "illegal Time values.@TVDATE::AdjustAndCheckTime", 0},
  };
  for (const auto& c : cases) {
    LString out;
    // Set to a value that is no digit count, so a success that forgets to write it fails the
    // comparison.
    int32_t digits = -1;
    const auto [code, message] = Raised([&] { out = AdjustAndCheckTime(L(c.text), c.fraction, &digits); });
    if (c.out) {
      EXPECT_EQ(S(out), c.out) << c.text << " " << message;
      EXPECT_EQ(digits, c.digits) << c.text;
    } else {
      EXPECT_EQ(code, kValue) << c.text;
      EXPECT_EQ(message, c.message) << c.text;
    }
  }
}

TEST(TextInternal, NormaliseTimeTextCodes) {
  // This function returns a code where the two above raise, and it leaves the output alone on
  // failure. It takes '.' as a delimiter, as in "09.05.30", and refuses the fraction in "1:2:3.4"
  // that the delimited reader accepts.
  const struct {
    const char* text;
    int result;
    const char* out;
  } cases[] = {{"9:5", 0, "090500"},      {"09.05.30", 0, "090530"}, {"0905", 0, "090500"},
               {"12 30", kValue, nullptr}, {"12ab56", kValue, nullptr}, {"09053", kValue, nullptr},
               {"1:2:3.4", kValue, nullptr}, {"", kValue, nullptr}};
  for (const auto& c : cases) {
    LString out = "unchanged";
    EXPECT_EQ(NormaliseTimeText(L(c.text), out, 0), c.result) << c.text;
    EXPECT_EQ(S(out), c.out ? c.out : "unchanged") << c.text;
  }
}

TEST(TextInternal, DigitDateMessages) {
  // Six digits start with a two-digit year, so "240131" becomes 2024; with era false the year
  // needs four digits and the result gets a leading '-'. Digits after the fourteenth form the
  // fraction when allowed: "2024013112345678" ends in ".78". In "20240101246000" both hour 24 and
  // minute 60 are out of range and the message names HH, so hours are checked before minutes.
  // "-10131" is six characters long and fails on its year part "-1".
  const struct {
    const char* digits;
    bool era;
    bool fraction;
    const char* out;
    const char* message;
    int precision;
  } cases[] = {
      {"240131", true, false, "20240131000000", nullptr, 0},
      {"20240229", true, false, "20240229000000", nullptr, 0},
      {"20240131123456.5", true, true, "20240131123456.5", nullptr, 1},
      {"2024013112345678", true, true, "20240131123456.78", nullptr, 2},
      {"20240131", false, false, "-20240131000000", nullptr, 0},
      {"20230229", true, false, nullptr, "illegal date DD value.@TVDATE::DataRangeCheck@TVDATE::AdjustAndCheckDate", 0},
      {"20230431", true, false, nullptr, "illegal date DD value.@TVDATE::DataRangeCheck@TVDATE::AdjustAndCheckDate", 0},
      {"00000101", true, false, nullptr, "illegal date YYYY value.@TVDATE::DataRangeCheck@TVDATE::AdjustAndCheckDate", 0},
      {"20241301", true, false, nullptr,
       "illegal date MM/MONTH/MON value.@TVDATE::DataRangeCheck@TVDATE::AdjustAndCheckDate", 0},
      {"20240101246000", true, false, nullptr,
       "illegal date HH value.@TVDATE::DataRangeCheck@TVDATE::AdjustAndCheckDate", 0},
      {"20240101236000", true, false, nullptr,
       "illegal date MI value.@TVDATE::DataRangeCheck@TVDATE::AdjustAndCheckDate", 0},
      {"20240101235960", true, false, nullptr,
       "illegal date SS value.@TVDATE::DataRangeCheck@TVDATE::AdjustAndCheckDate", 0},
      {"2024013112345", true, false, nullptr, "illegal date value.@TVDATE::AdjustAndCheckDate", 0},
      {"2024013112345612", true, false, nullptr, "illegal date value.@TVDATE::AdjustAndCheckDate", 0},
      {"240131", false, false, nullptr, "illegal date value.@TVDATE::AdjustAndCheckDate", 0},
      {"240131123456", false, false, nullptr, "illegal date value.@TVDATE::AdjustAndCheckDate", 0},
      {"-10131", true, false, nullptr, "illegal date YY value.@TVDATE::AdjustAndCheckDate", 0},
  };
  for (const auto& c : cases) {
    LString out;
    // Starts at -1, so the expected 0 of a text without fraction must really have been written.
    int32_t precision = -1;
    const auto [code, message] =
        Raised([&] { out = AdjustAndCheckDate(L(c.digits), c.era, c.fraction, &precision); });
    if (c.out) {
      EXPECT_EQ(S(out), c.out) << c.digits << " " << message;
      EXPECT_EQ(precision, c.precision) << c.digits;
    } else {
      EXPECT_EQ(code, kValue) << c.digits;
      EXPECT_EQ(message, c.message) << c.digits;
    }
  }
}

TEST(TextInternal, DelimitedDateMessages) {
  int32_t precision = -1;
  EXPECT_EQ(S(AdjustAndCheckDateWithDelimiter(L("2024-01-31 12:34:56.789"), true, false, &precision)),
            "20240131123456.789");
  EXPECT_EQ(precision, 3);
  // With the second argument false a two-digit year is refused, as in the undelimited reader
  // above. The null last argument shows that the precision is optional.
  auto r = Raised([&] { AdjustAndCheckDateWithDelimiter(L("24-01-31"), false, true, nullptr); });
  EXPECT_EQ(r.second, "illegal date value.@TVDATE::AdjustAndCheckDateWithDelimiter");
  // A year of three digits is neither the short nor the long form and is reported as a YY error.
  r = Raised([&] { AdjustAndCheckDateWithDelimiter(L("100-01-31"), true, true, nullptr); });
  EXPECT_EQ(r.second, "illegal date YY value.@TVDATE::AdjustAndCheckDateWithDelimiter");
  r = Raised([&] { AdjustAndCheckDateWithDelimiter(L("1-2-3-4-5-6-7-8"), true, false, nullptr); });
  EXPECT_EQ(r.first, kValue);
}

TEST(TextInternal, DayOfYearCheck) {
  // Month and day start at 0 and are filled in from the day of the year, so the check also changes
  // the element it is given: day 366 of 2024 becomes 31 December.
  DATE_ELEMENT_t e{2024, 0, 0, 0, 0, 0, 0, true};
  DataRangeCheck(e, false, true, L("366"));
  EXPECT_EQ(e.month, 12);
  EXPECT_EQ(e.day, 31);
  // 0 and 367 lie just outside a leap year. 65596 is 65536 + 60, so a number cut to 16 bits would
  // pass as day 60.
  for (const char* text : {"0", "367", "65596", "-1"}) {
    DATE_ELEMENT_t f{2024, 1, 1, 0, 0, 0, 0, true};
    const auto r = Raised([&] { DataRangeCheck(f, false, true, L(text)); });
    EXPECT_EQ(r.first, kValue) << text;
    // A search backwards from position 0 can only match at the start, so this compares the
    // beginning of the message and leaves the trail open.
    EXPECT_EQ(r.second.rfind("illegal date DD value.", 0), 0u) << r.second;
  }
  // 1000000 is one more than the largest six-digit fraction, 999999. The two flags are swapped
  // against the calls above, and the day-of-year text is left empty.
  DATE_ELEMENT_t g{2024, 1, 1, 0, 0, 0, 1000000, true};
  EXPECT_EQ(Raised([&] { DataRangeCheck(g, true, false, L("")); }).second,
            "illegal date FF value.@TVDATE::DataRangeCheck");
}

TEST(TextInternal, ModelConversionAndMonthNames) {
  // Longer names have to be matched before their shorter parts: HH24 and HH12 before HH, SYYYY
  // before YYYY. Letters left over stay in the model, so "YYY" becomes "%yY". The digit after FF
  // also stays, giving "%f6", and AM and PM keep separate codes.
  const struct {
    const char* model;
    const char* converted;
  } cases[] = {{"YYYY-MM-DD HH:MI:SS.FF6", "%Y-%m-%d %H:%M:%S.%f6"},
               {"SYYYY/MM/DD", "%F/%m/%d"},
               {"DD-MON-YYYY", "%d-%b-%Y"},
               {"HH12:MI AM", "%I:%M %p"},
               {"HH24 HH DDD DAY DY WW MONTH PM", "%H %H %j %A %a %W %B %P"},
               {"YYY", "%yY"}};
  for (const auto& c : cases) {
    LString model = L(c.model);
    ParseDateFormat(model);
    EXPECT_EQ(S(model), c.converted) << c.model;
  }
  // The full month name must be replaced before the short one, or SEPTEMBER would become
  // "09TEMBER". Word ends are not looked at, so the MAY in MAYDAY is replaced as well.
  LString text = L("31-SEPTEMBER-SEP-MAYDAY");
  ParseMonthFormat(text);
  EXPECT_EQ(S(text), "31-09-09-05DAY");
  // Only the ASCII letters change; the two bytes above 0x7F pass through as they are.
  EXPECT_EQ(S(String_Toupper(L("abc-XyZ 09\xc3\xa9"))), "ABC-XYZ 09\xc3\xa9");
}

// The Ex writer raises, with the name of the failing element writer in the trail ahead of its own.
// One output text is used for all the calls, so the last check shows that none of them wrote to
// it.
TEST(TextInternal, WriterErrorsCarryTheirTrails) {
  LString out = "unchanged";
  auto r = Raised([&] { DATE_DatetoCharEx(L("-00440315000000"), L("YYYY"), out); });
  EXPECT_EQ(r.second, "illegal date YYYY format.@TVDATE::DATE_Format_YYYY@DATE_DatetoCharEx");
  r = Raised([&] { DATE_DatetoCharEx(L("20240315"), L("YYYY HH"), out); });
  EXPECT_EQ(r.first, tvdate::kUnknownError);
  // Only the start of this message and the end of its trail are compared; whatever stands between
  // them is left open.
  EXPECT_EQ(r.second.rfind("unknown exception.", 0), 0u) << r.second;
  EXPECT_NE(r.second.find("@TVDATE::DATE_Format_HH@DATE_DatetoCharEx"), std::string::npos) << r.second;
  r = Raised([&] { DATE_DatetoCharEx(L("20240315000000"), L("FF9"), out); });
  EXPECT_EQ(r.second, "illegal fraction format.@DATE_DatetoCharEx");
  // Calls the fraction writer directly, so the trail holds only that function's name.
  r = Raised([&] { DATE_Format_ff(L("20240315000000"), 7, out); });
  EXPECT_EQ(r.second, "illegal fraction format.@DATE_Format_ff");
  EXPECT_EQ(S(out), "unchanged");
}

TEST(TextInternal, PatternsAreBuiltOnceAcrossThreads) {
  // Sized before the threads start, so each thread writes its own element and the vector never
  // reallocates. That is what makes the unlocked writes free of conflicts.
  std::vector<const TimePrecisionPatterns*> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    // i is captured by value because the loop changes it while the threads are running.
    threads.emplace_back([&seen, i] {
      LString out;
      // Converting first lets the threads reach the patterns at about the same time through the
      // normal entry point, before the address is taken.
      EXPECT_EQ(DATE_ChartoTimeWithPrecision(L("12:30:45.5"), 1, false, out), 0);
      seen[i] = &GetTimePrecisionPatterns();
    });
  }
  // The elements of seen may be read only after the joins, which make the writes of the threads
  // visible here.
  for (auto& t : threads) t.join();
  for (const auto* p : seen) EXPECT_EQ(p->six_digits, seen[0]->six_digits);
}

}  // namespace
