// Bulk insertion of a result set into an empty stored table.
#include <gtest/gtest.h>

#include "engine/exec/bulk_insert.h"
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
  const std::int32_t types[] = {0, 1, 2, 3, 4, 5, 6, 7};
  FetchResult r(8, types);
  r.ResizeRows(5);
  const char* texts[] = {"b", "a", "b", nullptr, ""};
  for (std::uint64_t i = 0; i < 5; ++i) {
    if (texts[i] != nullptr) r.Set(i, 0, String(texts[i]));
    if (i != 2) r.Set(i, 1, static_cast<std::int64_t>(i % 2));
    r.Set(i, 2, 0.5 * static_cast<double>(i));
    r.Set(i, 3, Decimal(static_cast<std::int64_t>(7)));
    r.Set(i, 4, Date(2000, 1, 1 + static_cast<int>(i)));
    r.Set(i, 5, Time(1, 2, static_cast<int>(i), 0));
    r.Set(i, 6, Timestamp(2000, 1, 1, 0, 0, static_cast<int>(i), 0));
    r.Set(i, 7, Interval(static_cast<int>(i), 0, 0, 0, 0, 1));
  }
  return r;
}

FetchResult FetchAll(const NormalRelation& table) {
  const std::uint16_t columns = table.GetNumColumns();
  std::vector<std::int32_t> types;
  for (std::uint16_t c = 0; c < columns; ++c) types.push_back(table.GetDataType(c));
  FetchResult out(columns, types.data());
  const std::uint64_t rows = table.GetNumAllocatedRows();
  out.ResizeRows(rows);
  for (std::uint64_t r = 0; r < rows; ++r) {
    for (std::uint16_t c = 0; c < columns; ++c) {
      if (table.IsNull(c, r)) continue;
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
  for (std::uint32_t threads : {1u, 3u, 8u}) {
    ContextParam param;
    param.SetNumThreads(threads);
    const Context ctx(param);
    auto table = tv_test::MakeTable({{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}});
    const FetchResult source = Rows();
    BulkInsert(ctx, source, table.get());
    const FetchResult back = FetchAll(*table);
    ASSERT_EQ(back.GetNumRows(), 5u);
    for (std::uint16_t c = 0; c < 8; ++c) {
      for (std::uint64_t r = 0; r < 5; ++r) {
        EXPECT_EQ(back.GetNullBitmap(c).test(r), source.GetNullBitmap(c).test(r)) << c << "," << r;
      }
      EXPECT_EQ(back.GetValues(c), source.GetValues(c)) << c;
    }
    EXPECT_EQ(table->GetNumKeys(0), 3u);  // "b", "a", "" once each
    EXPECT_EQ(table->GetNodeID(0, 0), table->GetNodeID(0, 2));
    EXPECT_EQ(table->GetNumKeys(3), 1u);
  }
}

TEST(BulkInsertTest, RefusesTablesThatDoNotFit) {
  const Context ctx;
  const FetchResult source = Rows();
  auto filled = tv_test::MakeTable({{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}});
  BulkInsert(ctx, source, filled.get());
  auto fewer = tv_test::MakeTable({{0}, {1}});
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
    EXPECT_EQ(c.table->GetNumKeys(0), c.table == filled.get() ? 3u : 0u);
  }
  EXPECT_EQ(filled->GetNumAllocatedRows(), 5u);
  EXPECT_NO_THROW(BulkInsert(ctx, source, nullptr));
}

TEST(BulkInsertTest, AllNullColumnAndNoRows) {
  const Context ctx;
  const std::int32_t types[] = {1};
  FetchResult nulls(1, types);
  nulls.ResizeRows(3);
  auto table = tv_test::MakeTable({{1}});
  BulkInsert(ctx, nulls, table.get());
  EXPECT_EQ(table->GetNumAllocatedRows(), 3u);
  EXPECT_EQ(table->GetNumKeys(0), 0u);
  EXPECT_TRUE(table->IsNull(0, 2));
  auto empty = tv_test::MakeTable({{1}});
  BulkInsert(ctx, FetchResult(1, types), empty.get());
  EXPECT_EQ(empty->GetNumAllocatedRows(), 0u);
}

}  // namespace
