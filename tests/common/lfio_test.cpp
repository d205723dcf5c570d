#include "common/lfio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/lexception.h"
#include "platform/files.h"
#include "tests/common/raised.h"

namespace fs = std::filesystem;

namespace {

void WriteFile(const fs::path& p, const std::string& text) {
  std::ofstream(p) << text;
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string SelfName() {
  std::string name = ReadFile("/proc/self/comm");
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

class LFIOTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "lfio_test.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(root_, ignored);
  }
  std::string Path(const std::string& name) const { return (root_ / name).string(); }

  fs::path root_;
};

TEST_F(LFIOTest, AccessAndMkdir) {
  EXPECT_EQ(LFIO::Access(root_.c_str()), 0);
  const std::string dir = Path("made");
  EXPECT_EQ(LFIO::Access(dir.c_str()), -1);
  const mode_t old_mask = umask(022);
  EXPECT_NE(LFIO::Mkdir(dir.c_str(), true), 0);
  umask(old_mask);
  EXPECT_EQ(LFIO::Access(dir.c_str()), 0);
  struct stat st {};
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0755u);

  EXPECT_EQ(LFIO::Mkdir(dir.c_str(), false), 183);
  auto [code, message] = Raised([&] { LFIO::Mkdir(dir.c_str(), true); });
  EXPECT_EQ(code, static_cast<int>(0x9000F401));
  EXPECT_EQ(message, "CreateDirectory() error.(" + dir + " code=183)@LFIO::Mkdir(" + dir + ") : ");

  const std::string orphan = Path("missing/child");
  std::tie(code, message) = Raised([&] { LFIO::Mkdir(orphan.c_str(), false); });
  EXPECT_EQ(code, static_cast<int>(0x9000F401));
  EXPECT_EQ(message, "CreateDirectory() error.(" + orphan + " code=" + std::to_string(ENOENT) + ")@LFIO::Mkdir(" +
                         orphan + ") : ");
}

// A symbolic link inside the tree is removed as a link: its target outside
// the tree, and what the target holds, stay untouched.
TEST_F(LFIOTest, DeleteDirectoryNeverFollowsLinks) {
  const fs::path outside = root_ / "outside";
  fs::create_directories(outside / "inner");
  WriteFile(outside / "keep.txt", "keep");
  WriteFile(outside / "inner" / "deep.txt", "deep");
  WriteFile(root_ / "outside_file.txt", "file");

  const fs::path tree = root_ / "tree";
  fs::create_directories(tree / "a" / "b" / "c");
  WriteFile(tree / "top.txt", "1");
  WriteFile(tree / "a" / "b" / "c" / "leaf.txt", "2");
  fs::create_directory_symlink(outside, tree / "a" / "dirlink");
  fs::create_symlink(root_ / "outside_file.txt", tree / "filelink");
  fs::create_symlink(root_ / "nowhere", tree / "a" / "b" / "dangling");

  EXPECT_NE(LFIO::DeleteDirectory(tree.c_str()), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_EQ(ReadFile(outside / "keep.txt"), "keep");
  EXPECT_EQ(ReadFile(outside / "inner" / "deep.txt"), "deep");
  EXPECT_EQ(ReadFile(root_ / "outside_file.txt"), "file");
}

TEST_F(LFIOTest, DeleteDirectoryOnALinkRemovesNothing) {
  const fs::path target = root_ / "target";
  fs::create_directory(target);
  WriteFile(target / "keep.txt", "keep");
  const fs::path link = root_ / "link";
  fs::create_directory_symlink(target, link);
  EXPECT_EQ(LFIO::DeleteDirectory(link.c_str()), 0);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadFile(target / "keep.txt"), "keep");
  EXPECT_EQ(LFIO::DeleteDirectory(Path("absent").c_str()), 0);
}

// A file that cannot be deleted stays; the rest goes and the final removal
// fails without an exception. Run as an unprivileged user (a child process
// when the tests run as root, since root may delete anything).
TEST_F(LFIOTest, DeleteDirectoryLeavesWhatItCannotRemove) {
  const fs::path tree = root_ / "tree";
  const fs::path locked = tree / "locked";
  fs::create_directories(locked);
  fs::create_directories(tree / "free");
  WriteFile(locked / "stuck.txt", "x");
  WriteFile(tree / "free" / "gone.txt", "y");
  WriteFile(tree / "gone.txt", "z");

  auto run = [&] { return LFIO::DeleteDirectory(tree.c_str()); };
  int result = -1;
  if (geteuid() == 0) {
    constexpr uid_t kNobody = 65534;
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
      ASSERT_EQ(lchown(entry.path().c_str(), kNobody, kNobody), 0);
    }
    ASSERT_EQ(chown(root_.c_str(), kNobody, kNobody), 0);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(100);
      _exit(run() == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 100) << "could not drop privileges";
    result = WEXITSTATUS(status) == 0 ? 0 : 1;
  } else {
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    result = run();
  }
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(fs::exists(locked / "stuck.txt"));
  EXPECT_FALSE(fs::exists(tree / "free"));
  EXPECT_FALSE(fs::exists(tree / "gone.txt"));
  fs::permissions(locked, fs::perms::owner_all);
}

