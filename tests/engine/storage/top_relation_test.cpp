// The TOP view: the first visible rows of its input, read through the view
// machinery.
#include "engine/storage/top_relation.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/engine/storage/relation_access_test_util.h"

namespace tv_test {
namespace {

namespace engine = qor::zo::engine;
using engine::TopRelation;

std::vector<std::uint64_t> Rows(const TopRelation& top) { return {top.RowIds().begin(), top.RowIds().end()}; }

TEST(TopRelation, TakesTheFirstVisibleRowsOfItsInput) {
  struct Case {
    std::string name;
    ResultBitmap bitmap;
    std::uint64_t limit;
    std::vector<std::uint64_t> rows;
  };
  const Case cases[] = {
      {"no bitmap", nullptr, 3, {0, 1, 2}},
      {"no bitmap, limit above rows", nullptr, 50, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"limit 0", nullptr, 0, {}},
      {"bitmap with gaps", Bits(10, {1, 4, 5, 9}), 3, {1, 4, 5}},
      {"bitmap, all visible rows", Bits(10, {1, 4, 5, 9}), 10, {1, 4, 5, 9}},
      {"empty bitmap", Bits(10, {}), 4, {}},
  };
  // Stored row 4 is null in every column, so the bitmap cases that include it show nulls following
  // the row mapping: with gaps, view row 1 is stored row 4.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto table = TypedTable(10, {4});
    if (c.bitmap) table->SetResultBitmap(c.bitmap);
    TopRelation top(table, c.limit);
    EXPECT_EQ(Rows(top), c.rows);
    EXPECT_EQ(top.GetNumAllocatedRows(), c.rows.size());
    EXPECT_EQ(top.GetNumColumns(), 8);
    // Key counts and the null flag are those of the whole input, not of the rows taken. With limit
    // 3 the view holds only rows 0 to 2, none of them null, and still reports the table's null
    // flag.
    EXPECT_EQ(top.GetNumKeys(1), table->GetNumKeys(1));
    EXPECT_EQ(top.HasNullValue(1), table->HasNullValue(1));
    // The input's bitmap is already used up in choosing the row ids, so the view starts without
    // one of its own.
    EXPECT_EQ(top.GetResultBitmap(), nullptr);
    for (std::uint64_t r = 0; r < c.rows.size(); ++r) {
      EXPECT_EQ(engine::IsNull(top, 1, r), c.rows[r] == 4);
      if (c.rows[r] != 4) {
        EXPECT_EQ(engine::GetValue<std::int64_t>(top, 1, r), table->GetValue<std::int64_t>(1, c.rows[r]));
      }
      EXPECT_EQ(engine::GetNodeID(top, 2, r), table->GetNodeID(2, c.rows[r]));
    }
  }
}

TEST(TopRelation, BlockReadMapsRowsRandomlyAndKeepsNoRowNull) {
  auto table = TypedTable(10, {5});
  table->SetResultBitmap(Bits(10, {0, 2, 5, 8}));
  auto top = std::make_shared<TopRelation>(table, 4);
  std::uint64_t buffer[3];
  std::shared_ptr<const Relation> sub;
  std::uint16_t column = 0;
  const std::uint64_t rows[3] = {0, 1, 2};
  // View rows 0, 1, 2 become stored rows 0, 2, 5. They are no longer consecutive, so the scan type
  // must change from sequential to random.
  const auto mapped = top->Translate(3, 3, rows, engine::kSequential, &sub, &column, buffer);
  EXPECT_EQ(mapped.first, buffer);
  EXPECT_EQ(mapped.second, engine::kRandom);
  EXPECT_EQ(sub, table);
  EXPECT_EQ(column, 3);
  EXPECT_EQ(std::vector<std::uint64_t>(buffer, buffer + 3), (std::vector<std::uint64_t>{0, 2, 5}));
  std::uint64_t one = 0;
  // The no-row marker passes through unchanged instead of being used as an index into four row
  // ids. The relation and column outputs may be null here.
  top->Translate(0, kNoRow, nullptr, nullptr, &one);
  EXPECT_EQ(one, kNoRow);

  // Row 2 of the TOP view is stored row 5 (null); -1 reads as node id 0, null.
  const std::uint64_t read[4] = {3, kNoRow, 2, 0};
  // Filled with 9 so that the 0 expected for the missing row must have been written by the read.
  std::uint8_t ids[4] = {9, 9, 9, 9};
  std::uint64_t nulls = 0;
  const auto got = top->GetColumn(1)->BlockReadNodeID<std::uint8_t>(4, read, engine::kRandom, ids, &nulls);
  EXPECT_EQ(got.first, ids);
  // Bits 1 and 2 are set: position 1 asked for no row, and position 2 asked for view row 2, the
  // null one.
  EXPECT_EQ(nulls, 0b0110u);
  EXPECT_EQ(ids[0], table->GetNodeID(1, 8));
  EXPECT_EQ(ids[1], 0);
  EXPECT_EQ(ids[3], table->GetNodeID(1, 0));
  EXPECT_TRUE(engine::IsNull(*top, 1, 2));
  EXPECT_EQ(top->GetNodeID<std::uint8_t>(1, 3), table->GetNodeID(1, 8));
}

TEST(TopRelation, ReferenceSelectsAfreshFromTheInputsBitmap) {
  auto table = TypedTable(10, {});
  table->SetResultBitmap(Bits(10, {1, 3, 6}));
  auto top = std::make_shared<TopRelation>(table, 2);
  // This bitmap belongs to the view and must not reach the reference, which is checked to have
  // none.
  top->SetResultBitmap(Bits(2, {0}));
  table->SetResultBitmap(Bits(10, {7}));
  const auto reference = top->MakeReference();
  // The reference selects again and finds only row 7, fewer than its limit of 2. The existing view
  // keeps rows 1 and 3, since its row ids were fixed when it was built.
  EXPECT_EQ(Rows(static_cast<const TopRelation&>(*reference)), (std::vector<std::uint64_t>{7}));
  EXPECT_EQ(reference->GetResultBitmap(), nullptr);
  EXPECT_EQ(Rows(*top), (std::vector<std::uint64_t>{1, 3}));
}

}  // namespace
}  // namespace tv_test
