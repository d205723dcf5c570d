/*
 * Exercises the platform file layer against a real file system, mostly inside a temporary
 * directory that is made anew for each test. The tests cover creating and removing directories,
 * finding the processes that hold a file, descriptor input and output, replacing files, injected
 * failures and very long paths. Results are compared as error codes: some conditions have a
 * constant of the platform layer, others come back as the plain errno value. Several tests build
 * on the file position or content left by their earlier calls, so the order of the statements
 * matters.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

class PlatformFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so it needs a writable string, which
    // afterwards holds the real directory name.
    std::string pattern = (fs::temp_directory_path() / "files_test.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(PlatformFilesTest, MakeDirectoryReportsWindowsCodeForExisting) {
  // The umask is fixed so that the mode check does not depend on the caller's environment: 0700
  // with 022 masked out stays 0700. It applies to the whole process and is therefore restored
  // before anything else is created.
  const mode_t old_mask = umask(022);
  const std::string dir = (root_ / "private").string();
  EXPECT_EQ(tv::platform::MakeDirectory(dir.c_str(), tv::platform::kPrivateDirectoryMode), 0);
  umask(old_mask);
  struct stat st {};
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(tv::platform::MakeDirectory(dir.c_str(), 0755), tv::platform::kErrorAlreadyExists);
  std::ofstream(root_ / "file") << "x";
  // An existing regular file gives the same code as an existing directory, while a file used as a
  // parent gives plain ENOTDIR.
  EXPECT_EQ(tv::platform::MakeDirectory((root_ / "file").c_str(), 0755), tv::platform::kErrorAlreadyExists);
  EXPECT_EQ(tv::platform::MakeDirectory((root_ / "file" / "sub").c_str(), 0755), ENOTDIR);
  EXPECT_EQ(tv::platform::PathExists(dir.c_str()), 0);
  EXPECT_EQ(tv::platform::PathExists(nullptr), -1);
}

TEST_F(PlatformFilesTest, RemoveDirectoryTreeTakesOnlyDirectories) {
  const fs::path file = root_ / "plain";
  std::ofstream(file) << "x";
  EXPECT_FALSE(tv::platform::RemoveDirectoryTree(file.c_str()));
  EXPECT_TRUE(fs::exists(file));
  EXPECT_FALSE(tv::platform::RemoveDirectoryTree(""));
  EXPECT_FALSE(tv::platform::RemoveDirectoryTree(nullptr));

  // Many entries in one directory: all of them go.
  const fs::path wide = root_ / "wide";
  fs::create_directory(wide);
  // With the loop below this makes 520 entries, 20 of them directories that are not empty, so the
  // removal has to recurse as well as list a long directory.
  for (int i = 0; i < 500; ++i) std::ofstream(wide / ("f" + std::to_string(i))) << i;
  for (int i = 0; i < 20; ++i) fs::create_directories(wide / ("d" + std::to_string(i)) / "x");
  EXPECT_TRUE(tv::platform::RemoveDirectoryTree(wide.c_str()));
  EXPECT_FALSE(fs::exists(wide));
}

TEST_F(PlatformFilesTest, FindFileHoldersListsThisProcess) {
  const fs::path file = root_ / "held";
  std::ofstream(file) << "x";
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The scan has to run while fd is open, since that descriptor is what makes this process a
  // holder. Closing it before the assertions keeps it from leaking when one of them fails.
  const tv::platform::HolderScanResult held = tv::platform::FindFileHolders(file.c_str(), 10);
  close(fd);
  ASSERT_EQ(held.status, tv::platform::HolderScanStatus::kOk);
  ASSERT_EQ(held.holders.size(), 1u);
  EXPECT_EQ(held.holders[0].pid, getpid());
  EXPECT_FALSE(held.holders[0].name.empty());
  // A limit of zero is a valid request: the status is kOk and the list is empty.
  const tv::platform::HolderScanResult none = tv::platform::FindFileHolders(file.c_str(), 0);
  EXPECT_EQ(none.status, tv::platform::HolderScanStatus::kOk);
  EXPECT_TRUE(none.holders.empty());
}

TEST_F(PlatformFilesTest, FileDescriptorOperations) {
  const std::string path = (root_ / "data").string();
  int error = -1;
  // With false a missing file is an error; with true, as below, it is created, and success sets
  // error back to 0.
  EXPECT_EQ(tv::platform::OpenFile(path.c_str(), false, &error), tv::platform::kNoFile);
  EXPECT_EQ(error, ENOENT);
  const int fd = tv::platform::OpenFile(path.c_str(), true, &error);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(tv::platform::WriteFile(fd, "hello", 5), 0);
  EXPECT_EQ(tv::platform::FilePosition(fd), 5u);
  EXPECT_EQ(tv::platform::FileSize(fd), 5u);
  // Writing left the position at 5. From offset 1 only 4 bytes remain, so the read returns less
  // than the 8 asked for and still succeeds; the zeroed buffer terminates the text.
  EXPECT_TRUE(tv::platform::SeekFile(fd, 1));
  char buf[8] = {};
  std::size_t done = 0;
  EXPECT_EQ(tv::platform::ReadFile(fd, buf, sizeof buf, &done), 0);
  EXPECT_EQ(done, 4u);  // stops at the end of the file
  EXPECT_STREQ(buf, "ello");
  // An offset with all 64 bits set does not fit a signed file offset and is refused.
  EXPECT_FALSE(tv::platform::SeekFile(fd, ~std::uint64_t{0}));
  EXPECT_EQ(tv::platform::CloseFile(fd), 0);
  EXPECT_EQ(tv::platform::CloseFile(fd), EBADF);

  // Reopening keeps the content; a directory cannot be opened as a file.
  const int again = tv::platform::OpenFile(path.c_str(), true, &error);
  ASSERT_GE(again, 0);
  EXPECT_EQ(tv::platform::FileSize(again), 5u);
  EXPECT_EQ(tv::platform::CloseFile(again), 0);
  EXPECT_EQ(tv::platform::OpenFile(root_.c_str(), false, &error), tv::platform::kNoFile);
  EXPECT_EQ(error, EISDIR);

  // Linux fails every write to /dev/full with ENOSPC, which reaches the caller as kErrorDiskFull.
  const int full = tv::platform::OpenFile("/dev/full", false, &error);
  ASSERT_GE(full, 0);
  EXPECT_EQ(tv::platform::WriteFile(full, "x", 1), tv::platform::kErrorDiskFull);
  tv::platform::CloseFile(full);
}

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty string.
std::string Content(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(PlatformFilesTest, ReplaceAndRemoveFiles) {
  const std::string a = (root_ / "a").string(), b = (root_ / "b").string();
  std::ofstream(a) << "new";
  std::ofstream(b) << "old and longer";
  // The old content is longer than the new, so leftovers would show if the target were overwritten
  // in place.
  EXPECT_EQ(tv::platform::ReplaceFile(a.c_str(), b.c_str()), 0);
  EXPECT_EQ(Content(b), "new");
  EXPECT_FALSE(fs::exists(a));
  EXPECT_EQ(tv::platform::ReplaceFile(a.c_str(), b.c_str()), ENOENT);  // the source is gone
  EXPECT_EQ(Content(b), "new");
  fs::create_directory(root_ / "d");
  std::ofstream(a) << "x";
  EXPECT_EQ(tv::platform::ReplaceFile(a.c_str(), (root_ / "d").string().c_str()), EISDIR);
  EXPECT_EQ(tv::platform::RemoveFile((root_ / "d").string().c_str()), EISDIR);
  // Succeeds because the refused replacement above left its source where it was.
  EXPECT_EQ(tv::platform::RemoveFile(a.c_str()), 0);
  EXPECT_EQ(tv::platform::RemoveFile(a.c_str()), ENOENT);
  const int fd = tv::platform::OpenFile(b.c_str(), false, nullptr);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(tv::platform::SyncFile(fd), 0);
  tv::platform::CloseFile(fd);
}

// The seam fails exactly the n-th call of its kind, once, doing none of its
// work (a failing close still releases the descriptor).
TEST_F(PlatformFilesTest, InjectedFailuresHitTheNthCallOnce) {
  using tv::platform::FileCall;
  const std::string path = (root_ / "f").string(), other = (root_ / "g").string();
  const int fd = tv::platform::OpenFile(path.c_str(), true, nullptr);
  ASSERT_GE(fd, 0);
  // The count starts here: "ab" is written, "cd" fails, and "ef" passes because the failure is
  // used up. The file then holds "abef", 4 bytes.
  tv::platform::FailFileCallForTesting(FileCall::kWrite, 2, ENOSPC);
  EXPECT_EQ(tv::platform::WriteFile(fd, "ab", 2), 0);
  EXPECT_EQ(tv::platform::WriteFile(fd, "cd", 2), tv::platform::kErrorDiskFull);
  EXPECT_EQ(tv::platform::WriteFile(fd, "ef", 2), 0);
  EXPECT_EQ(tv::platform::FileSize(fd), 4u);
  tv::platform::FailFileCallForTesting(FileCall::kSeek, 1, EIO);
  int error = 0;
  EXPECT_FALSE(tv::platform::SeekFile(fd, 1, &error));
  EXPECT_EQ(error, EIO);
  // The failed seek leaves the position at the end of the file; the next one really moves it to 1,
  // where the later write of "g" lands.
  EXPECT_EQ(tv::platform::FilePosition(fd), 4u);
  EXPECT_TRUE(tv::platform::SeekFile(fd, 1, &error));
  EXPECT_EQ(error, 0);
  tv::platform::FailFileCallForTesting(FileCall::kSync, 1, EIO);
  EXPECT_EQ(tv::platform::SyncFile(fd), EIO);
  EXPECT_EQ(tv::platform::SyncFile(fd), 0);
  std::ofstream(other) << "x";
  tv::platform::FailFileCallForTesting(FileCall::kRename, 1, EXDEV);
  EXPECT_EQ(tv::platform::ReplaceFile(other.c_str(), path.c_str()), EXDEV);
  // A failed rename must leave the source file in place.
  EXPECT_TRUE(fs::exists(other));
  tv::platform::FailFileCallForTesting(FileCall::kWrite, 1, EIO);
  tv::platform::FailFileCallForTesting(FileCall::kWrite, 0, 0);  // removed before it hit
  EXPECT_EQ(tv::platform::WriteFile(fd, "g", 1), 0);
  tv::platform::FailFileCallForTesting(FileCall::kClose, 1, EIO);
  EXPECT_EQ(tv::platform::CloseFile(fd), EIO);
  EXPECT_EQ(tv::platform::CloseFile(fd), EBADF);  // released all the same
  // "g" replaced the b of "abef" at offset 1, and the rejected "cd" left no trace.
  EXPECT_EQ(Content(path), "agef");
}

// Builds 18 nested directories with names of 250 characters. Each level adds 251 with its slash,
// so the path grows by 4518 characters and passes the 4096 that Linux accepts in one call. Hence
// the tree is made with mkdirat and openat, one short name at a time.
TEST_F(PlatformFilesTest, PathsLongerThanPathMax) {
  const std::string part(250, 'p');
  const int top = open(root_.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(top, 0);
  // The loop closes dir at each level, so it starts from a duplicate and top stays open until the
  // end.
  int dir = dup(top);
  std::string path = root_.string();
  for (int i = 0; i < 18; ++i) {
    ASSERT_EQ(mkdirat(dir, part.c_str(), 0755), 0);
    const int child = openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY);
    close(dir);
    ASSERT_GE(child, 0);
    dir = child;
    path += "/" + part;
  }
  close(dir);
  close(top);
  // The doubled slash checks that an empty path component is tolerated in a long path too.
  const std::string file = path + "//file";
  ASSERT_GT(file.size(), 4096u);
  // The file does not exist yet; the same call returns 0 once OpenFile has created it.
  EXPECT_EQ(tv::platform::PathExists(file.c_str()), -1);
  int error = 0;
  const int fd = tv::platform::OpenFile(file.c_str(), true, &error);
  ASSERT_GE(fd, 0) << error;
  EXPECT_EQ(tv::platform::PathExists(file.c_str()), 0);
  EXPECT_EQ(tv::platform::PathExists(path.c_str()), 0);
  const tv::platform::HolderScanResult held = tv::platform::FindFileHolders(file.c_str(), 10);
  EXPECT_EQ(held.status, tv::platform::HolderScanStatus::kOk);
  ASSERT_EQ(held.holders.size(), 1u);
  EXPECT_EQ(held.holders[0].pid, getpid());
  tv::platform::CloseFile(fd);
  // A single name longer than the limit cannot be reached.
  EXPECT_EQ(tv::platform::OpenFile((root_.string() + "/" + std::string(5000, 'n')).c_str(), true, &error),
            tv::platform::kNoFile);
  EXPECT_EQ(error, ENAMETOOLONG);
  // Removes the whole chain from its topmost directory, whose own path is short although the
  // entries below it exceed the limit.
  EXPECT_TRUE(tv::platform::RemoveDirectoryTree((root_ / part).c_str()));
}

}  // namespace