TEST_F(LFIOTest, DeleteDirectoryRefusesOverlongPath) {
  const std::string path(5000, 'a');
  const auto [code, message] = Raised([&] { LFIO::DeleteDirectory(path.c_str()); });
  EXPECT_EQ(code, static_cast<int>(0x9005FFFF));
  EXPECT_EQ(message.rfind("path[aaaa", 0), 0u);
  // The text is cut to 1007 bytes before the trail is added.
  EXPECT_EQ(message.size(), 1007u + std::string("@LFIO::DeleteDirectory").size());
  EXPECT_EQ(message.substr(1007), "@LFIO::DeleteDirectory");
}

TEST_F(LFIOTest, LockedProcessNamesThisProcess) {
  const std::string file = Path("held.dat");
  WriteFile(file, "data");
  char out[LFIO::kMessageSize];

  LFIO::GetLockedProcess(file.c_str(), out);
  EXPECT_STREQ(out, ("already released (" + file + ").").c_str());
  LFIO::GetLockedProcess(Path("absent").c_str(), out);
  EXPECT_STREQ(out, ("already released (" + Path("absent") + ").").c_str());

  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  LFIO::GetLockedProcess(file.c_str(), out);
  const std::string expected =
      "locked process(" + file + ". AppName=" + SelfName() + " ProcID=" + std::to_string(getpid()) + ")";
  EXPECT_STREQ(out, expected.c_str());
  close(fd);
  LFIO::GetLockedProcess(file.c_str(), out);
  EXPECT_STREQ(out, ("already released (" + file + ").").c_str());
}

// More holders than the report takes is an error, not a partial answer.
TEST_F(LFIOTest, LockedProcessWithTooManyHolders) {
  const std::string file = Path("shared.dat");
  WriteFile(file, "data");
  const int fd = open(file.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < 10; ++i) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(gate[1]);
      char c;
      while (read(gate[0], &c, 1) < 0) {
      }
      _exit(0);
    }
    children.push_back(child);
  }
  close(gate[0]);
  char out[LFIO::kMessageSize];
  LFIO::GetLockedProcess(file.c_str(), out);
  close(gate[1]);
  for (pid_t child : children) waitpid(child, nullptr, 0);
  close(fd);
  EXPECT_STREQ(out, ("locked process couldn't be acquired (" + file + "). RmGetList error (234).").c_str());
}

TEST(GSprintfString, FormatsAnyLength) {
  LString out = "old";
  const std::string long_text(3000, 'x');
  EXPECT_EQ(gSprintfString(out, "%s/%s-%d", "dir", long_text.c_str(), 42), 0);
  EXPECT_EQ(std::string(out.c_str()), "dir/" + long_text + "-42");
  EXPECT_EQ(gSprintfString(out, "%s", ""), 0);
  EXPECT_EQ(out, "");
}

TEST_F(LFIOTest, FileObjectOpensReadsWritesAndCloses) {
  const std::string path = Path("data");
  LFIO file;
  EXPECT_FALSE(file.IsOpen());
  char buf[8] = {};
  EXPECT_EQ(file.Read(buf, sizeof buf), 0u);  // nothing open: no-ops
  file.Write("x", 1);
  file.Seek(3);
  EXPECT_EQ(file.Tell(), 0u);
  EXPECT_EQ(file.Size(), 0u);
  file.Close();

  auto [code, message] = Raised([&] { file.Open(path.c_str()); });
  EXPECT_EQ(code, static_cast<int>(0x9000F401));
  EXPECT_EQ(message, "CreateFile() error.(" + path + " code=" + std::to_string(ENOENT) + ")@LFIO::Open(" + path +
                         ") : @already released (" + path + ").");
  file.Create(path.c_str());
  EXPECT_TRUE(file.IsOpen());
  EXPECT_STREQ(file.GetPath(), path.c_str());
  file.Write("abcdef", 6);
  file.Seek(2);
  EXPECT_EQ(file.Tell(), 2u);
  EXPECT_EQ(file.Read(buf, sizeof buf), 4u);
  EXPECT_EQ(std::string(buf, 4), "cdef");
  EXPECT_EQ(file.Size(), 6u);
  file.Close();
  EXPECT_FALSE(file.IsOpen());
  EXPECT_STREQ(file.GetPath(), "");

  // An existing file opens without losing its content.
  LFIO again;
  again.Create(path.c_str());
  EXPECT_EQ(again.Size(), 6u);
}

