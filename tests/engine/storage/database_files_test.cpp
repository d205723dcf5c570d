#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/storage/column.h"
#include "engine/storage/normal_relation.h"
#include "platform/files.h"
#include "platform/thread.h"
#include "support/allocator/heap.h"
#include "tests/engine/storage/catalogue_test_util.h"

namespace tv_test {
namespace {

namespace fs = std::filesystem;
using qor::zo::engine::Database;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every test runs with the default callbacks in a fresh directory; a
// replaced callback is put back afterwards.
class DatabaseFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tv_catalogue_files_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    // Take the defaults out and put them straight back.
    delete_ = Database::SetDeleteDirectory(nullptr);
    Database::SetDeleteDirectory(delete_);
    access_ = Database::SetAccess(nullptr);
    Database::SetAccess(access_);
    mkdir_ = Database::SetMakeDirectory(nullptr);
    Database::SetMakeDirectory(mkdir_);
    create_ = Database::SetCreateStream(nullptr);
    Database::SetCreateStream(create_);
    recreate_ = Database::SetRecreateStream(nullptr);
    Database::SetRecreateStream(recreate_);
  }
  void TearDown() override {
    chmod(root_.c_str(), 0755);
    fs::remove_all(root_);
  }
  std::string P(const std::string& leaf) const { return (root_ / leaf).string(); }

  fs::path root_;
  qor::zo::engine::DeleteDirectoryFunction delete_;
  qor::zo::engine::AccessFunction access_;
  qor::zo::engine::MakeDirectoryFunction mkdir_;
  qor::zo::engine::CreateStreamFunction create_;
  qor::zo::engine::RecreateStreamFunction recreate_;
};

TEST_F(DatabaseFiles, SettersReturnTheFunctionTheyReplace) {
  auto mine = [](const char*) { return 42; };
  qor::zo::engine::AccessFunction previous = Database::SetAccess(mine);
  ASSERT_TRUE(previous);
  EXPECT_EQ(previous(root_.c_str()), 0);  // the default
  qor::zo::engine::AccessFunction back = Database::SetAccess(previous);
  EXPECT_EQ(back("anything"), 42);
  qor::zo::engine::AccessFunction now = Database::SetAccess(nullptr);  // leaves it empty
  EXPECT_EQ(now(P("missing").c_str()), -1);
  EXPECT_FALSE(Database::SetAccess(now));
  Database::DropAllDatabase();  // leaves the callbacks alone
  EXPECT_TRUE(Database::SetAccess(access_));
}

TEST_F(DatabaseFiles, DefaultAccessAndMakeDirectory) {
  EXPECT_EQ(access_(P("missing").c_str()), -1);
  EXPECT_EQ(access_(root_.c_str()), 0);
  mkdir_(P("d").c_str());
  EXPECT_TRUE(fs::is_directory(P("d")));
  mkdir_(P("d").c_str());  // existing: accepted
  const CaughtError e = Catch([&] { mkdir_(P("no/such/parent").c_str()); });
  EXPECT_EQ(e.code, static_cast<int>(0x9000F401u));
  EXPECT_NE(e.text.find("@qor::zo::engine::<unnamed>::lambda [](const char *)->void::operator()"), std::string::npos);
  EXPECT_EQ(Catch([&] { access_(nullptr); }).code, kBadStream);
}

TEST_F(DatabaseFiles, DefaultDeleteDirectory) {
  fs::create_directories(P("d/sub"));
  std::ofstream(P("d/f")) << "x";
  std::ofstream(P("d/sub/g")) << "y";
  delete_(P("d").c_str());
  EXPECT_FALSE(fs::exists(P("d")));
  delete_(P("missing").c_str());  // no error
  if (geteuid() != 0) {
    fs::create_directories(P("locked/inner"));
    chmod(P("locked").c_str(), 0555);  // its entries cannot be removed
    const CaughtError e = Catch([&] { delete_(P("locked").c_str()); });
    chmod(P("locked").c_str(), 0755);
    EXPECT_TRUE(e.raised);
    EXPECT_EQ(e.code, static_cast<int>(0x9000F401u));
    EXPECT_NE(e.text.find("@qor::zo::engine::<unnamed>::lambda [](const char *)->void::operator()"),
              std::string::npos);
  }
}

