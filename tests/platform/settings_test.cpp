// The settings file reader: lookup of "RIZIVIVI.INI" through TVFCLIB_WINDIR,
// string and integer lookups with the Windows profile rules, and the kept
// keys following the file and the folder setting, from several threads.
#include "platform/settings.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/fclib/fclib_client.h"

namespace {

using tv::platform::FindSettingsFile;
using tv::platform::ReadProfileInt;
using tv::platform::ReadProfileString;
using tv::platform::ReloadSettings;
using tv::platform::SettingsGeneration;

class SettingsTest : public ::testing::Test {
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
  // Written and read again at once (not a tick of the clock later).
  void Write(const std::string& body, const char* name = "RIZIVIVI.INI") {
    fclib_test::WriteFile(dir_ + "/" + name, body);
    ReloadSettings();
  }
  std::string dir_;
};

TEST_F(SettingsTest, FileNameMatchesWithoutCase) {
  EXPECT_EQ(FindSettingsFile(), "");
  Write("[a]\nk=1\n", "Rizivivi.ini");
  EXPECT_EQ(FindSettingsFile(), dir_ + "/Rizivivi.ini");
  Write("[a]\nk=2\n", "RIZIVIVI.INI");  // the exact spelling wins
  EXPECT_EQ(FindSettingsFile(), dir_ + "/RIZIVIVI.INI");
  EXPECT_EQ(ReadProfileInt("a", "k", 0), 2);
  Write("", "RIZIVIVI.INI.bak");
  EXPECT_EQ(FindSettingsFile(), dir_ + "/RIZIVIVI.INI");
}

TEST_F(SettingsTest, DirectoryIsNotTheFile) {
  ASSERT_EQ(system(("mkdir '" + dir_ + "/rizivivi.ini'").c_str()), 0);
  EXPECT_EQ(FindSettingsFile(), "");
  char out[8];
  EXPECT_EQ(ReadProfileString("a", "k", "def", out, sizeof out), 3u);
  EXPECT_STREQ(out, "def");
}

TEST_F(SettingsTest, StringLookupTable) {
  Write("\xEF\xBB\xBF; comment line\r\n"
        "top=outside\r\n"
        "[Fclib]\r\n"
        "  Month = Jan,Feb  \r\n"
        "Quoted=\"  padded  \"\r\n"
        "Single='x'\r\n"
        "Half=\"open\r\n"
        "Empty=\r\n"
        "Long=abcdefghij\r\n"
        "Twice=first\r\n"
        "twice=second\r\n"
        "no equals sign\r\n"
        "[ other ]\r\n"
        "Month=Other\r\n"
        "[FCLIB]\r\n"
        "Late=ignored\r\n");
  struct Case { const char* section; const char* key; const char* def; std::size_t size;
                const char* text; std::size_t result; };
  const std::vector<Case> cases = {
      {"Fclib", "Month", "", 256, "Jan,Feb", 7},
      {"FCLIB", "MONTH", "", 256, "Jan,Feb", 7},
      {"fclib", "month", "", 4, "Jan", 3},
      {"Fclib", "Month", "", 1, "", 0},
      {"Fclib", "Quoted", "", 64, "  padded  ", 10},
      {"Fclib", "Single", "", 64, "x", 1},
      {"Fclib", "Half", "", 64, "\"open", 5},
      {"Fclib", "Empty", "dflt", 64, "", 0},
      {"Fclib", "Long", "", 11, "abcdefghij", 10},
      {"Fclib", "Long", "", 10, "abcdefghi", 9},
      {"Fclib", "Twice", "", 64, "first", 5},
      {"Fclib", "Late", "dflt", 64, "dflt", 4},
      {"Other", "Month", "", 64, "Other", 5},
      {"Fclib", "Missing", "def  ", 64, "def", 3},
      {"Fclib", "Missing", nullptr, 64, "", 0},
      {"Fclib", "Missing", "defaultvalue", 5, "defa", 4},
      {"Nope", "Month", "d", 64, "d", 1},
      {"Fclib", "top", "d", 64, "d", 1},
      {"Fclib", "no equals sign", "d", 64, "d", 1},
  };
  for (const Case& c : cases) {
    char out[300];
    std::memset(out, 'X', sizeof out);
    EXPECT_EQ(ReadProfileString(c.section, c.key, c.def, out, c.size), c.result)
        << c.section << "/" << c.key << " size " << c.size;
    EXPECT_STREQ(out, c.text) << c.section << "/" << c.key << " size " << c.size;
    EXPECT_EQ(out[c.size], 'X') << "wrote past the buffer";
  }
  char untouched[4] = "abc";
  EXPECT_EQ(ReadProfileString("Fclib", "Month", "", untouched, 0), 0u);
  EXPECT_STREQ(untouched, "abc");
  EXPECT_EQ(ReadProfileString("Fclib", "Month", "", nullptr, 10), 0u);
}

TEST_F(SettingsTest, IntLookupTable) {
  Write("[Fclib]\nA=12abc\nB=-5\nC=+7\nD=abc\nE=\nF=  42  \nG=4294967297\nH=-\nI=3.9\n");
  struct Case { const char* key; int def; int expected; };
  const std::vector<Case> cases = {
      {"A", 9, 12}, {"B", 9, -5}, {"C", 9, 7},  {"D", 9, 0}, {"E", 9, 9},
      {"F", 9, 42}, {"G", 9, 1},  {"H", 9, 0},  {"I", 9, 3}, {"Missing", 9, 9},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadProfileInt("fclib", c.key, c.def), c.expected) << c.key;
  EXPECT_EQ(ReadProfileInt("Other", "A", -1), -1);
  EXPECT_EQ(ReadProfileInt(nullptr, "A", 4), 4);
}

// Waits (up to two seconds) until the key reads as want; returns the last
// reading.
int AwaitInt(const char* key, int want) {
  int got = ReadProfileInt("Fclib", key, 0);
  for (int i = 0; i < 2000 && got != want; ++i) {
    usleep(1000);
    got = ReadProfileInt("Fclib", key, 0);
  }
  return got;
}

TEST_F(SettingsTest, KeptKeysFollowTheFileAndTheFolder) {
  Write("[Fclib]\nZeroYear=1\n");
  EXPECT_EQ(ReadProfileInt("Fclib", "ZeroYear", 0), 1);
  const uint64_t generation = SettingsGeneration();
  EXPECT_EQ(SettingsGeneration(), generation);
  EXPECT_EQ(ReadProfileInt("Fclib", "ZeroYear", 0), 1);
  // Changes nobody announces show at a later look: the same size, another
  // size, another spelling in place of the file, no file.
  fclib_test::WriteFile(dir_ + "/RIZIVIVI.INI", "[Fclib]\nZeroYear=2\n");
  EXPECT_EQ(AwaitInt("ZeroYear", 2), 2);
  EXPECT_NE(SettingsGeneration(), generation);
  fclib_test::WriteFile(dir_ + "/RIZIVIVI.INI", "[Fclib]\nZeroYear=333\n");
  EXPECT_EQ(AwaitInt("ZeroYear", 333), 333);
  ASSERT_EQ(std::remove((dir_ + "/RIZIVIVI.INI").c_str()), 0);
  fclib_test::WriteFile(dir_ + "/rizivivi.ini", "[Fclib]\nZeroYear=44\n");
  EXPECT_EQ(AwaitInt("ZeroYear", 44), 44);
  ASSERT_EQ(std::remove((dir_ + "/rizivivi.ini").c_str()), 0);
  EXPECT_EQ(AwaitInt("ZeroYear", 0), 0);
  EXPECT_EQ(ReadProfileInt("Fclib", "ZeroYear", 9), 9);
  // Another folder setting shows at once, to the generation as to a lookup
  // (back and forth, well within a tick of the clock).
  const std::string other = fclib_test::MakeTempDir();
  fclib_test::WriteFile(other + "/Rizivivi.ini", "[Fclib]\nZeroYear=5\n");
  for (int i = 0; i < 10; ++i) {
    uint64_t before = SettingsGeneration();
    setenv("TVFCLIB_WINDIR", other.c_str(), 1);
    EXPECT_NE(SettingsGeneration(), before);
    EXPECT_EQ(ReadProfileInt("Fclib", "ZeroYear", 0), 5);
    before = SettingsGeneration();
    setenv("TVFCLIB_WINDIR", dir_.c_str(), 1);
    EXPECT_EQ(ReadProfileInt("Fclib", "ZeroYear", 9), 9);
    EXPECT_NE(SettingsGeneration(), before);
  }
  fclib_test::RemoveDir(other);
}

TEST_F(SettingsTest, RewriteWithItsOldModificationTimeIsSeen) {
  // Rewritten in place with the same size and its modification time set
  // back, as a copy that keeps time stamps does, twice in a row (usually
  // within one tick, so that the stamps look the same): the change time
  // tells the file is still changing.
  const std::string path = dir_ + "/RIZIVIVI.INI";
  const timespec old_times[2] = {{946684800, 0}, {946684800, 0}};  // 2000-01-01
  auto write_old = [&](const char* body) {
    fclib_test::WriteFile(path, body);
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old_times, 0), 0);
  };
  write_old("[Fclib]\nZeroYear=1\n");
  ReloadSettings();
  EXPECT_EQ(ReadProfileInt("Fclib", "ZeroYear", 0), 1);
  write_old("[Fclib]\nZeroYear=2\n");
  EXPECT_EQ(AwaitInt("ZeroYear", 2), 2);
}