TEST_F(LFIOTest, FileObjectWriteAndReadErrors) {
  LFIO full;
  full.Open("/dev/full");
  auto [code, message] = Raised([&] { full.Write("abc", 3); });
  EXPECT_EQ(code, static_cast<int>(0x9000F401));
  EXPECT_EQ(message, "not enough disk space.@LFIO::Write");

  LFIO mem;
  mem.Open("/proc/self/mem");
  char buf[4];
  std::tie(code, message) = Raised([&] { mem.Read(buf, sizeof buf); });
  EXPECT_EQ(message, "ReadFile error.(/proc/self/mem code=" + std::to_string(EIO) + ")@LFIO::Read");
  mem.Seek(0);
  std::tie(code, message) = Raised([&] { mem.Write(buf, sizeof buf); });
  EXPECT_EQ(message, "WriteFile error.(/proc/self/mem code=" + std::to_string(EIO) + ")@LFIO::Write");
}

// The no-follow opens keep the texts of Open and Create and refuse a link at
// the path's last part, creating nothing through it.
TEST_F(LFIOTest, NoFollowOpensRefuseAFinalLink) {
  const std::string file = Path("file");
  WriteFile(file, "content");
  const std::string link = Path("link");
  const std::string dangling = Path("dangling");
  fs::create_symlink(file, link);
  fs::create_symlink(Path("nowhere"), dangling);
  LFIO plain;
  plain.OpenNoFollow(file.c_str());
  EXPECT_EQ(plain.Size(), 7u);
  plain.Close();
  LFIO created;
  created.CreateNoFollow(Path("new").c_str());
  EXPECT_TRUE(fs::exists(Path("new")));
  created.Close();
  for (const bool create : {false, true}) {
    for (const std::string& at : {link, dangling}) {
      SCOPED_TRACE(at + (create ? ", create" : ", open"));
      LFIO f;
      auto [code, message] = Raised([&] { create ? f.CreateNoFollow(at.c_str()) : f.OpenNoFollow(at.c_str()); });
      EXPECT_EQ(code, static_cast<int>(0x9000F401));
      EXPECT_EQ(message.rfind("CreateFile() error.(" + at + " code=" + std::to_string(ELOOP) + ")@LFIO::" +
                                  (create ? "Create(" : "Open(") + at + ") : @",
                              0),
                0u)
          << message;
    }
  }
  EXPECT_FALSE(fs::exists(Path("nowhere")));
  EXPECT_EQ(ReadFile(file), "content");
}

// A failing rename leaves the target as it was; a failing flush of the
// folder after it says that the new content is in place.
TEST_F(LFIOTest, RenameTellsAFailedMoveFromAFailedFlush) {
  using tv::platform::FileCall;
  const std::string from = Path("from");
  const std::string to = Path("to");
  WriteFile(to, "old");
  WriteFile(from, "new");
  tv::platform::FailFileCallForTesting(FileCall::kRename, 1, EXDEV);
  auto [code, message] = Raised([&] { LFIO::Rename(from.c_str(), to.c_str()); });
  EXPECT_EQ(message, "MoveFileEx() error.(" + to + " code=" + std::to_string(EXDEV) + ")@LFIO::Rename");
  EXPECT_EQ(ReadFile(to), "old");
  tv::platform::FailFileCallForTesting(FileCall::kSync, 1, EIO);
  std::tie(code, message) = Raised([&] { LFIO::Rename(from.c_str(), to.c_str()); });
  tv::platform::FailFileCallForTesting(FileCall::kSync, 0, 0);
  EXPECT_EQ(code, static_cast<int>(0x9000F401));
  EXPECT_EQ(message, "FlushFileBuffers() error.(" + to + " code=" + std::to_string(EIO) +
                         "); the new content is in place.@LFIO::Rename");
  EXPECT_EQ(ReadFile(to), "new");
  EXPECT_FALSE(fs::exists(from));
}

}  // namespace
