/*
 * Runs FileStream against real files and checks the bytes on disk, the positions and sizes it
 * reports, and the code and full text of its errors. The fixture gives each test a new temporary
 * directory and removes it afterwards. Expected failures go through Catch, whose fresh scope makes
 * the trail comparable as one exact string: message, file-layer step, then stream method. Contents
 * are mostly checked through separate standard streams, and usually after the FileStream has gone
 * out of scope, so that the file is closed first.
 */
#include "engine/base/file_stream.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/statvfs.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/lfio.h"
#include "engine/base/serialization.h"
#include "engine/base/session_info.h"
#include "platform/files.h"
#include "tests/engine/base/expect_error.h"

namespace fs = std::filesystem;

namespace {

using qor::zo::FileStream;
using qor::zo::Stream;
namespace ser = qor::zo::serialization;
using String = qor::basic_string<char>;
using Bytes = std::vector<unsigned char>;

// The code expected when the file layer itself fails. A missing file opened without create gives
// kStdError instead, and a null path gives kBadStream.
constexpr int kFileError = static_cast<int>(0x9000F401u);
// The constant is 64 bits wide so that products such as 5 * kGiB do not wrap at 4 GiB.
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// Reads with a standard stream, so the result does not depend on the class under test. A file that
// cannot be opened gives an empty vector.
Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// An ofstream truncates by default, so afterwards the file holds exactly these bytes, whatever it
// held before.
void WriteAll(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
}

// The lock report for a path that no process holds. It is also embedded in the text of a failed
// open, between the file-layer step and the stream method.
std::string Released(const std::string& path) { return "already released (" + path + ")."; }

std::string LockReport(const std::string& path) {
  char out[LFIO::kMessageSize];
  LFIO::GetLockedProcess(path.c_str(), out);
  return out;
}

class FileStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "file_stream_test.XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable buffer. root_ is set only
    // once the directory exists.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    // The read-only test may have widened the mode to 0755. The owner needs write and search
    // permission here to delete the entries.
    chmod(root_.c_str(), 0700);
    tv::platform::RemoveDirectoryTree(root_.c_str());
  }
  std::string Path(const std::string& name) const { return root_ + "/" + name; }

  std::string root_;
};

// One persisted primitive: how it is saved, its bytes, and the check that
// loading it gives the value back.
struct PrimitiveCase {
  // Names the case in failure messages, since all cases share one file and one loop.
  const char* name;
  std::function<void(Stream*)> save;
  Bytes bytes;
  std::function<void(Stream*)> load_and_check;
};

