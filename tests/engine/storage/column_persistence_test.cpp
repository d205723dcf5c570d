/*
 * Checks the two stored forms of a column. Save and Load use one stream that holds the flags, node
 * ids, null bitmap and dictionary together; PersistentSave and PersistentLoad split the column
 * into metadata, node-id records and a dictionary, and a load without a dictionary gives node ids
 * but no keys. Helpers turn streams into byte vectors and back, so that tests can compare the
 * layout, patch a field at a known offset or build records by hand. Stream position matters
 * throughout: a stream just written has to be rewound before it is read as a whole.
 */
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/memory_stream.h"
#include "tests/engine/storage/column_test_util.h"
#include "tests/engine/storage/dictionary_io_test_util.h"

namespace tv_test {
namespace {

using qor::zo::MemoryStream;
using qor::zo::Stream;

// Reads the whole stream from the start and leaves its position at the end, so a caller that wants
// to load from the same stream must seek first.
std::vector<std::uint8_t> Bytes(Stream& stream) {
  std::vector<std::uint8_t> out(stream.size());
  stream.seek(0);
  EXPECT_EQ(stream.read(out.data(), out.size()), out.size());
  return out;
}

std::unique_ptr<MemoryStream> StreamOf(const std::vector<std::uint8_t>& bytes) {
  auto stream = std::make_unique<MemoryStream>();
  stream->write(bytes.data(), bytes.size());
  // Writing leaves the position behind the last byte; without the rewind a load would find nothing
  // to read.
  stream->seek(0);
  return stream;
}

template <class V>
void Put(std::vector<std::uint8_t>& bytes, std::size_t offset, V value) {
  // Overwrites in place and does not grow the vector, so offset + sizeof value must lie within it.
  // The type V fixes how many bytes change, which is why callers name it explicitly.
  std::memcpy(bytes.data() + offset, &value, sizeof value);
}

template <class V>
void Append(std::vector<std::uint8_t>& bytes, V value) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
  bytes.insert(bytes.end(), p, p + sizeof value);
}

Column SaveAndLoad(const Column& column) {
  MemoryStream stream;
  column.Save(&stream);
  stream.seek(0);
  return Column::Load(&stream);
}

TEST(ColumnSave, EmptyColumnRoundTrip) {
  const Column loaded = SaveAndLoad(MakeColumn(4));
  EXPECT_EQ(loaded.GetDataType(), 4);
  EXPECT_EQ(loaded.GetNumRows(), 0u);
  EXPECT_EQ(loaded.GetCompressMode(), 0);
  EXPECT_EQ(loaded.GetNullBitmap().size(), 0u);
  EXPECT_EQ(loaded.GetNumKeys(), 0u);
  EXPECT_EQ(loaded.GetDictionary()->GetValueType(), 4);
}

TEST(ColumnSave, AllNullColumnRoundTrip) {
  // Null rows hold node id 0 over a dictionary that holds nothing.
  Column column = MakeColumn(1);
  column.AppendNull();
  column.AppendNull();
  const Column loaded = SaveAndLoad(column);
  EXPECT_EQ(loaded.GetNumRows(), 2u);
  // With no keys at all, node id 0 names nothing. The load succeeds because null rows are exempt
  // from the check that a node id is a key.
  EXPECT_EQ(loaded.GetNumKeys(), 0u);
  EXPECT_TRUE(loaded.IsNull(0));
  EXPECT_TRUE(loaded.IsNull(1));
}

TEST(ColumnSave, RecordLayout) {
  Column column = MakeColumn(1);
  column.AppendValue(std::int64_t{10});
  column.AppendValue(std::int64_t{20});
  column.AppendValue(std::int64_t{10});
  // The third row already holds key 0 for the value 10 and keeps it when marked null. The id bytes
  // are thus 0, 1, 0 and the bitmap word is 1 << 2 = 4.
  column.SetNull(2);
  MemoryStream stream;
  column.Save(&stream);
  const auto bytes = Bytes(stream);
  // The first line takes bytes 0 to 13, the mode, byte count and ids bytes 14 to 28. The bitmap's
  // size is then at 29, its word count at 37, its first word at 45, and the dictionary starts at
  // 53. The tests that patch saved bytes use these offsets, which shift if the column has other
  // than three one-byte ids.
  const std::vector<std::uint8_t> expected = {
      1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF,  // type, flags, precision 0, scale -1
      0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0,            // mode 0, 3 bytes, ids
      3, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0,  // N, M, word
      1, 0, 0, 0};                                            // dictionary type
  // Only the start of the record is compared; the dictionary's entries follow the expected bytes.
  ASSERT_GE(bytes.size(), expected.size());
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + expected.size()), expected);
}

