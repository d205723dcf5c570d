// Relation streams (save, load, byte layouts, refused streams) and
// materialisation into stored tables.
#include "engine/exec/relation_stream.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/memory_stream.h"
#include "engine/exec/context.h"
#include "engine/storage/dictionary.h"
#include "engine/storage/dictionary_value.h"
#include "engine/storage/projected_relation.h"
#include "engine/storage/relation_access.h"
#include "support/allocator/heap.h"
#include "tests/doubles/far_key_tables.h"
#include "tests/doubles/key_gap_tables.h"
#include "tests/engine/base/expect_error.h"
#include "tests/engine/storage/normal_relation_test_util.h"

namespace {

using namespace qor::zo;
using namespace qor::zo::engine;
using tv_test::Int;
using tv_test::MakeTable;
using tv_test::Null;
using tv_test::Row;
using tv_test::Text;

using Streams = qor::vector<std::shared_ptr<Stream>>;
using Bitmaps = qor::vector<BaseDynamicBitmap>;
using Maps = qor::vector<qor::vector<std::uint64_t>>;

Streams MakeStreams(std::size_t n) {
  Streams streams;
  for (std::size_t i = 0; i < n; ++i) streams.push_back(std::make_shared<MemoryStream>());
  return streams;
}
std::string Data(const Streams& streams, std::size_t c) {
  const auto* buffer = static_cast<MemoryStream&>(*streams[c]).GetBuffer();
  return std::string(buffer->data(), buffer->size());
}

// The visible rows r of a table given as a list.
ResultBitmap Visible(std::uint64_t size, std::initializer_list<std::uint64_t> rows) {
  auto bitmap = std::make_shared<BaseDynamicBitmap>(size);
  for (std::uint64_t r : rows) bitmap->set(r);
  return bitmap;
}

// A cell as text ("NULL" for null), whatever the column's type and the
// relation's kind.
std::string Cell(const Relation& t, std::uint16_t c, std::uint64_t r) {
  if (IsNull(t, c, r)) return "NULL";
  String text;
  switch (t.GetDataType(c)) {
    case 1: text = ConvertValue<String>(GetValue<std::int64_t>(t, c, r), nullptr); break;
    case 2: text = ConvertValue<String>(GetValue<double>(t, c, r), nullptr); break;
    case 3: text = ConvertValue<String>(GetValue<Decimal>(t, c, r), nullptr); break;
    case 4: text = ConvertValue<String>(GetValue<Date>(t, c, r), nullptr); break;
    case 5: text = ConvertValue<String>(GetValue<Time>(t, c, r), nullptr); break;
    case 6: text = ConvertValue<String>(GetValue<Timestamp>(t, c, r), nullptr); break;
    case 7: text = ConvertValue<String>(GetValue<Interval>(t, c, r), nullptr); break;
    default: text = GetValue<String>(t, c, r); break;
  }
  return std::string(text.data(), text.size());
}

// The visible rows of a relation as text, row by row.
std::vector<std::vector<std::string>> VisibleRows(const Relation& t) {
  std::vector<std::vector<std::string>> rows;
  const ResultBitmap visible = t.GetResultBitmap();
  for (std::uint64_t r = 0; r < t.GetNumAllocatedRows(); ++r) {
    if (visible && (r >= visible->size() || !visible->test(r))) continue;
    std::vector<std::string> row;
    for (std::uint16_t c = 0; c < t.GetNumColumns(); ++c) row.push_back(Cell(t, c, r));
    rows.push_back(row);
  }
  return rows;
}

std::unique_ptr<NormalRelation> AllTypesTable(int rows) {
  auto t = MakeTable({{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}});
  for (int i = 0; i < rows; ++i) {
    if (i % 7 == 3) {
      t->Insert(Row({Null(), Null(), Null(), Null(), Null(), Null(), Null(), Null()}));
      continue;
    }
    qor::vector<Object> row(8);
    row[0].SetString(String(("s" + std::to_string(i % 300)).c_str()));
    row[1].SetInt64(i % 1000 - 500);
    row[2].SetDouble((i % 90) * 0.25);
    row[3].SetDecimal(Decimal((std::to_string(i % 50) + ".5").c_str()));
    row[4].SetDate(Date(2000 + i % 20, 1 + i % 12, 1 + i % 28));
    row[5].SetTime(Time(std::int64_t{i % 86400} * 1000000));
    row[6].SetTimestamp(Timestamp(2020, 1 + i % 12, 1, i % 24, 0, 0, i % 1000));
    row[7].SetInterval(Interval(std::int64_t{i} * 1000 - 7));
    t->Insert(row);
  }
  return t;
}

TEST(RelationStream, WorkedExampleBytes) {
  auto t = MakeTable({{0}});
  for (const auto& v : {Text("a"), Text("b"), Text("b"), Null(), Text("a"), Text("b")}) t->Insert(Row({v}));
  t->SetResultBitmap(Visible(6, {2, 3, 4, 5}));  // b, null, a, b with a -> 0, b -> 1
  const Context ctx;
  Streams streams = MakeStreams(1);
  Bitmaps nulls, used;
  SaveRelation(ctx, *t, streams, nulls, used);
  std::string expected;
  const auto u64 = [&](std::uint64_t v) { expected.append(reinterpret_cast<const char*>(&v), 8); };
  u64(32), u64(56), u64(4);
  expected.append("\0\0\0\0", 4);
  expected.append("\x01\x00\x00\x01", 4);
  u64(4), u64(1), u64(2);
  u64(2), u64(1);
  u64(1), expected += 'a', u64(0);
  u64(1), expected += 'b', u64(1);
  ASSERT_EQ(expected.size(), 106u);
  EXPECT_EQ(Data(streams, 0), expected);
  EXPECT_EQ(streams[0]->tell(), 24u);
  ASSERT_EQ(nulls.size(), 1u);
  EXPECT_EQ(nulls[0].size(), 4u);
  EXPECT_EQ(nulls[0].data()[0], 2u);
  EXPECT_EQ(used[0].size(), 2u);

  // No visible rows: 60 bytes; the stream keeps the longer save's tail.
  t->SetResultBitmap(Visible(6, {}));
  SaveRelation(ctx, *t, streams, nulls, used);
  std::string empty;
  for (std::uint64_t v : {28, 44, 0}) empty.append(reinterpret_cast<const char*>(&v), 8);
  empty.append(4, '\0');
  empty.append(32, '\0');
  const std::string now = Data(streams, 0);
  EXPECT_EQ(now.substr(0, 60), empty);
  EXPECT_EQ(now.size(), 106u);
  EXPECT_EQ(now.substr(60), expected.substr(60));
}

// Save then load: every cell of every type, for node-id widths 1 to 8
// bytes, into an empty table and into one that already has rows.
TEST(RelationStream, RoundTripEveryTypeAndWidth) {
  const Context ctx;
  for (const std::uint64_t widen :
       {std::uint64_t{0}, std::uint64_t{1} << 12, std::uint64_t{1} << 20, std::uint64_t{1} << 40}) {
    SCOPED_TRACE(widen);
    auto source = AllTypesTable(700);
    if (widen != 0) {
      for (std::uint16_t c = 0; c < 8; ++c) {
        source->BatchAppendStart(c, 0, widen);
        source->BatchAppendEnd(c, 700);
      }
    }
    source->SetResultBitmap(Visible(700, {0, 1, 2, 3, 10, 64, 65, 128, 300, 699}));
    Streams streams = MakeStreams(8);
    Bitmaps nulls, used;
    SaveRelation(ctx, *source, streams, nulls, used);
    auto dest = AllTypesTable(5);
    const auto before = VisibleRows(*dest);
    Maps maps;
    LoadRelation(ctx, streams, *dest, maps);
    auto rows = VisibleRows(*dest);
    ASSERT_EQ(rows.size(), 15u);
    EXPECT_EQ(std::vector(rows.begin(), rows.begin() + 5), before);
    EXPECT_EQ(std::vector(rows.begin() + 5, rows.end()), VisibleRows(*source));
    ASSERT_EQ(maps.size(), 8u);
    // Loading the same block again doubles the rows, not the values.
    const std::uint64_t keys = dest->GetNumKeys(0);
    LoadRelation(ctx, streams, *dest, maps);
    EXPECT_EQ(dest->GetNumAllocatedRows(), 25u);
    EXPECT_EQ(dest->GetNumKeys(0), keys);
  }
}

// An Interval column holding sums beyond 36,500 days, up to the int64
// ends, passes between data nodes word for word; the stored form of a
// dictionary holding such a value is refused.
TEST(RelationStream, IntervalsBeyondTheIntervalRangePassAsTheyAre) {
  const Context ctx;
  const std::int64_t words[] = {4 * kIntervalLimit, -3 * kIntervalLimit - 1, INT64_MAX, INT64_MIN,
                                kIntervalLimit,     -kIntervalLimit,         0};
  auto source = MakeTable({{7}});
  for (const std::int64_t w : words) source->AppendValue<Interval>(0, std::bit_cast<Interval>(w));
  Streams streams = MakeStreams(1);
  Bitmaps nulls, used;
  SaveRelation(ctx, *source, streams, nulls, used);
  auto dest = MakeTable({{7}});
  Maps maps;
  LoadRelation(ctx, streams, *dest, maps);
  ASSERT_EQ(dest->GetNumAllocatedRows(), std::size(words));
  for (std::uint64_t r = 0; r < std::size(words); ++r) {
    EXPECT_EQ(GetValue<Interval>(*dest, 0, r).GetValue(), words[r]) << r;
  }

  for (const std::int64_t w : {4 * kIntervalLimit, -kIntervalLimit - 1}) {
    Dictionary stored(7, {});
    stored.Set(std::bit_cast<Interval>(w));
    auto file = std::make_shared<MemoryStream>();
    BaseDynamicBitmap in_use(1);
    in_use.set(0);
    stored.PersistentSave(file, in_use, 0);
    file->seek(0);
    EXPECT_EQ(tv_test::Catch([&] { Dictionary::Base::PersistentLoad{}(7, file.get()); }).code, tv_test::kBadStream) << w;
  }
}

// A stream cut short anywhere, or with a forged field, is refused and the
// destination keeps its rows and values.
TEST(RelationStream, TruncatedAndForgedStreamsAreRefused) {
  auto t = MakeTable({{0}, {1}});
  for (int i = 0; i < 70; ++i) t->Insert(Row({i % 5 == 0 ? Null() : Text(std::to_string(i % 9).c_str()), Int(i)}));
  const Context ctx;
  Streams streams = MakeStreams(2);
  Bitmaps nulls, used;
  SaveRelation(ctx, *t, streams, nulls, used);
  const std::string good = Data(streams, 0);
  const std::uint64_t t_pos = 28 + 70, w_pos = t_pos + 16 + 16;

  const auto refused = [&](const std::string& bytes) {
    auto dest = MakeTable({{0}, {1}});
    dest->Insert(Row({Text("keep"), Int(1)}));
    Streams in = {std::make_shared<MemoryStream>(qor::basic_string<char>(bytes.data(), bytes.size())),
                  std::make_shared<MemoryStream>(*static_cast<MemoryStream&>(*streams[1]).GetBuffer())};
    Maps maps;
    const tv_test::CaughtError e = tv_test::Catch([&] { LoadRelation(ctx, in, *dest, maps); });
    EXPECT_EQ(dest->GetNumAllocatedRows(), 1u);
    EXPECT_EQ(dest->GetNumKeys(0), 1u);
    EXPECT_EQ(dest->GetNumKeys(1), 1u);
    return e.code;
  };
  for (std::size_t cut = 0; cut < good.size(); cut += 3) EXPECT_EQ(refused(good.substr(0, cut)), tv_test::kBadStream);

  const auto forge = [&](std::size_t at, const void* bytes, std::size_t n) {
    std::string s = good;
    std::memcpy(s.data() + at, bytes, n);
    return s;
  };
  const std::int32_t mode4 = 4;
  const std::uint64_t huge = std::uint64_t{1} << 62, zero = 0, d_small = 2, bits = 69;
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string no_entry = good;
  no_entry[28 + 1] = static_cast<char>(200);  // row 1 carries node id 200; the nine values have keys 0 .. 8
  const std::vector<Case> cases = {
      {"compress mode 4", forge(24, &mode4, 4)},
      {"row count beyond the stream", forge(16, &huge, 8)},
      {"null-flag offset moved", forge(0, &zero, 8)},
      {"null flags of 69 rows", forge(t_pos, &bits, 8)},
      {"largest node id below the rows' ids", forge(w_pos + 8, &d_small, 8)},
      {"entry count beyond the stream", forge(w_pos, &huge, 8)},
      {"row id without an entry", no_entry},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refused(c.bytes), tv_test::kBadStream);
  }

