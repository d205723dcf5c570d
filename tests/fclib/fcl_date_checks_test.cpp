// The date text normaliser and the time text check, with "ZeroYear" 0 and
// 1 from a settings file, and the "DateError" and "TimeError" policies.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "fclib/date_checks.h"
#include "fclib/setup.h"
#include "platform/settings.h"
#include "tests/fclib/fclib_client.h"

namespace {

using tv::fclib::CheckTimeText;
using tv::fclib::NormaliseDateText;

// Each test works in its own temporary settings folder, which the library finds through
// TVFCLIB_WINDIR. The variable belongs to the whole process, so TearDown has to clear it or later
// tests would look in a deleted folder.
class FclDateChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fclib_test::MakeTempDir();
    ASSERT_FALSE(dir_.empty());
    setenv("TVFCLIB_WINDIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    fclib_test::RemoveDir(dir_);
    unsetenv("TVFCLIB_WINDIR");
  }
  // Each call overwrites the same file, and the reload follows the write so that the next check
  // works with the new value.
  void ZeroYear(int value) {
    fclib_test::WriteFile(dir_ + "/rizivivi.ini", "[Fclib]\nZeroYear=" + std::to_string(value) + "\n");
    tv::platform::ReloadSettings();
  }
  // The status and what the buffer holds afterwards.
  static std::string Normalised(const char* text) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s", text);
    // The text is rewritten in place and may grow, as 240131 does to eight digits, so it needs a
    // writable buffer with room to spare.
    const uint16_t st = NormaliseDateText(buf);
    return (st == 0 ? "" : std::to_string(st) + " ") + buf;
  }
  static std::string Time(const char* text) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s", text);
    const uint16_t st = CheckTimeText(buf);
    return (st == 0 ? "" : std::to_string(st) + " ") + buf;
  }
  std::string dir_;
};

// Two-digit years split at 80: 79 becomes 2079 and 80 becomes 1980. Ten-character texts may have
// any separator shown here, even x, but an eight-character one needs slashes; otherwise it is read
// as plain digits, and 24-01-31 stops at the first hyphen. A refused text can be left cut short,
// so the buffer means nothing without the status. 29 February follows the century rule: 2000
// passes and 1900 does not.
TEST_F(FclDateChecks, DateNormaliser) {
  const std::pair<const char*, const char*> cases[] = {
      {"24/01/31", "20240131"},
      {"85/01/31", "19850131"},
      {"79/12/31", "20791231"},
      {"240131", "20240131"},
      {"800131", "19800131"},
      {"2024/01/31", "20240131"},
      {"2024-01-31", "20240131"},
      {"2024.01.31", "20240131"},
      {"20240131", "20240131"},
      {"20240229", "20240229"},
      {"20000229", "20000229"},
      {"20241300", "20241300"},
      {"00000000", "00000000"},
      {"2024/1/31", "1003 2024/1/31"},
      {"20240230", "1003 20240230"},
      {"19000229", "1003 19000229"},
      {"20240132", "1003 20240132"},
      {"24-01-31", "1003 24"},
      {"", "1003 "},
      {"2024x01x31", "20240131"},
      {"2024-01x31", "20240131"},
      {"20x40131", "1003 20"},
      {"2024012a", "1003 2024012"},
  };
  ZeroYear(0);
  for (const auto& [text, want] : cases) EXPECT_EQ(Normalised(text), want) << text;
}

TEST_F(FclDateChecks, ZeroYearOnePutsTwoDigitYearsInThe1900s) {
  ZeroYear(1);
  EXPECT_EQ(Normalised("24/01/31"), "19240131");
  EXPECT_EQ(Normalised("050101"), "19050101");
  EXPECT_EQ(Normalised("2024/01/31"), "20240131");
  // For the year 24, a value of 2 gives the same century as 0. This value stays in dir_ for the
  // loop below.
  ZeroYear(2);
  EXPECT_EQ(Normalised("24/01/31"), "20240131");
  // Another folder setting counts from the next date on, nothing reloaded.
  const std::string other = fclib_test::MakeTempDir();
  fclib_test::WriteFile(other + "/RIZIVIVI.INI", "[Fclib]\nZeroYear=1\n");
  // Switching back and forth several times would expose a value remembered from the previous
  // folder. The two files also differ in the case of their names, and both must be found.
  for (int i = 0; i < 5; ++i) {
    setenv("TVFCLIB_WINDIR", other.c_str(), 1);
    EXPECT_EQ(Normalised("240131"), "19240131");
    setenv("TVFCLIB_WINDIR", dir_.c_str(), 1);
    EXPECT_EQ(Normalised("240131"), "20240131");
  }
  fclib_test::RemoveDir(other);
}

// Separators are removed before the check, and the buffer keeps the stripped digits even on
// refusal: 24:00:00 leaves 240000. Exactly six digits are needed, so 1:2:3 fails as 123 instead of
// being padded.
TEST_F(FclDateChecks, TimeCheck) {
  const std::pair<const char*, const char*> cases[] = {
      {"12:34:56", "123456"},      {"12.34.56", "123456"},      {"123456", "123456"},
      {"235959", "235959"},        {"24:00:00", "1003 240000"}, {"12:60:00", "1003 126000"},
      {"12:00:60", "1003 120060"}, {"1:2:3", "1003 123"},       {"", "1003 "},
      {"12:34:5x", "1003 12345"},  {"1234567", "1003 1234567"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(Time(text), want) << text;
}

TEST_F(FclDateChecks, ErrorPolicies) {
  // Settings() gives access to state shared by the whole process, so both policies are saved here
  // and put back at the end. The checks in the loop are EXPECTs, which do not leave the test early
  // and skip that restore.
  tv::fclib::LibrarySettings& s = tv::fclib::Settings();
  const int date_policy = s.date_error, time_policy = s.time_error;
  // Policy 1 replaces a bad text with zeros and reports success, 2 returns 1003, and 3 reports
  // success but keeps what the check left, such as 2024013. Null texts mean that the buffers are
  // not compared.
  struct Case {
    int policy;
    uint16_t status;
    const char* date;
    const char* time;
  } cases[] = {{1, 0, "00000000", "000000"}, {2, 1003, nullptr, nullptr}, {3, 0, "2024013", "123"}};
  for (const Case& c : cases) {
    s.date_error = c.policy;
    s.time_error = c.policy;
    // Both buffers are filled anew for each policy because the calls overwrite them.
    char date[16] = "2024/01/3x";
    char time[16] = "1:2:3";
    EXPECT_EQ(tv::fclib::NormaliseDateWithPolicy(date), c.status) << c.policy;
    EXPECT_EQ(tv::fclib::CheckTimeWithPolicy(time), c.status) << c.policy;
    if (c.date != nullptr) {
      EXPECT_STREQ(date, c.date) << c.policy;
      EXPECT_STREQ(time, c.time) << c.policy;
    }
  }
  s.date_error = date_policy;
  s.time_error = time_policy;
}

}  // namespace