TEST(ColumnSave, RoundTripKeepsEverything) {
  Column column(0, false, true, 12, 3, nullptr);
  // The 600 rows use 300 distinct strings. A string whose first row is null still appears 300 rows
  // later, as 300 is not a multiple of 9, so there are 300 keys and the ids need two bytes.
  for (int i = 0; i < 600; ++i) {
    if (i % 9 == 4) {
      column.AppendNull();
    } else {
      column.AppendValue(String(std::to_string(i % 300).c_str()));
    }
  }
  const Column loaded = SaveAndLoad(column);
  EXPECT_FALSE(loaded.HasNotNull());
  EXPECT_TRUE(loaded.HasUnique());
  EXPECT_EQ(loaded.Precision(), 12);
  EXPECT_EQ(loaded.Scale(), 3);
  EXPECT_EQ(loaded.GetCompressMode(), 1);
  EXPECT_TRUE(loaded.HasNullValue());
  ASSERT_EQ(loaded.GetNumRows(), 600u);
  for (std::uint64_t r = 0; r < 600; ++r) {
    ASSERT_EQ(loaded.IsNull(r), column.IsNull(r));
    if (!loaded.IsNull(r)) {
      EXPECT_EQ(loaded.GetValue<String>(r), column.GetValue<String>(r));
    }
  }
  Column no_nulls = MakeColumn(1);
  no_nulls.AppendValue(std::int64_t{1});
  EXPECT_FALSE(SaveAndLoad(no_nulls).HasNullValue());
}

TEST(ColumnSave, Errors) {
  ExpectEngineError([] { MakeColumn().Save(nullptr); }, 0x9020FFFFu, "stream is null.");
  ExpectEngineError([] { Column::Load(nullptr); }, 0x9020FFFFu, "stream is null.");
}

// Bad column records are refused with 0x9020FFFF.
TEST(ColumnLoad, RefusesBadRecords) {
  Column column = MakeColumn(1);
  column.AppendValue(std::int64_t{10});
  column.AppendValue(std::int64_t{20});
  column.AppendValue(std::int64_t{10});
  MemoryStream stream;
  column.Save(&stream);
  const auto good = Bytes(stream);

  Column unknown_id = MakeColumn(1);
  unknown_id.AppendValue(std::int64_t{10});
  // Row 1 gets id 1 while the dictionary has key 0 only. Neither SetNodeID nor Save objects; the
  // load is where the id is refused.
  unknown_id.SetNodeID(1, 1);
  MemoryStream unknown_stream;
  unknown_id.Save(&unknown_stream);

  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    const char* message;
  };
  std::vector<Case> cases;
  auto mismatch = good;
  // Changes the column's type at offset 0 and leaves the dictionary's own type, at offset 53, at
  // 1.
  Put<std::int32_t>(mismatch, 0, 2);
  cases.push_back({"dictionary of another type", mismatch, "dictionary type does not match the column."});
  auto bad_type = good;
  Put<std::int32_t>(bad_type, 0, 9);
  cases.push_back({"type code 9", bad_type, "invalid column data type."});
  auto short_bitmap = good;
  Put<std::uint64_t>(short_bitmap, 29, 2);
  cases.push_back({"bitmap shorter than the rows", short_bitmap, "null bitmap does not cover the rows."});
  // Bits 29.. hold the bitmap's size, 45.. its first word.
  auto null_beyond = good;
  // The size must be raised along with the bit: bit 4 lies inside a bitmap of 5 but past the 3
  // rows. A size of 5 with clear extra bits would be accepted.
  Put<std::uint64_t>(null_beyond, 29, 5);
  Put<std::uint64_t>(null_beyond, 45, std::uint64_t{1} << 4);
  cases.push_back({"null bit beyond the rows", null_beyond, "null bitmap has bits beyond the rows."});
  cases.push_back({"node id beyond the keys", Bytes(unknown_stream), "node id is not a key of the dictionary."});
  auto truncated = good;
  truncated.pop_back();
  cases.push_back({"truncated", truncated, ""});
  auto bad_flag = good;
  bad_flag[4] = 2;
  cases.push_back({"flag byte 2", bad_flag, ""});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = StreamOf(c.bytes);
    ExpectEngineError([&] { Column::Load(s.get()); }, 0x9020FFFFu, c.message);
  }
}