  // One stream for a table of two columns would leave the second column
  // shorter than the first.
  auto dest = MakeTable({{0}, {1}});
  dest->Insert(Row({Text("keep"), Int(1)}));
  Streams one = {streams[0]};
  Maps maps;
  EXPECT_EQ(tv_test::Catch([&] { LoadRelation(ctx, one, *dest, maps); }).code, tv_test::kBadStream);
  EXPECT_EQ(dest->GetNumAllocatedRows(), 1u);
}

// Column streams of two saves (3 rows and 2 rows) mixed: loaded only when
// every column holds the same number of rows; otherwise refused before any
// column changes.
TEST(RelationStream, ColumnsOfDifferentRowCountsAreRefused) {
  const Context ctx;
  const auto saved = [&](int rows) {
    auto t = MakeTable({{0}, {1}});
    for (int i = 0; i < rows; ++i) {
      t->Insert(Row({Text(("r" + std::to_string(rows) + std::to_string(i)).c_str()), Int(i)}));
    }
    Streams streams = MakeStreams(2);
    Bitmaps nulls, used;
    SaveRelation(ctx, *t, streams, nulls, used);
    return streams;
  };
  const Streams three = saved(3), two = saved(2);
  const auto copy = [](const Streams& from, std::size_t c) -> std::shared_ptr<Stream> {
    return std::make_shared<MemoryStream>(*static_cast<MemoryStream&>(*from[c]).GetBuffer());
  };
  struct Case {
    const char* name;
    const Streams* first;
    const Streams* second;
    bool loads;
  };
  const Case cases[] = {
      {"shorter first column", &two, &three, false},
      {"shorter second column", &three, &two, false},
      {"equal of one save", &three, &three, true},
      {"equal of two saves", &two, &two, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto dest = MakeTable({{0}, {1}});
    dest->Insert(Row({Text("keep"), Int(7)}));
    const auto before = VisibleRows(*dest);
    Streams in = {copy(*c.first, 0), copy(*c.second, 1)};
    Maps maps;
    const tv_test::CaughtError e = tv_test::Catch([&] { LoadRelation(ctx, in, *dest, maps); });
    if (c.loads) {
      EXPECT_FALSE(e.raised) << e.text;
      const std::uint64_t rows = c.first == &three ? 3 : 2;
      EXPECT_EQ(dest->GetNumAllocatedRows(), 1 + rows);
      EXPECT_EQ(VisibleRows(*dest).size(), 1 + rows);
      continue;
    }
    EXPECT_EQ(e.code, tv_test::kBadStream);
    EXPECT_EQ(e.text.substr(0, e.text.find('@')), "columns differ in row count.");
    EXPECT_EQ(dest->GetNumAllocatedRows(), 1u);
    EXPECT_EQ(dest->GetNumKeys(0), 1u);
    EXPECT_EQ(dest->GetNumKeys(1), 1u);
    EXPECT_EQ(VisibleRows(*dest), before);
  }
}

// A filtered view merges only the values its visible rows use; rows the
// destination already has keep their values.
TEST(Materialize, FilteredViewIntoATableWithRows) {
  auto table = MakeTable({{0}, {1}});
  for (int i = 0; i < 100; ++i)
    table->Insert(Row({Text(("v" + std::to_string(i)).c_str()), i % 3 ? Int(i % 10) : Null()}));
  std::shared_ptr<Relation> view = table->MakeReference();
  view->SetResultBitmap(Visible(100, {5, 6, 50, 99}));
  auto dest = MakeTable({{0}, {1}});
  dest->Insert(Row({Text("v6"), Int(42)}));
  dest->Insert(Row({Text("old"), Null()}));
  const Context ctx;
  Materialize(ctx, *view, dest.get());
  const std::vector<std::vector<std::string>> expected = {{"v6", "42"},   {"old", "NULL"}, {"v5", "5"},
                                                          {"v6", "NULL"}, {"v50", "0"},    {"v99", "NULL"}};
  EXPECT_EQ(VisibleRows(*dest), expected);
  EXPECT_EQ(dest->GetNumKeys(0), 5u);  // v6, old, v5, v50, v99
  EXPECT_EQ(dest->GetNumKeys(1), 3u);  // 42, 5, 0

  // A stored table without a visible-row bitmap merges its whole dictionary.
  auto whole = MakeTable({{0}, {1}});
  Materialize(ctx, *table, whole.get());
  EXPECT_EQ(VisibleRows(*whole), VisibleRows(*table));
  EXPECT_EQ(whole->GetNumKeys(0), 100u);
}

TEST(Materialize, EveryTypeReadsBackRowForRow) {
  auto source = AllTypesTable(3000);
  auto dest = AllTypesTable(10);
  const auto before = VisibleRows(*dest);
  const Context ctx;
  Materialize(ctx, *source, dest.get());
  auto rows = VisibleRows(*dest);
  EXPECT_EQ(std::vector(rows.begin(), rows.begin() + 10), before);
  EXPECT_EQ(std::vector(rows.begin() + 10, rows.end()), VisibleRows(*source));
}

TEST(Materialize, RefusedBeforeAnyChange) {
  const Context ctx;
  auto source = MakeTable({{1}, {1}});
  source->Insert(Row({Int(1), Int(2)}));
  EXPECT_EQ(tv_test::Catch([&] { Materialize(ctx, *source, nullptr); }).code, tv_test::kBadStream);
  auto narrow = MakeTable({{1}});
  EXPECT_EQ(tv_test::Catch([&] { Materialize(ctx, *source, narrow.get()); }).code, tv_test::kBadStream);
  EXPECT_EQ(narrow->GetNumKeys(0), 0u);
  // Columns of different lengths: refused when the batches start.
  auto uneven = MakeTable({{1}, {1}});
  uneven->AppendValue<std::int64_t>(0, 7);
  const tv_test::CaughtError e = tv_test::Catch([&] { Materialize(ctx, *source, uneven.get()); });
  EXPECT_EQ(e.code, tv_test::kBadStream);
  EXPECT_EQ(e.text.substr(0, 45), "BatchAppendStart failed: invalid dest_row_id.");
}

// Views (a projection with its columns reversed over a selection) save,
// load and materialise the rows and values they show.
TEST(RelationStream, ViewsRoundTripAndMaterialize) {
  const std::shared_ptr<NormalRelation> table(AllTypesTable(600).release());
  const auto selected = std::make_shared<SelectedRelation>(table, Visible(600, {0, 3, 4, 77, 128, 129, 500, 599}));
  const auto view = std::make_shared<ProjectedRelation>(selected, qor::vector<std::uint16_t>{7, 6, 5, 4, 3, 2, 1, 0});
  const auto expected = VisibleRows(*view);
  ASSERT_EQ(expected.size(), 8u);
  const Context ctx;
  Streams streams = MakeStreams(8);
  Bitmaps nulls, used;
  SaveRelation(ctx, *view, streams, nulls, used);
  auto loaded = MakeTable({{7}, {6}, {5}, {4}, {3}, {2}, {1}, {0}});
  Maps maps;
  LoadRelation(ctx, streams, *loaded, maps);
  EXPECT_EQ(VisibleRows(*loaded), expected);
  auto materialized = MakeTable({{7}, {6}, {5}, {4}, {3}, {2}, {1}, {0}});
  Materialize(ctx, *view, materialized.get());
  EXPECT_EQ(VisibleRows(*materialized), expected);
  // Only the values the eight rows use were merged.
  EXPECT_LE(materialized->GetNumKeys(7), 8u);
  EXPECT_LT(materialized->GetNumKeys(6), table->GetNumKeys(1));
}

// Every count of a stream (and D) forged to 0, 1, 2^31 - 1 and 2^32 - 1: the
// load is refused, or it loads with the working storage (the singleton heap,
// capped for the call) and the destination's growth both below 64 KiB plus
// 16 times the stream's bytes.
TEST(RelationStream, ForgedCountsAllocateInProportionToTheStream) {
  auto t = MakeTable({{0}, {1}});
  for (int i = 0; i < 6; ++i) t->Insert(Row({i == 2 ? Null() : Text(std::to_string(i % 4).c_str()), Int(i * 7)}));
  const Context plain;
  Streams streams = MakeStreams(2);
  Bitmaps nulls, used;
  SaveRelation(plain, *t, streams, nulls, used);
  const std::string text = Data(streams, 0), ints = Data(streams, 1);
  const auto u64_at = [](const std::string& s, std::size_t at) {
    std::uint64_t v = 0;
    std::memcpy(&v, s.data() + at, 8);
    return v;
  };
  // The offsets of every count: T, W, R, the null flags' N and word count,
  // E and D, and each entry's node id.
  struct Field {
    std::uint16_t column;
    std::size_t at;
  };
  std::vector<Field> fields;
  for (std::uint16_t c = 0; c < 2; ++c) {
    const std::string& s = c == 0 ? text : ints;
    const std::uint64_t t_pos = u64_at(s, 0), w_pos = u64_at(s, 8);
    for (const std::size_t at : {std::size_t{0}, std::size_t{8}, std::size_t{16}}) fields.push_back({c, at});
    fields.push_back({c, static_cast<std::size_t>(t_pos)});
    fields.push_back({c, static_cast<std::size_t>(t_pos + 8)});
    fields.push_back({c, static_cast<std::size_t>(w_pos)});
    fields.push_back({c, static_cast<std::size_t>(w_pos + 8)});
    // Entry node ids: the last 8 bytes of each entry (texts of one byte
    // after an 8-byte length; integers of 8 bytes).
    const std::size_t entry = c == 0 ? 8 + 1 + 8 : 8 + 8;
    for (std::size_t at = w_pos + 16; at + entry <= s.size(); at += entry) {
      fields.push_back({c, at + entry - 8});
    }
  }
  int loaded = 0, refused = 0;
  for (const Field& f : fields) {
    for (const std::uint64_t value :
         {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{0x7FFFFFFF}, std::uint64_t{0xFFFFFFFF}}) {
      SCOPED_TRACE("column " + std::to_string(f.column) + ", offset " + std::to_string(f.at) + ", value " +
                   std::to_string(value));
      std::string forged[2] = {text, ints};
      std::memcpy(forged[f.column].data() + f.at, &value, 8);
      const std::uint64_t bytes = forged[0].size() + forged[1].size();
      const std::size_t bound = 65536 + 16 * bytes;
      auto dest = MakeTable({{0}, {1}});
      const std::uint64_t dest_before = dest->BytesUsed();
      Streams in = {std::make_shared<MemoryStream>(qor::basic_string<char>(forged[0].data(), forged[0].size())),
                    std::make_shared<MemoryStream>(qor::basic_string<char>(forged[1].data(), forged[1].size()))};
      void* previous = qor::heap::SetSingletonHeap(qor::heap::Create(0, 0, bound));
      tv_test::CaughtError e;
      {
        // Its allocator is the capped heap, which its heap handle destroys
        // when it ends.
        const Context ctx;
        Maps maps;
        e = tv_test::Catch([&] { LoadRelation(ctx, in, *dest, maps); });
      }
      qor::heap::SetSingletonHeap(previous);
      if (e.raised) {
        EXPECT_EQ(e.code, tv_test::kBadStream) << e.text;
        EXPECT_EQ(dest->GetNumAllocatedRows(), 0u);
        ++refused;
      } else {
        EXPECT_LE(dest->BytesUsed() - dest_before, bound);
        ++loaded;
      }
    }
  }
  EXPECT_GT(refused, 0);
  EXPECT_GT(loaded, 0);

  // A 60-byte stream of one row whose one entry carries node id 2^32 - 1 (D
  // the same): loaded through the sparse map.
  std::string one;
  const auto u64 = [&](std::uint64_t v) { one.append(reinterpret_cast<const char*>(&v), 8); };
  const std::uint32_t id = 0xFFFFFFFFu;
  u64(32), u64(56), u64(1);
  one.append("\x02\0\0\0", 4);
  one.append(reinterpret_cast<const char*>(&id), 4);
  u64(1), u64(1), u64(0);
  u64(1), u64(0xFFFFFFFF);
  u64(42), u64(0xFFFFFFFF);
  ASSERT_EQ(one.size(), 88u);
  auto dest = MakeTable({{1}});
  Streams in = {std::make_shared<MemoryStream>(qor::basic_string<char>(one.data(), one.size()))};
  Maps maps;
  LoadRelation(plain, in, *dest, maps);
  ASSERT_EQ(dest->GetNumAllocatedRows(), 1u);
  EXPECT_EQ(dest->GetValue<std::int64_t>(0, 0), 42);
  EXPECT_TRUE(maps[0].empty());
}

// Saved node ids that a gapped table's rows carry (far above the number of
// values) map through the loader, and the loaded table answers alike.
TEST(RelationStream, GappedKeysRoundTripAndMaterialize) {
  auto table = MakeTable({{0}, {1}});
  Dictionary unused_texts(0, {});
  Dictionary unused_ints(1, {});
  for (int k = 0; k < 400; ++k) {
    unused_texts.Set(String(("u" + std::to_string(k)).c_str()));
    unused_ints.Set(std::int64_t{1000 + k});
  }
  table->MergeDictionary(0, unused_texts, nullptr, nullptr);
  table->MergeDictionary(1, unused_ints, nullptr, nullptr);
  for (int i = 0; i < 300; ++i)
    table->Insert(Row({i % 9 == 0 ? Null() : Text(std::to_string(i % 5).c_str()), Int(i % 11)}));
  const auto gapped = tv_test::key_gaps::RebuildFromPersistentStreams(*table);
  ASSERT_GT(gapped->GetNumKeys(0), 400u);
  ASSERT_LT(gapped->GetColumn(0)->GetDictionary()->Size(), 10u);
  const auto expected = VisibleRows(*table);
  EXPECT_EQ(VisibleRows(*gapped), expected);
  const Context ctx;
  Streams streams = MakeStreams(2);
  Bitmaps nulls, used;
  SaveRelation(ctx, *gapped, streams, nulls, used);
  auto loaded = MakeTable({{0}, {1}});
  Maps maps;
  LoadRelation(ctx, streams, *loaded, maps);
  EXPECT_EQ(VisibleRows(*loaded), expected);
  // Materialising the gapped table (whole, and through a filtered view).
  auto whole = MakeTable({{0}, {1}});
  Materialize(ctx, *gapped, whole.get());
  EXPECT_EQ(VisibleRows(*whole), expected);
  std::shared_ptr<Relation> view = gapped->MakeReference();
  view->SetResultBitmap(Visible(300, {1, 2, 100, 299}));
  auto part = MakeTable({{0}, {1}});
  Materialize(ctx, *view, part.get());
  EXPECT_EQ(VisibleRows(*part), VisibleRows(*view));
  // Appending rows to the gapped table itself (the start width comes from
  // its key bound).
  Materialize(ctx, *view, gapped.get());
  EXPECT_EQ(gapped->GetNumAllocatedRows(), 304u);
}

}  // namespace