TEST_F(DatabaseFiles, DefaultCreateStream) {
  const CaughtError e = Catch([&] { create_(P("missing").c_str(), false); });
  EXPECT_EQ(e.code, kStdError);
  EXPECT_EQ(e.text.substr(0, 15), "file not found.");
  EXPECT_NE(e.text.find("@qor::zo::engine::<unnamed>::lambda [](const char *, bool)->std::shared_ptr<qor::zo::Stream>"
                        "::operator()"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(P("missing")));
  {
    std::shared_ptr<qor::zo::Stream> s = create_(P("new").c_str(), true);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->tell(), 0u);
    EXPECT_EQ(s->size(), 0u);
    s->write("abc", 3);
  }
  EXPECT_EQ(ReadAll(P("new")), "abc");
  std::shared_ptr<qor::zo::Stream> again = create_(P("new").c_str(), false);
  EXPECT_EQ(again->size(), 3u);  // kept
}

TEST_F(DatabaseFiles, DefaultRecreateStreamReplacesTheContent) {
  std::ofstream(P("f"), std::ios::binary) << "0123456789";
  recreate_(P("f").c_str(), "abc");
  EXPECT_EQ(ReadAll(P("f")), "abc");  // no stale tail
  recreate_(P("g").c_str(), "hello");
  EXPECT_EQ(ReadAll(P("g")), "hello");
  recreate_(P("g").c_str(), "");
  EXPECT_EQ(fs::file_size(P("g")), 0u);
  EXPECT_EQ(Catch([&] { recreate_(P("h").c_str(), nullptr); }).code, kBadStream);
  const CaughtError e = Catch([&] { recreate_(root_.c_str(), "x"); });  // a directory
  EXPECT_TRUE(e.raised);
  EXPECT_NE(e.text.find("@qor::zo::engine::<unnamed>::lambda [](const char *, const char *)->void::operator()"),
            std::string::npos);
}

// A failing write (an I/O error or a full disk), flush, close or rename
// during a rewrite is an error every time, and the file then holds its old
// text whole or, once the rename is done, exactly the new one, which the
// error then says; nothing is left beside it.
TEST_F(DatabaseFiles, DefaultRecreateStreamFailsLeavingTheOldOrTheNewText) {
  using tv::platform::FileCall;
  const std::string old_text = "the old catalogue, longer than the new one";
  struct Case {
    const char* name;
    FileCall call;
    unsigned nth;
    int error;
    const char* message;  // the start of the error text
    bool renamed;         // the failure comes after the rename
  };
  const Case cases[] = {
      {"write", FileCall::kWrite, 1, EIO, "WriteFile error.(", false},
      {"full disk", FileCall::kWrite, 1, ENOSPC, "not enough disk space.", false},
      {"flush of the file", FileCall::kSync, 1, EIO, "FlushFileBuffers() error.(", false},
      {"close", FileCall::kClose, 1, EIO, "CloseHandle() error.(", true},  // once the flushed file is in place
      {"rename", FileCall::kRename, 1, EXDEV, "MoveFileEx() error.(", false},
      {"flush of the folder", FileCall::kSync, 2, EIO, "FlushFileBuffers() error.(", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(P("f"), std::ios::binary) << old_text;
    tv::platform::FailFileCallForTesting(c.call, c.nth, c.error);
    const CaughtError e = Catch([&] { recreate_(P("f").c_str(), "new"); });
    tv::platform::FailFileCallForTesting(c.call, 0, 0);
    EXPECT_EQ(e.code, static_cast<int>(0x9000F401u));
    EXPECT_EQ(e.text.rfind(c.message, 0), 0u) << e.text;
    const std::string in_place = P("f") + " code=" + std::to_string(c.error) + "); the new content is in place.@";
    EXPECT_EQ(e.text.find(in_place) != std::string::npos, c.renamed) << e.text;
    EXPECT_NE(e.text.find("@qor::zo::engine::<unnamed>::lambda [](const char *, const char *)->void::operator()"),
              std::string::npos);
    EXPECT_EQ(ReadAll(P("f")), c.renamed ? "new" : old_text);
    EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1);
  }
  // A file beside the target, named as a rewrite names its new file, that
  // no live writer holds is removed by the next rewrite.
  const std::string beside = P("f") + ".~00000000deadbeef";
  std::ofstream(beside, std::ios::binary) << "stale bytes of an interrupted rewrite";
  recreate_(P("f").c_str(), "abc");
  EXPECT_EQ(ReadAll(P("f")), "abc");
  EXPECT_FALSE(fs::exists(beside));
}

