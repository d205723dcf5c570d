/*
 * Gives the local time from the system clock or from a replacement that a mutex-guarded holder
 * keeps for tests.
 */
#include "platform/clock.h"

#include <ctime>
#include <mutex>
#include <utility>

namespace tv::platform {
namespace {

struct ClockOverride {
  std::mutex mutex;
  std::function<LocalTime()> clock;
};

// Built on first use, so it is ready even for load-time initialisers.
ClockOverride& Override() {
  static ClockOverride instance;
  return instance;
}

LocalTime SystemNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::tm parts{};
  const time_t seconds = now.tv_sec;
  localtime_r(&seconds, &parts);
  LocalTime t;
  // tm counts years from 1900 and months from 0, so 124 and 0 mean January 2024.
  t.year = parts.tm_year + 1900;
  t.month = parts.tm_mon + 1;
  t.day = parts.tm_mday;
  t.hour = parts.tm_hour;
  t.minute = parts.tm_min;
  t.second = parts.tm_sec;
  t.milliseconds = static_cast<int>(now.tv_nsec / 1000000);
  t.day_of_week = parts.tm_wday;
  return t;
}

}  // namespace

LocalTime LocalNow() {
  ClockOverride& o = Override();
  std::function<LocalTime()> clock;
  {
    std::lock_guard<std::mutex> lock(o.mutex);
    // Copied under the lock and called after it is released, so a replacement clock may itself
    // call SetClockForTesting without a deadlock.
    clock = o.clock;
  }
  return clock ? clock() : SystemNow();
}

void SetClockForTesting(std::function<LocalTime()> clock) {
  ClockOverride& o = Override();
  std::lock_guard<std::mutex> lock(o.mutex);
  o.clock = std::move(clock);
}

}  // namespace tv::platform
