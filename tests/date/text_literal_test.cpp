// Date and timestamp literals, and date text read with a format model.
#include <gtest/gtest.h>

#include "date/date_library.h"
#include "date/date_literal.h"
#include "tests/date/text_test_support.h"

namespace {

using texttest::L;
using texttest::Raised;
using texttest::S;

constexpr int kValue = tvdate::kValueError;

struct LiteralCase {
  const char* text;
  int allowFraction;
  int result;
  const char* out;  // expected on success
};

TEST(TextLiteral, ChartoTimestampAcceptsEachShape) {
  const LiteralCase cases[] = {
      // digit forms with delimiters
      {"2024-01-31", 0, 0, "20240131000000"},
      {"2024/1/5 7:8:9", 0, 0, "20240105070809"},
      {"24-01-31", 0, 0, "20240131000000"},
      {"31-01-24", 0, 0, "20310124000000"},  // first field is always the year
      {"85.12.01", 0, 0, "19851201000000"},
      {"-2024-01-31", 0, 0, "-20240131000000"},
      {"2024,01,31 23-59-59", 0, 0, "20240131235959"},
      {"20240131 123456", 0, 0, "20240131123456"},
      {"2024-01-31 12:34:56.789", 1, 3, "20240131123456.789"},
      {"24-01-31 12:34:56.5", 1, 1, "20240131123456.5"},
      {"2024-01-31 12:34:56.000001", 1, 6, "20240131123456.000001"},
      {"20240131123456.25", 1, 2, "20240131123456.25"},
      {"20240131 123456789", 1, 3, "20240131123456.789"},
      {"20240131 123456.789", 1, 3, "20240131123456.789"},
      // letter forms
      {"2024-jan-05", 0, 0, "20240105000000"},
      {"2024-JANUARY-05", 0, 0, "20240105000000"},
      {"24-Feb-29", 0, 0, "20240229000000"},
      {"2024-dec-31 23:59:59", 0, 0, "20241231235959"},
      {"2024Jan31 123456", 0, 0, "20240131123456"},
      {"2024-sep-01 01:02:03.45", 1, 2, "20240901010203.45"},
      {"2024JAN31123456.5", 1, 1, "20240131123456.5"},
      {"2024JAN31 12345678", 1, 2, "20240131123456.78"},
      {"2024JAN31 123456.78", 1, 2, "20240131123456.78"},
      // without delimiter
      {"20240131", 0, 0, "20240131000000"},
      {"2024JAN31", 0, 0, "20240131000000"},
      {"240131123456", 0, 0, "20240131123456"},
      {"800131", 0, 0, "19800131000000"},
      {"790131", 0, 0, "20790131000000"},
      {"20240131123456789", 1, 3, "20240131123456.789"},
      {"-00440315", 0, 0, "-00440315000000"},
      {"-00440315120000", 0, 0, "-00440315120000"},
  };
  for (const auto& c : cases) {
    LString out = "unchanged";
    EXPECT_EQ(DATE_ChartoTimestamp(L(c.text), out, c.allowFraction), c.result) << c.text;
    EXPECT_EQ(S(out), c.out) << c.text;
  }
}

TEST(TextLiteral, ChartoTimestampRejectsAndLeavesOutAlone) {
  const LiteralCase cases[] = {
      {"-24-01-31", 0, kValue, nullptr},                 // two-digit year before Christ
      {"-240131", 0, kValue, nullptr},
      {"2024-01-31 12:34:56.789", 0, kValue, nullptr},  // fraction not allowed
      {"2024-01-31 12:34:56.1234567", 1, kValue, nullptr},
      {"2024-sep-01 01:02:03.1234567", 1, kValue, nullptr},  // more than six fraction digits
      {"2024-sep-01 01:02:03.0000001", 1, kValue, nullptr},
      {"31-JAN-2024", 0, kValue, nullptr},
      {" 2024-01-31", 0, kValue, nullptr},
      {"2024-01-31 ", 0, kValue, nullptr},
      {"", 0, kValue, nullptr},
      {"-", 0, kValue, nullptr},
      {"2024-01-31T12:00:00", 0, kValue, nullptr},
      {"2024-13-01", 0, kValue, nullptr},
      {"2023-02-29", 0, kValue, nullptr},
      {"2024-04-31", 0, kValue, nullptr},
      {"0000-01-01", 0, kValue, nullptr},
      {"2024-01-31 24:00:00", 0, kValue, nullptr},
      {"2024-01-31 23:60:00", 0, kValue, nullptr},
      {"2024-01-31 23:59:60", 0, kValue, nullptr},
      {"2024-foo-01", 0, kValue, nullptr},  // not a month name: month reads 0
      {"2024013112345", 0, kValue, nullptr},
      {"2024013112345612", 0, kValue, nullptr},
      {"20240131123456.", 1, kValue, nullptr},
      {"2024013112345612345678", 1, kValue, nullptr},
      {"12ab", 0, kValue, nullptr},
      {"2024\t01\t31", 0, kValue, nullptr},
  };
  for (const auto& c : cases) {
    LString out = "unchanged";
    EXPECT_EQ(DATE_ChartoTimestamp(L(c.text), out, c.allowFraction), c.result) << c.text;
    EXPECT_EQ(S(out), "unchanged") << c.text;
  }
}

// White space other than the one blank between date and time would be
// read as a delimiter and shift the fields: such texts are rejected.
TEST(TextLiteral, ChartoTimestampAndChartoDateRejectOtherWhiteSpace) {
  const char* const texts[] = {
      "2024-01-31\t12:34:56", "2024-01-31  12:34:56", "2024-01-31\n12:34:56", "2024-01-31\r12:34:56",
      "2024-01-31\f00:00:00", "2024-01-31\v00:00:00", "20240131\t123456",    "2024JAN31\t123456",
      "2024-jan-31\t00:00:00", "2024-01-31 00:00:00 ", "\t2024-01-31",        "-2024-01-31\t00:00:00",
  };
  for (const char* text : texts) {
    LString out = "unchanged";
    EXPECT_EQ(DATE_ChartoTimestamp(L(text), out, 1), kValue) << text;
    EXPECT_EQ(DATE_ChartoDate(L(text), out, 1), kValue) << text;
    EXPECT_EQ(S(out), "unchanged") << text;
  }
  LString out;
  EXPECT_EQ(DATE_ChartoTimestamp(L("2024-01-31 12:34:56"), out, 0), 0);  // the one blank
  EXPECT_EQ(S(out), "20240131123456");
}

TEST(TextLiteral, ChartoDateTable) {
  const LiteralCase cases[] = {
      {"2024-01-31", 0, 0, "20240131000000"},
      {"2024-01-31 00:00:00", 0, 0, "20240131000000"},
      {"2024-01-31 00:00:00.000", 1, 0, "20240131000000"},
      {"-2024-01-31", 0, 0, "-20240131000000"},
      {"2024JAN31", 0, 0, "20240131000000"},
      {"240131", 0, 0, "20240131000000"},
      {"2024-01-31 10:00:00", 0, kValue, nullptr},
      {"2024-01-31 00:00:01", 0, kValue, nullptr},
      {"2024-01-31 00:00:00.001", 1, kValue, nullptr},
      {"2024-01-31 00:00:00.000", 0, kValue, nullptr},
      {"2024-02-30", 0, kValue, nullptr},
      {"", 0, kValue, nullptr},
      {"abc", 0, kValue, nullptr},
  };
  for (const auto& c : cases) {
    LString out = "unchanged";
    EXPECT_EQ(DATE_ChartoDate(L(c.text), out, c.allowFraction), c.result) << c.text;
    EXPECT_EQ(S(out), c.out ? c.out : "unchanged") << c.text;
  }
}

struct FormatReadCase {
  const char* text;
  const char* format;
  const char* out;      // expected on success
  int code;             // else the code
  const char* message;  // and the message's start
};

TEST(TextLiteral, ChartoDateWithFormatTable) {
  const FormatReadCase cases[] = {
      {"2024-01-31", "YYYY-MM-DD", "20240131000000", 0, nullptr},
      {"2024/01/31", "YYYY-MM-DD", "20240131000000", 0, nullptr},
      {"2024x01x31", "YYYY-MM-DD", "20240131000000", 0, nullptr},
      {"31-jan-2024", "DD-MON-YYYY", "20240131000000", 0, nullptr},
      {"31-JANUARY-2024", "DD-MONTH-YYYY", "20240131000000", 0, nullptr},
      {"2024-1-5", "yyyy-mm-dd", "20240105000000", 0, nullptr},
      {"20240131", "YYYYMMDD", "20240131000000", 0, nullptr},
      {"20240131", "SYYYYMMDD", "20240131000000", 0, nullptr},
      {"-0044-03-15", "SYYYY-MM-DD", "-00440315000000", 0, nullptr},
      {"2024-060", "YYYY-DDD", "20240229000000", 0, nullptr},
      {"2023-365", "YYYY-DDD", "20231231000000", 0, nullptr},
      {"2023-02", "YYYY-MM", "20230201000000", 0, nullptr},
      {"85/12/01", "YY/MM/DD", "19851201000000", 0, nullptr},
      {"05/12/01", "YY/MM/DD", "20051201000000", 0, nullptr},
      {"2023-02-29", "YYYY-MM-DD", nullptr, kValue, "illegal date DD value."},
      {"2024-13-01", "YYYY-MM-DD", nullptr, kValue, "illegal date MM/MONTH/MON value."},
      {"2023-366", "YYYY-DDD", nullptr, kValue, "illegal date DD value."},
      {"2024-01-31 12", "YYYY-MM-DD", nullptr, tvdate::kFormatError, "illegal date format."},
      {"2024-01", "YYYY-MM-DD", nullptr, kValue, "the date string is too short for the format."},
      {"2024-01-31 12", "YYYY-MM-DD HH", nullptr, tvdate::kFormatError, "illegal date format."},
      {"2024:01:31", "YYYY:MM:DD", nullptr, tvdate::kFormatError, "illegal date format."},
      {"2024-ab-31", "YYYY-MM-DD", nullptr, kValue, "illegal date MM value."},
      {"2024-01-3x", "YYYY-MM-DD", nullptr, kValue, "illegal date DD value."},
      {"20x4-01-31", "YYYY-MM-DD", nullptr, kValue, "illegal date YYYY value."},
      {"-x044-03-15", "SYYYY-MM-DD", nullptr, kValue, "illegal date SYYYY value."},
      {"2024-0a0", "YYYY-DDD", nullptr, kValue, "illegal date DDD value."},
      {"0000-01-01", "YYYY-MM-DD", nullptr, kValue, "illegal date YYYY value."},
      {"2024-01-31", "YYYY-MM-DD-YYYY", nullptr, tvdate::kFormatError, "illegal date YYYY format."},
  };
  for (const auto& c : cases) {
    LString out = "unchanged";
    const auto [code, message] = Raised([&] { DATE_ChartoDateWithFormat(L(c.text), L(c.format), out); });
    if (c.out) {
      EXPECT_EQ(code, 0) << c.text << " " << message;
      EXPECT_EQ(S(out), c.out) << c.text;
    } else {
      EXPECT_EQ(code, c.code) << c.text;
      EXPECT_EQ(message.rfind(c.message, 0), 0u) << c.text << ": " << message;
      EXPECT_NE(message.find("@TVDATE::DATE_ChartoDateWithFormat"), std::string::npos) << message;
      EXPECT_EQ(S(out), "unchanged") << c.text;
    }
  }
}

}  // namespace