TEST_F(SettingsTest, ThreadsReadWhileTheFileIsReplaced) {
  // The file is replaced whole (written beside it, then renamed over it),
  // so every reading is one of its two texts.
  const std::string path = dir_ + "/RIZIVIVI.INI";
  Write("[Fclib]\nZeroYear=1\nMonth=a\n");
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!done.load()) {
        char month[8];
        const int year = ReadProfileInt("Fclib", "ZeroYear", 0);
        ReadProfileString("Fclib", "Month", "", month, sizeof month);
        if ((year != 1 && year != 22) || (std::strcmp(month, "a") != 0 && std::strcmp(month, "bb") != 0) ||
            SettingsGeneration() == 0) {
          ++wrong;
        }
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    fclib_test::WriteFile(path + ".new", i % 2 == 0 ? "[Fclib]\nZeroYear=22\nMonth=bb\n" : "[Fclib]\nZeroYear=1\nMonth=a\n");
    ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
    if (i % 50 == 0) ReloadSettings();
    usleep(200);
  }
  done = true;
  for (std::thread& r : readers) r.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(AwaitInt("ZeroYear", 1), 1);
}

TEST_F(SettingsTest, NoFileGivesDefaults) {
  char out[16];
  EXPECT_EQ(ReadProfileString("Fclib", "Month", "x", out, sizeof out), 1u);
  EXPECT_STREQ(out, "x");
  EXPECT_EQ(ReadProfileInt("Fclib", "DateError", 1), 1);
}

}  // namespace
