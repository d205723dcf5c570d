// Bulk insertion of a result set into an empty stored table.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "engine/exec/bulk_insert.h"
#include "engine/filter/node_id_range.h"
#include "engine/storage/normal_relation.h"
#include "platform/system_info.h"
#include "tests/engine/base/expect_error.h"
#include "tests/engine/storage/normal_relation_test_util.h"

namespace {

using namespace qor::zo::engine;
using qor::zo::Date;
using qor::zo::Decimal;
using qor::zo::Interval;
using qor::zo::Time;
using qor::zo::Timestamp;

// 5 rows over all eight value types, with repeats and nulls.
FetchResult Rows() {
  // Column c has type code c, so the column numbers below can be read as type codes too.
  const std::int32_t types[] = {0, 1, 2, 3, 4, 5, 6, 7};
  FetchResult r(8, types);
  r.ResizeRows(5);
  // Row 3 is null and row 4 is an empty text. The two must stay distinct through the insert.
  const char* texts[] = {"b", "a", "b", nullptr, ""};
  for (std::uint64_t i = 0; i < 5; ++i) {
    // A cell that is never set stays null after ResizeRows, so skipping the call is how a null
    // gets in. Here that is row 3 of column 0 and row 2 of column 1.
    if (texts[i] != nullptr) r.Set(i, 0, String(texts[i]));
    if (i != 2) r.Set(i, 1, static_cast<std::int64_t>(i % 2));
    r.Set(i, 2, 0.5 * static_cast<double>(i));
    // The same value in all five rows, for a dictionary that must end with a single key.
    r.Set(i, 3, Decimal(static_cast<std::int64_t>(7)));
    r.Set(i, 4, Date(2000, 1, 1 + static_cast<int>(i)));
    r.Set(i, 5, Time(1, 2, static_cast<int>(i), 0));
    r.Set(i, 6, Timestamp(2000, 1, 1, 0, 0, static_cast<int>(i), 0));
    r.Set(i, 7, Interval(static_cast<int>(i), 0, 0, 0, 0, 1));
  }
  return r;
}

// Reads the table back cell by cell through its getters into a FetchResult of the same column
// types, so that the outcome can be compared with the source column by column.
FetchResult FetchAll(const NormalRelation& table) {
  const std::uint16_t columns = table.GetNumColumns();
  std::vector<std::int32_t> types;
  for (std::uint16_t c = 0; c < columns; ++c) types.push_back(table.GetDataType(c));
  FetchResult out(columns, types.data());
  const std::uint64_t rows = table.GetNumAllocatedRows();
  out.ResizeRows(rows);
  for (std::uint64_t r = 0; r < rows; ++r) {
    for (std::uint16_t c = 0; c < columns; ++c) {
      // Nulls are passed over before any value is read; the cell of the fresh result then stays
      // null as well.
      if (table.IsNull(c, r)) continue;
      // GetValue needs the C++ type at compile time, so the column's type code picks the
      // instantiation. The default branch serves type 7, the one code of these tests without a
      // case of its own.
      switch (types[c]) {
        case 0: out.Set(r, c, String(table.GetValue<String>(c, r))); break;
        case 1: out.Set(r, c, table.GetValue<std::int64_t>(c, r)); break;
        case 2: out.Set(r, c, table.GetValue<double>(c, r)); break;
        case 3: out.Set(r, c, Decimal(table.GetValue<Decimal>(c, r))); break;
        case 4: out.Set(r, c, table.GetValue<Date>(c, r)); break;
        case 5: out.Set(r, c, table.GetValue<Time>(c, r)); break;
        case 6: out.Set(r, c, table.GetValue<Timestamp>(c, r)); break;
        default: out.Set(r, c, table.GetValue<Interval>(c, r)); break;
      }
    }
  }
  return out;
}

TEST(BulkInsertTest, InsertThenFetchBackEqual) {
  // One thread, a count that does not divide the 5 rows evenly, and more threads than rows.
  for (std::uint32_t threads : {1u, 3u, 8u}) {
    ContextParam param;
    param.SetNumThreads(threads);
    const Context ctx(param);
    auto table = tv_test::MakeTable({{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}});
    const FetchResult source = Rows();
    BulkInsert(ctx, source, table.get());
    const FetchResult back = FetchAll(*table);
    // Stops here on a wrong row count, since the loops below index all five rows of both results.
    ASSERT_EQ(back.GetNumRows(), 5u);
    for (std::uint16_t c = 0; c < 8; ++c) {
      for (std::uint64_t r = 0; r < 5; ++r) {
        EXPECT_EQ(back.GetNullBitmap(c).test(r), source.GetNullBitmap(c).test(r)) << c << "," << r;
      }
      EXPECT_EQ(back.GetValues(c), source.GetValues(c)) << c;
    }
    EXPECT_EQ(table->GetNumKeys(0), 3u);  // "b", "a", "" once each
    // Rows 0 and 2 both hold "b", so they must point to the same dictionary entry. The null of row
    // 3 adds no key, which is why four non-null cells make three keys.
    EXPECT_EQ(table->GetNodeID(0, 0), table->GetNodeID(0, 2));
    EXPECT_EQ(table->GetNumKeys(3), 1u);
  }
}

TEST(BulkInsertTest, RefusesTablesThatDoNotFit) {
  const Context ctx;
  const FetchResult source = Rows();
  auto filled = tv_test::MakeTable({{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}});
  // The first insert into this table succeeds; it is the second one, in the loop below, that must
  // be refused.
  BulkInsert(ctx, source, filled.get());
  auto fewer = tv_test::MakeTable({{0}, {1}});
  // Eight columns, so the count check passes, and only column 1 differs, with type 2 where the
  // source has 1.
  auto other_type = tv_test::MakeTable({{0}, {2}, {2}, {3}, {4}, {5}, {6}, {7}});
  struct Case {
    NormalRelation* table;
    const char* message;
  };
  const Case cases[] = {{filled.get(), "table is not empty."},
                        {fewer.get(), "Invalid column count."},
                        {other_type.get(), "Invalid column type."}};
  for (const Case& c : cases) {
    const auto caught = tv_test::Catch([&] { BulkInsert(ctx, source, c.table); });
    EXPECT_EQ(caught.text, std::string(c.message) + "@qor::zo::engine::BulkInsert");
    // A refused insert leaves the dictionary of column 0 as it was: 3 keys in the filled table,
    // none in the other two.
    EXPECT_EQ(c.table->GetNumKeys(0), c.table == filled.get() ? 3u : 0u);
  }
  EXPECT_EQ(filled->GetNumAllocatedRows(), 5u);
  // A null table is accepted and ignored, unlike a table that does not fit.
  EXPECT_NO_THROW(BulkInsert(ctx, source, nullptr));
}

TEST(BulkInsertTest, AllNullColumnAndNoRows) {
  const Context ctx;
  const std::int32_t types[] = {1};
  FetchResult nulls(1, types);
  // Rows are made but no cell is set, so the whole column is null. The table must then hold 3 rows
  // over a dictionary without keys.
  nulls.ResizeRows(3);
  auto table = tv_test::MakeTable({{1}});
  BulkInsert(ctx, nulls, table.get());
  EXPECT_EQ(table->GetNumAllocatedRows(), 3u);
  EXPECT_EQ(table->GetNumKeys(0), 0u);
  EXPECT_TRUE(table->IsNull(0, 2));
  auto empty = tv_test::MakeTable({{1}});
  // A source without rows but with a matching column is valid input and leaves the table empty.
  BulkInsert(ctx, FetchResult(1, types), empty.get());
  EXPECT_EQ(empty->GetNumAllocatedRows(), 0u);
}

// Values inserted in shuffled order come into the empty table's
// dictionaries in value order under ascending keys: the keys are marked as
// in value order (for a text, a double and an int64 column alike), so a
// range finds its node ids as one run of keys; a row inserted above the
// largest value keeps the mark, one below it clears it.
TEST(BulkInsertTest, ShuffledValuesKeepTheKeysInValueOrder) {
  constexpr std::int64_t kRows = 3000;
  std::vector<std::int64_t> order(kRows);
  for (std::int64_t i = 0; i < kRows; ++i) order[static_cast<std::size_t>(i)] = i;
  // The fixed seed gives the same order in each run, so a failure can be repeated.
  std::shuffle(order.begin(), order.end(), std::mt19937(11));
  const std::int32_t types[] = {0, 1, 2};
  FetchResult source(3, types);
  source.ResizeRows(kRows);
  for (std::int64_t r = 0; r < kRows; ++r) {
    // 3000 rows give the 1500 distinct values 0 to 1499; rows holding 8 and 9 both become 4.
    const std::int64_t v = order[static_cast<std::size_t>(r)] / 2;  // each value twice
    char text[24];
    // The zero padding makes text order agree with number order: k000009 sorts before k000010,
    // while without it k9 would sort after k10.
    std::snprintf(text, sizeof text, "k%06lld", static_cast<long long>(v));
    source.Set(r, 0, String(text));
    source.Set(r, 1, v);
    // Dividing by 4 is exact in binary floating point, so distinct values stay distinct and in the
    // same order.
    source.Set(r, 2, static_cast<double>(v) / 4);
  }
  for (const std::uint32_t threads : {1u, 4u}) {
    ContextParam param;
    param.SetNumThreads(threads);
    const Context ctx(param);
    // A new table per thread count, because BulkInsert takes only an empty one and the row inserts
    // at the end of the turn spoil the order.
    auto table = tv_test::MakeTable({{0}, {1}, {2}});
    BulkInsert(ctx, source, table.get());
    for (std::uint16_t c = 0; c < 3; ++c) {
      EXPECT_TRUE(table->GetDictionary(c)->KeysInValueOrder()) << c << ", " << threads << " threads";
    }
    const Dictionary& ints = *table->GetDictionary(1);
    const std::int64_t lower = 100;
    const std::int64_t upper = 199;
    std::uint64_t lo = 0;
    std::uint64_t end = 0;
    // Both bounds are inclusive. The run is half open: lo is the key of 100 and end lies one past
    // the key of 199.
    ASSERT_TRUE(filter::detail::FindRun<std::int64_t>(ints, {&lower, true, &upper, true}, &lo, &end));
    EXPECT_EQ(*ints.ValueAt<std::int64_t>(lo), 100);
    // Counts keys, not rows: 200 rows fall in the range, but each value has one key.
    EXPECT_EQ(end - lo, 100u);
    // Row inserts after the bulk insert: above the largest keeps the order.
    std::vector<Object> row(3);
    // Only the int64 column is given a value; the other two objects stay as constructed. 3000 lies
    // above the largest stored value, 1499.
    row[1].SetInt64(kRows);
    table->Insert(qor::vector<Object>(row.begin(), row.end()));
    EXPECT_TRUE(table->GetDictionary(1)->KeysInValueOrder());
    // -1 sorts before the smallest stored value, 0, so the mark must go.
    row[1].SetInt64(-1);
    table->Insert(qor::vector<Object>(row.begin(), row.end()));
    EXPECT_FALSE(table->GetDictionary(1)->KeysInValueOrder());
  }
}

}  // namespace