TEST_F(FileStreamTest, PrimitivesRoundTripThroughTwoStreams) {
  qor::zo::engine::SessionInfo session;
  // The values wrap at 256, so index 20 holds 260 - 256 = 4. Because 13 is odd the pattern repeats
  // only after 256 bytes, which makes a shifted or shortened copy visible.
  for (std::size_t i = 0; i < sizeof session.fixed; ++i) session.fixed[i] = static_cast<unsigned char>(i * 13);
  session.database_name = "db";
  session.connection_id = "c7";
  Bytes session_bytes(session.fixed, session.fixed + sizeof session.fixed);
  // Each string is stored as an 8-byte little-endian length followed by its characters with no
  // terminator, so "db" becomes 2, seven zeros, 'd', 'b'.
  for (unsigned char b : Bytes{2, 0, 0, 0, 0, 0, 0, 0, 'd', 'b', 2, 0, 0, 0, 0, 0, 0, 0, 'c', '7'}) {
    session_bytes.push_back(b);
  }

  // Bytes are listed in little-endian order: -257 is 0xFFFFFEFF and is stored as FF FE FF FF. The
  // array order is also the file order, so saving and loading must both walk it from front to
  // back.
  const PrimitiveCase cases[] = {
      {"bool", [](Stream* s) { ser::Save(true, s); }, {1},
       [](Stream* s) { EXPECT_TRUE(ser::Load<bool>(s)); }},
      {"uint8", [](Stream* s) { ser::Save(std::uint8_t{0xAB}, s); }, {0xAB},
       [](Stream* s) { EXPECT_EQ(ser::Load<std::uint8_t>(s), 0xAB); }},
      {"int16", [](Stream* s) { ser::Save(std::int16_t{-2}, s); }, {0xFE, 0xFF},
       [](Stream* s) { EXPECT_EQ(ser::Load<std::int16_t>(s), -2); }},
      {"int32", [](Stream* s) { ser::Save(std::int32_t{-257}, s); }, {0xFF, 0xFE, 0xFF, 0xFF},
       [](Stream* s) { EXPECT_EQ(ser::Load<std::int32_t>(s), -257); }},
      {"uint32", [](Stream* s) { ser::Save(std::uint32_t{0x01020304}, s); }, {4, 3, 2, 1},
       [](Stream* s) { EXPECT_EQ(ser::Load<std::uint32_t>(s), 0x01020304u); }},
      {"int64", [](Stream* s) { ser::Save(std::int64_t{-1}, s); }, Bytes(8, 0xFF),
       [](Stream* s) { EXPECT_EQ(ser::Load<std::int64_t>(s), -1); }},
      {"uint64", [](Stream* s) { ser::Save(std::uint64_t{0x0102030405060708}, s); }, {8, 7, 6, 5, 4, 3, 2, 1},
       [](Stream* s) { EXPECT_EQ(ser::Load<std::uint64_t>(s), 0x0102030405060708u); }},
      {"double", [](Stream* s) { ser::Save(-2.5, s); }, {0, 0, 0, 0, 0, 0, 0x04, 0xC0},
       [](Stream* s) { EXPECT_EQ(ser::Load<double>(s), -2.5); }},
      {"string", [](Stream* s) { ser::Save(String("abc"), s); }, {3, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c'},
       [](Stream* s) { EXPECT_EQ(ser::Load<String>(s), "abc"); }},
      {"empty string", [](Stream* s) { ser::Save(String(), s); }, Bytes(8, 0),
       [](Stream* s) { EXPECT_EQ(ser::Load<String>(s), ""); }},
      {"u32 vector", [](Stream* s) { ser::Save(qor::vector<std::uint32_t>{1, 0x01020304}, s); },
       {2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 4, 3, 2, 1},
       [](Stream* s) { EXPECT_EQ(ser::Load<qor::vector<std::uint32_t>>(s), (qor::vector<std::uint32_t>{1, 0x01020304})); }},
      {"session", [&](Stream* s) { ser::Save(session, s); }, session_bytes,
       [&](Stream* s) {
         const qor::zo::engine::SessionInfo back = ser::Load<qor::zo::engine::SessionInfo>(s);
         // The literal 1248 pins the size of the fixed block. If the array changed size, the two
         // vectors would differ in length and the comparison would fail.
         EXPECT_EQ(Bytes(back.fixed, back.fixed + sizeof back.fixed), Bytes(session.fixed, session.fixed + 1248));
         EXPECT_EQ(back.database_name, "db");
         EXPECT_EQ(back.connection_id, "c7");
       }},
  };
  const std::string path = Path("primitives");
  Bytes expected;
  {
    FileStream out;
    out.open(path.c_str(), true);
    for (const PrimitiveCase& c : cases) {
      c.save(&out);
      expected.insert(expected.end(), c.bytes.begin(), c.bytes.end());
      // Checking the position after each save ties a wrong length to its own case, rather than to
      // a mismatch of the whole file later.
      EXPECT_EQ(out.tell(), expected.size()) << c.name;
    }
    EXPECT_EQ(out.size(), expected.size());
  }
  EXPECT_EQ(ReadAll(path), expected);

  FileStream in;
  in.open(path.c_str(), false);
  for (const PrimitiveCase& c : cases) {
    SCOPED_TRACE(c.name);
    c.load_and_check(&in);
  }
  // Every saved byte has been consumed, so the next load starts exactly at the end of the file.
  EXPECT_EQ(in.tell(), in.size());
  // A load past the end is a bad stream, not garbage.
  const tv_test::CaughtError past_end = tv_test::Catch([&] { ser::Load<std::uint32_t>(&in); });
  EXPECT_EQ(past_end.code, tv_test::kBadStream);
}

TEST_F(FileStreamTest, OpenCreatesOnlyWhenAskedAndNeverTruncates) {
  const std::string missing = Path("missing");
  {
    FileStream s;
    const tv_test::CaughtError e = tv_test::Catch([&] { s.open(missing.c_str(), false); });
    EXPECT_EQ(e.code, tv_test::kStdError);
    // The trail names only the stream's own method: a missing file without create is reported with
    // no file-layer step and no lock report.
    EXPECT_EQ(e.text, "file not found.@qor::zo::FileStream::open");
    EXPECT_FALSE(fs::exists(missing));
    // The stream stays closed: everything answers 0 or does nothing.
    char byte = 'x';
    s.write(&byte, 1);
    s.seek(5);
    EXPECT_EQ(s.read(&byte, 1), 0u);
    EXPECT_EQ(s.tell(), 0u);
    EXPECT_EQ(s.size(), 0u);
  }
  {
    FileStream s;
    s.open(missing.c_str(), true);
    EXPECT_TRUE(fs::is_regular_file(missing));
    EXPECT_EQ(s.size(), 0u);
    char byte;
    EXPECT_EQ(s.read(&byte, 1), 0u);  // end of file is no error
  }

  const std::string existing = Path("existing");
  Bytes content(100);
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<unsigned char>(i);
  // The file is rewritten for each value of create, because the body changes its first ten bytes.
  // Both modes must leave an existing file's length alone.
  for (const bool create : {false, true}) {
    WriteAll(existing, content);
    {
      FileStream s;
      s.open(existing.c_str(), create);
      EXPECT_EQ(s.tell(), 0u);
      EXPECT_EQ(s.size(), 100u);
      const Bytes ten(10, 0xEE);
      s.write(ten.data(), ten.size());
      EXPECT_EQ(s.tell(), 10u);
      unsigned char next = 0;
      // Reading and writing share one position. After ten bytes are written at 0, the next read
      // gives the byte at index 10, whose value is 10.
      EXPECT_EQ(s.read(&next, 1), 1u);
      EXPECT_EQ(next, 10);
    }
    Bytes want = content;
    // Only the first ten bytes change; the other 90 must survive, which shows that open did not
    // truncate.
    std::fill(want.begin(), want.begin() + 10, 0xEE);
    EXPECT_EQ(ReadAll(existing), want) << "create " << create;
  }
}

TEST_F(FileStreamTest, SeekBeyondTheEndAndPositionsAboveFourGiB) {
  const std::string path = Path("sparse");
  {
    FileStream s;
    s.open(path.c_str(), true);
    // Seeking past the end does not grow the file. The one-byte write at position 4 does, giving
    // size 5 with zeros in bytes 0 to 3.
    s.seek(4);
    s.write("z", 1);
    EXPECT_EQ(s.size(), 5u);
    // This is 5368709127, above 2^32. A position cut to 32 bits would land at 1 GiB + 7, and the
    // size checks would expose it.
    const std::uint64_t far = 5 * kGiB + 7;
    s.seek(far);
    EXPECT_EQ(s.tell(), far);
    s.write("end", 3);
    EXPECT_EQ(s.tell(), far + 3);
    EXPECT_EQ(s.size(), far + 3);
    s.seek(far + 1);
    char two[2];
    EXPECT_EQ(s.read(two, sizeof two), 2u);
    EXPECT_EQ(std::string(two, 2), "nd");
    s.seek(0);
    char head[5];
    EXPECT_EQ(s.read(head, sizeof head), 5u);
    // The explicit length 5 is needed because the literal begins with zero bytes, where a plain C
    // string would end.
    EXPECT_EQ(std::string(head, 5), std::string("\0\0\0\0z", 5));
  }
}

TEST_F(FileStreamTest, OpenFailuresCarryTheFileLayerTexts) {
  const std::string dir = Path("a_directory");
  ASSERT_TRUE(fs::create_directory(dir));
  const std::string orphan = Path("no_such_dir/file");
  struct Case {
    const char* name;
    std::string path;
    bool create;
    int error;
    const char* step;
  };
  // The step shows which path open took: an existing directory fails in LFIO::Open even with
  // create set, while a file whose parent folder is missing fails in LFIO::Create.
  const Case cases[] = {
      {"directory", dir, false, EISDIR, "LFIO::Open"},
      {"directory with create", dir, true, EISDIR, "LFIO::Open"},
      {"missing folder", orphan, true, ENOENT, "LFIO::Create"},
  };
  for (const Case& c : cases) {
    FileStream s;
    const tv_test::CaughtError e = tv_test::Catch([&] { s.open(c.path.c_str(), c.create); });
    EXPECT_EQ(e.code, kFileError) << c.name;
    EXPECT_EQ(e.text, "CreateFile() error.(" + c.path + " code=" + std::to_string(c.error) + ")@" + c.step + "(" +
                          c.path + ") : @" + Released(c.path) + "@qor::zo::FileStream::open")
        << c.name;
    EXPECT_EQ(s.size(), 0u) << c.name;
  }
}

TEST_F(FileStreamTest, ReadOnlyFileCannotBeOpened) {
  const std::string path = Path("read_only");
  WriteAll(path, Bytes{1, 2, 3});
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  // Root passes every permission check: try as an ordinary user instead.
  const bool as_root = geteuid() == 0;
  if (as_root) {
    // mkdtemp made the root with mode 0700, so the other user could not reach the file without
    // this, and the error would come from the folder instead of the file.
    ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
    ASSERT_EQ(seteuid(65534), 0);
  }
  FileStream s;
  // Mode 0444 still permits reading, so the EACCES expected below shows that open asks for write
  // access too.
  const tv_test::CaughtError e = tv_test::Catch([&] { s.open(path.c_str(), true); });
  if (as_root) {
    // Only the effective user was changed, so the process can return to root. This comes before
    // the checks so that they, and the cleanup, run with the original rights.
    ASSERT_EQ(seteuid(0), 0);
    // Changing the effective user can clear the process's dumpable flag, which affects access to
    // its own /proc entries. Other tests here open /proc/self/mem, so the flag is set again.
    prctl(PR_SET_DUMPABLE, 1);
  }
  EXPECT_EQ(e.code, kFileError);
  EXPECT_EQ(e.text, "CreateFile() error.(" + path + " code=" + std::to_string(EACCES) + ")@LFIO::Open(" + path +
                        ") : @" + Released(path) + "@qor::zo::FileStream::open");
  EXPECT_EQ(ReadAll(path), (Bytes{1, 2, 3}));
}

TEST_F(FileStreamTest, ReadAndWriteFailures) {
  {
    // The disk is full.
    FileStream s;
    // Linux's /dev/full fails every write with ENOSPC, so no disk has to be filled. The expected
    // text then carries neither path nor code.
    s.open("/dev/full", false);
    const tv_test::CaughtError e = tv_test::Catch([&] { s.write("abc", 3); });
    EXPECT_EQ(e.code, kFileError);
    EXPECT_EQ(e.text, "not enough disk space.@LFIO::Write@qor::zo::FileStream::write");
  }
  {
    // Address 0 of the process's own memory cannot be read or written.
    FileStream s;
    s.open("/proc/self/mem", false);
    char buffer[8];
    const tv_test::CaughtError r = tv_test::Catch([&] { s.read(buffer, sizeof buffer); });
    EXPECT_EQ(r.code, kFileError);
    EXPECT_EQ(r.text, "ReadFile error.(/proc/self/mem code=" + std::to_string(EIO) +
                          ")@LFIO::Read@qor::zo::FileStream::read");
    // Sets the address explicitly, so the write check does not depend on where the failed read
    // left the position.
    s.seek(0);
    const tv_test::CaughtError w = tv_test::Catch([&] { s.write(buffer, sizeof buffer); });
    EXPECT_EQ(w.code, kFileError);
    EXPECT_EQ(w.text, "WriteFile error.(/proc/self/mem code=" + std::to_string(EIO) +
                          ")@LFIO::Write@qor::zo::FileStream::write");
  }
}

// A writer that seeks back, flushes and closes sees every failing call of
// the file layer as an error: the n-th write, seek, flush or close made to
// fail by the layer's test seam.
TEST_F(FileStreamTest, EveryFailingCallOfASaveIsReported) {
  using tv::platform::FileCall;
  const std::string path = Path("saved");
  // The order fixes the call counts used below: writes 1 to 3 are "header--", "body" and "HEADER",
  // with one seek, one flush and one explicit close. The third write therefore fails after the
  // seek has succeeded.
  const auto save = [&] {
    FileStream s;
    s.open(path.c_str(), true);
    s.write("header--", 8);
    s.write("body", 4);
    s.seek(0);
    s.write("HEADER", 6);
    s.flush();
    s.close();
    EXPECT_EQ(s.size(), 0u);  // closed
  };
  struct Case {
    FileCall call;
    unsigned nth;
    int error;
    std::string text;  // up to the first trail name
  };
  const Case cases[] = {
      {FileCall::kWrite, 1, EIO, "WriteFile error.(" + path + " code=" + std::to_string(EIO) + ")"},
      {FileCall::kWrite, 3, ENOSPC, "not enough disk space."},
      {FileCall::kSeek, 1, EIO, "SetFilePointer() error.(" + path + " code=" + std::to_string(EIO) + ")"},
      {FileCall::kSync, 1, EIO, "FlushFileBuffers() error.(" + path + " code=" + std::to_string(EIO) + ")"},
      {FileCall::kClose, 1, EIO, "CloseHandle() error.(" + path + " code=" + std::to_string(EIO) + ")"},
  };
  // Paired with cases by index, so a case added or moved there needs the same change here.
  const char* const steps[] = {"LFIO::Write@qor::zo::FileStream::write", "LFIO::Write@qor::zo::FileStream::write",
                               "LFIO::Seek@qor::zo::FileStream::seek", "LFIO::Flush@qor::zo::FileStream::flush",
                               "LFIO::Close@qor::zo::FileStream::close"};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.text);
    tv::platform::FailFileCallForTesting(c.call, c.nth, c.error);
    const tv_test::CaughtError e = tv_test::Catch(save);
    // Clears the fault before the next round, so that it cannot leak into another case or into the
    // final clean save.
    tv::platform::FailFileCallForTesting(c.call, 0, 0);
    EXPECT_EQ(e.code, kFileError);
    EXPECT_EQ(e.text, c.text + "@" + steps[i]);
  }
  save();  // without a fault
  // "HEADER" overwrites six of the eight header bytes, so the two dashes and the body remain.
  EXPECT_EQ(ReadAll(path), (Bytes{'H', 'E', 'A', 'D', 'E', 'R', '-', '-', 'b', 'o', 'd', 'y'}));
}