// The create stream over an existing file: the content starts as the file's,
// writes are laid over it and every old byte not written over stays; the
// file ends at its old end or past the furthest byte written; nothing
// reaches the file before the stream is finished, and a stream that wrote
// nothing leaves it alone.
TEST_F(DatabaseFiles, DefaultCreateStreamReplacesTheFileWhenFinished) {
  using Stream = std::shared_ptr<qor::zo::Stream>;
  const std::string f = P("f");
  struct Case {
    const char* name;
    std::function<void(qor::zo::Stream&)> use;
    std::string expected;
  };
  const Case cases[] = {
      {"nothing written", [](qor::zo::Stream& s) { EXPECT_EQ(s.size(), 10u); }, "0123456789"},
      {"a header at the start", [](qor::zo::Stream& s) { s.seek(0); s.write("ab", 2); }, "ab23456789"},
      {"bytes in the middle", [](qor::zo::Stream& s) { s.seek(4); s.write("ab", 2); }, "0123ab6789"},
      {"the last bytes", [](qor::zo::Stream& s) { s.seek(7); s.write("xyz", 3); }, "0123456xyz"},
      {"over the end", [](qor::zo::Stream& s) { s.seek(8); s.write("xyz", 3); }, "01234567xyz"},
      {"an append", [](qor::zo::Stream& s) { s.seek(s.size()); s.write("abc", 3); }, "0123456789abc"},
      {"a header after the body",
       [](qor::zo::Stream& s) {
         s.seek(4);
         s.write("body", 4);
         s.seek(0);
         s.write("HD", 2);
         EXPECT_EQ(s.size(), 10u);
       },
       "HD23body89"},
      {"past the end", [](qor::zo::Stream& s) { s.seek(12); s.write("x", 1); }, std::string("0123456789\0\0x", 13)},
      {"reads see the writes over the old bytes",
       [](qor::zo::Stream& s) {
         s.seek(2);
         s.write("AB", 2);
         s.seek(6);
         s.write("CD", 2);
         char got[12] = {};
         s.seek(0);
         EXPECT_EQ(s.read(got, 12), 10u);
         EXPECT_EQ(std::string(got, 10), "01AB45CD89");
         EXPECT_EQ(s.read(got, 12), 0u);  // the end
       },
       "01AB45CD89"},

  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(f, std::ios::binary) << "0123456789";
    Stream s = create_(f.c_str(), false);
    c.use(*s);
    EXPECT_EQ(ReadAll(f), "0123456789");  // untouched until finished
    s->close();
    EXPECT_EQ(ReadAll(f), c.expected);
    EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1);
  }
  // A write past the buffer (written at once) in the middle of a larger file,
  // and a small one behind it: the old bytes around both stay.
  std::string old_text(std::size_t{9} << 20, 'o');
  for (std::size_t i = 0; i < old_text.size(); i += 4093) old_text[i] = static_cast<char>('a' + i % 26);
  std::ofstream(f, std::ios::binary) << old_text;
  const std::string big(std::size_t{5} << 20, 'b');
  Stream s = create_(f.c_str(), false);
  s->seek(std::size_t{1} << 20);
  s->write(big.data(), big.size());
  s->seek(std::size_t{7} << 20);
  s->write("tail", 4);
  s->close();
  std::string expected = old_text;
  expected.replace(std::size_t{1} << 20, big.size(), big);
  expected.replace(std::size_t{7} << 20, 4, "tail");
  EXPECT_TRUE(ReadAll(f) == expected);
}

