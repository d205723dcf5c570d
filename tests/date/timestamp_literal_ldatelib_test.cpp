// LDATELib's timestamp members: undelimited text and total seconds behind
// their caches, and the unchecked paths that stay out of them.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "date/date_library.h"
#include "date/ldatelib.h"
#include "date/total_seconds.h"
#include "tests/common/lfclib_test.h"
#include "tests/date/text_test_support.h"

namespace {

using lfclib_test::IsStateOnly;
using lfclib_test::Text;
using texttest::L;
using texttest::Raised;
using texttest::S;

constexpr int kValue = tvdate::kValueError;
constexpr int kArgument = tvdate::kArgumentError;

// The total seconds of an undelimited text, as the arithmetic gives them.
std::string Seconds(const char* undelimited, int precision) {
  NUMBER n;
  // Calls the library function directly, so the expected number does not depend on LDATELib or on
  // what it has cached.
  DATE_DatetoTotalSec(L(undelimited), precision, &n);
  return Text(n);
}

// Gives Seconds its precision from the expected text itself. "20200115123456.78" has 17 characters
// with the point at index 14, so 17 - 14 - 1 = 2; a text without a point gives 0.
int FractionDigits(const char* undelimited) {
  const std::string s(undelimited);
  const std::size_t point = s.find('.');
  return point == std::string::npos ? 0 : static_cast<int>(s.size() - point - 1);
}

TEST(TimestampLiteralLDATELib, NoDelimiterTextsAndTheirCache) {
  LDATELib lib;
  // The order of the rows matters. 2024-13-01 is first read unchecked and then, with the same text
  // and precision, checked; had the first answer been stored, the second call would succeed with
  // it instead of returning kValue.
  const struct {
    const char* text;
    unsigned precision;
    bool allowLong;
    // Skips the calendar check but not the one on the precision: 7 is refused either way. A date
    // alone also gets no fraction here, so 2020-01-15 at 3 gives 20200115000000, where a checked
    // call appends .000.
    bool noCheck;
    int result;
    const char* out;  // expected on success
  } cases[] = {
      {"2020-01-15 12:34:56.7", 2, false, false, 0, "20200115123456.70"},
      {"2020jan15 123456", 0, false, false, 0, "20200115123456"},
      {"-2020-01-15", 3, false, false, 0, "-20200115000000.000"},
      {"2020-01-15 12:34:56.5", 3, false, true, 0, "20200115123456.500"},
      {"2020-01-15", 3, false, true, 0, "20200115000000"},      // result is always 0
      {"2024-13-01 00:00:00", 0, false, true, 0, "20241301000000"},  // unchecked
      {"2024-13-01 00:00:00", 0, false, false, kValue, nullptr},     // not served from it
      {"2020-13-01", 2, true, false, kValue, nullptr},
      {"2020-01-15", 7, false, false, kArgument, nullptr},
      {"2020-01-15", 7, false, true, kArgument, nullptr},
  };
  for (int round = 0; round < 2; ++round) {  // a miss, then a hit
    for (const auto& c : cases) {
      LString out = "unchanged";
      EXPECT_EQ(lib.TimestampStr2StrNoDelimiterWithPrecision(L(c.text), c.precision, c.allowLong, out, c.noCheck),
                c.result)
          << c.text << " round " << round;
      EXPECT_EQ(S(out), c.out ? c.out : "unchanged") << c.text << " round " << round;
    }
  }
}

TEST(TimestampLiteralLDATELib, LongFractionAllowedOnceIsNotAllowedLater) {
  LDATELib lib;
  // Nine fraction digits, cut to six without rounding: .123456789 becomes .123456, not .123457.
  const LString longText = L("2020-01-15 12:34:56.123456789");
  LString out;
  EXPECT_EQ(lib.TimestampStr2StrNoDelimiterWithPrecision(longText, 6, true, out, false), 0);
  EXPECT_EQ(S(out), "20200115123456.123456");
  out = "unchanged";
  // Same text and precision as the call that just succeeded. The setting for long fractions has to
  // count in the lookup, or the stored answer would come back in place of kValue.
  EXPECT_EQ(lib.TimestampStr2StrNoDelimiterWithPrecision(longText, 6, false, out, false), kValue);
  EXPECT_EQ(S(out), "unchanged");
  // Six digits or fewer read the same under both settings, cached or not.
  const LString shortText = L("2020-01-15 12:34:56.123");
  EXPECT_EQ(lib.TimestampStr2StrNoDelimiterWithPrecision(shortText, 6, true, out, false), 0);
  EXPECT_EQ(lib.TimestampStr2StrNoDelimiterWithPrecision(shortText, 6, false, out, false), 0);
  EXPECT_EQ(S(out), "20200115123456.123000");
}

// One row of the next test. On success undelimited is turned into the expected number by Seconds,
// with code 0 and an empty message; on failure the number is not compared.
struct SecondsCase {
  const char* text;
  unsigned precision;
  bool noCheck;
  const char* undelimited;  // nullptr: a failure
  int code;
  // The raised text, then an @ and a name for the functions it passed through, innermost first.
  const char* message;
};

TEST(TimestampLiteralLDATELib, TotalSecondsAtAPrecision) {
  LDATELib lib;
  // Unchecked reading adds no fraction, so 12:34:56 at precision 3 goes on as 20200115123456 and
  // the conversion rejects it. With 12:34:56.5 it works, since the fraction is there and is filled
  // up to .500.
  const SecondsCase cases[] = {
      {"2020-01-15 12:34:56.789", 2, false, "20200115123456.78", 0, ""},  // cut, not rounded
      {"2020-01-15 12:34:56.123456789", 6, false, "20200115123456.123456", 0, ""},
      {"2020-01-15", 3, false, "20200115000000.000", 0, ""},
      {"20JAN15123456", 1, false, "20200115123456.0", 0, ""},
      {"2020-01-15 12:34:56.5", 3, true, "20200115123456.500", 0, ""},
      {"2020-01-15 12:34:56", 0, false, "20200115123456", 0, ""},
      {"2020-01-15 12:34:56.789", 0, true, "20200115123456.789", 0, ""},  // the text's own fraction
      {"2020-01-15 12:34:56.789", 0, false, nullptr, kValue,
       "DATE_ChartoTimestamp:date format error.@LDATELib::TimestampStr2TotalSecNum"
       "@LDATELib::TimestampStr2TotalSecNumWithPrecision"},
      {"2020-01-15 12:34:56", 3, true, nullptr, kValue,
       "20200115123456@DATE_DatetoTotalSecThreadSafe@DATE_DatetoTotalSec"
       "@LDATELib::TimestampStr2TotalSecNumWithPrecision"},
      {"not a timestamp", 2, false, nullptr, kValue,
       "DATE_ChartoTimestamp:date format error.@LDATELib::TimestampStr2TotalSecNumWithPrecision"},
      {"", 2, false, nullptr, kValue,
       "TimestampStr2TotalSecNum:date values error.@LDATELib::TimestampStr2TotalSecNumWithPrecision"},
      {"2020-01-15", 7, false, nullptr, kArgument,
       "illegal function argument.@LDATELib::TimestampStr2TotalSecNumWithPrecision"},
  };
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      NUMBER n{};
      auto [code, message] = Raised([&] { lib.TimestampStr2TotalSecNumWithPrecision(L(c.text), c.precision, n, c.noCheck); });
      EXPECT_EQ(code, c.code) << c.text << " round " << round;
      EXPECT_EQ(message, c.message) << c.text;
      // The digits of the expected text set the precision here, not c.precision: the unchecked row
      // at precision 0 keeps .789 and is compared at 3.
      if (c.undelimited != nullptr) {
        EXPECT_EQ(Text(n), Seconds(c.undelimited, FractionDigits(c.undelimited))) << c.text << " round " << round;
      }
    }
  }
  // A checked call at precision 0 goes through TimestampStr2TotalSecNum, as the error trail above
  // shows, and one at 3 does not, so the null text is tried both ways. Neither may raise; n
  // carries just the null state.
  for (unsigned p : {0u, 3u}) {
    NUMBER n{};
    lib.TimestampStr2TotalSecNumWithPrecision(L(tvdate::kNullText), p, n, false);
    EXPECT_TRUE(IsStateOnly(n, NUM_STATE_NULL));
  }
}

