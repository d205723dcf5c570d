/*
 * Tests the client that loads libTVFCLib.so.1 and calls it through a table of entry points. The
 * first tests check which file was loaded and that the table matches its exports. The
 * absent-library case needs a process of its own, so one test copies this executable to an empty
 * folder and runs a single other test there. The last tests check number conversion, text and
 * division through the shared client from Lib().
 */
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

#include "platform/loader.h"
#include "tests/common/lfclib_test.h"

extern char** environ;

namespace {

using namespace lfclib_test;
namespace fs = std::filesystem;

constexpr int kUnknownError = static_cast<int>(0x9010FFFFu);
// Set only in the environment of the spawned copy; it decides which of the two LFCLibAbsent tests
// does its work.
constexpr char kAbsentFlag[] = "TV_LFCLIB_EXPECT_ABSENT";

// The link names the running binary whatever the working directory or argv[0] is.
fs::path ExecutablePath() { return fs::read_symlink("/proc/self/exe"); }

TEST(LFCLibBinding, LoadsLibraryBesideTheExecutable) {
  LFCLib& lib = Lib();
  EXPECT_EQ(lib.GetStatus(), 0);
  ASSERT_NE(lib.GetModule(), nullptr);
  link_map* map = nullptr;
  // Asks the dynamic loader for the path it really used, so a library of the same name found
  // elsewhere would fail the test.
  ASSERT_EQ(dlinfo(lib.GetModule(), RTLD_DI_LINKMAP, &map), 0);
  EXPECT_EQ(fs::path(map->l_name), ExecutablePath().parent_path() / "libTVFCLib.so.1");
}

TEST(LFCLibBinding, BindsEveryEntryByName) {
  const LFCLibEntries& e = Lib().GetEntries();
  void* module = Lib().GetModule();
  // Every pointer is what the library exports under its name, or null.
#define CHECK_ENTRY(name, type) \
  EXPECT_EQ(reinterpret_cast<void*>(e.name), dlsym(module, #name)) << #name;
  // Expands to one check per entry, with the name turned into the string for dlsym. An entry the
  // library lacks passes when both sides are null.
  LFCLIB_ENTRY_POINTS(CHECK_ENTRY)
#undef CHECK_ENTRY
  EXPECT_EQ(e.FCLDEBUG, nullptr);
  // The comparison above accepts null on both sides, so the entries that must exist are listed
  // here.
  const void* required[] = {
      reinterpret_cast<void*>(e.FCLINIT),    reinterpret_cast<void*>(e.FCLMODE),
      reinterpret_cast<void*>(e.FCLSETMODE), reinterpret_cast<void*>(e.NumFromStr),
      reinterpret_cast<void*>(e.NumToStr),   reinterpret_cast<void*>(e.NumComp),
      reinterpret_cast<void*>(e.NumZero),    reinterpret_cast<void*>(e.NumAdd),
      reinterpret_cast<void*>(e.NumSub),     reinterpret_cast<void*>(e.NumMul),
      reinterpret_cast<void*>(e.NumDiv),     reinterpret_cast<void*>(e.NumMin),
      reinterpret_cast<void*>(e.NumMax),     reinterpret_cast<void*>(e.NumIsZero),
      reinterpret_cast<void*>(e.NumFromInt), reinterpret_cast<void*>(e.NumFromDbl),
      reinterpret_cast<void*>(e.NumNeg),     reinterpret_cast<void*>(e.NumInt),
      reinterpret_cast<void*>(e.NumFrac),    reinterpret_cast<void*>(e.NumCopy),
      reinterpret_cast<void*>(e.NumCompInt), reinterpret_cast<void*>(e.NumInc),
      reinterpret_cast<void*>(e.NumDec),      reinterpret_cast<void*>(e.FCLCOMPILE),
      reinterpret_cast<void*>(e.FCLEXECUTE),  reinterpret_cast<void*>(e.FCLCREATEHANDLE),
      reinterpret_cast<void*>(e.FCLRELEASEHANDLE), reinterpret_cast<void*>(e.FCLCOMPILE2),
      reinterpret_cast<void*>(e.FCLEXECUTE2),
  };
  for (const void* p : required) EXPECT_NE(p, nullptr);
}

TEST(LFCLibBinding, SecondClientFindsTheLoadedModule) {
  LFCLib second;
  EXPECT_EQ(second.GetModule(), Lib().GetModule());
  EXPECT_EQ(second.GetEntries().NumAdd, Lib().GetEntries().NumAdd);
}

// Run in a copy of this executable in a folder without libTVFCLib.so.1.
TEST(LFCLibAbsent, LoadFailsWithoutLibrary) {
  // In an ordinary run the library is there and loading would succeed, so the test runs only in
  // the copy.
  if (std::getenv(kAbsentFlag) == nullptr) GTEST_SKIP() << "run by LoadFailsInEmptyFolder";
  ASSERT_FALSE(fs::exists(ExecutablePath().parent_path() / "libTVFCLib.so.1"));
  LFCLib* lib = nullptr;
  // The constructor throws, so lib stays null and the delete does nothing; if it did not throw,
  // the delete frees the client before the assertion ends the test.
  const Caught c = CatchL([&] { lib = new LFCLib(); });
  delete lib;
  ASSERT_TRUE(c.thrown);
  // The message compared below also ends with both function names, innermost first, as each adds
  // its own while the exception passes through.
  EXPECT_EQ(c.code, kUnknownError);
  // errno and the platform's last error both tell that the file is missing.
  EXPECT_EQ(c.message,
            "loadlibrary failed.(2) (Windows API Error:2)@LFCLib::LoadFclib@LFCLib::LFCLib");
}

TEST(LFCLibAbsent, LoadFailsInEmptyFolder) {
  // Keeps a copy from spawning further copies.
  if (std::getenv(kAbsentFlag) != nullptr) GTEST_SKIP();
  // A writable array, because mkdtemp replaces the X characters in place.
  char pattern[] = "/tmp/lfclib_absent_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  const fs::path exe = dir / "lfclib_test_copy";
  fs::copy_file(ExecutablePath(), exe);
  // Project libraries the executable may need, but not the decimal library.
  for (const auto& entry : fs::directory_iterator(ExecutablePath().parent_path())) {
    const std::string name = entry.path().filename().string();
    // The name must start with lib and contain .so: libabc.so.1 would be copied, while
    // libTVFCLib.so.1 and other names with that start are left out.
    if (name.rfind("lib", 0) == 0 && name.find(".so") != std::string::npos &&
        name.rfind("libTVFCLib", 0) != 0) {
      fs::copy_file(entry.path(), dir / name);
    }
  }
  const fs::path log = dir / "out.txt";

  std::vector<std::string> env;
  for (char** p = environ; *p != nullptr; ++p) {
    // With this variable inherited, the child's loader could still find the library in another
    // folder.
    if (std::string(*p).rfind("LD_LIBRARY_PATH=", 0) != 0) env.emplace_back(*p);
  }
  env.push_back(std::string(kAbsentFlag) + "=1");
  std::vector<char*> envp;
  // The pointers refer into the strings of env, so they are taken only after the last push_back,
  // which could have moved the strings.
  for (std::string& s : env) envp.push_back(s.data());
  // posix_spawn finds the end of the environment by this null.
  envp.push_back(nullptr);
  std::string exe_arg = exe.string();
  std::string filter = "--gtest_filter=LFCLibAbsent.LoadFailsWithoutLibrary";
  char* argv[] = {exe_arg.data(), filter.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Sends stderr to the file just opened as stdout. The actions run in the order added, so this
  // one has to follow the open.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  // The error comes back as the return value, not through errno, so rc is what gets checked.
  const int rc = posix_spawn(&pid, exe_arg.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ASSERT_EQ(rc, 0);
  int status = 0;
  // Waiting first makes sure the log is complete before it is read.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);

  std::ifstream in(log);
  std::stringstream output;
  output << in.rdbuf();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output.str();
  // A skipped test also exits with 0, so the exit status alone does not show that the test ran.
  // The output must name one passed test and no skipped one.
  EXPECT_NE(output.str().find("[  PASSED  ] 1 test."), std::string::npos) << output.str();
  EXPECT_EQ(output.str().find("SKIPPED"), std::string::npos) << output.str();
  fs::remove_all(dir);
}

// The words hold the magnitude in base 10^8, lowest first, with the sign apart. 2^63 - 1 splits
// into 922, 33720368 and 54775807, stored in reverse, and 100000000 becomes {0, 1}.
struct Int64Case {
  int64_t value;
  uint8_t count;
  uint8_t sign;
  uint32_t words[3];
  const char* text;
};

TEST(LFCLibNumbers, NumFromInt64BuildsWordsLocally) {
  const Int64Case cases[] = {
      {0, 0, 0, {0, 0, 0}, "0"},
      {7, 1, 0, {7, 0, 0}, "7"},
      {-5, 1, 1, {5, 0, 0}, "-5"},
      {100000000, 2, 0, {0, 1, 0}, "100000000"},
      {9999999999999999, 2, 0, {99999999, 99999999, 0}, "9999999999999999"},
      {10000000000000000, 3, 0, {0, 0, 1}, "10000000000000000"},
      {std::numeric_limits<int64_t>::max(), 3, 0, {54775807, 33720368, 922},
       "9223372036854775807"},
      {std::numeric_limits<int64_t>::min(), 3, 1, {54775808, 33720368, 922},
       "-9223372036854775808"},
  };
  for (const Int64Case& c : cases) {
    NUMBER n;
    // Filling with a nonzero pattern shows any field the call leaves unwritten, including the
    // words above count, which must be zero.
    std::memset(&n, 0xAB, sizeof n);
    Lib().NumFromInt64(c.value, n);
    EXPECT_EQ(n.count, c.count) << c.value;
    EXPECT_EQ(n.sign, c.sign) << c.value;
    EXPECT_EQ(n.exponent, 0) << c.value;
    EXPECT_EQ(n.state, 0) << c.value;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(n.word[i], c.words[i]) << c.value << " word " << i;
    for (int i = 3; i < NUM_MAX_WORDS; ++i) EXPECT_EQ(n.word[i], 0u) << c.value;
    EXPECT_EQ(Text(n), c.text);
  }
}

TEST(LFCLibNumbers, TextInAndOut) {
  // Empty text and a lone 0x19 both read as NULL. Writing is not the mirror of this: NULL gives
  // 0x19 and special gives empty text, so a special value does not survive a trip through text.
  EXPECT_TRUE(IsStateOnly(Num(""), NUM_STATE_NULL));
  EXPECT_TRUE(IsStateOnly(Num("\x19"), NUM_STATE_NULL));
  NUMBER null_text{};
  Lib().NumFromStr(nullptr, null_text);
  EXPECT_TRUE(IsStateOnly(null_text, NUM_STATE_NULL));
  // 0x19 with more behind it is ordinary text for the library: not a number.
  EXPECT_TRUE(IsStateOnly(Num("\x19" "5"), 0));
  EXPECT_EQ(Text(Num("123.45")), "123.45");
  EXPECT_EQ(Text(Num("  -0012.500")), "-12.5");
  EXPECT_EQ(Text(Null()), "\x19");
  EXPECT_EQ(Text(Special()), "");

  NUMBER d{};
  Lib().NumFromDbl(0.1, d);
  // The double nearest 0.1 must come out as the short decimal, not as its long binary expansion.
  EXPECT_EQ(Text(d), "0.1");
  Lib().NumZero(d);
  EXPECT_TRUE(IsStateOnly(d, 0));
  EXPECT_EQ(Lib().GetStatus(), 0);
}

struct DivCase {
  NUMBER a, b;
  const char* text;  // of the quotient; nullptr: see state
  uint8_t state;
};

// Special wins over NULL, and both are settled before the divisor is tested for zero, so NULL / 0
// gives NULL and does not raise.
TEST(LFCLibNumbers, NumDivStatesAndValues) {
  const DivCase cases[] = {
      {Num("1"), Num("4"), "0.25", 0},
      {Num("-7.5"), Num("2.5"), "-3", 0},
      {Null(), Num("0"), nullptr, NUM_STATE_NULL},
      {Num("5"), Null(), nullptr, NUM_STATE_NULL},
      {Num("5"), Special(), nullptr, NUM_STATE_SPECIAL},
      {Special(), Num("0"), nullptr, NUM_STATE_SPECIAL},
      {Null(), Special(), nullptr, NUM_STATE_SPECIAL},
  };
  for (const DivCase& c : cases) {
    // NumDiv writes the quotient over its first operand, so it works on a copy of the table's
    // value.
    NUMBER a = c.a;
    Lib().NumDiv(a, c.b);
    if (c.text != nullptr) {
      EXPECT_EQ(Text(a), c.text);
    } else {
      EXPECT_TRUE(IsStateOnly(a, c.state)) << int(a.state);
    }
  }
}

TEST(LFCLibNumbers, NumDivByZeroRaisesWithoutStatus) {
  NUMBER a = Num("5");
  const Caught c = CatchL([&] { Lib().NumDiv(a, Num("0")); });
  EXPECT_TRUE(c.thrown);
  EXPECT_EQ(c.code, static_cast<int>(0x80100000u));
  EXPECT_EQ(c.message, "zero div error.@LFCLib::NumDiv");
  // The exception alone reports a zero divisor: the status stays 0 and the dividend keeps its
  // value.
  EXPECT_EQ(Lib().GetStatus(), 0);
  EXPECT_EQ(Text(a), "5");
}

}  // namespace
