// Interval total seconds written by an interval format model.
#include <gtest/gtest.h>

#include <string>

#include "date/interval.h"
#include "tests/common/lfclib_test.h"
#include "tests/common/raised.h"

namespace {

using lfclib_test::Num;

constexpr int kFormat = static_cast<int>(0x80006000u);
constexpr int kRange = static_cast<int>(0x80006005u);

// Returns the text written for one number and model. A raised exception passes through to the
// caller. The start value "before" shows that the empty model really sets out to an empty text.
std::string Write(const NUMBER& n, const char* format) {
  LString out = "before";
  DATE_IntervalTotalSectoChar(&n, format, out);
  return out.c_str();
}

TEST(IntervalToText, WritesByTheModel) {
  struct Case {
    const char* seconds;
    const char* format;
    const char* expected;
  };
  // The largest unit in the model takes everything above it: without DD, 93784 seconds show 24 + 2
  // = 26 hours. Fields are padded to two digits, except the leading day count, and the sign stands
  // before the padding, as in "-00.5". Fraction digits are cut, so 7.123456 with FF3 gives
  // "07.123".
  const Case cases[] = {
      {"93784.5", "DD HH:MI:SS.FF6", "1 02:03:04.500000"},
      {"93784.5", "DD HH:MI:SS", "1 02:03:04"},
      {"93784.5", "HH:MI:SS", "26:03:04"},
      {"93784.5", "dd hh:mi:ss.ff", "1 02:03:04.500000"},
      {"-86400", "DD HH:MI:SS", "-1 00:00:00"},
      {"-0.5", "SS.FF1", "-00.5"},
      {"0.25", "SS.FF2", "00.25"},
      {"7.123456", "SS.FF3", "07.123"},
      {"172800", "HH:MI", "48:00"},
      {"3153600000", "DD HH:MI:SS", "36500 00:00:00"},
      {"1234567", "DD", "14.2889699074074074074074074074074"},  // the smallest unit keeps the rest
      {"5", "SS.FF", "05.000000"},
      {"93784", "FF2.FF4", "0000.0000"},  // a later FF sets the precision of both
      {"12", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Write(Num(c.seconds), c.format), c.expected) << c.seconds << " / " << c.format;
  }
}

TEST(IntervalToText, NullAndErrors) {
  // A NULL on either side, the number or the model, gives the NULL text and raises nothing.
  EXPECT_EQ(Write(lfclib_test::Null(), "DD"), "\x19");
  EXPECT_EQ(Write(Num("1"), "\x19"), "\x19");
  struct Case {
    const char* seconds;
    const char* format;
    int code;
    const char* message;
  };
  // The limit holds for both signs and counts the fraction: half a second past 3153600000 is
  // already too much, even with a model that shows no fraction.
  const Case cases[] = {
      {"3153600000.5", "DD HH:MI:SS", kRange, "The maximum value is exceeded."},
      {"-3153600001", "DD HH:MI:SS", kRange, "The maximum value is exceeded."},
      {"1", "SS.FF7", kFormat, "illegal fraction format."},
      {"1", "HH24", kFormat, "Interval Format Error."},
      {"1", "MM", kFormat, "Interval Format Error."},
  };
  for (const Case& c : cases) {
    LString out = "before";
    const NUMBER n = Num(c.seconds);
    auto [code, message] = Raised([&] { DATE_IntervalTotalSectoChar(&n, c.format, out); });
    EXPECT_EQ(code, c.code) << c.format;
    EXPECT_EQ(message, std::string(c.message) + "@TVDATE::DATE_IntervalTotalSectoChar");
    // A failing call leaves the caller's text as it was.
    EXPECT_EQ(out, "before");
  }
}

}  // namespace