TEST_F(FileStreamTest, MisuseIsRejected) {
  const std::string path = Path("file");
  FileStream s;
  const tv_test::CaughtError null_path = tv_test::Catch([&] { s.open(nullptr, true); });
  EXPECT_EQ(null_path.code, tv_test::kBadStream);
  EXPECT_EQ(null_path.text, "path is null.@qor::zo::FileStream::open");

  // The rejected null path must leave the stream closed and usable, since this open on the same
  // object has to succeed.
  s.open(path.c_str(), true);
  const tv_test::CaughtError again = tv_test::Catch([&] { s.open(path.c_str(), true); });
  EXPECT_EQ(again.text, "file is already open.@qor::zo::FileStream::open");
  const tv_test::CaughtError null_write = tv_test::Catch([&] { s.write(nullptr, 1); });
  EXPECT_EQ(null_write.text, "buffer is null.@qor::zo::FileStream::write");
  const tv_test::CaughtError null_read = tv_test::Catch([&] { s.read(nullptr, 1); });
  EXPECT_EQ(null_read.text, "buffer is null.@qor::zo::FileStream::read");
  // The file is open and still empty, so the rejected null write added nothing.
  EXPECT_EQ(s.size(), 0u);
}

TEST_F(FileStreamTest, DestructorClosesTheFile) {
  const std::string path = Path("held");
  std::string comm;
  std::getline(std::ifstream("/proc/self/comm"), comm);
  // Held by pointer so that the destructor can be run between the two lock reports, with no call
  // to close.
  auto s = std::make_unique<FileStream>();
  s->open(path.c_str(), true);
  EXPECT_EQ(LockReport(path),
            "locked process(" + path + ". AppName=" + comm + " ProcID=" + std::to_string(getpid()) + ")");
  s.reset();
  EXPECT_EQ(LockReport(path), Released(path));
}

