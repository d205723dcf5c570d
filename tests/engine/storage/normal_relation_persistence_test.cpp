// The stream record of a NormalRelation, its round trip, refused streams and
// the per-column persistent save.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdlib.h>

#include <gtest/gtest.h>

#include "engine/base/memory_stream.h"
#include "engine/storage/database.h"
#include "tests/engine/storage/normal_relation_test_util.h"

namespace tv_test {
namespace {

using qor::zo::BaseDynamicBitmap;
using qor::zo::engine::Column;
using qor::zo::engine::Dictionary;
using qor::zo::MemoryStream;
namespace serialization = qor::zo::serialization;

// Takes the size explicitly, because the records contain zero bytes.
std::string Bytes(const MemoryStream& stream) { return std::string(stream.GetBuffer()->data(), stream.GetBuffer()->size()); }

// Appends the 8 bytes in the machine's own order, so records built by hand match the stream only
// where it uses the same order.
void PutU64(std::string& out, std::uint64_t v) { out.append(reinterpret_cast<const char*>(&v), 8); }

std::string Saved(const NormalRelation& relation) {
  MemoryStream stream;
  serialization::Save(relation, &stream);
  return Bytes(stream);
}

// The string is made from pointer and length, so that zero bytes in a record don't end it early.
NormalRelation LoadFrom(const std::string& bytes) {
  MemoryStream stream{String(bytes.data(), bytes.size())};
  return serialization::Load<NormalRelation>(&stream);
}

// The bytes of one column as they stand inside a relation record. The tests join them into whole
// records without having to know the layout of a column.
std::string ColumnRecord(const NormalRelation& relation, std::uint16_t column) {
  MemoryStream stream;
  relation.GetColumn(column)->Save(&stream);
  return Bytes(stream);
}

TEST(NormalRelationPersistence, EmptyRelationIsNineZeroBytes) {
  NormalRelation relation(MakeDefinition({}));
  // Eight bytes for a column count of 0 and one flag byte of 0 for no bitmap.
  EXPECT_EQ(Saved(relation), std::string(9, '\0'));
  NormalRelation loaded = LoadFrom(std::string(9, '\0'));
  EXPECT_EQ(loaded.GetNumColumns(), 0u);
  EXPECT_FALSE(loaded.GetResultBitmap());
}

TEST(NormalRelationPersistence, RecordLayoutWithColumnsAndBitmap) {
  auto table = MakeTable({{1}, {0, false, true}});
  // 70 rows make the bitmap need a second word. The UNIQUE column gets one text and 69 nulls,
  // which don't clash.
  for (int i = 0; i < 70; ++i) table->Insert(Row({Int(i % 3), i == 0 ? Text("first") : Null()}));
  auto bitmap = std::make_shared<BaseDynamicBitmap>(70);
  bitmap->set(0);
  bitmap->set(69);
  table->SetResultBitmap(bitmap);

  std::string expected;
  // The record in order: column count, the column records, the bitmap flag, the number of bits,
  // the number of words, then the words.
  PutU64(expected, 2);
  expected += ColumnRecord(*table, 0);
  expected += ColumnRecord(*table, 1);
  expected += '\x01';
  PutU64(expected, 70);
  PutU64(expected, 2);
  PutU64(expected, 1);
  // Row 69 is bit 69 - 64 = 5 of the second word.
  PutU64(expected, std::uint64_t{1} << 5);
  EXPECT_EQ(Saved(*table), expected);

  NormalRelation loaded = LoadFrom(expected);
  ASSERT_EQ(loaded.GetNumColumns(), 2u);
  EXPECT_EQ(loaded.GetNumAllocatedRows(), 70u);
  // Row 5 was given 5 % 3 = 2.
  EXPECT_EQ(loaded.GetValue<std::int64_t>(0, 5), 2);
  EXPECT_TRUE(loaded.IsNull(1, 3));
  EXPECT_TRUE(loaded.HasUnique(1));
  ASSERT_TRUE(loaded.GetResultBitmap());
  EXPECT_EQ(loaded.GetResultBitmap()->size(), 70u);
  EXPECT_EQ(loaded.GetResultBitmap()->words(), bitmap->words());
  EXPECT_EQ(Saved(loaded), expected);
}

TEST(NormalRelationPersistence, FlagAboveOneLoadsABitmap) {
  std::string bytes(8, '\0');
  // The flag is 2, and the bitmap after it is still read. The relation has no columns and so no
  // rows, yet bits 0 and 2 are accepted here.
  bytes += '\x02';
  PutU64(bytes, 3);
  PutU64(bytes, 1);
  PutU64(bytes, 0b101);
  NormalRelation loaded = LoadFrom(bytes);
  ASSERT_TRUE(loaded.GetResultBitmap());
  EXPECT_EQ(loaded.GetResultBitmap()->size(), 3u);
}

TEST(NormalRelationPersistence, LoadedReferenceOwnsItsColumns) {
  auto table = MakeTable({{1}});
  table->Insert(Row({Int(4)}));
  // Both columns of the projection are the same stored column, and saving writes it out twice.
  NormalRelation projection(*table, qor::vector<std::uint16_t>{0, 0});
  NormalRelation loaded = LoadFrom(Saved(projection));
  ASSERT_EQ(loaded.GetNumColumns(), 2u);
  // The loaded relation accepts an insert, which a reference refuses. 5 and 6 stay apart because
  // each loaded column has its own data, and the source table keeps its single row.
  loaded.Insert(Row({Int(5), Int(6)}));
  EXPECT_EQ(loaded.GetValue<std::int64_t>(1, 1), 6);
  EXPECT_EQ(loaded.GetValue<std::int64_t>(0, 1), 5);
  EXPECT_EQ(table->GetNumAllocatedRows(), 1u);
}

TEST(NormalRelationPersistence, NullStreamIsRefused) {
  NormalRelation relation(MakeDefinition({}));
  ExpectEngineError([&] { serialization::Save(relation, nullptr); }, 0x9020FFFFu, "stream is null.");
  ExpectEngineError([&] { serialization::Load<NormalRelation>(nullptr); }, 0x9020FFFFu, "stream is null.");
}

TEST(NormalRelationPersistence, BadStreamsAreRefused) {
  auto table = MakeTable({{1}, {0}});
  table->Insert(Row({Int(1), Text("a")}));
  // With a bitmap the record has all of its parts, so the cuts below also fall inside the flag,
  // the sizes and the words.
  table->SetResultBitmap(std::make_shared<BaseDynamicBitmap>(1, true));
  const std::string good = Saved(*table);

  // Every cut of the record is refused.
  for (std::size_t cut = 0; cut < good.size(); ++cut) {
    SCOPED_TRACE(cut);
    EXPECT_THROW(LoadFrom(good.substr(0, cut)), qor::zo::Exception);
  }

  std::string too_many;
  // Column numbers are 16 bits wide, so 70000 can't be addressed. The count is also too large for
  // the 100 bytes that follow, and the message shows that the limit is checked first.
  PutU64(too_many, 70000);
  too_many += std::string(100, '\0');
  ExpectEngineError([&] { LoadFrom(too_many); }, 0x9020FFFFu, "too many columns.");

  std::string beyond;
  // A huge count must be refused by its value alone, before it is used to work out a size or to
  // allocate.
  PutU64(beyond, std::uint64_t{1} << 59);
  ExpectEngineError([&] { LoadFrom(beyond); }, 0x9020FFFFu, "too many columns.");

  std::string past_end;
  // 500 columns are within the limit, but 20 bytes can't hold them. This is reported before a
  // column is read.
  PutU64(past_end, 500);
  past_end += std::string(20, '\0');
  ExpectEngineError([&] { LoadFrom(past_end); }, 0x9020FFFFu, "column count exceeds the stream.");

  // Two columns of different lengths.
  auto longer = MakeTable({{1}});
  longer->Insert(Row({Int(1)}));
  longer->Insert(Row({Int(2)}));
  auto shorter = MakeTable({{1}});
  shorter->Insert(Row({Int(1)}));
  // Both column records are valid on their own, with 2 rows and 1 row. Only comparing them shows
  // the error.
  std::string uneven;
  PutU64(uneven, 2);
  uneven += ColumnRecord(*longer, 0);
  uneven += ColumnRecord(*shorter, 0);
  uneven += '\0';
  ExpectEngineError([&] { LoadFrom(uneven); }, 0x9020FFFFu, "columns differ in row count.");
}

// The visible-row bitmap against the rows: a shorter one (rows appended
// after it was installed are not visible) and a longer one with every bit
// past the rows clear load as saved; a bit set past the rows is refused.
TEST(NormalRelationPersistence, VisibleRowBitmapsAgainstTheRows) {
  auto table = MakeTable({{1}});
  for (int i = 0; i < 4; ++i) table->Insert(Row({Int(i)}));
  std::string columns;
  PutU64(columns, 1);
  columns += ColumnRecord(*table, 0);
  // One bitmap to place after the four-row column. visible is the count of rows shown after
  // loading.
  struct Case {
    std::uint64_t bits;
    std::uint64_t first_word;  // the other words are 0
    std::uint64_t visible;     // 0 with refused
    bool refused;
  };
  // With 4 rows, bits 0 to 3 may be set. 0b1011 in 64 bits is accepted, while 0b10001 sets bit 4
  // and is refused. A bitmap of 0 bits is not the same as none: it hides every row.
  const Case cases[] = {
      {0, 0, 0, false},          {2, 0b11, 2, false},     {3, 0b101, 2, false},  {4, 0b1001, 2, false},
      {70, 0b1, 1, false},       {64, 0b1011, 3, false},  {5, 0b10001, 0, true}, {70, 0b1 | (1ull << 63), 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits, first word " + std::to_string(c.first_word));
    std::string bytes = columns + '\x01';
    PutU64(bytes, c.bits);
    // The word count is rounded up: 0 bits give 0 words, 5 give 1 and 70 give 2.
    PutU64(bytes, (c.bits + 63) / 64);
    for (std::uint64_t w = 0; w < (c.bits + 63) / 64; ++w) PutU64(bytes, w == 0 ? c.first_word : 0);
    if (c.refused) {
      ExpectEngineError([&] { LoadFrom(bytes); }, 0x9020FFFFu, "visible-row bitmap has bits beyond the rows.");
      continue;
    }
    const NormalRelation loaded = LoadFrom(bytes);
    EXPECT_EQ(qor::zo::engine::CountRows(loaded), c.visible);
    ASSERT_TRUE(loaded.GetResultBitmap());
    EXPECT_EQ(loaded.GetResultBitmap()->size(), c.bits);
    EXPECT_EQ(Saved(loaded), bytes);  // saved back byte for byte
  }
  // A bit set past the rows in a later word.
  std::string far = columns + '\x01';
  PutU64(far, 130);
  PutU64(far, 3);
  PutU64(far, 1);
  PutU64(far, 0);
  // Value 2 in word 2 is bit 2 * 64 + 1 = 129. It lies within the 130 bits of the bitmap but
  // beyond the 4 rows, so checking the first word alone would miss it.
  PutU64(far, 2);
  ExpectEngineError([&] { LoadFrom(far); }, 0x9020FFFFu, "visible-row bitmap has bits beyond the rows.");
}

// The visible rows of a table as a text of 0 and 1, one per allocated row,
// then its values.
std::string Answers(const NormalRelation& relation) {
  std::string out;
  const qor::zo::engine::ResultBitmap bitmap = relation.GetResultBitmap();
  for (std::uint64_t r = 0; r < relation.GetNumAllocatedRows(); ++r) {
    // Without a bitmap every row is visible, and a row past the end of the bitmap is hidden. The
    // size is checked first, so test is never called out of range.
    out += !bitmap || (r < bitmap->size() && bitmap->test(r)) ? '1' : '0';
  }
  out += " " + std::to_string(qor::zo::engine::CountRows(relation)) + ":";
  for (std::uint64_t r = 0; r < relation.GetNumAllocatedRows(); ++r) {
    out += relation.IsNull(0, r) ? "-" : std::to_string(relation.GetValue<std::int64_t>(0, r));
    out += relation.IsNull(1, r) ? ",-;" : "," + std::string(relation.GetValue<String>(1, r).c_str()) + ";";
  }
  return out;
}

// A table whose rows were deleted and then inserted again saves and loads
// back with the same answers and the same bytes, in memory and through the
// default create stream over an existing longer file; so does the same after
// the bitmap is brought to the rows, and a bitmap longer than the rows.
TEST(NormalRelationPersistence, DeleteThenInsertSavesAndLoadsBack) {
  struct Case {
    const char* name;
    std::function<void(NormalRelation&)> after;  // once the last rows are in
  };
  // When after runs, the table has 45 rows and the bitmap still ends at 30. The first case leaves
  // it so, which keeps rows 30 to 44 hidden.
  const Case cases[] = {
      {"rows beyond the bitmap", [](NormalRelation&) {}},
      {"bitmap resized, filled", [](NormalRelation& t) { t.ResizeResultBitmap(true); }},
      {"bitmap resized, clear", [](NormalRelation& t) { t.ResizeResultBitmap(false); }},
      {"bitmap longer than the rows",
       [](NormalRelation& t) {
         // Works on a copy, because the installed bitmap may be shared. The added bits are clear,
         // as loading refuses a set bit beyond the 45 rows.
         auto longer = std::make_shared<BaseDynamicBitmap>(*t.GetResultBitmap());
         longer->resize(200, false);
         t.SetResultBitmap(qor::zo::engine::ResultBitmap(longer));
       }},
  };
  // mkdtemp writes the final name over the X characters, so this has to be an array that can be
  // changed and not a pointer to a literal.
  char folder[] = "/tmp/tv_relation_save_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string file = std::string(folder) + "/table";
  // Setting a function returns the one set before. Swapping in null is how the current one is
  // read, and it has to be put back at once because it is shared by the whole process.
  qor::zo::engine::CreateStreamFunction create = qor::zo::engine::Database::SetCreateStream(nullptr);
  qor::zo::engine::Database::SetCreateStream(create);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto table = MakeTable({{1}, {0}});
    for (int i = 0; i < 30; ++i) table->Insert(Row({Int(i), i % 4 == 0 ? Null() : Text(std::to_string(i).c_str())}));
    // As a deletion leaves it: the rows kept, holes where rows went.
    auto kept = std::make_shared<BaseDynamicBitmap>(30, true);
    // Five of the 30 bits are cleared, which leaves 25 visible rows.
    for (std::uint64_t r : {1, 2, 7, 16, 29}) kept->reset(r);
    table->SetResultBitmap(qor::zo::engine::ResultBitmap(kept));
    for (int i = 30; i < 45; ++i) table->Insert(Row({Int(i), Text("later")}));
    c.after(*table);
    // Both are taken before loading, so the copies from memory and from the file are measured
    // against the same state.
    const std::string answers = Answers(*table);
    const std::string bytes = Saved(*table);

    const NormalRelation from_memory = LoadFrom(bytes);
    EXPECT_EQ(Answers(from_memory), answers);
    EXPECT_EQ(Saved(from_memory), bytes);

    {
      // The temporary stream is closed at the end of the statement, so the old content is on disk
      // before the file is opened again. If the new save didn't cut the file, 100 or so old bytes
      // would stay behind it.
      std::ofstream(file, std::ios::binary) << std::string(bytes.size() + 100, 'x');  // an older, longer save
      std::shared_ptr<qor::zo::Stream> out = create(file.c_str(), true);
      serialization::Save(*table, out.get());
      // Closed before the file is opened for reading, so that nothing is still waiting to be
      // written.
      out->close();
    }
    std::shared_ptr<qor::zo::Stream> in = create(file.c_str(), false);
    const NormalRelation from_file = serialization::Load<NormalRelation>(in.get());
    EXPECT_EQ(Answers(from_file), answers);
    EXPECT_EQ(Saved(from_file), bytes);
  }
  std::filesystem::remove_all(folder);
}

// Values merged into the dictionaries without rows leave keys that the
// persistent form drops: the table rebuilt from its per-column persistent
// streams has gapped dictionaries, and still saves and loads again.
TEST(NormalRelationPersistence, PersistentFormSavesAndLoadsAgain) {
  auto table = MakeTable({{1}, {0}});
  for (int i = 0; i < 4; ++i) table->Insert(Row({Int(i), Text(std::to_string(i).c_str())}));
  Dictionary ints(1, {});
  Dictionary texts(0, {});
  for (int i = 10; i < 14; ++i) {
    ints.Set(std::int64_t{i});
    texts.Set(String(std::to_string(i).c_str()));
  }
  // Rows 0 to 3 hold keys 0 to 3. The merged values 10 to 13 take keys 4 to 7 without any row
  // using them, so the rows inserted next get keys 8 to 11. Dropping the unused keys leaves the
  // gap from 4 to 7.
  table->MergeDictionary(0, ints, nullptr, nullptr);
  table->MergeDictionary(1, texts, nullptr, nullptr);
  for (int i = 4; i < 8; ++i) table->Insert(Row({Int(i), Text(std::to_string(i).c_str())}));
  // Nulls add a ninth row but no key, so the dictionary counts below stay at 8 and 12.
  table->Insert(Row({Null(), Null()}));

  // One stream per column in each list. On loading, a and b give the column and c gives its
  // dictionary.
  qor::vector<std::shared_ptr<qor::zo::Stream>> a, b, c;
  for (int i = 0; i < 2; ++i) {
    a.push_back(std::make_shared<MemoryStream>());
    b.push_back(std::make_shared<MemoryStream>());
    c.push_back(std::make_shared<MemoryStream>());
  }
  table->PersistentSave(a, b, c, nullptr);
  NormalRelation::Columns columns;
  for (std::uint16_t i = 0; i < 2; ++i) {
    a[i]->seek(0);
    auto column = std::make_shared<Column>(Column::PersistentLoad(a[i], b[i], nullptr));
    // Column and dictionary are loaded apart and joined here, which has to happen before sizes or
    // values are asked for. The type must be the one the table was made with, 1 for column 0 and 0
    // for column 1.
    column->ReferDictionary(std::make_shared<Dictionary>(
        Dictionary::Base::PersistentLoad{}(i == 0 ? 1 : 0, c[i].get())));
    // Eight values under keys that reach 11: the key bound is 12.
    EXPECT_EQ(column->GetDictionary()->Size(), 8u) << i;
    EXPECT_EQ(column->GetNumKeys(), 12u) << i;
    columns.push_back(std::move(column));
  }
  const NormalRelation rebuilt(nullptr, std::move(columns), nullptr);
  const NormalRelation again = LoadFrom(Saved(rebuilt));
  ASSERT_EQ(again.GetNumAllocatedRows(), 9u);
  // Row r was given the value r, so a key shifted by the gap would show up as a wrong value from
  // row 4 on.
  for (std::uint64_t r = 0; r < 8; ++r) {
    EXPECT_EQ(again.GetValue<std::int64_t>(0, r), static_cast<std::int64_t>(r));
    EXPECT_EQ(again.GetValue<String>(1, r), String(std::to_string(r).c_str()));
  }
  EXPECT_TRUE(again.GetColumn(0)->IsNull(8));
  // A further save and load must not change the bytes.
  EXPECT_EQ(Saved(LoadFrom(Saved(again))), Saved(again));
}

TEST(NormalRelationPersistence, PersistentSaveWritesEveryColumn) {
  auto table = MakeTable({{1}, {0}, {4}});
  // The third column is null in every row, so a column without a single value is saved too.
  for (int i = 0; i < 5; ++i) table->Insert(Row({Int(i), Text("v"), Null()}));
  qor::vector<std::shared_ptr<qor::zo::Stream>> a, b, c;
  for (int i = 0; i < 3; ++i) {
    a.push_back(std::make_shared<MemoryStream>());
    b.push_back(std::make_shared<MemoryStream>());
    c.push_back(std::make_shared<MemoryStream>());
  }
  table->PersistentSave(a, b, c, nullptr);
  for (std::uint16_t i = 0; i < 3; ++i) {
    auto ea = std::make_shared<MemoryStream>();
    auto eb = std::make_shared<MemoryStream>();
    auto ec = std::make_shared<MemoryStream>();
    // Saves the same column on its own. Equal bytes show that the save of the whole table puts
    // each column into the streams of its own index and adds nothing.
    static_cast<const NormalRelation&>(*table).GetColumn(i)->PersistentSave(ea, eb, ec, 0);
    EXPECT_EQ(Bytes(static_cast<MemoryStream&>(*a[i])), Bytes(*ea)) << i;
    EXPECT_EQ(Bytes(static_cast<MemoryStream&>(*b[i])), Bytes(*eb)) << i;
    EXPECT_EQ(Bytes(static_cast<MemoryStream&>(*c[i])), Bytes(*ec)) << i;
    // Two empty streams would also compare equal, so the second one has to hold something.
    EXPECT_FALSE(Bytes(*eb).empty());
  }
  // Two streams for three columns: a single short list is enough for the save to be refused.
  a.pop_back();
  ExpectEngineError([&] { table->PersistentSave(a, b, c, nullptr); }, 0x9020FFFFu, "too few persistent streams.");
}

}  // namespace
}  // namespace tv_test
