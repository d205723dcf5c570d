#pragma once
// Local wall-clock time for the whole platform layer: one clock function,
// replaceable in tests.
//
// tvplatform is a static library linked privately into each shared library,
// so every library carries its own copy of the replaceable clock. A test that
// wants to control the clock a library sees links that library's sources
// (its object library) together with tvplatform and calls SetClockForTesting
// in the same executable.
#include <functional>

namespace tv::platform {

struct LocalTime {
  int year = 0;          // e.g. 2024
  int month = 0;         // 1..12
  int day = 0;           // 1..31
  int hour = 0;          // 0..23
  int minute = 0;        // 0..59
  int second = 0;        // 0..60
  int milliseconds = 0;  // 0..999
  int day_of_week = 0;   // 0 Sunday .. 6 Saturday
};

// The current local time: clock_gettime(CLOCK_REALTIME) and localtime_r,
// unless a test clock is installed.
LocalTime LocalNow();

// Installs a replacement for LocalNow; an empty function restores the
// system clock. Thread-safe.
void SetClockForTesting(std::function<LocalTime()> clock);

}  // namespace tv::platform
