// Rewrites through the default create and recreate streams on a shared
// machine: the file keeps its mode and owner, no planted name is followed or
// written, concurrent and killed writers leave the old or the whole new
// file, and nothing of a killed write stays behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/memory_stream.h"
#include "engine/storage/column.h"
#include "platform/files.h"
#include "platform/sidecar.h"
#include "tests/engine/base/expect_error.h"
#include "tests/engine/storage/catalogue_test_util.h"
#include "tests/engine/storage/file_rewrite_test_util.h"

namespace tv_test {
namespace {

namespace fs = std::filesystem;
using qor::zo::engine::Database;

TEST_F(FileRewrite, KeepsModeOwnerAndGroup) {
  const bool root = geteuid() == 0;
  struct Target {
    const char* name;
    mode_t mode;
    bool foreign_owner;  // owned by nobody (needs root)
    bool foreign_group;  // group nogroup (needs root)
  };
  const Target targets[] = {
      {"0600", 0600, false, false},
      {"0640 with another group", 0640, false, true},
      {"0400", 0400, false, false},
      {"0660 of another owner", 0660, true, true},
      {"set-group-id 02750", 02750, false, true},
  };
  for (const Writer& w : Writers()) {
    for (const Target& t : targets) {
      if ((t.foreign_owner || t.foreign_group || t.mode == 0400) && !root) continue;
      SCOPED_TRACE(std::string(w.name) + ", " + t.name);
      const std::string f = P("f");
      const std::string old_text = "the old text, longer than the new one";
      WriteAll(f, old_text);
      ASSERT_EQ(chown(f.c_str(), t.foreign_owner ? kNobody : geteuid(), t.foreign_group ? kNoGroup : getegid()), 0);
      ASSERT_EQ(chmod(f.c_str(), t.mode), 0);
      w.rewrite(f.c_str(), "new");
      struct stat st {};
      ASSERT_EQ(stat(f.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, t.mode);
      EXPECT_EQ(st.st_uid, t.foreign_owner ? kNobody : geteuid());
      EXPECT_EQ(st.st_gid, t.foreign_group ? kNoGroup : getegid());
      EXPECT_EQ(ReadAll(f), w.Expected(old_text, "new"));
      EXPECT_EQ(Others({"f"}), std::vector<std::string>{});
      fs::remove(f);
    }
    // A file that does not exist yet takes the default mode.
    const mode_t mask = umask(022);
    w.rewrite(P("fresh").c_str(), "x");
    umask(mask);
    struct stat st {};
    ASSERT_EQ(stat(P("fresh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u) << w.name;
    fs::remove(P("fresh"));
  }
}

// The random part of the names is fixed to 1, 2, 3, ...: a link planted at
// the first name and a file of another owner at the second are neither
// followed nor written, nor removed; the writer takes the third. A link at
// the target's own path is followed: the file it leads to is rewritten.
TEST_F(FileRewrite, PlantedNamesAreNeitherFollowedNorWritten) {
  const bool root = geteuid() == 0;
  for (const Writer& w : Writers()) {
    SCOPED_TRACE(w.name);
    fs::create_directory(P("outside"));
    const std::string victim = P("outside/victim");
    WriteAll(victim, "not to be touched");
    const std::string f = P("cat");
    WriteAll(f, "old");
    std::uint64_t next = 0;
    tv::platform::SetSidecarNamesForTesting([&next] { return ++next; });
    const std::string link_name = "cat.~0000000000000001";
    const std::string foreign_name = "cat.~0000000000000002";
    fs::create_symlink(victim, P(link_name));
    WriteAll(P(foreign_name), "foreign");
    if (root) {
      ASSERT_EQ(chown(P(foreign_name).c_str(), kNobody, kNoGroup), 0);
    }
    w.rewrite(f.c_str(), "new text");
    EXPECT_EQ(next, 3u);
    EXPECT_EQ(ReadAll(f), "new text");
    EXPECT_EQ(ReadAll(victim), "not to be touched");
    EXPECT_TRUE(fs::is_symlink(P(link_name)));
    if (root) {
      EXPECT_EQ(ReadAll(P(foreign_name)), "foreign");
    }
    std::vector<std::string> left = Others({"cat", "outside", link_name});
    if (root) {
      EXPECT_EQ(left, std::vector<std::string>{foreign_name});
    }
    tv::platform::SetSidecarNamesForTesting(nullptr);

    // A link at the path itself.
    fs::remove(f);
    fs::create_symlink("outside/victim", f);
    w.rewrite(f.c_str(), "through the link");
    EXPECT_TRUE(fs::is_symlink(f));
    EXPECT_EQ(ReadAll(victim), w.Expected("not to be touched", "through the link"));
    EXPECT_EQ(Others({"cat", "outside", link_name, foreign_name}), std::vector<std::string>{});
    fs::remove_all(P("outside"));
    fs::remove(f);
    fs::remove(P(link_name));
    fs::remove(P(foreign_name));
  }
}

// A forked child and its parent rewrite one file with texts of different
// lengths while the parent reads it: both succeed, and every read is one
// whole result of a rewrite (the create stream's shorter text over the
// longer one keeps its tail).
TEST_F(FileRewrite, ForkedWritersOfOneFile) {
  for (const Writer& w : Writers()) {
    SCOPED_TRACE(w.name);
    const std::string f = P("shared");
    const std::string parent_text(1500, 'p');
    const std::string child_text(6000, 'c');
    WriteAll(f, parent_text);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int status = 0;
      try {
        for (int i = 0; i < 150; ++i) w.rewrite(f.c_str(), child_text);
      } catch (...) {
        status = 1;
      }
      _exit(status);
    }
    int bad_reads = 0;
    for (int i = 0; i < 150; ++i) {
      w.rewrite(f.c_str(), parent_text);
      const std::string seen = ReadAll(f);
      if (seen != parent_text && seen != child_text && seen != w.Expected(child_text, parent_text)) ++bad_reads;
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(bad_reads, 0);
    EXPECT_EQ(Others({"shared"}), std::vector<std::string>{});
    fs::remove(f);
  }
}

// A child killed at each file call of a rewrite in turn leaves the old file
// or the whole new one; the next rewrite leaves no file beside it.
TEST_F(FileRewrite, KilledWritersLeaveTheOldOrTheNewFile) {
  const std::string old_text(5000, 'o');
  const std::string new_text(3000, 'n');
  for (const Writer& w : Writers()) {
    SCOPED_TRACE(w.name);
    const std::string f = P("f");
    WriteAll(f, old_text);
    int kills = 0;
    for (unsigned n = 1;; ++n) {
      SCOPED_TRACE(n);
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        tv::platform::StopAtFileCallForTesting(n);
        try {
          w.rewrite(f.c_str(), new_text);
        } catch (...) {
          _exit(1);
        }
        _exit(0);
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      const std::string seen = ReadAll(f);
      if (WIFEXITED(status)) {
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(seen, w.Expected(old_text, new_text));
        break;
      }
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
      ++kills;
      EXPECT_TRUE(seen == old_text || seen == w.Expected(old_text, new_text)) << seen.size();
      w.rewrite(f.c_str(), old_text);
      EXPECT_EQ(Others({"f"}), std::vector<std::string>{});
      ASSERT_LT(n, 50u);
    }
    // Write, flush of the file, rename, flush of the folder at least.
    EXPECT_GE(kills, 4);
    fs::remove(f);
  }
}

// A column save through the create streams writes its dictionary of
// 200,000 entries in a few large writes, not one per entry, and loads back.
TEST_F(FileRewrite, AColumnSaveMakesAFewLargeWrites) {
  using qor::zo::engine::Column;
  Column column(0, false, false, 0, -1, nullptr);
  for (int i = 0; i < 200000; ++i) {
    column.AppendValue(qor::basic_string<char>(("a value of some length, number " + std::to_string(i)).c_str()));
  }
  qor::zo::engine::CreateStreamFunction create = Database::SetCreateStream(nullptr);
  Database::SetCreateStream(create);
  for (const char* name : {"m", "n", "d"}) WriteAll(P(name), "an older save");  // saved over existing files
  const unsigned long before = tv::platform::FileCallsForTesting(tv::platform::FileCall::kWrite);
  {
    std::shared_ptr<qor::zo::Stream> m = create(P("m").c_str(), true);
    std::shared_ptr<qor::zo::Stream> n = create(P("n").c_str(), true);
    std::shared_ptr<qor::zo::Stream> d = create(P("d").c_str(), true);
    column.PersistentSave(m, n, d, 0);
    for (auto* s : {&m, &n, &d}) (*s)->close();
  }
  const unsigned long writes = tv::platform::FileCallsForTesting(tv::platform::FileCall::kWrite) - before;
  EXPECT_GT(fs::file_size(P("d")), std::uintmax_t{4} << 20);
  EXPECT_LE(writes, 30u);
  const Column loaded = Column::PersistentLoad(create(P("m").c_str(), false), create(P("n").c_str(), false), nullptr);
  EXPECT_EQ(loaded.GetNumRows(), 200000u);
  EXPECT_EQ(loaded.GetNodeID(199999), column.GetNodeID(199999));
}

std::size_t OpenDescriptors() {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// A write larger than the buffer goes to the new file in pieces: the file
// takes them all, a failing piece (the first, one in the middle, the last)
// is reported by the write and by close and leaves the old file whole, and
// the old file's descriptor, let go with the stream once it is replaced,
// is closed.
TEST_F(FileRewrite, LargeWritesGoInPiecesAndAFailingPieceKeepsTheOldFile) {
  using tv::platform::FileCall;
  qor::zo::engine::CreateStreamFunction create = Database::SetCreateStream(nullptr);
  Database::SetCreateStream(create);
  const std::string f = P("f");
  const std::string old_text(std::size_t{9} << 20, 'o');
  std::string new_text((std::size_t{10} << 20) + 5, 'n');
  for (std::size_t i = 0; i < new_text.size(); i += 4093) new_text[i] = static_cast<char>('a' + i % 26);
  struct Case {
    const char* name;
    unsigned failing_write;  // 0: none; 1: the head, 2 to 4: the pieces of 4, 4 and 2 MiB
    int error;
    const char* message;
  };
  const Case cases[] = {
      {"whole", 0, 0, nullptr},
      {"the buffered head fails", 1, EIO, "WriteFile error.("},
      {"the first piece fails", 2, EIO, "WriteFile error.("},
      {"a middle piece fails", 3, EIO, "WriteFile error.("},
      {"the last piece finds the disk full", 4, ENOSPC, "not enough disk space."},
  };
  const std::size_t descriptors = OpenDescriptors();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteAll(f, old_text);
    std::shared_ptr<qor::zo::Stream> s = create(f.c_str(), false);
    s->write("head", 4);  // buffered first, then flushed before the large write
    tv::platform::FailFileCallForTesting(FileCall::kWrite, c.failing_write, c.error);
    const CaughtError written = Catch([&] { s->write(new_text.data(), new_text.size()); });
    tv::platform::FailFileCallForTesting(FileCall::kWrite, 0, 0);
    const CaughtError closed = Catch([&] { s->close(); });
    s.reset();
    if (c.message == nullptr) {
      EXPECT_FALSE(written.raised) << written.text;
      EXPECT_FALSE(closed.raised) << closed.text;
      EXPECT_TRUE(ReadAll(f) == "head" + new_text);
    } else {
      EXPECT_EQ(written.text.rfind(c.message, 0), 0u) << written.text;
      EXPECT_EQ(closed.text.rfind(c.message, 0), 0u) << closed.text;
      EXPECT_TRUE(ReadAll(f) == old_text);
    }
    EXPECT_TRUE(Others({"f"}).empty());
  }
  WriteAll(f, "tiny");
  for (int i = 0; i < 3; ++i) {  // small files go the same way
    std::shared_ptr<qor::zo::Stream> s = create(f.c_str(), false);
    s->write("small", 5);
    s->close();
  }
  EXPECT_EQ(ReadAll(f), "small");
  // The replaced old files' descriptors go on threads of their own.
  for (int wait = 0; wait < 1000 && OpenDescriptors() > descriptors; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(OpenDescriptors(), descriptors);
}

}  // namespace
}  // namespace tv_test
