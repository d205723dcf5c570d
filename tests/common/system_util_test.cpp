// Path pieces, the file and file-system queries, the processor count and
// the date-number texts of the date library's utility layer.
#include "common/system_util.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/lexception.h"
#include "platform/clock.h"

namespace {

namespace fs = std::filesystem;

// Copies by size and not up to a zero byte, so stray bytes behind the expected text would fail a
// comparison.
std::string S(const LString& s) { return std::string(s.data(), s.size()); }

// A slash takes precedence as separator: in "a/b\c.txt" the backslash stays part of the base name,
// while a path with backslashes alone is split at the last one. Only the last extension is
// dropped, and a file directly under the root has an empty directory, not "/". Both functions
// return the length of the text they store.
TEST(SystemUtil, PathPieces) {
  struct Case {
    const char* path;
    const char* dir;
    const char* base;
  } cases[] = {
      {"a/b\\c.txt", "a", "b\\c"}, {"x\\y\\z.d", "x\\y", "z"}, {"a/b.c.d", "a", "b.c"},
      {"plain", "", "plain"},      {"/top.txt", "", "top"},    {"dir/", "dir", ""},
  };
  for (const Case& c : cases) {
    char out[64];
    EXPECT_EQ(gGetDirName(c.path, out), static_cast<int>(std::strlen(c.dir))) << c.path;
    EXPECT_STREQ(out, c.dir) << c.path;
    EXPECT_EQ(gGetBaseName(c.path, out), static_cast<int>(std::strlen(c.base))) << c.path;
    EXPECT_STREQ(out, c.base) << c.path;
  }
  char out[64];
  // Joins the last directory and the base name, each without its extension, so "v1.2" shrinks to
  // "v1". Without a directory the dot still leads.
  EXPECT_STREQ(gPathToDottedName("data/sales/orders.csv", out), "sales.orders");
  EXPECT_STREQ(gPathToDottedName("data/v1.2/orders.csv", out), "v1.orders");
  EXPECT_STREQ(gPathToDottedName("orders.csv", out), ".orders");
}

// Gives each test its own new directory under /tmp and removes it afterwards.
class SystemUtilFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/system_util_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override { fs::remove_all(root_); }
  // The temporary stream is closed at the end of the statement, so the file is complete when the
  // function returns.
  static void Touch(const fs::path& p) { std::ofstream(p) << "x"; }
  fs::path root_;
};

TEST_F(SystemUtilFiles, FileExists) {
  Touch(root_ / "f.txt");
  fs::create_directory(root_ / "sub");
  Touch(root_ / "sub" / "g.txt");
  const std::string dir = root_.string();
  EXPECT_EQ(gFileExists(dir.c_str(), "f.txt"), 1);
  EXPECT_EQ(gFileExists(dir.c_str(), "missing"), 0);
  EXPECT_EQ(gFileExists(dir.c_str(), " \t"), 0);
  EXPECT_EQ(gFileExists(" ", "f.txt"), 0);
  EXPECT_EQ(gFileExists("", "f.txt"), 0);
  // A name never leaves its directory.
  EXPECT_EQ(gFileExists((root_ / "sub").string().c_str(), ".."), 0);
  // This file exists, but the name holds a separator; the next line finds it once "sub" is part of
  // the directory.
  EXPECT_EQ(gFileExists(dir.c_str(), "sub/g.txt"), 0);
  EXPECT_EQ(gFileExists((root_ / "sub").string().c_str(), "g.txt"), 1);
}

// Links to a directory are placed at the top and two levels down, along with a link to a file.
// Emptying the tree must remove the links themselves while what they point to stays, and the
// tree's own directory must remain.
TEST_F(SystemUtilFiles, DeleteAllKeepsTheDirectoryAndNeverFollowsALink) {
  const fs::path tree = root_ / "tree", outside = root_ / "outside";
  fs::create_directories(tree / "a" / "b");
  Touch(tree / "top.txt");
  Touch(tree / "a" / "mid.txt");
  Touch(tree / "a" / "b" / "deep.txt");
  fs::create_directories(outside / "kept");
  Touch(outside / "precious.txt");
  Touch(outside / "kept" / "also.txt");
  fs::create_directory_symlink(outside, tree / "link");
  fs::create_directory_symlink(outside, tree / "a" / "b" / "deeper link");
  fs::create_symlink(outside / "precious.txt", tree / "file link");
  EXPECT_EQ(gFileDeleteAll(tree.string().c_str()), 0);
  EXPECT_TRUE(fs::is_directory(tree));
  EXPECT_TRUE(fs::is_empty(tree));
  EXPECT_TRUE(fs::exists(outside / "precious.txt"));
  EXPECT_TRUE(fs::exists(outside / "kept" / "also.txt"));
  // A link to a directory is not listed itself; a missing directory neither.
  EXPECT_EQ(gFileDeleteAll((root_ / "link to outside").string().c_str()), -1);
  fs::create_directory_symlink(outside, root_ / "link to outside");
  EXPECT_EQ(gFileDeleteAll((root_ / "link to outside").string().c_str()), -1);
  EXPECT_TRUE(fs::exists(outside / "precious.txt"));
  EXPECT_EQ(gFileDeleteAll(nullptr), -1);
}

TEST_F(SystemUtilFiles, FileSystemAndProcessors) {
  // /tmp and the working directory are no NTFS volumes here; a volume that
  // cannot be asked counts as NTFS.
  EXPECT_EQ(gCheckFileSystem(root_.string().c_str()), 0);
  EXPECT_EQ(gCheckFileSystem((root_ / "missing" / "x").string().c_str()), 1);
  // The expected count comes from the affinity mask, the processors this process may run on, which
  // can be fewer than the machine has.
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  EXPECT_EQ(gGetLogicalProcessorCount(), CPU_COUNT(&set));
}

