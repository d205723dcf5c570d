// Rewrites through the default create and recreate streams where other
// users share the folder: links and files that another user planted in a
// sticky world-writable folder are neither followed nor replaced, a killed
// writer's sidecar of another owner goes with the next rewrite, and the
// file's owner keeps its set-id bits. Planting a file of another user and
// writing as one need root: the tests say so and skip without it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/engine/base/expect_error.h"
#include "tests/engine/storage/file_rewrite_test_util.h"

namespace tv_test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNeedsRoot = "needs root: it plants files of another user (chown) and writes as one";

void Own(const std::string& path, uid_t user, gid_t group) {
  ASSERT_EQ(lchown(path.c_str(), user, group), 0) << path;
}

// In a sticky world-writable folder "st" (owned by root, or by nobody for
// "nb"), db.txt is a link or a file that the case plants; root rewrites it.
// A link is followed only where the kernel's protection would follow it
// (the writer's or the folder owner's link); a link to no file creates
// nothing; a file of another user is not root's to replace.
TEST_F(FileRewrite, PlantedLinksAndFilesInASharedFolder) {
  if (geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  enum class Planted { kLink, kFile };
  struct Case {
    const char* name;
    const char* folder;  // "st": root's 1777, "nb": nobody's 1777, "own": root's 0755
    Planted planted;
    uid_t owner;         // of the link or file
    const char* target;  // of the link: "victim" (root's, 0600), "missing", "/dev/null", "hop"
    int refused;         // errno of the refusal, 0 when the rewrite goes through
  };
  const Case cases[] = {
      {"another user's link to root's file", "st", Planted::kLink, kNobody, "victim", EACCES},
      {"another user's link to no file", "st", Planted::kLink, kNobody, "missing", EACCES},
      {"another user's link to a device", "st", Planted::kLink, kNobody, "/dev/null", EACCES},
      {"another user's link at the second step", "st", Planted::kLink, 0, "hop", EACCES},
      {"the writer's link", "st", Planted::kLink, 0, "victim", 0},
      {"the writer's link to no file", "st", Planted::kLink, 0, "missing", ENOENT},
      {"the folder owner's link", "nb", Planted::kLink, kNobody, "victim", 0},
      {"another user's link in the writer's folder", "own", Planted::kLink, kNobody, "victim", 0},
      {"another user's file", "st", Planted::kFile, kNobody, nullptr, EACCES},
      {"the folder owner's file", "nb", Planted::kFile, kNobody, nullptr, 0},
      {"the writer's file", "st", Planted::kFile, 0, nullptr, 0},
  };
  const std::string old_text = "the old text of the file";
  const std::string new_text = "new";
  for (const Writer& w : Writers()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(w.name) + ", " + c.name);
      for (const char* folder : {"st", "nb", "own"}) fs::create_directory(P(folder));
      ASSERT_EQ(chmod(P("st").c_str(), 01777), 0);
      ASSERT_EQ(chmod(P("nb").c_str(), 01777), 0);
      Own(P("nb"), kNobody, kNoGroup);
      const std::string victim = P("victim");
      WriteAll(victim, old_text);
      ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
      const std::string at = P(std::string(c.folder) + "/db.txt");
      if (c.planted == Planted::kFile) {
        WriteAll(at, old_text);
        Own(at, c.owner, c.owner == 0 ? 0 : kNoGroup);
      } else {
        std::string target = c.target[0] == '/' ? c.target : P(c.target);
        if (std::string(c.target) == "hop") {
          // The writer's link leads to another user's link beside it.
          fs::create_symlink(victim, P("st/hop"));
          Own(P("st/hop"), kNobody, kNoGroup);
          target = P("st/hop");
        }
        fs::create_symlink(target, at);
        Own(at, c.owner, c.owner == 0 ? 0 : kNoGroup);
      }
      std::vector<std::string> before = Others({}, P(c.folder));
      std::sort(before.begin(), before.end());
      const CaughtError e = Catch([&] { w.rewrite(at.c_str(), new_text); });
      if (c.refused != 0) {
        ASSERT_TRUE(e.raised);
        EXPECT_EQ(e.code, static_cast<int>(0x9000F401u));
        EXPECT_EQ(e.text.rfind("CreateFile() error.(", 0), 0u) << e.text;
        EXPECT_NE(e.text.find(" code=" + std::to_string(c.refused) + ")"), std::string::npos) << e.text;
        EXPECT_EQ(ReadAll(victim), old_text);
        EXPECT_FALSE(fs::exists(P("missing")));
        if (c.planted == Planted::kFile) {
          EXPECT_EQ(ReadAll(at), old_text);
        }
        EXPECT_EQ(fs::is_symlink(at), c.planted == Planted::kLink);
      } else {
        EXPECT_FALSE(e.raised) << e.text;
        const std::string& rewritten = c.planted == Planted::kLink ? victim : at;
        EXPECT_EQ(ReadAll(rewritten), w.Expected(old_text, new_text));
        struct stat st {};
        ASSERT_EQ(lstat(rewritten.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.planted == Planted::kLink ? 0 : c.owner);  // owner kept
      }
      std::vector<std::string> after = Others({}, P(c.folder));
      std::sort(after.begin(), after.end());
      EXPECT_EQ(after, before);  // nothing made beside
      EXPECT_EQ(Others({"st", "nb", "own", "victim"}), std::vector<std::string>{});
      for (const char* folder : {"st", "nb", "own"}) fs::remove_all(P(folder));
      fs::remove(victim);
    }
  }
}

