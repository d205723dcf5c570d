// Interval text read with a format model, microseconds with a model, and
// the comparison of interval texts.
#include <gtest/gtest.h>

#include <string>

#include "date/interval.h"
#include "tests/common/raised.h"

namespace {

constexpr int kFormat = static_cast<int>(0x80006000u);
constexpr int kValue = static_cast<int>(0x80006001u);
constexpr int kRange = static_cast<int>(0x80006005u);

struct FormatCase {
  const char* text;
  const char* model;
  int result;            // fraction digits, or the error code
  const char* expected;  // out on success
};

TEST(IntervalWithFormat, ReadsTextsByTheirModel) {
  const FormatCase cases[] = {
      {"1 02:03:04", "DD HH:MI:SS", 0, "93784"},
      {"-1 02:03:04", "DD HH:MI:SS", 0, "-93784"},
      {"1 02:03:04.5", "DD HH:MI:SS.FF", 6, "93784.500000"},
      {"1 02:03:04", "DD HH:MI:SS.FF", 6, "93784.000000"},
      {"0:0:1.23456", "hh:mi:ss.ff3", 3, "1.234"},
      {"-0:0:0.5", "HH:MI:SS.FF", 6, "-0.500000"},
      {"-0:0:0", "HH:MI:SS", 0, "0"},
      {"12 30", "HH:MI", 0, "45000"},
      {"12:", "HH:MI", 0, "43200"},
      {"36500", "DD", 0, "3153600000"},
      {"3153600000", "SS", 0, "3153600000"},
      {"48", "HH", 0, "172800"},
      {"1 2", "DD SS.FF2", 2, "86402.00"},  // the fraction may be left out
      // A field named more than once is read each time; the fields add up.
      {"1 2", "DD DD", 0, "259200"},
      {"1:30", "HH:HH", 0, "111600"},
      {"1 1", "SS SS", 0, "2"},
      {"1 2:3", "DD HH:DD", 0, "352800"},
      {"1 1 1 1 1", "DD DD DD DD DD", 0, "432000"},
      {"30000 6500", "DD DD", 0, "3153600000"},
      {"1.5.7", "SS.FF.FF", 6, "2.200000"},  // two fractions carry into the seconds
      {"0 0", "HH:HH", 0, "0"},
  };
  for (const FormatCase& c : cases) {
    LString out = "before";
    EXPECT_EQ(DATE_ChartoIntervalTotalSecWithFormat(c.text, c.model, out), c.result)
        << c.text << " / " << c.model;
    EXPECT_EQ(std::string(out.c_str()), c.expected) << c.text << " / " << c.model;
  }
}

TEST(IntervalWithFormat, RejectsBadModelsAndTextsLeavingOutUnchanged) {
  const FormatCase cases[] = {
      {"0:0:1.2345678", "hh:mi:ss.ff3", kFormat, nullptr},  // seven fraction digits
      {"1", "FF7", kFormat, nullptr},
      {"1", "FF0", kFormat, nullptr},
      {"1 2", "DD HH24", kFormat, nullptr},
      {"1", "MM", kFormat, nullptr},
      {"1", "", kFormat, nullptr},
      {"12:30:15", "HH:MI", kFormat, nullptr},
      {"12:30:", "HH:MI", kFormat, nullptr},
      {" 12:30", "HH:MI", kFormat, nullptr},
      {"a12:30", "HH:MI", kFormat, nullptr},
      {"12:3a", "HH:MI", kFormat, nullptr},
      {"", "HH:MI", kFormat, nullptr},
      {"-", "HH:MI", kFormat, nullptr},
      {"36501", "DD", kRange, nullptr},
      {"36500 0.000001", "DD SS.FF", kRange, nullptr},
      {"876001", "HH", kRange, nullptr},
      {"3153600001", "SS", kRange, nullptr},
      {"36499 86401", "DD SS", kRange, nullptr},  // each field within, the total beyond
      // Models of more than five fields, and a "%" code typed twice.
      {"1 1 1 1 1 1", "DD HH MI SS FF DD", kFormat, nullptr},
      {"1 1 1 1 1 1", "DD DD DD DD DD DD", kFormat, nullptr},
      {"1", "%H%H", kFormat, nullptr},
      // Each field within its limit, their sum beyond the total's.
      {"30000 6501", "DD DD", kRange, nullptr},
      {"36500 36500", "DD DD", kRange, nullptr},
      {"876001 0", "HH HH", kRange, nullptr},
      // A field too long for 64 bits.
      {"99999999999999999999999", "SS", kRange, nullptr},
  };
  for (const FormatCase& c : cases) {
    LString out = "before";
    EXPECT_EQ(DATE_ChartoIntervalTotalSecWithFormat(c.text, c.model, out), c.result)
        << c.text << " / " << c.model;
    EXPECT_EQ(std::string(out.c_str()), "before");
  }
}

TEST(IntervalWithFormat, NullTextGivesNullWithoutReadingTheOther) {
  LString out;
  EXPECT_EQ(DATE_ChartoIntervalTotalSecWithFormat("\x19", "garbage", out), 0);
  EXPECT_EQ(out, "\x19");
  out.clear();
  EXPECT_EQ(DATE_ChartoIntervalTotalSecWithFormat("garbage", "\x19", out), 0);
  EXPECT_EQ(out, "\x19");
}

TEST(IntervalMicrosecondsWithFormat, AppendsSixDigitsOfMicroseconds) {
  const FormatCase cases[] = {
      {"1 02:03:04", "DD HH:MI:SS", 0, "93784000000"},
      {"-1 02:03:04", "DD HH:MI:SS", 0, "-93784000000"},
      {"0:0:1.25", "HH:MI:SS.FF3", 3, "1250000"},
      {"1 02:03:04.5", "DD HH:MI:SS.FF", 6, "93784500000"},
      {"-0:0:0.5", "HH:MI:SS.FF1", 1, "-0500000"},  // digits of -500000
      {"\x19", "DD", 0, "\x19"},  // NULL stays NULL
      {"36501", "DD", kRange, "before"},
      {"1:2", "DD", kFormat, "before"},
  };
  for (const FormatCase& c : cases) {
    LString out = "before";
    if (c.result >= 0) out.clear();
    EXPECT_EQ(DATE_ChartoIntervalTotalMicrosecondsWithFormat(c.text, c.model, out), c.result)
        << c.text;
    EXPECT_EQ(std::string(out.c_str()), c.expected) << c.text;
  }
}

TEST(IntervalComparison, OrdersByLength) {
  struct Case {
    const char* left;
    const char* right;
    int result;
  };
  const Case cases[] = {
      {"1 02:03:04", "1 02:03:04", 0},
      {"-1 02:03:04", "1 02:03:04", -1},
      {"1 02:03:04", "-1 02:03:04", 1},
      {"-0 00:00:00", "0 00:00:00", 0},
      {"0 00:00:00.5", "0 00:00:00.500000", 0},
      {"0 00:00:00.1234567", "0 00:00:00.123456", 0},  // digits past six ignored
      {"0 00:00:00.1234567", "0 00:00:00.123457", -1},
      {"0 25:75:00", "1 02:15:00", 0},                   // fields counted as they stand
      {"99999 0:0:0", "1 0:0:0", 1},
      {"0 0-0,0", "0 0/0.0", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DATE_FormattedIntervalComp(c.left, c.right), c.result) << c.left << " vs " << c.right;
  }
}

TEST(IntervalComparison, RejectsOtherShapes) {
  const char* bad[] = {"100000 00:00:00", "1:02:03:04", "1 02:03:0a", "", "-", "1 02:03",
                       "1 02:03:04.", "1 123:00:00"};
  for (const char* text : bad) {
    auto [code, message] = Raised([&] { DATE_FormattedIntervalComp(text, "0 00:00:00"); });
    EXPECT_EQ(code, kValue) << text;
    EXPECT_EQ(message, "illegal Interval value.@TVDATE::DATE_FormattedIntervalComp") << text;
    // The right side is checked the same way, after the left.
    EXPECT_EQ(Raised([&] { DATE_FormattedIntervalComp("0 00:00:00", text); }).first, kValue);
  }
}

}  // namespace
