// The date format model, its checks, and the date and timestamp writer.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "date/date_format.h"
#include "date/date_library.h"
#include "date/date_literal.h"
#include "date/timestamp_format.h"
#include "tests/date/text_test_support.h"

namespace {

using texttest::L;
using texttest::Raised;
using texttest::S;

constexpr int kFormat = tvdate::kFormatError;

// Both functions must give the same answer for each model, whether or not it has date fields. A
// model without FF has precision 0, a bare FF counts as FF6, and FF1 to FF6 give their own digit.
// FF0 and FF7 lie just outside that range.
TEST(TextFormat, PrecisionOfTimestampAndTimeModels) {
  const struct {
    const char* model;
    int precision;
  } cases[] = {
      {"YYYY-MM-DD HH:MI:SS.FF6", 6},
      {"yyyy-mm-dd hh:mi:ss.ff6", 6},
      {"HH:MI:SS.FF6", 6},
      {"HH:MI:SS.FF", 6},
      {"HH:MI:SS.FF3", 3},
      {"HH:MI:SS,FF1", 1},
      {"FF2 FF", kFormat},  // the fraction named twice
      {"YYYY-MM-DD HH:MI:SS", 0},
      {"YYYY-MM-DD", 0},
      {"YYYYMMDD", 0},
      {"", 0},
      {"HH:MI:SS.FF0", kFormat},
      {"HH:MI:SS.FF7", kFormat},
      {"YYYY-MM-DD YYYY", kFormat},
      {"HH24:HH12", kFormat},
      {"YYYY_MM", kFormat},
      {"YYYYY", kFormat},  // "%y" then a plain Y
  };
  for (const auto& c : cases) {
    // A bad model is reported through the return value here, not raised, so the error code stands
    // in the same column as the precisions.
    EXPECT_EQ(DATE_GetPrecisionTimestampFormat(L(c.model)), c.precision) << c.model;
    EXPECT_EQ(DATE_GetPrecisionTimeFormat(L(c.model)), c.precision) << c.model;
  }
}

TEST(TextFormat, IntervalPrecision) {
  EXPECT_EQ(DATE_GetPrecisionIntervalFormat(L("")), 0);
  EXPECT_EQ(DATE_GetPrecisionIntervalFormat(L("DD HH:MI:SS.FF3")), 3);
  EXPECT_EQ(DATE_GetPrecisionIntervalFormat(L("HH:MI")), 0);
}

TEST(TextFormat, DuplicateFieldsAreRejectedByTheDateReader) {
  // The reader checks the converted model before it reads any text.
  const struct {
    const char* model;
    const char* message;  // "" when the model passes the duplicate check
  } cases[] = {
      {"YYYY YYYY", "illegal date YYYY format."},
      {"SYYYY SYYYY", "illegal date SYYYY format."},
      {"YY YY", "illegal date YY format."},
      {"MM MM", "illegal date MM format."},
      {"DD DD", "illegal date DD format."},
      {"HH24 HH12", "illegal date HH12 format."},
      {"HH HH24", "illegal date HH format."},
      {"MI MI", "illegal date MI format."},
      {"SS SS", "illegal date SS format."},
      {"MONTH MON", "illegal date MON format."},
      {"MON MONTH", "illegal date MONTH format."},
      {"AM PM", "illegal date PM format."},
      {"PM AM", "illegal date AM format."},
      {"FF FF3", "illegal date FF format."},
      {"DDD MM", "illegal date MM format."},
      {"DD DDD", "illegal date DDD format."},
      {"DDD DDD", "illegal date DDD format."},
      {"DDD DD", "illegal date DD format."},
  };
  for (const auto& c : cases) {
    LString out;
    // The text "1" does not fit these models, so getting a format error instead of a value error
    // shows that the model is checked first.
    const auto [code, message] = Raised([&] { DATE_ChartoDateWithFormat(L("1"), L(c.model), out); });
    EXPECT_EQ(code, kFormat) << c.model;
    // The message ends in a trail: each function the error passes through appends "@" and its
    // name, innermost first. Renaming or reordering those functions changes the expected text.
    EXPECT_EQ(message, std::string(c.message) + "@TVDATE::CheckFormat_toDate@TVDATE::DATE_ChartoDateWithFormat")
        << c.model;
  }
  // Groups that pass: MM before DDD, the three year forms together, DAY and WW repeated.
  for (const char* model : {"MM-DDD", "YYYY YY SYYYY", "DAY DAY WW WW DY"}) {
    // MM before DDD passes although the table above refuses DDD before MM, so the order of the two
    // fields matters to the check.
    EXPECT_GE(DATE_GetPrecisionTimestampFormat(L(model)), 0) << model;
  }
}

TEST(TextFormat, CheckDateFormat) {
  // This check looks at the elements and delimiters but not at repetition: "YYYY YYYY" passes
  // here, although the date reader refuses it. The second list shows what it turns down:
  // fractions, '.' and ',' as delimiters, and unknown characters.
  for (const char* model : {"SYYYY/MM/DD", "SYYYY/MM/DD HH:MI:SS", "yyyy-mm-dd", "YYYYMMDD", "DY DAY WW DDD",
                            "HH12:MI AM", "MONTH MON YY", "YYYY YYYY"}) {
    // Starts at -1 so that a call that raises before assigning cannot be mistaken for the success
    // value 0.
    int result = -1;
    const auto [code, message] = Raised([&] { result = Date_CheckDateFormat(L(model)); });
    EXPECT_EQ(code, 0) << model << ": " << message;
    EXPECT_EQ(result, 0) << model;
  }
  for (const char* model : {"YYYY-MM-DD HH:MI:SS.FF6", "YYYY.MM.DD", "YYYY,MM", "YYYY-MM-DD FF", "Q", "%"}) {
    // Unlike the precision functions, this one reports a bad model by raising.
    const auto [code, message] = Raised([&] { Date_CheckDateFormat(L(model)); });
    EXPECT_EQ(code, kFormat) << model;
    EXPECT_EQ(message, "illegal date format.@TVDATE::Date_Check_Date_Format") << model;
  }
}

// A null out marks a failing case, and only then is code looked at; successful rows carry 0 there.
struct WriteCase {
  const char* undelimited;
  const char* model;
  const char* out;  // expected on success
  int code;         // else the code
};

// Covers each element with values at its edges. AM and PM in the model only mark the place, and
// the hour picks the word: hour 11 with "PM" writes "AM". HH12 turns 13 into "01" and keeps 12,
// but writes midnight as "00".
TEST(TextFormat, DatetoCharWritesEachElement) {
  // Digits after the fourteenth are a fraction even without a point. FF3 cuts 123456 to "123", and
  // FF6 pads "12" to "120000". DDD is not padded: 1 March 2024 is 31 + 29 + 1 = "61". WW counts
  // blocks of seven days from 1 January, whatever the weekday: 7 January is in week 1, 8 January
  // in week 2, and day 366 gives 365 / 7 + 1 = 53. A negative year can be written by SYYYY, while
  // YYYY and YY refuse it.
  const WriteCase cases[] = {
      {"20240131235959123456", "YYYY-MM-DD HH:MI:SS.FF6", "2024-01-31 23:59:59.123456", 0},
      {"20240131235959.123456", "yyyy/mm/dd hh24:mi:ss.ff3", "2024/01/31 23:59:59.123", 0},
      {"20240131235959.12", "HH:MI:SS.FF6", "23:59:59.120000", 0},
      {"20240131235959.12", "HH:MI:SS.FF", "23:59:59.120000", 0},
      {"20240131235959", "SS.FF", "59.000000", 0},
      {"20240131235959", "YYYYMMDDHHMISS", "20240131235959", 0},
      {"20240131000000", "HH12 AM", "00 AM", 0},
      {"20240131120000", "HH12 PM", "12 PM", 0},
      {"20240131130000", "HH12 AM", "01 PM", 0},
      {"20240131230000", "HH12:MI PM", "11:00 PM", 0},
      {"20240131110000", "PM", "AM", 0},
      {"20240505000000", "MON", "May", 0},
      {"20240905000000", "MONTH", "September", 0},
      {"20240905000000", "DD-MON-YY", "05-Sep-24", 0},
      {"00010101000000", "DY", "Mon", 0},
      {"00010101000000", "DAY", "Monday", 0},
      {"20240131000000", "DAY", "Wednesday", 0},
      {"20000229000000", "DY", "Tue", 0},
      {"-00011231000000", "DAY", "Sunday", 0},
      {"20241231000000", "DDD", "366", 0},
      {"20231231000000", "DDD", "365", 0},
      {"20240301000000", "DDD", "61", 0},
      {"20240105000000", "DDD", "5", 0},
      {"20240101000000", "WW", "1", 0},
      {"20240107000000", "WW", "1", 0},
      {"20240108000000", "WW", "2", 0},
      {"20241231000000", "WW", "53", 0},
      {"-00440315000000", "SYYYY-MM-DD", "-0044-03-15", 0},
      {"20240315000000", "SYYYY", "2024", 0},
      {"20240315000000", "YYYY YYYY", "2024 2024", 0},
      {"20240315000000", "YY", "24", 0},
      {"-00440315000000", "MM DD HH MI SS", "03 15 00 00 00", 0},
      {"-00440315000000", "YYYY", nullptr, kFormat},
      {"-00440315000000", "YY", nullptr, kFormat},
      {"20240315000000", "YYYY-MM-DD Q", nullptr, kFormat},
      {"20240315000000", "YYYY_MM", nullptr, kFormat},
      {"20240315000000", "FF0", nullptr, kFormat},
      {"20240315000000", "FF7", nullptr, kFormat},
      {"20240315", "YYYY-MM-DD HH:MI:SS", nullptr, tvdate::kUnknownError},  // a time field past a date alone
      {"", "YYYY", nullptr, tvdate::kValueError},
      {"20241315000000", "MON", nullptr, tvdate::kValueError},
      {"20240015000000", "DAY", nullptr, tvdate::kValueError},
      {"20249915000000", "DDD", nullptr, tvdate::kValueError},
  };
  for (const auto& c : cases) {
    // Set anew for each case, because a failure must leave the caller's text as it was, with no
    // half-written result.
    LString out = "unchanged";
    EXPECT_EQ(DATE_DatetoChar(L(c.undelimited), L(c.model), out), c.out ? 0 : c.code)
        << c.undelimited << " " << c.model;
    EXPECT_EQ(S(out), c.out ? c.out : "unchanged") << c.undelimited << " " << c.model;
  }
}

// The text is checked whole before the model is read, as the timestamp
// printer checks it: the writers copy their fields as they stand.
TEST(TextFormat, DatetoCharChecksItsTextAsTimestamptoChar) {
  using namespace std::string_literals;
  // The accepted shape is an optional '-', then either 8 digits or 14 digits with an optional
  // fraction. So 7, 9 and 13 digits fail, and a date alone cannot carry ".5", while a bare point
  // after 14 digits is allowed. Time fields on a date alone give a different code from malformed
  // text. The texts are std::string so that NULs inside them count; one literal is split after \0
  // because the digits that follow would otherwise be read as part of the octal escape.
  const struct {
    std::string undelimited;
    const char* model;
    const char* out;  // expected on success
    int code;         // else the code
  } cases[] = {
      {"2024xx29000000", "YYYY-MM-DD", nullptr, tvdate::kValueError},
      {"2024xx29000000", "YYYY-MM-DD Q", nullptr, tvdate::kValueError},  // the text is read first
      {"20240229\x01\x02\x03\x04\x05\x06", "YYYY-MM-DD HH", nullptr, tvdate::kValueError},
      {"2024022900\0" "0000"s, "YYYY-MM-DD", nullptr, tvdate::kValueError},
      {"20240229000000\0"s, "YYYY-MM-DD", nullptr, tvdate::kValueError},
      {" 20240229000000", "YYYY-MM-DD", nullptr, tvdate::kValueError},
      {"+20240229000000", "YYYY-MM-DD", nullptr, tvdate::kValueError},
      {"--00440315000000", "SYYYY", nullptr, tvdate::kValueError},
      {"2024022900000", "YYYY-MM-DD", nullptr, tvdate::kValueError},  // 13 digits
      {"20240229", "YYYY-MM-DD", "2024-02-29", 0},                      // a date alone
      {"-00440315", "SYYYY-MM-DD DDD", "-0044-03-15 75", 0},
      {"20240229", "YYYY-MM-DD HH", nullptr, tvdate::kUnknownError},
      {"2024022", "YYYY-MM-DD", nullptr, tvdate::kValueError},    // 7 digits
      {"202402290", "YYYY-MM-DD", nullptr, tvdate::kValueError},  // 9 digits
      {"20240229.5", "YYYY-MM-DD", nullptr, tvdate::kValueError},
      {"20240229000000.", "YYYY-MM-DD", "2024-02-29", 0},
      {"20240229000000.12x", "YYYY-MM-DD", nullptr, tvdate::kValueError},
      {"20240229000000.1.2", "YYYY-MM-DD", nullptr, tvdate::kValueError},
      {"20240229000000 ", "YYYY-MM-DD", nullptr, tvdate::kValueError},
      {"20240229123456789", "HH:MI:SS.FF3", "12:34:56.789", 0},
      {"-00440315000000", "SYYYY-MM-DD", "-0044-03-15", 0},
      {"20240229000000", "YYYY-MM-DD Q", nullptr, kFormat},
  };
  for (const auto& c : cases) {
    const LString text = L(c.undelimited);
    LString date = "unchanged";
    LString timestamp = "unchanged";
    EXPECT_EQ(DATE_DatetoChar(text, L(c.model), date), c.out ? 0 : c.code) << c.undelimited << " " << c.model;
    EXPECT_EQ(S(date), c.out ? c.out : "unchanged") << c.undelimited << " " << c.model;
    EXPECT_EQ(DATE_TimestamptoChar(text, L(c.model), timestamp), c.out ? 0 : c.code)
        << c.undelimited << " " << c.model;
    // Compares the two writers directly, which also covers failures: both must leave "unchanged"
    // behind.
    EXPECT_EQ(S(timestamp), S(date)) << c.undelimited << " " << c.model;
  }
}

// A model of the weekday: days from 0001-01-01 (a Monday) counted by whole
// years, a year before the common era as long as the year of its magnitude.
bool ModelLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
// Counts days from 1 January of year 1 and takes the remainder by 7. There is no year 0, so year
// -1 ends the day before that date. For 31 December of year -1 the count is -365 + 334 + 30 = -1,
// which gives index 6, Sunday.
const char* ModelWeekday(int year, int month, int day) {
  static const char* const kNames[7] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
  // ModelLeap takes the negative year directly: it only compares remainders with zero, and that
  // outcome does not depend on the sign.
  const int lengths[12] = {31, ModelLeap(year) ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  long days = 0;
  // At most one of the two year loops runs: this one for years above 1, the next for negative
  // years, where the given year itself is subtracted too and its months are then added back.
  for (int y = 1; y < year; ++y) days += ModelLeap(y) ? 366 : 365;
  for (int y = -1; y >= year; --y) days -= ModelLeap(-y) ? 366 : 365;
  for (int m = 1; m < month; ++m) days += lengths[m - 1];
  days += day - 1;
  // The % operator keeps the sign of a negative count, so 7 is added before the second remainder
  // to bring the index into 0 to 6.
  return kNames[((days % 7) + 7) % 7];
}

TEST(TextFormat, DayNamesFollowTheDayCountInBothEras) {
  // January to March, where the leap day lies, of leap and common years on
  // either side of year 1.
  int checked = 0;
  // The list includes the century rule on both sides: 100 and -100 are common years, 400 and -400
  // are leap years.
  for (const int year : {-2000, -400, -100, -8, -5, -4, -1, 1, 4, 100, 400, 2000, 2024}) {
    for (int month = 1; month <= 3; ++month) {
      const int length = month == 2 ? (ModelLeap(year) ? 29 : 28) : 31;
      for (int day = 1; day <= length; ++day) {
        char undelimited[48];
        // The sign is printed apart from the magnitude because "%04d" counts the sign in its
        // width: -44 would come out as "-044" instead of "-0044".
        std::snprintf(undelimited, sizeof undelimited, "%s%04d%02d%02d000000", year < 0 ? "-" : "",
                      year < 0 ? -year : year, month, day);
        const std::string want = ModelWeekday(year, month, day);
        LString out;
        ASSERT_EQ(DATE_DatetoChar(L(undelimited), L("DAY DY"), out), 0) << undelimited;
        // The short name must be the first three letters of the long one, so one expected name
        // checks both elements.
        EXPECT_EQ(S(out), want + " " + want.substr(0, 3)) << undelimited;
        ++checked;
      }
    }
  }
  // January to March has 31 + 28 + 31 = 90 days in a common year, so 1170 + 8 = 1178 dates must
  // have been compared. This catches a loop that silently skips some.
  EXPECT_EQ(checked, 13 * 90 + 8);  // eight of the years are leap
}

TEST(TextFormat, ReadAndWriteRoundTrip) {
  // Each model names a complete date, so nothing is filled in from today's date and the result
  // does not depend on when the test runs.
  const struct {
    const char* text;
    const char* model;
  } cases[] = {{"2024-01-31", "YYYY-MM-DD"}, {"31-Jan-2024", "DD-MON-YYYY"}, {"-0044/03/15", "SYYYY/MM/DD"},
               {"05-September-1999", "DD-MONTH-YYYY"}, {"2024-366", "YYYY-DDD"}};
  for (const auto& c : cases) {
    LString undelimited;
    // The reader reports failure by raising, which would fail the test without a check here, while
    // the writer below returns a code.
    DATE_ChartoDateWithFormat(L(c.text), L(c.model), undelimited);
    LString back;
    ASSERT_EQ(DATE_DatetoChar(undelimited, L(c.model), back), 0) << c.text;
    EXPECT_EQ(S(back), c.text);
  }
}

}  // namespace
