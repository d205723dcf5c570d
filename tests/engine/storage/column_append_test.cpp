/*
 * Checks the ways a column takes many rows at once: a block copied from the caller, rows the
 * caller fills through a returned pointer, and a reservation written row by row and then cut. The
 * tests build a small column, append to it, then read back node ids, null flags, row counts and
 * the node-id width. Refused appends are followed by a check of the counts, because a failed call
 * must leave the column as it was.
 */
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "tests/engine/storage/column_test_util.h"

namespace tv_test {
namespace {

// SetNodeID on the row just past the end adds that row, so the loop grows the column from empty.
// The ids need no keys in the dictionary; five rows hold 0, 1, 2, 0, 1.
Column ColumnOfRows(std::uint64_t rows, bool not_null = false) {
  Column column = MakeColumn(1, not_null);
  for (std::uint64_t r = 0; r < rows; ++r) column.SetNodeID(r, r % 3);
  return column;
}

TEST(ColumnAppendBlock, CountZeroDoesNothing) {
  Column column = ColumnOfRows(4);
  column.AppendBlock<std::uint8_t>(0, nullptr, nullptr);
  EXPECT_EQ(column.GetNumRows(), 4u);
}

TEST(ColumnAppendBlock, NullWordsAtAlignedAndUnalignedStarts) {
  for (const std::uint64_t start : {64u, 65u, 0u}) {
    Column column = ColumnOfRows(start);
    column.SetNull(1 % (start + 1));  // one null already (start 0: row 0)
    // Read after SetNull, which adds row 0 when start is 0. The block therefore begins at bit 64
    // (a fresh bitmap word), 65 (inside a word) or 1.
    const std::uint64_t before = column.GetNumRows();
    const std::uint8_t ids[] = {1, 0, 2};
    const std::uint64_t nulls[] = {0b010 | (1ull << 40)};  // a stray bit beyond the block is ignored
    column.AppendBlock<std::uint8_t>(3, ids, nulls);
    EXPECT_EQ(column.GetNumRows(), before + 3);
    EXPECT_EQ(column.GetNullBitmap().size(), before + 3);
    EXPECT_FALSE(column.IsNull(before));
    EXPECT_TRUE(column.IsNull(before + 1));
    EXPECT_FALSE(column.IsNull(before + 2));
    EXPECT_EQ(column.GetNodeID(before + 2), 2u);
    EXPECT_EQ(qor::zo::BaseDynamicBitmap::count(column.GetNullBitmap().data(), column.GetNullBitmap().size(), 1), 2u);
  }
}

TEST(ColumnAppendBlock, Errors) {
  Column column = ColumnOfRows(5, true);
  const std::uint8_t ids[] = {1, 0, 2};
  // No bit is set, yet the NOT NULL column refuses the block: passing null words at all is the
  // violation, and nullptr is the accepted form.
  const std::uint64_t nulls[] = {0};
  ExpectEngineError([&] { column.AppendBlock<std::uint8_t>(3, ids, nulls); }, 0x9020FFFFu,
                    "not null constraint has violated.");
  ExpectEngineError([&] { column.AppendBlock<std::uint8_t>(3, nullptr, nullptr); }, 0x9020FFFFu,
                    "node_id_block is null.");
  EXPECT_EQ(column.GetNumRows(), 5u);
  EXPECT_EQ(column.GetNullBitmap().size(), 5u);
  column.AppendBlock<std::uint8_t>(3, ids, nullptr);
  EXPECT_EQ(column.GetNumRows(), 8u);
}

TEST(ColumnAppendBlock, WiderBlocksWidenTheColumn) {
  Column column = ColumnOfRows(3);
  // These ids would fit in a byte, but the width follows the block's element type, so the column
  // goes to mode 2. The later 8-bit block is widened to match.
  const std::uint32_t ids[] = {1, 2};
  column.AppendBlock<std::uint32_t>(2, ids, nullptr);
  EXPECT_EQ(column.GetCompressMode(), 2);
  EXPECT_EQ(column.GetNodeID(1), 1u);
  EXPECT_EQ(column.GetNodeID(4), 2u);
  const std::uint8_t small[] = {7};
  column.AppendBlock<std::uint8_t>(1, small, nullptr);
  EXPECT_EQ(column.GetCompressMode(), 2);
  EXPECT_EQ(column.GetNodeID(5), 7u);
}

TEST(ColumnAppendUnwritten, RowsWrittenInPlaceWithTheirNullFlags) {
  Column column = ColumnOfRows(3);
  const std::uint64_t nulls[] = {0b100};
  std::uint16_t* ids = column.AppendUnwritten<std::uint16_t>(4, nulls);
  EXPECT_EQ(column.GetCompressMode(), 1);
  // The returned pointer starts at row 3, the first new row. Bit 2 of the null word therefore
  // belongs to row 3 + 2 = 5.
  for (const std::uint16_t id : {std::uint16_t{700}, std::uint16_t{1}, std::uint16_t{0}, std::uint16_t{2}}) *ids++ = id;
  EXPECT_EQ(column.GetNumRows(), 7u);
  EXPECT_EQ(column.GetNullBitmap().size(), 7u);
  EXPECT_EQ(column.GetNodeID(2), 2u);  // the rows before keep theirs, widened
  EXPECT_EQ(column.GetNodeID(3), 700u);
  EXPECT_EQ(column.GetNodeID(6), 2u);
  EXPECT_TRUE(column.IsNull(5));
  EXPECT_FALSE(column.IsNull(6));
  // Narrower than the array, or null flags in a NOT NULL column: refused.
  ExpectEngineError([&] { column.AppendUnwritten<std::uint8_t>(1, nullptr); }, 0x9020FFFFu,
                    "the node ids are wider.");
  Column not_null = ColumnOfRows(2, true);
  ExpectEngineError([&] { not_null.AppendUnwritten<std::uint8_t>(1, nulls); }, 0x9020FFFFu,
                    "not null constraint has violated.");
  EXPECT_EQ(column.GetNumRows(), 7u);
  EXPECT_EQ(not_null.GetNumRows(), 2u);
}

TEST(ColumnBatchAppend, ReserveWriteAndCut) {
  Column column = ColumnOfRows(5);
  // The second argument is the largest id to expect: 300 needs two bytes, so the column widens
  // before a row is written.
  EXPECT_EQ(column.BatchAppendStart(10, 300), 5u);
  EXPECT_EQ(column.GetNumRows(), 15u);
  EXPECT_GE(column.GetCompressMode(), 1);
  for (std::uint64_t r = 5; r < 15; ++r) EXPECT_EQ(column.GetNodeID(r), 0u);
  column.BatchAppend(5, 300);
  column.SetNull(6);
  column.BatchAppend(7, 12);
  // The argument is the final row count, not a number of rows written: reserved rows 12 to 14 are
  // dropped.
  column.BatchAppendEnd(12);
  EXPECT_EQ(column.GetNumRows(), 12u);
  EXPECT_EQ(column.GetNullBitmap().size(), 12u);
  EXPECT_EQ(column.GetNodeID(5), 300u);
  EXPECT_TRUE(column.IsNull(6));
  EXPECT_EQ(column.GetNodeID(7), 12u);
  EXPECT_EQ(column.GetNodeID(2), 2u);
  // Reserving no rows leaves the width alone, although an id of 1 << 20 would need mode 2.
  EXPECT_EQ(column.BatchAppendStart(0, 1u << 20), 12u);
  EXPECT_EQ(column.GetNumRows(), 12u);
  EXPECT_EQ(column.GetCompressMode(), 1);
}

// Materialisation: merge the source dictionary, translate node ids through
// the key map, mark nulls, cut to the rows written.
TEST(ColumnBatchAppend, CopiesRowsFromAnotherColumn) {
  Column source = MakeColumn(0);
  for (const char* s : {"q", "p", "q", "r"}) source.AppendValue(Text(s));
  source.AppendNull();
  Column target = MakeColumn(0);
  target.AppendValue(Text("r"));
  std::vector<std::uint64_t> key_map(source.GetNumKeys());
  target.MergeDictionary(*source.GetDictionary(), nullptr, key_map.data());
  // Reserve after the merge, since the merge adds the keys that set the largest id. The two spare
  // rows are cut again at the end: 1 + 5 = 6 rows stay.
  const std::uint64_t first = target.BatchAppendStart(source.GetNumRows() + 2, target.GetNumKeys() - 1);
  std::uint64_t written = 0;
  for (std::uint64_t r = 0; r < source.GetNumRows(); ++r, ++written) {
    // A null row holds node id 0, which key_map would turn into the key of "q", so it must not be
    // translated.
    if (source.IsNull(r)) {
      target.SetNull(first + r);
    } else {
      target.BatchAppend(first + r, key_map[source.GetNodeID(r)]);
    }
  }
  target.BatchAppendEnd(first + written);
  ASSERT_EQ(target.GetNumRows(), 6u);
  EXPECT_EQ(target.GetValue<String>(1), "q");
  EXPECT_EQ(target.GetValue<String>(2), "p");
  EXPECT_EQ(target.GetValue<String>(3), "q");
  EXPECT_EQ(target.GetValue<String>(4), "r");
  EXPECT_EQ(target.GetNodeID(4), 0u);
  EXPECT_TRUE(target.IsNull(5));
  EXPECT_TRUE(target.HasNullValue());
}

}  // namespace
}  // namespace tv_test
