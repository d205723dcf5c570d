// Construction, references, visible-row bitmaps, Clear and BytesUsed.
#include <gtest/gtest.h>

#include "tests/engine/storage/normal_relation_test_util.h"

namespace tv_test {
namespace {

using qor::zo::BaseDynamicBitmap;
using qor::zo::engine::ResultBitmap;

// The top bit is set, so the value does not fit a signed 32-bit int. ExpectEngineError therefore
// compares codes as unsigned.
constexpr std::uint32_t kCannotUpdate = 0x9020FFFFu;

// A table with no columns is still a valid object: it can be measured and referenced without an
// error. The 32 bytes are the fixed part that the BytesUsed test below adds its columns to.
TEST(NormalRelationTable, EmptyRelation) {
  NormalRelation relation(MakeDefinition({}));
  EXPECT_EQ(relation.GetKind(), 0);
  EXPECT_EQ(relation.GetNumAllocatedRows(), 0u);
  EXPECT_EQ(relation.GetNumColumns(), 0u);
  EXPECT_EQ(relation.BytesUsed(), 32u);
  auto reference = relation.MakeReference();
  EXPECT_EQ(reference->GetNumColumns(), 0u);
  EXPECT_EQ(reference->GetNumAllocatedRows(), 0u);
}

TEST(NormalRelationTable, ColumnsFollowTheDefinition) {
  // Specs are type, not-null, unique. Column 0 is a not-null type 1, column 1 a unique type 0, and
  // column 2 a type 4 with neither constraint.
  auto table = MakeTable({{1, true, false}, {0, false, true}, {4}});
  ASSERT_EQ(table->GetNumColumns(), 3u);
  EXPECT_EQ(table->GetDataType(0), 1);
  EXPECT_EQ(table->GetDataType(2), 4);
  EXPECT_TRUE(table->HasNotNull(0));
  EXPECT_FALSE(table->HasNotNull(1));
  EXPECT_TRUE(table->HasUnique(1));
  // The builder was given no scale, and such a column reports -1 rather than 0.
  EXPECT_EQ(table->Scale(0), -1);
  // HasNullValue asks about stored rows, unlike HasNotNull, which reports the constraint. With no
  // rows there is no null.
  EXPECT_FALSE(table->HasNullValue(0));
  EXPECT_TRUE(table->IsWritable());
}

TEST(NormalRelationTable, ProjectionSharesColumnsAndIsReadOnly) {
  auto table = MakeTable({{1}, {0}});
  table->Insert(Row({Int(7), Text("a")}));
  // Each entry names the source column behind one output column, and repeats are allowed. Outputs
  // 0 and 1 both show source column 1 (text), and output 2 shows source column 0 (integer).
  qor::vector<std::uint16_t> ids{1, 1, 0};
  NormalRelation projection(*table, ids);
  ASSERT_EQ(projection.GetNumColumns(), 3u);
  // Reading goes through a const reference because the non-const GetColumn is the one that refuses
  // on a projection, as the trail checked below shows.
  const NormalRelation& view = projection;
  EXPECT_EQ(view.GetColumn(0), view.GetColumn(1));
  EXPECT_EQ(projection.GetValue<String>(1, 0), "a");
  // Rows added to the source later are seen through the shared columns.
  table->Insert(Row({Int(8), Text("b")}));
  EXPECT_EQ(projection.GetNumAllocatedRows(), 2u);
  // Output 2 is source column 0, and row 1 is the row just added, so the value is 8.
  EXPECT_EQ(projection.GetValue<std::int64_t>(2, 1), 8);

  const std::string trail = ExpectEngineError([&] { projection.Insert(Row({Text("x"), Text("y"), Int(1)})); },
                                              kCannotUpdate, "cannot update this table.");
  EXPECT_NE(trail.find("qor::zo::engine::NormalRelation::GetColumn"), std::string::npos);
  // The refusal comes before any cell is written, so the shared columns still hold two rows.
  EXPECT_EQ(table->GetNumAllocatedRows(), 2u);
  // BeginIterator is refused although it adds nothing itself: the position it gives is what
  // InsertKey takes to change a dictionary.
  ExpectEngineError([&] { projection.BeginIterator(0); }, kCannotUpdate, "cannot update this table.");
  ExpectEngineError([&] { projection.Clear(); }, kCannotUpdate, "cannot update this table.");
  EXPECT_EQ(table->GetNumAllocatedRows(), 2u);
}

TEST(NormalRelationTable, SelectionKeepsPrivateBitmapAndClearIsRefused) {
  auto table = MakeTable({{1}});
  for (int i = 0; i < 3; ++i) table->Insert(Row({Int(i)}));
  auto rows = std::make_unique<BaseDynamicBitmap>(3);
  // Only bit 1 is set, so of rows 0, 1 and 2 just row 1 is visible and the count below is 1.
  rows->set(1);
  NormalRelation selection(*table, std::move(rows));
  EXPECT_EQ(rows, nullptr);  // handed over
  ASSERT_TRUE(selection.GetResultBitmap());
  EXPECT_TRUE(selection.GetResultBitmap()->test(1));
  EXPECT_EQ(qor::zo::engine::CountRows(selection), 1u);
  // A refused Clear must leave both sides alone: the selection keeps its bitmap and the source
  // keeps its three rows.
  ExpectEngineError([&] { selection.Clear(); }, kCannotUpdate, "cannot update this table.");
  EXPECT_TRUE(selection.GetResultBitmap());
  EXPECT_EQ(table->GetNumAllocatedRows(), 3u);
}

TEST(NormalRelationTable, CopyingAndAdoptingBitmapForms) {
  auto table = MakeTable({{1}});
  auto bitmap = std::make_shared<BaseDynamicBitmap>(10);
  bitmap->set(2);
  // SetResultBitmap copies, so bit 3, set in the caller's bitmap afterwards, does not show in the
  // table. ReferResultBitmap shares the object, so bit 4 does show.
  table->SetResultBitmap(bitmap);
  bitmap->set(3);
  EXPECT_FALSE(table->GetResultBitmap()->test(3));
  table->ReferResultBitmap(bitmap);
  bitmap->set(4);
  EXPECT_TRUE(table->GetResultBitmap()->test(4));
  // An adopted bitmap is never resized here.
  table->ResizeResultBitmap(true);
  // The table has no rows, so a resize to the row count would have given 0 instead of 10.
  EXPECT_EQ(table->GetResultBitmap()->size(), 10u);
}

TEST(NormalRelationTable, ResizeResultBitmapFillsNewRows) {
  auto table = MakeTable({{1}});
  for (int i = 0; i < 100; ++i) table->Insert(Row({Int(i % 5)}));
  // A new bitmap starts with its bits clear, so the first 100 rows are hidden. The 30 rows
  // inserted next lie beyond its end until the resize.
  table->SetResultBitmap(std::make_shared<BaseDynamicBitmap>(100));
  for (int i = 100; i < 130; ++i) table->Insert(Row({Int(i % 5)}));
  table->ResizeResultBitmap(true);
  const ResultBitmap bitmap = table->GetResultBitmap();
  ASSERT_EQ(bitmap->size(), 130u);
  // 130 bits occupy three 64-bit words, so the loop runs to 192 to check the unused tail too. Bits
  // 130 to 191 must stay clear, or a count made word by word would include rows that do not exist.
  for (std::uint64_t i = 0; i < 192; ++i) {
    EXPECT_EQ((bitmap->data()[i / 64] >> (i % 64)) & 1, (i >= 100 && i < 130) ? 1u : 0u) << i;
  }
}

// The visible rows are counted once per bitmap: the count is recorded
// beside it, read back by later counts, and dropped with any new bitmap or
// a change of the table's own bitmap in place (rows appended and shown).
TEST(NormalRelationTable, AVisibleRowCountIsKeptPerBitmapAndDroppedWithIt) {
  using qor::zo::engine::CountRows;
  using qor::zo::engine::kUncountedRows;
  auto table = MakeTable({{1}});
  for (int i = 0; i < 100; ++i) table->Insert(Row({Int(i % 5)}));
  // Reads the count recorded beside the current bitmap without causing a count, so it can tell a
  // kept count from a missing one.
  const auto recorded = [&] { return table->GetSharedResultBitmap()->load_counted().second; };
  EXPECT_EQ(CountRows(*table), 100u);  // no bitmap: nothing to record
  EXPECT_EQ(recorded(), kUncountedRows);
  auto half = std::make_shared<BaseDynamicBitmap>(100);
  // Every second row from 0 to 98 is set, which gives 50 visible rows.
  for (std::uint64_t r = 0; r < 100; r += 2) half->set(r);
  table->SetResultBitmap(half);
  EXPECT_EQ(recorded(), kUncountedRows);
  EXPECT_EQ(CountRows(*table, 4), 50u);
  EXPECT_EQ(recorded(), 50u);
  EXPECT_EQ(CountRows(*table), 50u);
  // A count for a bitmap the table no longer holds is not taken.
  table->GetSharedResultBitmap()->keep_count(half, 7);
  EXPECT_EQ(recorded(), 50u);
  // Rows appended and shown by the own bitmap's resize are counted again.
  for (int i = 100; i < 130; ++i) table->Insert(Row({Int(i % 5)}));
  table->ResizeResultBitmap(true);
  EXPECT_EQ(recorded(), kUncountedRows);
  // The 50 rows visible before plus the 30 appended and shown make 80. A stale record would still
  // say 50.
  EXPECT_EQ(CountRows(*table), 80u);
  auto one = std::make_shared<BaseDynamicBitmap>(130);
  one->set(129);
  table->ReferResultBitmap(one);
  EXPECT_EQ(recorded(), kUncountedRows);
  EXPECT_EQ(CountRows(*table), 1u);
  // A reference keeps a count of its own for the same bitmap.
  const auto reference = table->MakeReference();
  // The reference sees the same bitmap, but the count of 1 just recorded for the table is not
  // carried over to it.
  EXPECT_EQ(reference->GetSharedResultBitmap()->load_counted().second, kUncountedRows);
  EXPECT_EQ(CountRows(*reference), 1u);
  // Without a bitmap every allocated row is visible, so the count goes back to 130.
  table->SetResultBitmap(nullptr);
  EXPECT_EQ(CountRows(*table), 130u);
}

TEST(NormalRelationTable, ClearEmptiesColumnsAndDropsBitmap) {
  auto table = MakeTable({{1}, {0}});
  table->Insert(Row({Int(1), Text("a")}));
  table->SetResultBitmap(std::make_shared<BaseDynamicBitmap>(1, true));
  // Clear removes rows, dictionary keys and the bitmap but keeps the column layout, so the table
  // can be filled again.
  table->Clear();
  EXPECT_EQ(table->GetNumAllocatedRows(), 0u);
  EXPECT_EQ(table->GetNumKeys(1), 0u);
  EXPECT_FALSE(table->GetResultBitmap());
  EXPECT_EQ(table->GetNumColumns(), 2u);
}

TEST(NormalRelationTable, BytesUsedCountsColumnsAndBitmap) {
  auto table = MakeTable({{1}, {0}});
  table->Insert(Row({Int(1), Text("a")}));
  const NormalRelation& view = *table;
  const std::uint64_t columns = view.GetColumn(0)->BytesUsed() + view.GetColumn(1)->BytesUsed();
  EXPECT_EQ(table->BytesUsed(), 32 + columns);
  table->SetResultBitmap(std::make_shared<BaseDynamicBitmap>(70));
  // Memory is measured by the capacity of the word vector, not by the 70 bits in use, since the
  // vector may reserve more than the two words needed.
  const std::uint64_t capacity = table->GetResultBitmap()->words().capacity() * 8;
  EXPECT_EQ(table->BytesUsed(), 32 + columns + 48 + capacity);
}

TEST(NormalRelationTable, LoadGenIsCopied) {
  auto table = MakeTable({{1}});
  qor::zo::LoadGen record;
  record.name = String("gen");
  record.word = 5;
  record.entries.insert({String("e"), {}, 9});
  table->SetLoadGen(record);
  EXPECT_EQ(table->GetLoadGen().name, "gen");
  EXPECT_EQ(table->GetLoadGen().entries.size(), 1u);
  EXPECT_EQ(table->GetLoadGen().word, 5u);
}

}  // namespace
}  // namespace tv_test
