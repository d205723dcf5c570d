/*
 * Checks the text that ToString produces for dates, times, timestamps and intervals. Most tests
 * are tables of a value, a format model, a precision and the expected string, run through the
 * helpers Text and DateText. These helpers pass in a buffer with old content, so a conversion that
 * appended instead of replacing would show up. Rejected models go through Catch, which turns the
 * raised error into a code and a text to compare; there the state of the output buffer after the
 * failure matters as well.
 */
#include "engine/base/date_time_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <thread>

#include "tests/engine/base/value_test_util.h"

namespace {

using qor::zo::Date;
using qor::zo::Interval;
using qor::zo::Time;
using qor::zo::Timestamp;
using value_test::Catch;

// The literal does not fit a signed int, so it is written unsigned and cast; the code compared is
// negative.
constexpr int kFormatError = static_cast<int>(0x80006000u);
// Intervals are built from a count of microseconds, so one day is 86,400,000,000 and needs 64
// bits.
constexpr std::int64_t kSecond = 1000000;
constexpr std::int64_t kDay = 86400 * kSecond;

qor::basic_string<char> Q(const char* s) { return qor::basic_string<char>(s); }
std::string S(const qor::basic_string<char>& s) { return std::string(s.data(), s.size()); }

// Requires the returned reference to be the caller's own buffer, not a copy. An error raised by
// ToString leaves before these checks, which lets callers wrap the helper in Catch.
template <class T>
std::string Text(const T& value, const char* format, int precision) {
  qor::basic_string<char> out("stale");
  qor::basic_string<char>& r = qor::zo::ToString(value, Q(format), precision, out);
  EXPECT_EQ(&r, &out);
  return S(out);
}

// The date overload takes no precision, so it needs a helper of its own.
std::string DateText(const Date& value, const char* format) {
  qor::basic_string<char> out("stale");
  qor::basic_string<char>& r = qor::zo::ToString(value, Q(format), out);
  EXPECT_EQ(&r, &out);
  return S(out);
}

TEST(DateTimeTextDate, DefaultAndGivenModels) {
  EXPECT_EQ(DateText(Date(2020, 3, 5), ""), "2020-03-05");
  EXPECT_EQ(DateText(Date(5, 1, 1), ""), "0005-01-01");
  EXPECT_EQ(DateText(Date(2020, 3, 5), "DD/MM/YYYY"), "05/03/2020");
  EXPECT_EQ(DateText(Date(2020, 3, 5), "YYYY-MM-DD HH24:MI:SS"), "2020-03-05 00:00:00");
  EXPECT_EQ(DateText(Date(-44, 3, 15), "SYYYY-MM-DD"), "-0044-03-15");
  // A year before 1 prints with its sign in the default models too.
  EXPECT_EQ(DateText(Date(-44, 3, 15), ""), "-0044-03-15");
  // With an empty model and precision 0 the value decides about the fraction: none for 0
  // microseconds, six digits for 500000. A positive precision forces its digits, so 2 prints ".00"
  // even for a whole second.
  EXPECT_EQ(Text(Timestamp(-44, 3, 15, 10, 20, 30, 0), "", 0), "-0044-03-15 10:20:30");
  EXPECT_EQ(Text(Timestamp(-44, 3, 15, 10, 20, 30, 500000), "", 0), "-0044-03-15 10:20:30.500000");
  EXPECT_EQ(Text(Timestamp(-44, 3, 15, 10, 20, 30, 0), "", 2), "-0044-03-15 10:20:30.00");
}

TEST(DateTimeTextTimestamp, ModelsByFractionAndPrecision) {
  struct Case {
    Timestamp value;
    const char* format;
    int precision;
    const char* expected;
  };
  const Timestamp whole(2020, 3, 5, 14, 30, 9, 0);
  const Timestamp half(2020, 3, 5, 14, 30, 9, 500000);
  const Timestamp fine(2020, 3, 5, 14, 30, 9, 123456);
  // A negative precision suppresses the fraction under the default model. Under a given model a
  // positive precision adds a dot and that many digits at the end, even after a fraction the model
  // already has: FF1 prints ".1", then precision 2 adds ".12".
  const Case cases[] = {
      {whole, "", 0, "2020-03-05 14:30:09"},
      {half, "", 0, "2020-03-05 14:30:09.500000"},
      {fine, "", 3, "2020-03-05 14:30:09.123"},
      {whole, "", 3, "2020-03-05 14:30:09.000"},
      {fine, "", -1, "2020-03-05 14:30:09"},
      {fine, "YYYY/MM/DD HH12:MI AM", 0, "2020/03/05 02:30 PM"},
      {fine, "HH24:MI:SS", 2, "14:30:09.12"},
      {fine, "HH24:MI:SS.FF1", 2, "14:30:09.1.12"},
      {Timestamp(-1, 12, 31, 23, 59, 59, 0), "SYYYY-MM-DD HH24:MI:SS", 0, "-0001-12-31 23:59:59"},
  };
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    // The row index is printed on failure, since rows have no names.
    EXPECT_EQ(Text(cases[k].value, cases[k].format, cases[k].precision), cases[k].expected) << k;
  }
}

