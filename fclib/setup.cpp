/*
 * Holds the library's process-wide settings and fills them at load. A constructor function calls
 * RunLoadSetup, which installs the decimal table, notes the date and time and reads the settings
 * file. The minus marks are read later, at the first GetMinusMarks, under a lock that later calls
 * skip.
 */
#include "fclib/setup.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "fclib/crt.h"
#include "fclib/number.h"
#include "fclib/op_table.h"
#include "fclib/test_hooks.h"
#include "platform/settings.h"

namespace tv::fclib {

// Constant initialisation puts these values in place before the load-time constructor runs, so no
// later initialiser can overwrite what it stores.
constinit LibrarySettings g_library_settings = {
    0,
    {},
    {},
    {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"},
    1,
    1,
};

namespace {

// Copies name into a month cell, cut to 16 bytes at a character boundary.
void SetMonthCell(const std::string& name, char* cell) {
  const std::size_t limit = kMonthCell - 1;
  std::size_t n = 0;
  while (n < name.size()) {
    const std::size_t step =
        (IsLeadByte(static_cast<unsigned char>(name[n])) && n + 1 < name.size()) ? 2 : 1;
    // After 15 single bytes a double-byte character would need 17, so the name ends at 15.
    if (n + step > limit) break;
    n += step;
  }
  std::memcpy(cell, name.data(), n);
  cell[n] = '\0';
}

constexpr MinusMarks kDefaultMinusMarks = {1, {"\x81\xA3"}};

// Loaded once; the lock only guards the first load against a concurrent one.
MinusMarks g_minus_marks = kDefaultMinusMarks;
std::atomic<bool> g_minus_marks_loaded{false};
std::mutex g_minus_marks_lock;

void LoadMinusMarks() {
  char value[256];
  platform::ReadProfileString(kProfileSection, "MinusMark", "", value, sizeof value);
  if (value[0] == '\0') return;
  // Zeroed first, so copying at most two bytes leaves each mark terminated.
  MinusMarks marks{};
  std::string piece;
  auto take = [&] {
    // Pieces past the tenth are dropped.
    if (marks.count < kMaxMinusMarks) {
      std::memcpy(marks.marks[marks.count], piece.data(), std::min<std::size_t>(piece.size(), 2));
      ++marks.count;
    }
    piece.clear();
  };
  for (const char* p = value; *p != '\0'; ++p) {
    if (*p == '"') continue;
    if (*p == ',') {
      take();
    } else {
      piece += *p;
    }
  }
  // No comma follows the last piece, so it is taken here.
  take();
  g_minus_marks = marks;
}

// The load-time set-up runs when the library is loaded, as a process attach.
__attribute__((constructor)) void LoadLibrarySetup() { RunLoadSetup(); }

}  // namespace

const MinusMarks& GetMinusMarks() {
  // Acquire pairs with the release store below: a thread that sees true also sees the finished
  // marks.
  if (!g_minus_marks_loaded.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(g_minus_marks_lock);
    // Another thread may have loaded the marks while this one waited for the lock.
    if (!g_minus_marks_loaded.load(std::memory_order_relaxed)) {
      LoadMinusMarks();
      g_minus_marks_loaded.store(true, std::memory_order_release);
    }
  }
  return g_minus_marks;
}

// References handed out earlier show the default marks from here on.
void ResetMinusMarksForTesting() {
  std::lock_guard<std::mutex> lock(g_minus_marks_lock);
  g_minus_marks = kDefaultMinusMarks;
  g_minus_marks_loaded.store(false, std::memory_order_release);
}

// Names go by position: "A,,C" sets the first three cells, the second to empty, and leaves the
// other nine. Names past the twelfth are ignored.
void ApplyMonthNames(const char* value, char names[kMonths][kMonthCell]) {
  if (value == nullptr || value[0] == '\0') return;
  std::vector<std::string> parts;
  std::string current;
  bool last_was_comma = false;
  for (const char* p = value; *p != '\0'; ++p) {
    if (*p == '"') continue;  // dropped; a comma inside quotes still separates
    last_was_comma = *p == ',';
    if (last_was_comma) {
      parts.push_back(current);
      current.clear();
    } else {
      current += *p;
    }
  }
  // A trailing comma adds one more, empty name.
  if (last_was_comma || !current.empty()) parts.push_back(current);
  for (std::size_t i = 0; i < parts.size() && i < kMonths; ++i) SetMonthCell(parts[i], names[i]);
}

void RunLoadSetup() {
  InstallTable(5);
  g_library_settings.load_date = platform::LocalNow();
  g_library_settings.load_time = platform::LocalNow();
  char month[256];
  platform::ReadProfileString(kProfileSection, "Month", "", month, sizeof month);
  // An empty value changes nothing, so on a second run the names set earlier stay.
  ApplyMonthNames(month, g_library_settings.month_names);
  g_library_settings.date_error = platform::ReadProfileInt(kProfileSection, "DateError", 1);
  g_library_settings.time_error = platform::ReadProfileInt(kProfileSection, "TimeError", 1);
}

}  // namespace tv::fclib

extern "C" {

int LoadMPL32(void) { return 1; }
void FreeMPL32(void) {}
int FCLMODE(void) { return tv::fclib::Settings().number_mode; }
// Changes only how formulas hold numbers; the table chosen by InstallTable stays in force.
void FCLSETMODE(int mode) { tv::fclib::Settings().number_mode = mode; }

}  // extern "C"