// A bitmap longer than the rows whose extra bits are clear loads, cut to the
// rows: the next row appended is not null.
TEST(ColumnLoad, LongerBitmapWithoutBitsBeyondIsCutToTheRows) {
  Column column = MakeColumn(1);
  for (std::int64_t v : {10, 20, 30}) column.AppendValue(v);
  MemoryStream stream;
  column.Save(&stream);
  auto bytes = Bytes(stream);
  // 60 bits still fit in one 64-bit word, so the stored word count of 1 remains right and only the
  // size field needs patching.
  Put<std::uint64_t>(bytes, 29, 60);
  auto s = StreamOf(bytes);
  Column loaded = Column::Load(s.get());
  // The size must come back to 3, or the bitmap and the rows would be out of step when row 3 is
  // appended.
  EXPECT_EQ(loaded.GetNullBitmap().size(), 3u);
  EXPECT_FALSE(loaded.HasNullValue());
  loaded.AppendValue(std::int64_t{40});
  EXPECT_FALSE(loaded.IsNull(3));
}

// Holds the three streams of the persistent form so that several saves can go to the same ones.
// The streams are shared pointers because PersistentSave and PersistentLoad take them that way.
struct Persistent {
  std::shared_ptr<MemoryStream> metadata = std::make_shared<MemoryStream>();
  std::shared_ptr<MemoryStream> node_ids = std::make_shared<MemoryStream>();
  std::shared_ptr<MemoryStream> dictionary = std::make_shared<MemoryStream>();
  void Save(const Column& column, std::uint64_t first_row) {
    column.PersistentSave(metadata, node_ids, dictionary, first_row);
  }
  Column Load() {
    // Only the metadata is rewound here; the node-id stream is handed over at whatever position
    // the last save left it.
    metadata->seek(0);
    return Column::PersistentLoad(metadata, node_ids, nullptr);
  }
};

// Compares node ids rather than values, because a column loaded without a dictionary has no keys
// to look them up with. The row counts are asserted first, so that the loop cannot read past the
// shorter column. A failed ASSERT leaves this helper only, and the calling test goes on.
void ExpectSameRows(const Column& a, const Column& b) {
  ASSERT_EQ(a.GetNumRows(), b.GetNumRows());
  for (std::uint64_t r = 0; r < a.GetNumRows(); ++r) {
    ASSERT_EQ(a.GetNodeID(r), b.GetNodeID(r)) << r;
    ASSERT_EQ(a.IsNull(r), b.IsNull(r)) << r;
  }
  EXPECT_EQ(a.HasNullValue(), b.HasNullValue());
}

TEST(ColumnPersistent, SingleRecordRoundTrip) {
  Column column(6, true, false, 3, 4, nullptr);
  // The id 300 on the first row sets two-byte ids for the whole column; the ids that follow would
  // fit in one byte.
  column.SetNodeID(0, 300);
  for (std::uint64_t r = 1; r < 50; ++r) column.SetNodeID(r, r % 7);
  column.SetNull(20);
  Persistent p;
  p.Save(column, 0);
  const Column loaded = p.Load();
  EXPECT_EQ(loaded.GetDataType(), 6);
  EXPECT_TRUE(loaded.HasNotNull());
  EXPECT_EQ(loaded.Precision(), 3);
  EXPECT_EQ(loaded.Scale(), 4);
  EXPECT_EQ(loaded.GetCompressMode(), 1);
  EXPECT_EQ(loaded.GetNumKeys(), 0u);
  ExpectSameRows(loaded, column);
  EXPECT_GT(p.dictionary->size(), 0u);
}