// Keys far apart (0, 4 * 10^8, 2^32 - 1) in every value type's dictionary:
// materialising the whole table, filtered views of it (far keys only, one
// row, none) and the view into the far-keyed table itself takes memory
// that follows the entries and the rows, on a heap capped at 16 MiB, not a
// slot per key, and the rows read back alike.
TEST(Materialize, SparseKeysTakeMemoryByTheEntries) {
  const std::shared_ptr<NormalRelation> far = tv_test::far_keys::FarKeyTable(40);
  ASSERT_EQ(far->GetNumKeys(3), 0x100000000ull);
  struct Case {
    const char* name;
    std::vector<std::uint64_t> rows;  // visible rows; empty: the whole table
    bool into_itself;
  };
  const Case cases[] = {
      {"whole table", {}, false},
      {"rows of the far keys and nulls", {1, 2, 4, 5, 9, 38}, false},
      {"one row", {2}, false},
      {"null rows only", {4, 9}, false},
      {"into the far-keyed table itself", {0, 1, 2, 3, 4, 39}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<NormalRelation> target =
        c.into_itself ? tv_test::far_keys::FarKeyTable(40) : MakeTable({{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}});
    std::shared_ptr<const Relation> source = far;
    if (!c.rows.empty()) {
      std::shared_ptr<Relation> view = far->MakeReference();
      auto bitmap = std::make_shared<BaseDynamicBitmap>(40);
      for (const std::uint64_t r : c.rows) bitmap->set(r);
      view->SetResultBitmap(bitmap);
      source = view;
    }
    std::vector<std::vector<std::string>> expected = VisibleRows(*target);
    for (const auto& row : VisibleRows(*source)) expected.push_back(row);
    void* previous = qor::heap::SetSingletonHeap(qor::heap::Create(0, 0, std::size_t{16} << 20));
    tv_test::CaughtError e;
    {
      const Context ctx;
      e = tv_test::Catch([&] { Materialize(ctx, *source, target.get()); });
    }
    qor::heap::SetSingletonHeap(previous);
    ASSERT_FALSE(e.raised) << e.text;
    EXPECT_EQ(VisibleRows(*target), expected);
    if (!c.into_itself) {
      EXPECT_LE(target->GetNumKeys(0), 3u);
    }
  }
}
