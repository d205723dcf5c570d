// Days to seconds, on numbers and on text.
#include <gtest/gtest.h>

#include <string>

#include "date/day_seconds.h"
#include "tests/date/calendar_test_support.h"

namespace {

using caltest::ErrorOf;
using caltest::Num;
using caltest::Text;

// Text without a space is a decimal number of days. It is multiplied by 86400 and cut toward zero,
// so 999.999999999999999 gives 86399999. With a space it is an interval: 1 02:03:04 is 86400 +
// 7200 + 180 + 4 = 93784.
TEST(CalendarDays, TextOfDaysOrIntervalToSeconds) {
  const struct {
    const char* text;
    const char* seconds;
  } cases[] = {
      {"1", "86400"},
      {"-2", "-172800"},
      {"+3", "259200"},
      {"1.5", "129600"},
      {"-1.5", "-129600"},
      {"0.00001", "0"},  // 0.864 cut toward zero
      {"12345", "1066608000"},
      {"999.999999999999999", "86399999"},
      {"0001.50", "129600"},  // leading and trailing zeros do not count
      {"9223372036854775807", "796899343984252629724800"},
      {"1 02:03:04", "93784"},
      {"\x19", "\x19"},
      {"", "\x19"},
  };
  for (const auto& c : cases) {
    LString out = "unchanged";
    EXPECT_EQ(DATE_DaytoSecStr(c.text, out), 0) << c.text;
    EXPECT_EQ(std::string(out.c_str()), c.seconds) << '"' << c.text << '"';
  }
}

// The whole number of days has to fit int64_t, and the two long numbers are one step beyond its
// ends. Length is limited too: 1234.5 and a 16th decimal are refused, while 12345 and 999 with 15
// decimals are read above.
TEST(CalendarDays, TextThatIsNeitherFails) {
  const std::pair<int, std::string> notDays{caltest::kFormatError,
                                            "to interval error.@TVDATE::DATE_DaytoSecStr"};
  for (const char* text : {"1234.5", "9223372036854775808", "-9223372036854775809", "1.2.3",
                           "abc", "+", ".", "1e5", "0.0000000000000001", "--1"}) {
    LString out = "unchanged";
    EXPECT_EQ(ErrorOf([&] { DATE_DaytoSecStr(text, out); }), notDays) << text;
    EXPECT_EQ(out, "unchanged");
  }
  LString smallest;
  // The smallest int64_t is still accepted. Its product with 86400 is far outside int64_t, so the
  // seconds need decimal arithmetic.
  EXPECT_EQ(DATE_DaytoSecStr("-9223372036854775808", smallest), 0);
  EXPECT_EQ(smallest, "-796899343984252629811200");

  // With a space the text is an interval "DD HH:MI:SS"; the reader's code
  // is kept.
  LString out;
  const auto error = ErrorOf([&] { DATE_DaytoSecStr("1 02:03", out); });
  // Just the sign of the reader's code is checked; the message and trail are those of the day
  // conversion.
  EXPECT_LT(error.first, 0);
  EXPECT_EQ(error.second, "to interval error.@TVDATE::DATE_DaytoSecStr");
}

// The number form cuts toward zero as well: -1.00001 days is -86400.864 seconds and gives -86400,
// not -86401.
TEST(CalendarDays, NumberOfDaysToSeconds) {
  const struct {
    const char* days;
    const char* seconds;
  } cases[] = {{"1", "86400"}, {"1.5", "129600"}, {"-0.00001", "0"}, {"-1.00001", "-86400"},
               {"36500", "3153600000"}};
  for (const auto& c : cases) {
    const NUMBER days = Num(c.days);
    NUMBER out;
    DATE_DaytoSecNum(&days, &out);
    EXPECT_EQ(Text(out), c.seconds) << c.days;
  }
  const NUMBER null = caltest::Null();
  NUMBER out;
  DATE_DaytoSecNum(&null, &out);
  EXPECT_EQ(out.state, NUM_STATE_NULL);
  // A null pointer is refused, while the NULL value above is passed on.
  EXPECT_EQ(ErrorOf([&] { DATE_DaytoSecNum(nullptr, &out); }),
            std::make_pair(caltest::kArgumentError,
                           std::string("illegal function argument.@TVDATE::DATE_DaytoSecNum")));
}

}  // namespace