// A holder that only releases the stream gets its file in place, unless the
// release happens while an exception unwinds; a failing flush, close or
// rename reaches close() as an error, and the file holds the old content
// whole or, after the rename, the new one, as the error says.
TEST_F(DatabaseFiles, DefaultCreateStreamReportsAndDiscardsFailedSaves) {
  using tv::platform::FileCall;
  const std::string f = P("f");
  std::ofstream(f, std::ios::binary) << "old";
  {
    std::shared_ptr<qor::zo::Stream> s = create_(f.c_str(), false);
    s->write("released", 8);
  }
  EXPECT_EQ(ReadAll(f), "released");
  try {
    std::shared_ptr<qor::zo::Stream> s = create_(f.c_str(), false);
    s->write("half", 4);
    throw std::runtime_error("the save failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(ReadAll(f), "released");
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1);

  // A failure before the rename leaves the old file; one after it (the
  // folder's flush, the new file's close) is reported with the new content
  // in place. Either way the stream is closed, nothing is left beside the
  // file, and the next save goes as any.
  struct Case {
    FileCall call;
    unsigned nth;
    const char* message;
    bool moved;
  };
  const Case cases[] = {
      {FileCall::kWrite, 1, "WriteFile error.(", false},  // the buffered bytes go out at close
      {FileCall::kSync, 1, "FlushFileBuffers() error.(", false},
      {FileCall::kRename, 1, "MoveFileEx() error.(", false},
      {FileCall::kSync, 2, "FlushFileBuffers() error.(", true},
      {FileCall::kClose, 1, "CloseHandle() error.(", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message + std::to_string(c.nth));
    std::ofstream(f, std::ios::binary) << "old content, longer";
    std::shared_ptr<qor::zo::Stream> s = create_(f.c_str(), false);
    s->write("new", 3);
    tv::platform::FailFileCallForTesting(c.call, c.nth, EIO);
    const CaughtError e = Catch([&] { s->close(); });
    tv::platform::FailFileCallForTesting(c.call, 0, 0);
    EXPECT_EQ(e.code, static_cast<int>(0x9000F401u));
    const std::string text = c.message + f + " code=" + std::to_string(EIO) + ")" +
                             (c.moved ? "; the new content is in place." : "") + "@";
    EXPECT_EQ(e.text.rfind(text, 0), 0u) << e.text;
    EXPECT_NE(e.text.find("@qor::zo::ReplacingFileStream::close"), std::string::npos);
    EXPECT_EQ(ReadAll(f), c.moved ? "new content, longer" : "old content, longer");
    EXPECT_EQ(s->size(), 0u);  // closed either way
    EXPECT_NO_THROW(s->close());
    s.reset();
    EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1);
    std::shared_ptr<qor::zo::Stream> next = create_(f.c_str(), false);
    next->write("NEW", 3);
    next->close();
    EXPECT_EQ(ReadAll(f), "NEW content, longer");
  }
  std::ofstream(f, std::ios::binary) << "released";

  // A write that failed leaves the stream unable to finish.
  std::shared_ptr<qor::zo::Stream> s = create_(f.c_str(), false);
  const std::string big(std::size_t{5} << 20, 'b');  // beyond the buffer: written at once
  tv::platform::FailFileCallForTesting(FileCall::kWrite, 1, ENOSPC);
  EXPECT_EQ(Catch([&] { s->write(big.data(), big.size()); }).text.rfind("not enough disk space.", 0), 0u);
  tv::platform::FailFileCallForTesting(FileCall::kWrite, 0, 0);
  EXPECT_EQ(Catch([&] { s->close(); }).text.rfind("not enough disk space.", 0), 0u);
  EXPECT_EQ(ReadAll(f), "released");
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1);
}


