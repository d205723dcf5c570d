// The platform clock: system local time and its replacement in tests.
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

// The seconds of the clock LocalNow reads. time() is not used: it reads the
// coarse clock, which can lag a tick behind and so miss a second boundary.
time_t RealtimeSeconds() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec;
}

using tv::platform::LocalNow;
using tv::platform::LocalTime;
using tv::platform::SetClockForTesting;

TEST(ClockTest, SystemClockGivesLocalTime) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const time_t before = RealtimeSeconds();
    const LocalTime t = LocalNow();
    const time_t after = RealtimeSeconds();
    if (before != after) continue;  // a second boundary passed: read again
    std::tm parts{};
    localtime_r(&before, &parts);
    EXPECT_EQ(t.year, parts.tm_year + 1900);
    EXPECT_EQ(t.month, parts.tm_mon + 1);
    EXPECT_EQ(t.day, parts.tm_mday);
    EXPECT_EQ(t.hour, parts.tm_hour);
    EXPECT_EQ(t.minute, parts.tm_min);
    EXPECT_EQ(t.second, parts.tm_sec);
    EXPECT_EQ(t.day_of_week, parts.tm_wday);
    EXPECT_GE(t.milliseconds, 0);
    EXPECT_LE(t.milliseconds, 999);
    return;
  }
  FAIL() << "clock kept crossing second boundaries";
}

TEST(ClockTest, ReplacementAndRestore) {
  LocalTime fake;
  fake.year = 1999;
  fake.month = 12;
  fake.day = 31;
  fake.hour = 23;
  fake.minute = 59;
  fake.second = 58;
  fake.milliseconds = 999;
  fake.day_of_week = 5;
  SetClockForTesting([fake] { return fake; });
  const LocalTime t = LocalNow();
  EXPECT_EQ(t.year, 1999);
  EXPECT_EQ(t.second, 58);
  EXPECT_EQ(t.milliseconds, 999);
  EXPECT_EQ(t.day_of_week, 5);
  // A later replacement takes over.
  SetClockForTesting([] {
    LocalTime inner;
    inner.year = 2001;
    return inner;
  });
  EXPECT_EQ(LocalNow().year, 2001);
  SetClockForTesting(nullptr);
  EXPECT_GE(LocalNow().year, 2020);
}

}  // namespace
