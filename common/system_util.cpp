#include "common/system_util.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <string>
#include <vector>

#include "common/lguard.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/system_info.h"

namespace {

constexpr int kErrStd = static_cast<int>(0x9005FFFF);

// The last "/" of path, else its last "\", else null.
const char* LastSeparator(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash : std::strrchr(path, '\\');
}

bool OnlyBlanks(const char* s) { return s[std::strspn(s, " \t")] == '\0'; }

}  // namespace

int gGetDirName(const char* path, char* out) {
  out[0] = '\0';
  if (path == nullptr) return 0;
  const char* sep = LastSeparator(path);
  if (sep == nullptr) return 0;
  const std::size_t n = static_cast<std::size_t>(sep - path);
  std::memcpy(out, path, n);
  out[n] = '\0';
  return static_cast<int>(n);
}

int gGetBaseName(const char* path, char* out) {
  out[0] = '\0';
  if (path == nullptr) return 0;
  const char* sep = LastSeparator(path);
  const char* start = sep != nullptr ? sep + 1 : path;
  const char* dot = std::strrchr(start, '.');
  const std::size_t n = dot != nullptr ? static_cast<std::size_t>(dot - start) : std::strlen(start);
  std::memcpy(out, start, n);
  out[n] = '\0';
  return static_cast<int>(n);
}

char* gPathToDottedName(const char* path, char* out) {
  out[0] = '\0';
  if (path == nullptr) return out;
  std::string dir(std::strlen(path) + 1, '\0');
  std::string folder(dir.size(), '\0'), file(dir.size(), '\0');
  gGetDirName(path, dir.data());
  gGetBaseName(dir.c_str(), folder.data());
  gGetBaseName(path, file.data());
  std::sprintf(out, "%s.%s", folder.c_str(), file.c_str());
  return out;
}

int gFileExists(const char* dir, const char* name) {
  if (dir == nullptr || name == nullptr || OnlyBlanks(dir) || OnlyBlanks(name)) return 0;
  if (std::strchr(name, '/') != nullptr || std::strcmp(name, "..") == 0) return 0;
  const std::string path = std::string(dir) + "/" + name;
  return tv::platform::PathExists(path.c_str()) == 0 ? 1 : 0;
}

int gFileDeleteAll(const char* dir) {
  return LGuardUnnamed("gFileDeleteAll", kErrStd, "gFileDeleteAll : ",
                       [&] { return tv::platform::EmptyDirectoryTree(dir) == 0 ? 0 : -1; });
}

int gCheckFileSystem(const char* path) {
  return LGuardUnnamed("gCheckFileSystem", kErrStd, "gCheckFileSystem : ", [&] {
    bool ntfs = false;
    int error = 0;
    if (!tv::platform::IsNtfsVolume(path, &ntfs, &error)) return 1;
    return ntfs ? 1 : 0;
  });
}

int gGetLogicalProcessorCount() { return static_cast<int>(tv::platform::HardwareThreadCount()); }

void gGetCurrentDate(LString& out) {
  LGuard("gGetCurrentDate", kErrStd, "unknown exception.", true, [&] {
    const tv::platform::LocalTime t = tv::platform::LocalNow();
    char text[64];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    out = text;
  });
}

void gStr_NormalizeDateTime(LString& out, int code, const char* text) {
  LGuardUnnamed("gStr_NormalizeDateTime", kErrStd, "gStr_NormalizeDateTime", [&] {
    if (text == nullptr) throw new LException(kErrStd, "date_time_str is NULL.", true);
    const std::size_t n = std::strlen(text);
    if (n != 17 || std::strspn(text, "0123456789") != n) throw new LException(code, text, true);
    auto field = [&](std::size_t at, std::size_t count) {
      int v = 0;
      for (std::size_t i = at; i < at + count; ++i) v = v * 10 + (text[i] - '0');
      return v;
    };
    std::tm tm{};
    tm.tm_year = field(0, 4) - 1900;
    tm.tm_mon = field(4, 2) - 1;
    tm.tm_mday = field(6, 2);
    tm.tm_hour = field(8, 2);
    tm.tm_min = field(10, 2);
    tm.tm_sec = field(12, 2);
    tm.tm_isdst = -1;
    tm.tm_wday = -1;  // stays -1 only when mktime fails
    if (std::mktime(&tm) == static_cast<std::time_t>(-1) && tm.tm_wday == -1) throw new LException(code, text, true);
    char normalised[64];
    std::snprintf(normalised, sizeof normalised, "%04d%02d%02d%02d%02d%02d%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, field(14, 3));
    out = normalised;
  });
}

long long gNormalizeDateNumber(const char* text, int width, bool signs, char* out) {
  if (out != nullptr) std::strcpy(out, "0");
  if (text == nullptr) return 0;
  std::vector<long long> groups;
  int single_digits = 0;  // the digits of the first group
  bool negative = false, too_long = false;
  long long current = 0;
  int digits = 0;
  auto end_group = [&] {
    if (digits == 0) return;
    if (groups.empty()) single_digits = digits;
    groups.push_back(current);
    current = 0;
    digits = 0;
  };
  for (const char* p = text; *p != '\0'; ++p) {
    const char c = *p;
    if (c >= '0' && c <= '9') {
      if (++digits > 18) {
        too_long = true;
      } else {
        current = current * 10 + (c - '0');
      }
    } else if (signs && c == '-') {
      negative = true;
    } else if (signs && c == '+') {
      negative = false;
    } else {
      end_group();
    }
  }
  end_group();
  // value = the groups weighted by 10^scale[i], checked against overflow.
  auto weigh = [&](std::initializer_list<long long> scales) {
    long long v = 0;
    std::size_t i = 0;
    for (const long long s : scales) {
      long long term = 0;
      if (__builtin_mul_overflow(groups[i++], s, &term) || __builtin_add_overflow(v, term, &v)) return 0LL;
    }
    return v;
  };
  long long value = 0;
  if (!too_long) {
    switch (groups.size()) {
      case 6: value = weigh({10000000000LL, 100000000LL, 1000000LL, 10000LL, 100LL, 1LL}); break;
      case 4: value = weigh({1000000LL, 10000LL, 100LL, 1LL}); break;
      case 3: value = weigh({10000LL, 100LL, 1LL}); break;
      case 2: value = weigh({10000LL, 100LL}); break;
      case 1:
        if (single_digits == 4) value = groups[0] * 100;
        if (single_digits == 6 || single_digits == 8 || single_digits == 14) value = groups[0];
        break;
      default: break;
    }
  }
  const bool two_digit_year =
      (groups.size() == 3 && groups[0] < 100) || (groups.size() == 1 && single_digits == 6);
  if (width == 8 && !negative && value > 0 && two_digit_year) value += value > 799999 ? 19000000 : 20000000;
  const int w = std::clamp(width, 1, kMaxDateNumberWidth);
  if (out != nullptr) std::snprintf(out, kDateNumberTextSize, "%-*.*lld", w, w, negative ? -value : value);
  return value;
}