TEST(ColumnPersistent, KeepsTheWidthOfSmallIds) {
  Column column = MakeColumn();
  // The 16-bit block makes the column mode 1 although its ids fit in a byte. The stored width has
  // to be the column's, not the least that the ids need.
  const std::uint16_t ids[] = {1, 2, 3};
  column.AppendBlock<std::uint16_t>(3, ids, nullptr);
  Persistent p;
  p.Save(column, 0);
  EXPECT_EQ(p.Load().GetCompressMode(), 1);
}

// The persistent dictionary holds the keys the saved rows use and no other,
// and its header the largest of them, at each node-id width: a key used
// only before the first row saved is left out.
TEST(ColumnPersistent, DictionaryKeepsTheKeysOfTheSavedRows) {
  struct Case {
    std::uint64_t keys;  // the dictionary's keys 0 to keys - 1, one row each
    std::uint64_t first_row;
    int mode;  // the node-id width
  };
  // The largest ids are 199, 299 and 69999, which need one, two and four bytes. A first row above
  // 0 leaves row 0, and with it the largest key, out of the save.
  const Case cases[] = {{200, 0, 0}, {200, 37, 0}, {300, 0, 1}, {300, 101, 1}, {70000, 0, 2}, {70000, 5, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.keys << " keys from row " << c.first_row);
    Column column = MakeColumn();
    for (std::uint64_t k = 0; k < c.keys; ++k) column.AppendValue(static_cast<std::int64_t>(k) * 3 - 500);
    // Ten keys spread over the rows; the largest key on row 0 only, key 1
    // on the last row only.
    const std::uint64_t rows = c.keys;
    const std::uint64_t step = (c.keys - 2) / 10;
    // For 200 keys step is 198 / 10 = 19, so these rows use the keys 2, 21, ... 173. Key 1 and key
    // 199 are not among them, which keeps those two on the rows set below.
    for (std::uint64_t r = 1; r + 1 < rows; ++r) column.SetNodeID(r, (r % 10) * step + 2);
    column.SetNodeID(0, c.keys - 1);
    column.SetNodeID(rows - 1, 1);
    ASSERT_EQ(column.GetCompressMode(), c.mode);
    // The expected keys are gathered from the saved rows alone. For 200 keys that gives 12 with
    // 199 as the largest from row 0, and 11 with 173 as the largest from row 37.
    std::vector<bool> used(c.keys, false);
    std::uint64_t largest = 0;
    for (std::uint64_t r = c.first_row; r < rows; ++r) {
      used[column.GetNodeID(r)] = true;
      largest = std::max(largest, column.GetNodeID(r));
    }
    Persistent p;
    p.Save(column, c.first_row);
    const std::vector<std::uint8_t> bytes = Bytes(*p.dictionary);
    ASSERT_GE(bytes.size(), 16u);
    // The stream opens with the number of entries and then the largest key. The two differ in
    // meaning once keys are left out: 12 entries can have 199 as the largest key.
    std::uint64_t header[2];
    std::memcpy(header, bytes.data(), sizeof header);
    EXPECT_EQ(header[0], static_cast<std::uint64_t>(std::count(used.begin(), used.end(), true)));
    EXPECT_EQ(header[1], largest);
    // Entries of an 8-byte value and its key.
    ASSERT_EQ(bytes.size(), 16 + header[0] * 16);
    for (std::uint64_t e = 0; e < header[0]; ++e) {
      std::uint64_t key = 0;
      // Skips the 16-byte header, the earlier entries and this entry's 8-byte value; for entry 1
      // the key is at byte 40.
      std::memcpy(&key, bytes.data() + 16 + e * 16 + 8, 8);
      ASSERT_LT(key, c.keys);
      EXPECT_TRUE(used[key]) << key;
    }
  }
}