// Another user's file in a shared folder can still be read through the
// create stream; only writing it is refused, and the refusal stays with the
// stream.
TEST_F(FileRewrite, AnotherUsersFileInASharedFolderIsReadNotWritten) {
  if (geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  fs::create_directory(P("st"));
  ASSERT_EQ(chmod(P("st").c_str(), 01777), 0);
  const std::string at = P("st/db.txt");
  WriteAll(at, "theirs");
  Own(at, kNobody, kNoGroup);
  qor::zo::engine::CreateStreamFunction create = qor::zo::engine::Database::SetCreateStream(nullptr);
  qor::zo::engine::Database::SetCreateStream(create);
  std::shared_ptr<qor::zo::Stream> s = create(at.c_str(), false);
  char got[6] = {};
  EXPECT_EQ(s->read(got, 6), 6u);
  EXPECT_EQ(std::string(got, 6), "theirs");
  const CaughtError written = Catch([&] { s->write("mine", 4); });
  EXPECT_EQ(written.text.rfind("CreateFile() error.(" + at + " code=" + std::to_string(EACCES) + ")", 0), 0u)
      << written.text;
  EXPECT_EQ(Catch([&] { s->close(); }).text.rfind("CreateFile() error.(", 0), 0u);
  EXPECT_EQ(ReadAll(at), "theirs");
  EXPECT_EQ(Others({"db.txt"}, P("st")), std::vector<std::string>{});
}

// A root writer killed after it made its sidecar and before it gave it the
// target's owner leaves a root-owned empty 0600 file beside a file of
// another user: the next rewrite removes it. A sidecar some live writer
// holds, and one of a third user, stay.
TEST_F(FileRewrite, AKilledWritersSidecarOfAnotherOwnerGoes) {
  if (geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  constexpr uid_t kThird = 65533;
  for (const Writer& w : Writers()) {
    SCOPED_TRACE(w.name);
    const std::string f = P("t");
    WriteAll(f, "old");
    Own(f, kNobody, kNoGroup);
    const std::string killed = "t.~00000000000000aa";
    const std::string held = "t.~00000000000000bb";
    const std::string third = "t.~00000000000000cc";
    for (const std::string& name : {killed, held, third}) {
      WriteAll(P(name), "");
      ASSERT_EQ(chmod(P(name).c_str(), 0600), 0);
    }
    Own(P(third), kThird, kThird);
    const int holder = open(P(held).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    for (int i = 0; i < 2; ++i) w.rewrite(f.c_str(), "new");
    EXPECT_EQ(ReadAll(f), "new");
    EXPECT_EQ(Others({"t", held, third}), std::vector<std::string>{});
    close(holder);
    w.rewrite(f.c_str(), "again");
    EXPECT_EQ(Others({"t", third}), std::vector<std::string>{});
    fs::remove(f);
    fs::remove(P(third));
  }
}

// The owner of a set-user-id or set-group-id file rewrites it without
// privilege (the system clears those bits at its writes): the bits stay.
TEST_F(FileRewrite, TheOwnerKeepsSetIdBits) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: it writes as another user (setresuid) in a forked child";
  ASSERT_EQ(chmod(root_.c_str(), 0711), 0);
  const std::string folder = P("own");
  fs::create_directory(folder);
  Own(folder, kNobody, kNoGroup);
  for (const Writer& w : Writers()) {
    for (const mode_t mode : {04755, 02755, 06750, 04700}) {
      SCOPED_TRACE(std::string(w.name) + ", mode " + std::to_string(mode));
      const std::string f = folder + "/prog";
      WriteAll(f, "#!/bin/sh\n# an old program, longer than the new one\n");
      Own(f, kNobody, kNoGroup);
      ASSERT_EQ(chmod(f.c_str(), mode), 0);
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        int status = 0;
        if (setresgid(kNoGroup, kNoGroup, kNoGroup) != 0 || setresuid(kNobody, kNobody, kNobody) != 0) _exit(2);
        try {
          w.rewrite(f.c_str(), "#!/bin/sh\n");
        } catch (...) {
          status = 1;
        }
        _exit(status);
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status));
      ASSERT_EQ(WEXITSTATUS(status), 0);
      struct stat st {};
      ASSERT_EQ(stat(f.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, mode);
      EXPECT_EQ(st.st_uid, kNobody);
      EXPECT_EQ(ReadAll(f).rfind("#!/bin/sh\n", 0), 0u);
      EXPECT_EQ(Others({"prog"}, folder), std::vector<std::string>{});
      fs::remove(f);
    }
  }
}

}  // namespace
}  // namespace tv_test