TEST(DateTimeTextTime, ModelsByFractionAndPrecision) {
  struct Case {
    Time value;
    const char* format;
    int precision;
    const char* expected;
  };
  // The fraction is cut, not carried: 23:59:59.999999 without fraction digits stays 11:59:59 PM.
  const Case cases[] = {
      {Time(12, 0, 0, 0), "", 0, "12:00:00"},
      {Time(12, 0, 0, 250000), "", 0, "12:00:00.250000"},
      {Time(12, 0, 0, 250000), "", 2, "12:00:00.25"},
      {Time(12, 0, 0, 250000), "", 6, "12:00:00.250000"},
      {Time(12, 0, 0, 250000), "", -3, "12:00:00"},
      {Time(23, 59, 59, 999999), "HH12:MI:SS PM", 0, "11:59:59 PM"},
      {Time(14, 30, 9, 123456), "HH24:MI", 1, "14:30.1"},
  };
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    EXPECT_EQ(Text(cases[k].value, cases[k].format, cases[k].precision), cases[k].expected) << k;
  }
}

TEST(DateTimeTextInterval, ModelsByFractionAndPrecision) {
  struct Case {
    Interval value;
    const char* format;
    int precision;
    const char* expected;
  };
  // The default model starts with a day count, and the minus sign survives when that count is
  // zero. In the fourth row 3723 seconds are 1 hour, 2 minutes and 3 seconds, giving "1
  // 01:02:03.45".
  const Case cases[] = {
      {Interval(1500000), "", 0, "0 00:00:01.500000"},
      {Interval(-1500000), "", 0, "-0 00:00:01.500000"},
      {Interval(3 * kSecond), "", 0, "0 00:00:03"},
      {Interval(kDay + 3723 * kSecond + 450000), "", 2, "1 01:02:03.45"},
      {Interval(36500 * kDay), "", 0, "36500 00:00:00"},
      {Interval(90 * kSecond), "HH:MI:SS", 0, "00:01:30"},
  };
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    EXPECT_EQ(Text(cases[k].value, cases[k].format, cases[k].precision), cases[k].expected) << k;
  }
  // The conversion must also work on a thread that has done none before. The join comes before the
  // read of on_thread, so the two threads never touch the string at once.
  std::string on_thread;
  std::thread worker([&] { on_thread = Text(Interval(1500000), "", 0); });
  worker.join();
  EXPECT_EQ(on_thread, "0 00:00:01.500000");
}

TEST(DateTimeTextErrors, RejectedModels) {
  // Time, timestamp and date alike: the printer's status with "Invalid input
  // format."; out keeps the undelimited text it served as buffer for.
  {
    qor::basic_string<char> out;
    // YYYY is valid for a date, but a Time has no year to print.
    const auto f = Catch([&] { qor::zo::ToString(Time(14, 30, 9, 0), Q("YYYY"), 0, out); });
    EXPECT_EQ(f.code, kFormatError);
    EXPECT_EQ(f.text, "Invalid input format.@qor::zo::ToString");
    // The digits are 14, 30 and 09 followed by six fraction digits.
    EXPECT_EQ(S(out), "143009000000");
  }
  {
    qor::basic_string<char> out;
    const auto f = Catch([&] { qor::zo::ToString(Timestamp(2020, 3, 5, 1, 2, 3, 0), Q("QQ"), 0, out); });
    EXPECT_EQ(f.code, kFormatError);
    EXPECT_EQ(f.text, "Invalid input format.@qor::zo::ToString");
    EXPECT_EQ(S(out), "20200305010203000000");
  }
  {
    qor::basic_string<char> out;
    const auto f = Catch([&] { qor::zo::ToString(Date(2020, 3, 5), Q("QQ"), out); });
    EXPECT_EQ(f.code, kFormatError);
    EXPECT_EQ(f.text, "Invalid input format.@qor::zo::ToString");
  }
  // A precision beyond six asks for a fraction model the printer refuses.
  EXPECT_EQ(Catch([] { Text(Time(1, 0, 0, 0), "", 7); }).code, kFormatError);
  EXPECT_EQ(Catch([] { Text(Timestamp(), "", 12); }).code, kFormatError);
  // Interval: the date library's error with its code and text; out unchanged.
  qor::basic_string<char> out("kept");
  const auto f = Catch([&] { qor::zo::ToString(Interval(kSecond), Q("QQ"), 0, out); });
  EXPECT_TRUE(f.raised);
  // Only the suffix is checked, because the text before it comes from the date library.
  EXPECT_NE(f.text.find("@qor::zo::ToString"), std::string::npos) << f.text;
  EXPECT_EQ(S(out), "kept");
}

}  // namespace