// Successive saves with increasing first rows append records to one
// node-id stream; the load reads them all back, widths changing between.
TEST(ColumnPersistent, MultiRecordStream) {
  Column column = MakeColumn();
  for (std::uint64_t r = 0; r < 10; ++r) column.SetNodeID(r, r);
  Persistent p;
  p.Save(column, 0);
  // Adds row 10 as a null, so the second record begins with a null row. The ids from 11000 on then
  // widen the column, while the first record keeps its one-byte ids.
  column.SetNull(10);
  for (std::uint64_t r = 11; r < 20; ++r) column.SetNodeID(r, r * 1000);
  p.Save(column, 10);
  p.Save(column, 20);  // an empty record
  const Column loaded = p.Load();
  EXPECT_EQ(loaded.GetCompressMode(), 1);
  ExpectSameRows(loaded, column);
}

// A column of every value type whose dictionary holds keys no row uses: the
// persistent form keeps only the used keys, so the reloaded dictionary has
// gaps below its size. Such a column saves and loads again, and a node id in
// a gap is refused.
template <class T>
class ColumnGappedDictionaryTest : public testing::Test {};
TYPED_TEST_SUITE(ColumnGappedDictionaryTest, ValueTypes);

TYPED_TEST(ColumnGappedDictionaryTest, PersistentFormSavesAndLoadsAgain) {
  using T = TypeParam;
  const std::int32_t code = qor::zo::engine::ValueTraits<T>::kCode;
  // The key numbers noted below rely on Make giving a different value for each argument used, 0 to
  // 39 and 100 to 139; a repeated value would take no new key.
  Column column(code, false, false, 0, -1, nullptr);
  for (int i = 0; i < 40; ++i) {
    column.AppendValue(Make<T>(i));                           // keys 0, 2, 4, ...
    column.InsertKey(column.BeginIterator(), Make<T>(100 + i));  // keys 1, 3, 5, ... unused
    if (i % 9 == 4) column.AppendNull();
  }
  Persistent p;
  p.Save(column, 0);
  auto dictionary = std::make_shared<Dictionary>(Dictionary::Base::PersistentLoad{}(code, p.dictionary.get()));
  ASSERT_EQ(dictionary->Size(), 40u);
  // PersistentLoad gets no dictionary here, so the reloaded column must be given the shared one
  // before its values can be read.
  auto reload = [&] {
    Column persisted = p.Load();
    persisted.ReferDictionary(dictionary);
    return persisted;
  };

  // The keys are 0, 2, ..., 78: node ids in gaps below and above the size,
  // and beyond the largest key, are refused; the same rows with keys load.
  for (const std::uint64_t id : {std::uint64_t{1}, std::uint64_t{39}, std::uint64_t{41}, std::uint64_t{80}}) {
    Column forged(code, false, false, 0, -1, nullptr);
    forged.ReferDictionary(dictionary);
    const std::uint8_t ids[] = {0, 2, 4};
    forged.AppendBlock<std::uint8_t>(3, ids, nullptr);
    // The unforged rows must load first, which ties the later refusal to the changed id. Row 2
    // holds key 4, the key of Make<T>(2).
    EXPECT_TRUE(SameValue<T>(SaveAndLoad(forged).GetValue<T>(2), Make<T>(2)));
    forged.SetNodeID(1, id);
    MemoryStream stream;
    forged.Save(&stream);
    stream.seek(0);
    SCOPED_TRACE(id);
    ExpectEngineError([&] { Column::Load(&stream); }, 0x9020FFFFu, "node id is not a key of the dictionary.");
  }

  auto expect_cells = [&](const Column& c) {
    ASSERT_EQ(c.GetNumRows(), column.GetNumRows());
    for (std::uint64_t r = 0; r < c.GetNumRows(); ++r) {
      ASSERT_EQ(c.IsNull(r), column.IsNull(r)) << r;
      if (!c.IsNull(r)) {
        ASSERT_TRUE(SameValue<T>(c.GetValue<T>(r), column.GetValue<T>(r))) << r;
      }
    }
  };
  const Column persisted = reload();
  expect_cells(persisted);
  const Column again = SaveAndLoad(persisted);
  expect_cells(again);
  // The keys must survive along with the values. Renumbering them without gaps would make the node
  // ids point at other entries.
  EXPECT_TRUE(SameEntries(Entries<T>(*again.GetDictionary()), Entries<T>(*dictionary)));
  // Saves once more from a column that came out of Load, to show that the gaps do not hinder a
  // further round trip.
  expect_cells(SaveAndLoad(again));
}

