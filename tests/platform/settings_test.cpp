// The settings file reader: lookup of "RIZIVIVI.INI" through TVFCLIB_WINDIR,
// string and integer lookups with the Windows profile rules.
#include "platform/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/fclib/fclib_client.h"

namespace {

using tv::platform::FindSettingsFile;
using tv::platform::ReadProfileInt;
using tv::platform::ReadProfileString;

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
  void Write(const std::string& body, const char* name = "RIZIVIVI.INI") {
    fclib_test::WriteFile(dir_ + "/" + name, body);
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

TEST_F(SettingsTest, NoFileGivesDefaults) {
  char out[16];
  EXPECT_EQ(ReadProfileString("Fclib", "Month", "x", out, sizeof out), 1u);
  EXPECT_STREQ(out, "x");
  EXPECT_EQ(ReadProfileInt("Fclib", "DateError", 1), 1);
}

}  // namespace
