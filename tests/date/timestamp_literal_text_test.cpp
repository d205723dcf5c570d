// Free-form timestamp literals to the undelimited text, and the unchecked
// positional reader.
#include <gtest/gtest.h>

#include <string>

#include "date/date_library.h"
#include "date/date_literal.h"
#include "date/timestamp_literal.h"
#include "tests/date/text_test_support.h"

namespace {

using texttest::L;
using texttest::Raised;
using texttest::S;

constexpr int kValue = tvdate::kValueError;
constexpr int kArgument = tvdate::kArgumentError;

// Shared by the accepting and the rejecting test. Rejecting rows leave out null, since the filler
// from WithPrecision is expected there.
struct PrecisionCase {
  const char* text;
  unsigned precision;
  bool allowLongFraction;
  int result;
  const char* out;  // expected on success
};

// Fills out before the call, so the returned text shows whether the function wrote to it.
std::string WithPrecision(const std::string& text, unsigned precision, bool allowLong, int* result) {
  LString out = "unchanged";
  *result = DATE_ChartoTimestampWithPrecision(L(text), precision, allowLong, out);
  return S(out);
}

TEST(TimestampLiteralPrecision, AcceptsEveryShape) {
  // Without separators the digit count decides: 20200115123456789 is 8 digits of date, 6 of time
  // and the fraction 789, cut to .78 at precision 2. Short fractions are filled with zeros, so .7
  // at 2 gives .70. Two-digit years land in two centuries: 20 gives 2020, 80 and 99 give 1980 and
  // 1999, while the three-digit 120 stays year 0120.
  const PrecisionCase cases[] = {
      // numeric family, in the order tried
      {"20200115123456.123", 3, false, 0, "20200115123456.123"},
      {"2020-01-15 12:34:56.7", 2, false, 0, "20200115123456.70"},
      {"2020-01-15 12:34:56.7", 0, false, 0, "20200115123456"},  // dropped, not rounded
      {"20200115 123456.5", 1, false, 0, "20200115123456.5"},
      {"20200115123456789", 2, false, 0, "20200115123456.78"},
      {"20200115 12345678", 3, false, 0, "20200115123456.780"},
      {"20200115123456", 0, false, 0, "20200115123456"},
      {"2020-01-15 12:34:56", 3, false, 0, "20200115123456.000"},
      {"2020-01-15 12:34:56", 0, false, 0, "20200115123456"},
      {"20/1/5 1:2:3", 0, false, 0, "20200105010203"},
      {"20200115 123456", 0, false, 0, "20200115123456"},
      {"2020-1-5", 0, false, 0, "20200105000000"},
      {"5/1/15", 0, false, 0, "20050115000000"},
      {"120-01-15", 0, false, 0, "01200115000000"},
      {"99/12/31", 0, false, 0, "19991231000000"},
      {"20200115", 0, false, 0, "20200115000000"},
      {"200115", 0, false, 0, "20200115000000"},
      {"800115", 0, false, 0, "19800115000000"},
      {"-2020-01-15", 0, false, 0, "-20200115000000"},
      {"-2020-01-15 01:02:03.25", 4, false, 0, "-20200115010203.2500"},
      {"2020-02-29", 0, false, 0, "20200229000000"},
      {"2020-01-15 12:34:56.123456789", 6, true, 0, "20200115123456.123456"},
      // month-name family, in the order tried
      {"2020JAN15123456.5", 1, false, 0, "20200115123456.5"},
      {"2020jan15 123456.25", 2, false, 0, "20200115123456.25"},
      {"2020-JAN-15 12:34:56.5", 3, false, 0, "20200115123456.500"},
      {"2020JAN15123456789", 3, false, 0, "20200115123456.789"},
      {"2020JAN15 1234567", 1, false, 0, "20200115123456.7"},
      {"2020JAN15123456", 0, false, 0, "20200115123456"},
      {"20JAN15123456", 0, false, 0, "20200115123456"},
      {"2020-January-15 01:02:03", 0, false, 0, "20200115010203"},
      {"20-Feb-29 01:02:03", 0, false, 0, "20200229010203"},
      {"2020JANUARY15 123456", 0, false, 0, "20200115123456"},
      {"2020jan15", 0, false, 0, "20200115000000"},
      {"20DEC31", 0, false, 0, "20201231000000"},
      {"2020.sep.01", 0, false, 0, "20200901000000"},
      {"20-JAN-15", 0, false, 0, "20200115000000"},
      {"-2020-mar-01", 0, false, 0, "-20200301000000"},
  };
  for (const auto& c : cases) {
    int result = 1;
    const std::string out = WithPrecision(c.text, c.precision, c.allowLongFraction, &result);
    EXPECT_EQ(result, c.result) << c.text;
    EXPECT_EQ(out, c.out) << c.text << " at " << c.precision;
  }
}

TEST(TimestampLiteralPrecision, ReadsTheTextUpToItsFirstNul) {
  // The length is passed because a constructor without it would stop at the NUL: 10 characters,
  // the NUL and 7 more make 18.
  const std::string text("2020-01-15\0garbage", 18);
  int result = 1;
  // The part before the NUL is a date alone, so precision 1 adds midnight and .0.
  EXPECT_EQ(WithPrecision(text, 1, false, &result), "20200115000000.0");
  EXPECT_EQ(result, 0);
}

TEST(TimestampLiteralPrecision, RejectsAndLeavesOutAlone) {
  // Many rows differ in one detail from an accepted one. 2019-02-29 fails where 2020-02-29 passes,
  // SEPT fails where sep passes, and 20JAN15123456.5 fails where the same text with 2020 passes. A
  // minus needs the year in full, and date and time may be separated by one space but not by two,
  // a tab, a line break or a T. The limit on long fractions is six digits rather than the
  // precision asked for: seven fail at precision 3.
  const PrecisionCase cases[] = {
      {"2020-01-15 12:34:56.123456789", 6, false, kValue, nullptr},  // long fraction
      {"2020JAN15 123456.1234567", 3, false, kValue, nullptr},
      {"-20-01-15", 0, false, kValue, nullptr},  // two-digit year before the era
      {"-200115", 0, false, kValue, nullptr},
      {"2019-02-29", 0, false, kValue, nullptr},
      {"2020-13-01", 0, false, kValue, nullptr},
      {"2020-01-15 24:00:00", 0, false, kValue, nullptr},
      {"15-JAN-2020", 0, false, kValue, nullptr},
      {"2020-01-15T12:34:56", 0, false, kValue, nullptr},
      {" 2020-01-15", 0, false, kValue, nullptr},
      {"2020-01-15 ", 0, false, kValue, nullptr},
      {"2020-01-15 12:34:56.", 0, false, kValue, nullptr},
      {"2020SEPT15", 0, false, kValue, nullptr},
      {"20JAN15123456.5", 1, false, kValue, nullptr},
      {"200115123456", 0, false, kValue, nullptr},  // no twelve-digit form
      {"2020-FOO-15", 0, false, kValue, nullptr},
      {"", 0, false, kValue, nullptr},
      {"-", 0, false, kValue, nullptr},
      {"2020-01-15\t12:34:56", 0, false, kValue, nullptr},
      {"2020-01-15  12:34:56", 0, false, kValue, nullptr},
      {"20200115\t123456", 0, false, kValue, nullptr},
      {"2020JAN15\t123456", 0, false, kValue, nullptr},
      {"2020-01-15\n12:34:56.5", 1, true, kValue, nullptr},
      {"2020-01-15", 7, false, kArgument, nullptr},  // precision outside 0..6
      {"2020-01-15", 0xFFFFFFFFu, true, kArgument, nullptr},
  };
  for (const auto& c : cases) {
    int result = 1;
    const std::string out = WithPrecision(c.text, c.precision, c.allowLongFraction, &result);
    EXPECT_EQ(result, c.result) << c.text;
    EXPECT_EQ(out, "unchanged") << c.text;
  }
}

TEST(TimestampLiteralNoCheck, TakesCharactersByPosition) {
  // An undelimited fraction has to fit the precision: .123 at 3 is read, but .1 at 2 matches no
  // layout. The delimited form is cut or filled instead, .5 at 3 giving .500. A date without a
  // time gets 000000 and no fraction, even at precision 3.
  const struct {
    const char* text;
    unsigned precision;
    // Not an error code. For a delimited text with a fraction it is the number of digits written
    // there, so .123456789 gives 9 even though six are kept; for a delimited text without one it
    // is the precision passed in, and for an undelimited text that was read it is 0.
    int result;
    const char* out;
  } cases[] = {
      {"2020-01-15", 3, 3, "20200115000000"},
      {"-2020-01-15", 0, 0, "-20200115000000"},
      {"20200115123456", 2, 0, "20200115123456"},
      {"-20200115123456", 2, 0, "-20200115123456"},
      {"20200115123456.123", 3, 0, "20200115123456.123"},
      {"-20200115123456.12", 2, 0, "-20200115123456.12"},
      {"2020-01-15 12:34:56", 4, 4, "20200115123456"},
      {"-2020-01-15 12:34:56", 0, 0, "-20200115123456"},
      {"2020-01-15 12:34:56.5", 3, 1, "20200115123456.500"},
      {"2020-01-15 12:34:56.5", 0, 1, "20200115123456"},
      {"2020-01-15 12:34:56.123456789", 6, 9, "20200115123456.123456"},
      {"-2020-01-15 12:34:56.123456789", 6, 9, "-20200115123456.123456"},
      {"-2020-01-15 12:34:56.5", 2, 1, "-20200115123456.50"},
      {"2024-13-01", 0, 0, "20241301000000"},  // no check at all
      // no known layout: the empty text, the precision as result
      {"", 2, 2, ""},
      {"2020", 0, 0, ""},
      {"2020-01-15 1", 1, 1, ""},
      {"202001151234567", 0, 0, ""},
      {"20200115123456.1", 2, 2, ""},
      {"-2020-01-15 12:34:56.", 3, 3, ""},
  };
  for (const auto& c : cases) {
    // Starts with a filler because this reader, unlike the checked one, overwrites out with the
    // empty text when it finds no layout.
    LString out = "unchanged";
    EXPECT_EQ(DATE_ChartoDateNoCheckDelDelimit(L(c.text), c.precision, out), c.result) << c.text;
    EXPECT_EQ(S(out), c.out) << c.text << " at " << c.precision;
  }
}

TEST(TimestampLiteralNoCheck, RejectsAPrecisionAboveSix) {
  LString out = "unchanged";
  // The precision error is raised here, whereas DATE_ChartoTimestampWithPrecision returns the same
  // code.
  auto [code, message] = Raised([&] { DATE_ChartoDateNoCheckDelDelimit(L("2020-01-15"), 7, out); });
  EXPECT_EQ(code, kArgument);
  EXPECT_EQ(message, "illegal function argument.@DATE_ChartoDateNoCheckDelDelimit");
  EXPECT_EQ(S(out), "unchanged");
}

// The literal recogniser with and without fractions, white space included.
TEST(TimestampLiteralChartoTimestamp, ValidAndInvalidTexts) {
  // The rows with a tab, a double space or a trailing space hold otherwise valid dates, so the
  // white space alone must make them fail.
  const struct {
    const char* text;
    // No precision is passed, so an allowed fraction is kept as written; with 0 here .789 makes
    // the text fail.
    int allowFraction;
    // On success the number of fraction digits read, 3 for .789 and 0 without a fraction; on
    // failure kValue.
    int result;
    const char* out;
  } cases[] = {
      {"2020-01-15", 0, 0, "20200115000000"},
      {"2020-01-15 12:34:56", 0, 0, "20200115123456"},
      {"2020-01-15 12:34:56.789", 1, 3, "20200115123456.789"},
      {"2020jan15 123456", 0, 0, "20200115123456"},
      {"20200115 123456", 0, 0, "20200115123456"},
      {"-2020-01-15", 0, 0, "-20200115000000"},
      {"2020-01-15 12:34:56.789", 0, kValue, nullptr},
      {"2020-01-15\t12:34:56", 0, kValue, nullptr},
      {"2020-01-15\t01:02:03", 0, kValue, nullptr},  // would read 2020-01-15 01:02:03
      {"2020-01-15  12:34:56", 0, kValue, nullptr},
      {"2020-01-15 12:34:56 ", 0, kValue, nullptr},
      {"2020-01-15\r\n", 0, kValue, nullptr},
      {"20200115\t123456", 1, kValue, nullptr},
      {"2020-JAN-15\t01:02:03.5", 1, kValue, nullptr},
      {"2020-02-30", 0, kValue, nullptr},
      {"", 0, kValue, nullptr},
  };
  for (const auto& c : cases) {
    LString out = "unchanged";
    EXPECT_EQ(DATE_ChartoTimestamp(L(c.text), out, c.allowFraction), c.result) << c.text;
    EXPECT_EQ(S(out), c.out ? c.out : "unchanged") << c.text;
  }
}

}  // namespace