TEST(SystemUtil, CurrentDate) {
  // The one-digit month and time fields show that each is padded to two digits, 14 in all.
  const tv::platform::LocalTime t{.year = 2024, .month = 2, .day = 29, .hour = 7, .minute = 5, .second = 9};
  tv::platform::SetClockForTesting([t] { return t; });
  LString out;
  gGetCurrentDate(out);
  // The real clock is restored before the check, so a failure cannot leave the fixed time to later
  // tests.
  tv::platform::SetClockForTesting(nullptr);
  EXPECT_EQ(S(out), "20240229070509");
}

// The caller passes this code in, and it is raised for malformed text; a null text raises a fixed
// code of its own.
constexpr int kDateError = static_cast<int>(0x80006001u);

// The text must be exactly 17 digits: date, time and milliseconds. Fields beyond their range carry
// over instead of failing: 23:59:60 on 31 January becomes midnight on 1 February, and 29 February
// 2023 becomes 1 March. The milliseconds pass through unchanged.
TEST(SystemUtil, NormalizeDateTime) {
  // A zone without daylight saving keeps the expected times the same on every machine; tzset makes
  // the C library take up the new value.
  setenv("TZ", "UTC", 1);
  tzset();
  LString out;
  gStr_NormalizeDateTime(out, kDateError, "20240131235960000");
  EXPECT_EQ(S(out), "20240201000000000");
  gStr_NormalizeDateTime(out, kDateError, "20230229120000123");
  EXPECT_EQ(S(out), "20230301120000123");
  gStr_NormalizeDateTime(out, kDateError, "20241231240000999");
  EXPECT_EQ(S(out), "20250101000000999");
  // One text is too short, one has 17 characters but ends in a letter, and one is a digit too
  // long. The message then carries the text itself.
  struct Bad {
    const char* text;
    int code;
    const char* message;
  } bad[] = {
      {"2024013123596", kDateError, "2024013123596"},
      {"2024013123596000x", kDateError, "2024013123596000x"},
      {"202401312359600001", kDateError, "202401312359600001"},
      {nullptr, static_cast<int>(0x9005FFFF), "date_time_str is NULL."},
  };
  for (const Bad& b : bad) {
    try {
      gStr_NormalizeDateTime(out, kDateError, b.text);
      ADD_FAILURE() << "no exception for " << (b.text != nullptr ? b.text : "null");
    } catch (LException* e) {
      EXPECT_EQ(e->GetCode(), b.code);
      EXPECT_STREQ(e->GetMessage(), (std::string(b.message) + "@gStr_NormalizeDateTime").c_str());
      e->Delete();
    }
  }
  unsetenv("TZ");
  tzset();
}

// Two-digit years from 80 belong to 19xx and those up to 79 to 20xx. Parts that cannot form a
// date, too many parts or too many digits give 0. The width pads the text with zeros on the left,
// up to 20 digits, so 40 yields 20 and zero or less adds none. It also affects the reading:
// "991231" gains a century at width 8 but not at 6. With signs on, "2024-01-02" gets a minus in
// the text while the returned value stays positive.
TEST(SystemUtil, NormalizeDateNumber) {
  struct Case {
    const char* text;
    int width;
    bool signs;
    long long value;
    const char* out;
  } cases[] = {
      {"99/12/31", 8, false, 19991231, "19991231"},
      {"05.01.02", 8, false, 20050102, "20050102"},
      {"80/01/01", 8, false, 19800101, "19800101"},
      {"79/12/31", 8, false, 20791231, "20791231"},
      {"2024-01-02", 8, false, 20240102, "20240102"},
      {"2024-01-02", 8, true, 20240102, "-20240102"},
      {"+2024/01/02", 8, true, 20240102, "20240102"},
      {"991231", 8, false, 19991231, "19991231"},
      {"991231", 6, false, 991231, "991231"},
      {"2024", 8, false, 202400, "00202400"},
      {"20240102", 8, false, 20240102, "20240102"},
      {"20240102123456", 14, false, 20240102123456LL, "20240102123456"},
      {"2024/01/02 12:34:56", 14, false, 20240102123456LL, "20240102123456"},
      {"2024/01/02 12", 10, false, 2024010212LL, "2024010212"},
      {"2024/01", 8, false, 20240100, "20240100"},
      {"12345", 8, false, 0, "00000000"},
      {"1/2/3/4/5", 8, false, 0, "00000000"},
      {"", 8, false, 0, "00000000"},
      {"1234567890123456789012/1/1", 8, false, 0, "00000000"},
      {"999999999999999999/1/1", 8, false, 0, "00000000"},
      {"20240102", 40, false, 20240102, "00000000000020240102"},
      {"20240102", -3, false, 20240102, "20240102"},
      {"20240102", 0, false, 20240102, "20240102"},
  };
  for (const Case& c : cases) {
    char out[kDateNumberTextSize];
    EXPECT_EQ(gNormalizeDateNumber(c.text, c.width, c.signs, out), c.value) << c.text;
    EXPECT_STREQ(out, c.out) << c.text << " width " << c.width;
  }
  // The text output is optional: with null, only the value is returned.
  EXPECT_EQ(gNormalizeDateNumber("99/12/31", 8, false, nullptr), 19991231);
}

}  // namespace
