// The timestamp reader's defaults from today's date, with the clock
// replaced (the library's objects are linked into this test).
#include <gtest/gtest.h>

#include <cstring>

#include "date/ldatelib.h"
#include "date/timestamp_format.h"
#include "date/total_seconds.h"
#include "platform/clock.h"
#include "tests/date/text_test_support.h"

namespace {

using texttest::L;
using texttest::Raised;
using texttest::S;

constexpr int kValue = static_cast<int>(0x80006001u);

void SetToday(int year, int month, int day) {
  tv::platform::SetClockForTesting([=] {
    tv::platform::LocalTime t;
    t.year = year;
    t.month = month;
    t.day = day;
    t.hour = 17;
    t.minute = 45;
    return t;
  });
}

class TimestampFormatClock : public ::testing::Test {
 protected:
  void SetUp() override { SetToday(2031, 7, 19); }
  void TearDown() override { tv::platform::SetClockForTesting({}); }
};

TEST_F(TimestampFormatClock, FieldsTheModelLeavesOutComeFromToday) {
  const struct {
    const char* text;
    const char* model;
    const char* out;
    int digits;
  } cases[] = {
      {"14:30", "HH24:MI", "20310701143000", 0},
      {"2:30 PM", "HH12:MI AM", "20310701143000", 0},
      {"15", "DD", "20310715000000", 0},
      {"09.5", "SS.FF2", "20310701000009.50", 2},
      {"2024", "YYYY", "20240701000000", 0},
      {"3", "MM", "20310301000000", 0},
      {"060", "DDD", "20310301000000", 0},
      {"-0044", "SYYYY", "-00440701000000", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    LString out;
    int n = -1;
    const auto r = Raised([&] { n = DATE_ChartoTimestampWithFormat(L(c.text), L(c.model), out); });
    EXPECT_EQ(r.first, 0) << r.second;
    EXPECT_EQ(S(out), c.out);
    EXPECT_EQ(n, c.digits);
  }
}

TEST_F(TimestampFormatClock, DayOfTodaysMonthIsChecked) {
  SetToday(2031, 2, 1);
  LString out = "unchanged";
  const auto r = Raised([&] { DATE_ChartoTimestampWithFormat(L("29"), L("DD"), out); });
  EXPECT_EQ(r.first, kValue);
  EXPECT_EQ(r.second.substr(0, r.second.find('@')), "illegal date DD value.");
  EXPECT_EQ(S(out), "unchanged");
}

// A cached answer keeps the defaults of the day it was made.
TEST_F(TimestampFormatClock, CachedAnswerKeepsTheDayItWasMade) {
  LDATELib lib;
  NUMBER first;
  ASSERT_EQ(lib.TimestampStrWithFormat2TotalSecNum(L("14:30"), L("HH24:MI"), first), 0);
  NUMBER expected;
  DATE_DatetoTotalSec(L("20310701143000"), 0, &expected);
  EXPECT_EQ(std::memcmp(&first, &expected, sizeof first), 0);

  SetToday(2032, 1, 5);
  NUMBER again;
  lib.TimestampStrWithFormat2TotalSecNum(L("14:30"), L("HH24:MI"), again);
  EXPECT_EQ(std::memcmp(&again, &first, sizeof first), 0);

  LDATELib fresh;
  NUMBER now;
  fresh.TimestampStrWithFormat2TotalSecNum(L("14:30"), L("HH24:MI"), now);
  DATE_DatetoTotalSec(L("20320101143000"), 0, &expected);
  EXPECT_EQ(std::memcmp(&now, &expected, sizeof now), 0);
}

}  // namespace