// Every stored form saved through the default create stream over a longer
// file (which keeps the old bytes past the new end) loads back as saved:
// each reader stops at its own length and never takes the old tail.
TEST_F(DatabaseFiles, EveryStoredFormLoadsBackOverALongerFile) {
  using qor::zo::engine::Column;
  using qor::zo::engine::Dictionary;
  using qor::zo::engine::NormalRelation;
  namespace ser = qor::zo::serialization;
  using Stream = std::shared_ptr<qor::zo::Stream>;
  // A column of rows rows over about rows / 3 values, some rows null.
  const auto column_of = [](std::uint64_t rows, std::int64_t salt) {
    auto c = std::make_shared<Column>(1, false, false, 0, -1, nullptr);
    for (std::uint64_t r = 0; r < rows; ++r) c->AppendValue(static_cast<std::int64_t>(r % (rows / 3 + 1)) * salt);
    for (std::uint64_t r = 2; r < rows; r += 7) c->SetNull(r);
    return c;
  };
  const auto table_of = [](const std::shared_ptr<Column>& column) {
    NormalRelation::Columns columns{qor::allocator<std::shared_ptr<Column>>(qor::heap::SingletonHeap())};
    columns.push_back(column);
    return NormalRelation(nullptr, std::move(columns), nullptr);
  };
  const auto same_column = [](const Column& got, const Column& want) {
    ASSERT_EQ(got.GetNumRows(), want.GetNumRows());
    for (std::uint64_t r = 0; r < want.GetNumRows(); ++r) {
      ASSERT_EQ(got.IsNull(r), want.IsNull(r)) << r;
      ASSERT_EQ(got.GetNodeID(r), want.GetNodeID(r)) << r;
    }
  };
  const auto same_values = [](const Dictionary& got, const Dictionary& want) {
    ASSERT_EQ(got.Size(), want.Size());
    for (auto it = want.Begin(), end = want.End(); it != end; ++it) {
      EXPECT_EQ(got.Find(*static_cast<const std::int64_t*>(it.GetValue())), *it.GetKey());
    }
  };
  const auto save = [&](const std::string& path, const std::function<void(qor::zo::Stream*)>& write) {
    Stream s = create_(path.c_str(), true);
    write(s.get());
    s->close();
  };
  const auto open = [&](const std::string& path) { return create_(path.c_str(), false); };

  // A stored form: its files and how it saves a column and checks a load.
  struct Form {
    const char* name;
    std::vector<std::string> files;
    std::function<void(const std::shared_ptr<Column>&)> save;
    std::function<void(const Column&)> load;
  };
  const std::string a = P("a"), b = P("b"), c = P("c");
  const Form forms[] = {
      {"dictionary", {a},
       [&](const std::shared_ptr<Column>& col) { save(a, [&](qor::zo::Stream* s) { ser::Save(*col->GetDictionary(), s); }); },
       [&](const Column& want) { same_values(ser::Load<Dictionary>(open(a).get()), *want.GetDictionary()); }},
      {"column record", {a},
       [&](const std::shared_ptr<Column>& col) { save(a, [&](qor::zo::Stream* s) { col->Save(s); }); },
       [&](const Column& want) {
         const Column got = Column::Load(open(a).get());
         same_column(got, want);
         same_values(*got.GetDictionary(), *want.GetDictionary());
       }},
      {"persistent column", {a, b, c},
       [&](const std::shared_ptr<Column>& col) {
         Stream sa = create_(a.c_str(), true), sb = create_(b.c_str(), true), sc = create_(c.c_str(), true);
         col->PersistentSave(sa, sb, sc, 0);
         sa->close();
         sb->close();
         sc->close();
       },
       [&](const Column& want) {
         same_column(Column::PersistentLoad(open(a), open(b), nullptr), want);
         const Dictionary values(Dictionary::Base::PersistentLoad{}(1, open(c).get()));
         same_values(values, *want.GetDictionary());
       }},
      {"table record", {a},
       [&](const std::shared_ptr<Column>& col) {
         const NormalRelation table = table_of(col);
         save(a, [&](qor::zo::Stream* s) { ser::Save(table, s); });
       },
       [&](const Column& want) {
         const NormalRelation got = ser::Load<NormalRelation>(open(a).get());
         ASSERT_EQ(got.GetNumColumns(), 1u);
         same_column(*got.GetColumn(0), want);
       }},
  };
  const auto small = column_of(40, 3);
  const auto big = column_of(5000, -11);
  std::string garbage(70000, '\0');
  for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 2654435761u) >> 13);
  const auto write_raw = [](const std::vector<std::string>& files, const std::string& bytes) {
    for (const std::string& f : files) std::ofstream(f, std::ios::binary) << bytes;
  };
  // What each file holds before the save.
  struct Old {
    const char* name;
    std::function<void(const Form&)> make;
  };
  const Old olds[] = {
      {"garbage", [&](const Form& form) { write_raw(form.files, garbage); }},
      {"zeros", [&](const Form& form) { write_raw(form.files, std::string(70000, '\0')); }},
      {"a bigger save of the same form", [&](const Form& form) { form.save(big); }},
      {"a bigger table record",
       [&](const Form& form) {
         const NormalRelation table = table_of(big);
         for (const std::string& f : form.files) save(f, [&](qor::zo::Stream* s) { ser::Save(table, s); });
       }},
  };
  for (const Form& form : forms) {
    for (const Old& old : olds) {
      SCOPED_TRACE(std::string(form.name) + " over " + old.name);
      old.make(form);
      form.save(small);
      form.load(*small);
    }
  }
}

}  // namespace
}  // namespace tv_test