TEST_F(FileStreamTest, PathsLongerThanTheSystemLimit) {
  // About 5,000 bytes in 20 nested folders, made folder by folder.
  const std::string part(245, 'd');
  std::string path = root_;
  int dir = open(root_.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  for (int i = 0; i < 20; ++i) {
    // Works relative to an open folder because the full path would soon be too long for a plain
    // mkdir.
    ASSERT_EQ(mkdirat(dir, part.c_str(), 0755), 0);
    const int child = openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY);
    // The parent is closed before the child is checked, so a failed assertion does not leak its
    // descriptor.
    close(dir);
    ASSERT_GE(child, 0);
    dir = child;
    path += "/" + part;
  }
  close(dir);
  path += "/file";
  ASSERT_GT(path.size(), 4096u);
  {
    FileStream s;
    const tv_test::CaughtError missing = tv_test::Catch([&] { s.open(path.c_str(), false); });
    // The long path must give the ordinary missing-file error, not one about the length of the
    // name.
    EXPECT_EQ(missing.text, "file not found.@qor::zo::FileStream::open");
    s.open(path.c_str(), true);
    ser::Save(String("deep"), &s);
  }
  FileStream s;
  s.open(path.c_str(), false);
  EXPECT_EQ(ser::Load<String>(&s), "deep");
}

