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
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/engine/base/expect_error.h"
#include "tests/engine/storage/file_rewrite_test_util.h"

namespace tv_test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNeedsRoot = "needs root: it plants files of another user (chown) and writes as one";

void Own(const std::string& path, uid_t user, gid_t group) {
  ASSERT_EQ(lchown(path.c_str(), user, group), 0) << path;
}

constexpr uid_t kThird = 65533;  // a user neither writer nor folder owner

// Runs write as root (here) or as nobody (in a forked child that drops to
// it) and returns the errno value of a failure of call ("CreateFile() error.
// (... code=N)"), 0 when it went through, -1 for any other outcome.
int WriteAs(uid_t user, const std::function<void()>& write, const std::string& call = "CreateFile()") {
  const auto outcome = [&] {
    const CaughtError e = Catch(write);
    if (!e.raised) return 0;
    if (e.text.rfind(call + " error.(", 0) != 0) return -1;
    const std::size_t code = e.text.find(" code=");
    return code == std::string::npos ? -1 : std::atoi(e.text.c_str() + code + 6);
  };
  if (user == 0) return outcome();
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (setresgid(kNoGroup, kNoGroup, kNoGroup) != 0 || setresuid(user, user, user) != 0) _exit(255);
    const int result = outcome();
    _exit(result < 0 ? 254 : result);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) >= 254) return -1;
  return WEXITSTATUS(status);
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

// A link in a folder part of the path is followed as one at its last part
// is: in a sticky world-writable folder only the writer's or the folder
// owner's, whoever writes (root, or nobody without privilege). The link
// leads to the writer's private folder, whose file the rewrite would
// replace.
TEST_F(FileRewrite, LinksInAFolderPartOfThePath) {
  if (geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  ASSERT_EQ(chmod(root_.c_str(), 0711), 0);
  struct Case {
    const char* name;
    const char* folder;  // "st": root's 1777, "open": root's 0777 (not sticky)
    uid_t link_owner;    // kNobody stands for the writer when nobody writes
    bool hop;            // the link leads to another user's link beside it
    bool refused;
  };
  const Case cases[] = {
      {"another user's folder link", "st", kThird, false, true},
      {"the folder owner's folder link", "st", 0, false, false},
      {"the writer's folder link to another user's link", "st", 0, true, true},
      {"another user's folder link outside a sticky folder", "open", kThird, false, false},
  };
  for (const uid_t writer : {uid_t{0}, kNobody}) {
    for (const Writer& w : Writers()) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(writer == 0 ? "root, " : "nobody, ") + w.name + ", " + c.name);
        fs::create_directory(P("st"));
        fs::create_directory(P("open"));
        ASSERT_EQ(chmod(P("st").c_str(), 01777), 0);
        ASSERT_EQ(chmod(P("open").c_str(), 0777), 0);
        // The writer's private folder and file.
        const std::string mine = P("mine");
        fs::create_directory(mine);
        ASSERT_EQ(chmod(mine.c_str(), 0700), 0);
        WriteAll(mine + "/v", "the writer's private text");
        Own(mine, writer, writer == 0 ? 0 : kNoGroup);
        Own(mine + "/v", writer, writer == 0 ? 0 : kNoGroup);
        const std::string link = P(std::string(c.folder) + "/sub");
        if (c.hop) {
          fs::create_directory_symlink(mine, P("st/hop"));
          Own(P("st/hop"), kThird, kThird);
          fs::create_directory_symlink(P("st/hop"), link);
        } else {
          fs::create_directory_symlink(mine, link);
        }
        Own(link, c.link_owner, c.link_owner == 0 ? 0 : kNoGroup);
        const int refused = WriteAs(writer, [&] { w.rewrite((link + "/v").c_str(), "new"); });
        if (c.refused) {
          EXPECT_EQ(refused, EACCES);
          EXPECT_EQ(ReadAll(mine + "/v"), "the writer's private text");
        } else {
          EXPECT_EQ(refused, 0);
          EXPECT_EQ(ReadAll(mine + "/v"), w.Expected("the writer's private text", "new"));
        }
        EXPECT_EQ(Others({"v"}, mine), std::vector<std::string>{});
        for (const char* folder : {"st", "open", "mine"}) fs::remove_all(P(folder));
      }
    }
  }
}