TEST(TimestampLiteralLDATELib, TotalSecondsAtTheTextsPrecision) {
  LDATELib lib;
  const struct {
    const char* text;
    bool noCheck;
    // Needed for a text with a fraction when the check is on; the unchecked rows read theirs
    // without it.
    bool allowFraction;
    int result;  // negative: the code raised
    const char* undelimited;
  } cases[] = {
      {"2020-01-15 12:34:56.789", false, true, 3, "20200115123456.789"},
      {"2020-01-15 12:34:56.789", false, false, kValue, nullptr},
      {"2020-01-15", false, false, 0, "20200115000000"},
      {"2020jan15 123456", false, false, 0, "20200115123456"},
      {"2020-01-15 12:34:56.5", true, false, 1, "20200115123456.5"},
      {"2020-01-15 12:34:56.123456789", true, false, 6, "20200115123456.123456"},  // cut to six
      {"-2020-01-15 12:34:56.25", true, false, 2, "-20200115123456.25"},
      {"2020-01-15", true, false, 0, "20200115000000"},
      {"2024-02-30", false, false, kValue, nullptr},
      {"2020-01-15\t12:34:56", false, false, kValue, nullptr},
      {"", false, true, kValue, nullptr},
  };
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      NUMBER n{};
      // A raise leaves the lambda before the assignment, so result keeps a value that no
      // successful row expects.
      int result = -1;
      const int code = Raised([&] { result = lib.TimestampStr2TotalSecNum(L(c.text), n, c.noCheck, c.allowFraction); }).first;
      if (c.result < 0) {
        EXPECT_EQ(code, c.result) << c.text;
        continue;
      }
      EXPECT_EQ(code, 0) << c.text;
      EXPECT_EQ(result, c.result) << c.text << " round " << round;
      EXPECT_EQ(Text(n), Seconds(c.undelimited, c.result)) << c.text << " round " << round;
    }
  }
  NUMBER n{};
  EXPECT_EQ(lib.TimestampStr2TotalSecNum(L(tvdate::kNullText), n, false, false), 0);
  EXPECT_TRUE(IsStateOnly(n, NUM_STATE_NULL));
  auto [code, message] = Raised([&] { lib.TimestampStr2TotalSecNum(L(""), n, false, false); });
  EXPECT_EQ(code, kValue);
  EXPECT_EQ(message, "TimestampStr2TotalSecNum:date values error.@LDATELib::TimestampStr2TotalSecNum");
}

