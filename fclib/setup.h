#pragma once
// Process-wide settings of the formula library and its load-time set-up:
// the formula number mode, the load date and time, the month names and the
// date and time error policies, read from section "Fclib" of the settings
// file. The state is unlocked: it is set at load and by FCLSETMODE while no
// formula runs.
#include <cstdint>

#include "platform/clock.h"
#include "platform/settings.h"

namespace tv::fclib {

inline constexpr char kProfileSection[] = "Fclib";
inline constexpr int kMonths = 12;
inline constexpr int kMonthCell = 17;  // 16 bytes and a terminating zero

struct LibrarySettings {
  int number_mode;  // 0: formula numbers are doubles; other: decimal text
  platform::LocalTime load_date;
  platform::LocalTime load_time;
  char month_names[kMonths][kMonthCell];
  int date_error;  // "DateError"
  int time_error;  // "TimeError"
};

extern LibrarySettings g_library_settings;
inline LibrarySettings& Settings() { return g_library_settings; }

// The load steps: decimal operation table, load date and time, "Month",
// "DateError" and "TimeError". Runs when the library is loaded; tests may run
// it again after changing the settings file or the clock.
void RunLoadSetup();

// A value derived from keys of the settings file that are read at each use
// ("ZeroYear", the era entries), kept per thread and derived again when the
// settings file's keys change.
template <typename T, void (*Derive)(T*)>
const T& FromSettings() {
  thread_local uint64_t generation = 0;
  thread_local T value{};
  const uint64_t current = platform::SettingsGeneration();
  if (current != generation) {
    Derive(&value);
    generation = current;
  }
  return value;
}

// FORMAT's minus marks: up to kMaxMinusMarks texts of at most two bytes,
// ▲ (code page 932 0x81 0xA3) unless "MinusMark" lists others (split at
// commas, double quote characters dropped, each piece cut to two bytes). The
// setting is read at the first call and kept for the life of the process.
inline constexpr int kMaxMinusMarks = 10;
struct MinusMarks {
  int count;
  char marks[kMaxMinusMarks][3];
};
const MinusMarks& GetMinusMarks();

// Replaces month names from a "Month" value: names separated by commas,
// double quote characters dropped; names longer than 16 bytes are cut
// without splitting a double-byte character.
void ApplyMonthNames(const char* value, char names[kMonths][kMonthCell]);

}  // namespace tv::fclib