TEST(ColumnPersistent, SaveErrors) {
  Column column = MakeColumn();
  column.SetNodeID(2, 1);
  Persistent p;
  // The column has 3 rows, so 3 is the last valid first row and 4 is refused. The metadata has
  // been written by then, while the node-id and dictionary streams are untouched.
  ExpectEngineError([&] { p.Save(column, 4); }, 0x9020FFFFu, "invalid persistent rows.");
  EXPECT_GT(p.metadata->size(), 0u);
  EXPECT_EQ(p.node_ids->size(), 0u);
  EXPECT_EQ(p.dictionary->size(), 0u);
  ExpectEngineError([&] { column.PersistentSave(p.metadata, nullptr, p.dictionary, 0); }, 0x9020FFFFu,
                    "stream is null.");
  // first_row equal to the row count: a record of no rows.
  p.Save(column, 3);
  const auto bytes = Bytes(*p.node_ids);
  // A record's header is the first row (8 bytes), the count (8 bytes) and the width (4 bytes), and
  // with no rows nothing follows it.
  ASSERT_EQ(bytes.size(), 20u);
  // The count starts at 9 so that the expected 0 can only come from the stream.
  std::uint64_t first = 0, count = 9;
  std::memcpy(&first, bytes.data(), 8);
  std::memcpy(&count, bytes.data() + 8, 8);
  EXPECT_EQ(first, 3u);
  EXPECT_EQ(count, 0u);
}

std::vector<std::uint8_t> Metadata(std::uint64_t rows) {
  Column column = MakeColumn();
  // Makes the rows in one call, with id 0 and no nulls. The ids do not matter, since only the
  // metadata is kept.
  column.BatchAppendStart(rows, 0);
  Persistent p;
  p.Save(column, 0);
  return Bytes(*p.metadata);
}

// A node-id record of count ids fill, fill + 1, ...; written_ids (when not
// all ones) writes fewer ids than the count says.
std::vector<std::uint8_t> Record(std::uint64_t first, std::uint64_t count, std::uint32_t width, std::uint64_t fill = 0,
                                 std::uint64_t written_ids = ~0ull) {
  std::vector<std::uint8_t> bytes;
  Append(bytes, first);
  Append(bytes, count);
  Append(bytes, width);
  for (std::uint64_t i = 0; i < std::min(count, written_ids); ++i) {
    const std::uint64_t v = fill + i;
    // Takes the low width bytes of v, which relies on a little-endian machine: 700 at width 2
    // gives 0xBC, 0x02. The width must not exceed the 8 bytes of v; width 0 adds nothing.
    bytes.insert(bytes.end(), reinterpret_cast<const std::uint8_t*>(&v), reinterpret_cast<const std::uint8_t*>(&v) + width);
  }
  return bytes;
}

// Metadata and records are made independently, so a test can let the row count and the node ids
// disagree.
Column LoadRecords(std::uint64_t rows, const std::vector<std::uint8_t>& records) {
  return Column::PersistentLoad(std::shared_ptr<Stream>(StreamOf(Metadata(rows))),
                                std::shared_ptr<Stream>(StreamOf(records)), nullptr);
}

TEST(ColumnPersistent, LoadsLargeRecordsInPieces) {
  // 131073 is 2 * 65536 + 1, so the last two rows checked lie on either side of a multiple of
  // 65536. Row r holds 5 + r. The ids would fit in four bytes, but the record's width of 8 gives
  // mode 3.
  const Column loaded = LoadRecords(131073, Record(0, 131073, 8, 5));
  ASSERT_EQ(loaded.GetNumRows(), 131073u);
  EXPECT_EQ(loaded.GetCompressMode(), 3);
  EXPECT_EQ(loaded.GetNodeID(0), 5u);
  EXPECT_EQ(loaded.GetNodeID(131071), 131076u);
  EXPECT_EQ(loaded.GetNodeID(131072), 131077u);
}