// An unchecked answer is never cached: a checked call afterwards still
// checks, and the members' answers match across hits and misses.
TEST(TimestampLiteralLDATELib, UncheckedAnswersStayOutOfTheCaches) {
  LDATELib lib;
  // Well formed but no day of the calendar, so the check alone decides between success and kValue.
  // The unchecked call comes first in each pair; a stored answer would make the checked one
  // succeed.
  const LString invalid = L("2024-02-30 00:00:00.5");
  NUMBER n{};
  EXPECT_EQ(Raised([&] { lib.TimestampStr2TotalSecNumWithPrecision(invalid, 1, n, true); }).first, 0);
  EXPECT_EQ(Raised([&] { lib.TimestampStr2TotalSecNumWithPrecision(invalid, 1, n, false); }).first, kValue);
  EXPECT_EQ(Raised([&] { lib.TimestampStr2TotalSecNum(invalid, n, true, true); }).first, 0);
  EXPECT_EQ(Raised([&] { lib.TimestampStr2TotalSecNum(invalid, n, false, true); }).first, kValue);

  LString out;
  EXPECT_EQ(lib.DateStr2StrNoDelimiter(L("2024-13-01"), out, true), 0);
  EXPECT_EQ(S(out), "20241301000000");
  out = "unchanged";
  EXPECT_EQ(lib.DateStr2StrNoDelimiter(L("2024-13-01"), out, false), kValue);
  EXPECT_EQ(S(out), "unchanged");
  EXPECT_EQ(lib.DateStr2StrNoDelimiter(L("2024-01-31"), out, false), 0);
  EXPECT_EQ(lib.DateStr2StrNoDelimiter(L("2024-01-31"), out, false), 0);
  EXPECT_EQ(S(out), "20240131000000");
  EXPECT_EQ(lib.DateStr2StrNoDelimiter(L("-2024-01-31 12:34:56"), out, true), 0);
  EXPECT_EQ(S(out), "-20240131123456");
}

TEST(TimestampLiteralLDATELib, ThreadsSharingOneObjectAgree) {
  LDATELib lib;
  const char* const texts[] = {"2020-01-15 12:34:56.789", "2021-feb-28 01:02:03", "20221231235959.5",
                               "1999/12/31"};
  std::vector<std::string> expected;
  for (const char* t : texts) {
    NUMBER n;
    // A separate object for each text, so the expected numbers come from neither a shared cache
    // nor a race.
    LDATELib fresh;
    fresh.TimestampStr2TotalSecNumWithPrecision(L(t), 3, n, false);
    expected.push_back(Text(n));
  }
  std::vector<std::thread> threads;
  // One slot per thread, so the counts need no lock; they are read after the joins.
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Staggers the threads: thread t starts at text t % 4, so different texts are asked for at
        // once while threads 0 and 4 walk through the same ones.
        const std::size_t k = static_cast<std::size_t>(i + t) % 4;
        NUMBER n;
        lib.TimestampStr2TotalSecNumWithPrecision(L(texts[k]), 3, n, false);
        LString out;
        lib.TimestampStr2StrNoDelimiterWithPrecision(L(texts[k]), 3, false, out, false);
        // 14 digits, the point and 3 fraction digits make 18; none of the texts has a sign.
        if (Text(n) != expected[k] || out.size() != 18) ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