// A zero-filled mapping that takes no memory until written.
struct Mapping {
  explicit Mapping(std::size_t n, int prot) : size(n) {
    // Failure is left as MAP_FAILED for the caller to check; the destructor then skips the
    // unmapping.
    data = mmap(nullptr, n, prot, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  }
  ~Mapping() {
    if (data != MAP_FAILED) munmap(data, size);
  }
  std::size_t size;
  void* data;
};

TEST_F(FileStreamTest, TransfersOfTwoGiBAndMoreAreComplete) {
  // 2147483651 bytes is more than a signed 32-bit count can hold, and more than Linux moves in one
  // read or write call, so the transfer has to continue after a partial result.
  const std::uint64_t n = 2 * kGiB + 3;
  struct statvfs disk {};
  if (statvfs(root_.c_str(), &disk) != 0 ||
      static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize < n + kGiB) {
    GTEST_SKIP() << "needs 3 GiB of free disk space in " << root_;
  }
  const std::string path = Path("big");
  {
    const Mapping zeros(n, PROT_READ);
    ASSERT_NE(zeros.data, MAP_FAILED);
    FileStream s;
    s.open(path.c_str(), true);
    s.write(zeros.data, n);
    EXPECT_EQ(s.tell(), n);
    EXPECT_EQ(s.size(), n);
    // Marks the last three bytes of an otherwise zero file, so that the second half can tell a
    // complete read from a buffer whose tail was never filled.
    s.seek(n - 3);
    s.write("xyz", 3);
  }
  {
    Mapping buffer(n, PROT_READ | PROT_WRITE);
    ASSERT_NE(buffer.data, MAP_FAILED);
    FileStream s;
    s.open(path.c_str(), false);
    // Asks for ten bytes more than exist: the read must go on to the end of the file and return
    // the real count, n.
    EXPECT_EQ(s.read(buffer.data, n + 10), n);
    EXPECT_EQ(std::string(static_cast<const char*>(buffer.data) + n - 3, 3), "xyz");
  }
  fs::remove(path);
}

}  // namespace