TEST(ColumnPersistent, RefusesBadNodeIdStreams) {
  struct Case {
    const char* what;
    std::uint64_t rows;
    std::vector<std::uint8_t> records;
    const char* message;
  };
  // The first record covers rows 0 and 1, so the next must start at row 2; this one starts at 3.
  auto two = Record(0, 2, 1);
  const auto gap = Record(3, 1, 1);
  two.insert(two.end(), gap.begin(), gap.end());
  auto truncated = Record(0, 4, 2);
  // The count asks for 4 * 2 = 8 bytes of ids and 7 remain.
  truncated.pop_back();
  // In the overflow case the ids would take (2^62 - 1) * 8 bytes, which does not fit in 64 bits,
  // so the count has to be checked without trusting that product. In the last case the record
  // brings 2 rows while the metadata covers 1.
  const Case cases[] = {
      {"width 0", 2, Record(0, 2, 0), "illegal width 0."},
      {"width 3", 2, Record(0, 2, 3), "illegal width 0."},
      {"record after a gap", 4, two, "node id record does not start at the next row."},
      {"first record not at row 0", 2, Record(1, 1, 1), "node id record does not start at the next row."},
      {"count beyond the stream", 4, truncated, "node id record is longer than the stream."},
      {"count that overflows", 4, Record(0, ~0ull / 4, 8, 0, 4), "node id record is longer than the stream."},
      {"metadata bitmap too short", 1, Record(0, 2, 1), "null bitmap does not cover the rows."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectEngineError([&] { LoadRecords(c.rows, c.records); }, 0x9020FFFFu, c.message);
  }
}

// Records that reach the metadata's rows load whatever follows them (the
// tail of a longer file a save wrote over); the first record is read even
// for no rows, for its width. Records short of the rows are still refused.
TEST(ColumnPersistent, ReadsRecordsUpToTheRowsOnly) {
  const auto join = [](std::vector<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
  };
  const std::vector<std::uint8_t> older = Record(0, 9, 4, 1);
  // A new record of two one-byte ids takes 20 + 2 = 22 bytes. Cutting the older record there
  // leaves what would remain of it after the new one was written over its start.
  const std::vector<std::uint8_t> older_tail(older.begin() + 22, older.end());
  std::vector<std::uint8_t> garbage(300);
  // A fixed formula gives the same bytes on every run, so a failure can be repeated.
  for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<std::uint8_t>(i * 37 + 11);
  struct Case {
    const char* what;
    std::uint64_t rows;
    std::vector<std::uint8_t> records;
    int mode;  // the width loaded
  };
  // The mode is that of the widest record read: widths 1, 2, 4 and 8 give 0, 1, 2 and 3. Bytes
  // after the last needed row must not affect it.
  const Case cases[] = {
      {"garbage after the rows", 3, join({Record(0, 3, 2, 7), garbage}), 1},
      {"zeros after the rows", 3, join({Record(0, 3, 1, 7), std::vector<std::uint8_t>(100, 0)}), 0},
      {"an older, longer record after the rows", 2,
       join({Record(0, 2, 1, 7), older_tail}), 0},
      {"two records, then garbage", 5, join({Record(0, 2, 1, 7), Record(2, 3, 4, 9), garbage}), 2},
      {"no rows: the first record's width", 0, join({Record(0, 0, 8), garbage}), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Column loaded = LoadRecords(c.rows, c.records);
    ASSERT_EQ(loaded.GetNumRows(), c.rows);
    EXPECT_EQ(loaded.GetCompressMode(), c.mode);
    // One formula serves the cases here: a record filled from 7 holds 7, 8, 9, and the second
    // record starts again at 9 on row 2.
    for (std::uint64_t r = 0; r < c.rows; ++r) EXPECT_EQ(loaded.GetNodeID(r), r < 2 ? 7 + r : 9 + (r - 2)) << r;
  }
  // One row is missing, so the zeros are read as a record header. Its first row of 0 is wrong too,
  // but the width is what gets reported.
  ExpectEngineError([&] { LoadRecords(4, join({Record(0, 3, 1), std::vector<std::uint8_t>(40, 0)})); }, 0x9020FFFFu,
                    "illegal width 0.");
  ExpectEngineError([&] { LoadRecords(4, Record(0, 3, 1)); }, 0x9020FFFFu, "node id stream is shorter than the rows.");
}

// A node-id stream cut at a record boundary (what a crash of a save in
// place leaves) holds fewer rows than the metadata records: refused.
TEST(ColumnPersistent, RefusesNodeIdStreamsCutAtARecord) {
  Column column = MakeColumn();
  for (std::uint64_t r = 0; r < 2; ++r) column.SetNodeID(r, r);
  Persistent p;
  p.Save(column, 0);
  // The size after the first save is the boundary between the records, and a cut there leaves a
  // well-formed stream of 2 rows against the metadata's 4.
  const std::size_t first_record = p.node_ids->size();
  column.SetNull(2);
  column.SetNodeID(3, 1);
  p.Save(column, 2);
  const auto whole = Bytes(*p.node_ids);
  for (const std::size_t cut : {std::size_t{0}, first_record}) {
    SCOPED_TRACE(cut);
    const std::vector<std::uint8_t> part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
    // The previous load moved the metadata's position, so it is rewound before each attempt.
    p.metadata->seek(0);
    ExpectEngineError([&] { Column::PersistentLoad(p.metadata, std::shared_ptr<Stream>(StreamOf(part)), nullptr); },
                      0x9020FFFFu, "node id stream is shorter than the rows.");
  }
  ExpectSameRows(p.Load(), column);
}

TEST(ColumnLoadNullBitmap, ReplacesTheBitmap) {
  Column column = MakeColumn();
  for (std::uint64_t r = 0; r < 70; ++r) column.SetNodeID(r, 1);
  Column source = MakeColumn();
  // Setting row 69 first makes the bitmap 70 bits long, the same as the column's row count.
  source.SetNull(69);
  source.SetNull(3);
  MemoryStream stream;
  qor::zo::serialization::Save(source.GetNullBitmap(), &stream);
  stream.seek(0);
  column.LoadNullBitmap(&stream);
  EXPECT_TRUE(column.IsNull(69));
  EXPECT_TRUE(column.IsNull(3));
  EXPECT_TRUE(column.HasNullValue());
  const std::uint64_t row = 69;
  std::uint64_t word = 0;
  // Reads the null flag alone. Bit 0 stands for the first row asked for, not for row 0, so row 69
  // sets the word to 1. The block read must see the new nulls even though the column had none
  // before.
  column.BlockReadNodeID<std::uint8_t>(1, &row, 0, static_cast<std::uint8_t*>(nullptr), &word);
  EXPECT_EQ(word, 1u);

  Column shorter = MakeColumn();
  shorter.SetNull(2);
  MemoryStream short_stream;
  qor::zo::serialization::Save(shorter.GetNullBitmap(), &short_stream);
  short_stream.seek(0);
  ExpectEngineError([&] { column.LoadNullBitmap(&short_stream); }, 0x9020FFFFu,
                    "null bitmap does not cover the rows.");
  // A refused bitmap must not replace the old one, in whole or in part; the same is checked after
  // the longer one below.
  EXPECT_TRUE(column.IsNull(69));
  EXPECT_EQ(column.GetNullBitmap().size(), 70u);

  Column longer = MakeColumn();
  longer.SetNull(75);
  MemoryStream long_stream;
  qor::zo::serialization::Save(longer.GetNullBitmap(), &long_stream);
  long_stream.seek(0);
  ExpectEngineError([&] { column.LoadNullBitmap(&long_stream); }, 0x9020FFFFu,
                    "null bitmap has bits beyond the rows.");
  EXPECT_TRUE(column.IsNull(69));
  EXPECT_EQ(column.GetNullBitmap().size(), 70u);
}

}  // namespace
}  // namespace tv_test