// The folder the open reached holds the sidecar and takes the rename: a
// folder swapped for a link between open and close sends neither into the
// link's target.
TEST_F(FileRewrite, TheFolderIsHeldFromOpenToClose) {
  if (geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  ASSERT_EQ(chmod(root_.c_str(), 0711), 0);
  for (const uid_t writer : {uid_t{0}, kNobody}) {
    SCOPED_TRACE(writer == 0 ? "root" : "nobody");
    const std::string work = P("work");
    fs::create_directory(work);
    ASSERT_EQ(chmod(work.c_str(), 01777), 0);
    fs::create_directory(work + "/sub");
    WriteAll(work + "/sub/v", "old text, longer");
    fs::create_directory(P("other"));
    WriteAll(P("other/v"), "the other file");
    for (const std::string& f : {work + "/sub", work + "/sub/v"}) Own(f, writer, writer == 0 ? 0 : kNoGroup);
    const int result = WriteAs(writer, [&] {
      qor::zo::engine::CreateStreamFunction create = qor::zo::engine::Database::SetCreateStream(nullptr);
      qor::zo::engine::Database::SetCreateStream(create);
      std::shared_ptr<qor::zo::Stream> s = create((work + "/sub/v").c_str(), false);
      s->write("new", 3);
      // The folder moves away and a link to another takes its name.
      fs::rename(work + "/sub", work + "/held");
      fs::create_directory_symlink(P("other"), work + "/sub");
      s->close();
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ReadAll(work + "/held/v"), "new text, longer");
    EXPECT_EQ(ReadAll(P("other/v")), "the other file");
    EXPECT_EQ(Others({"v"}, P("other")), std::vector<std::string>{});
    EXPECT_EQ(Others({"v"}, work + "/held"), std::vector<std::string>{});
    fs::remove_all(work);
    fs::remove_all(P("other"));
  }
}

// A writer without privilege that may write another user's file (0666, in
// a 0777 folder or in that user's sticky folder) saves it, in place: no
// file of the writer's takes its name, so owner, group, mode and links
// stay.
TEST_F(FileRewrite, AFileTheWriterMayWriteButNotOwnIsSavedInPlace) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: it writes as another user (setresuid) in a forked child";
  ASSERT_EQ(chmod(root_.c_str(), 0711), 0);
  struct Case {
    const char* name;
    mode_t folder_mode;
    uid_t folder_owner;
  };
  const Case cases[] = {
      {"a folder all may write", 0777, 0},
      {"the owner's sticky folder", 01777, kThird},
  };
  const std::string old_text = "the old text of another user's file";
  for (const Writer& w : Writers()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(w.name) + ", " + c.name);
      const std::string folder = P("shared");
      fs::create_directory(folder);
      ASSERT_EQ(chmod(folder.c_str(), c.folder_mode), 0);
      Own(folder, c.folder_owner, c.folder_owner == 0 ? 0 : kThird);
      const std::string f = folder + "/theirs";
      WriteAll(f, old_text);
      Own(f, kThird, kThird);
      ASSERT_EQ(chmod(f.c_str(), 0666), 0);
      ASSERT_EQ(link(f.c_str(), (folder + "/second").c_str()), 0);
      struct stat before {};
      ASSERT_EQ(stat(f.c_str(), &before), 0);
      EXPECT_EQ(WriteAs(kNobody, [&] { w.rewrite(f.c_str(), "new"); }), 0);
      struct stat after {};
      ASSERT_EQ(stat(f.c_str(), &after), 0);
      EXPECT_EQ(ReadAll(f), w.Expected(old_text, "new"));
      EXPECT_EQ(ReadAll(folder + "/second"), w.Expected(old_text, "new"));
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_uid, kThird);
      EXPECT_EQ(after.st_gid, kThird);
      EXPECT_EQ(after.st_mode & 07777, 0666u);
      EXPECT_EQ(Others({"theirs", "second"}, folder), std::vector<std::string>{});
      fs::remove_all(folder);
    }
  }
  // A failing write or flush in place is reported; the owner stays.
  struct Fault {
    tv::platform::FileCall call;
    const char* reported;
  };
  for (const Fault fault : {Fault{tv::platform::FileCall::kWrite, "WriteFile"},
                            Fault{tv::platform::FileCall::kSync, "FlushFileBuffers()"}}) {
    for (const Writer& w : Writers()) {
      SCOPED_TRACE(std::string(w.name) + ", " + fault.reported);
      const std::string folder = P("shared");
      fs::create_directory(folder);
      ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
      const std::string f = folder + "/theirs";
      WriteAll(f, old_text);
      Own(f, kThird, kThird);
      ASSERT_EQ(chmod(f.c_str(), 0666), 0);
      const int failed = WriteAs(
          kNobody,
          [&] {
            tv::platform::FailFileCallForTesting(fault.call, 1, EIO);
            w.rewrite(f.c_str(), "new");
          },
          fault.reported);
      EXPECT_EQ(failed, EIO);
      struct stat after {};
      ASSERT_EQ(stat(f.c_str(), &after), 0);
      EXPECT_EQ(after.st_uid, kThird);
      EXPECT_EQ(Others({"theirs"}, folder), std::vector<std::string>{});
      fs::remove_all(folder);
    }
  }
}

}  // namespace
}  // namespace tv_test
