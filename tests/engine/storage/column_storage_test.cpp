/*
 * Checks how a column holds its rows in memory: node ids in the narrowest of four widths that has
 * been needed, one null bit a row, and a dictionary for the values. The first tests cover
 * creation, null rows, widening, clearing and moving. The rest read blocks of rows in two ways, as
 * a contiguous run or as a list of row numbers, and compare the results with GetNodeID and IsNull.
 * Block reads return pointers that can lead into the column instead of the caller's buffers, so
 * results are read through what the call returned.
 */
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "engine/storage/column_definition.h"
#include "tests/engine/storage/column_test_util.h"

namespace tv_test {
namespace {

using qor::zo::engine::ColumnDefinitionBuilder;

TEST(ColumnStorage, NewColumnIsEmpty) {
  const auto definition = ColumnDefinitionBuilder().DataType(0).NotNull(true).Unique(true).Precision(7).Scale(2).Build();
  const auto column = Column::New(definition, nullptr);
  EXPECT_EQ(column->GetDataType(), 0);
  EXPECT_TRUE(column->HasNotNull());
  EXPECT_TRUE(column->HasUnique());
  EXPECT_EQ(column->Precision(), 7);
  EXPECT_EQ(column->Scale(), 2);
  EXPECT_EQ(column->GetNumRows(), 0u);
  EXPECT_EQ(column->GetNumKeys(), 0u);
  EXPECT_EQ(column->GetCompressMode(), 0);
  EXPECT_FALSE(column->HasNullValue());
  // With no rows, the column counts a fixed 40 bytes on top of what its dictionary reports.
  EXPECT_EQ(column->BytesUsed(), column->GetDictionary()->BytesUsed() + 40);
}

TEST(ColumnStorage, RejectsTypeCodesOutsideTheValueTypes) {
  // Both -1 and 8 are refused, as are codes further out. Construction reports its own error code,
  // unlike the loading of a record with a bad type.
  for (const std::int32_t code : {-1, 8, 9, 12}) {
    ExpectEngineError([&] { MakeColumn(code); }, 0x80005001u, "invalid data type.");
  }
}

TEST(ColumnStorage, NullRows) {
  Column column = MakeColumn();
  column.AppendNull();
  EXPECT_EQ(column.GetNumRows(), 1u);
  EXPECT_EQ(column.GetNodeID(0), 0u);
  EXPECT_TRUE(column.IsNull(0));
  EXPECT_TRUE(column.HasNullValue());

  Column other = MakeColumn();
  // Setting row 5 of an empty column creates rows 0 to 5, with only the last one null. The second
  // call must change nothing, so the bitmap still counts one null.
  other.SetNull(5);
  other.SetNull(5);
  ASSERT_EQ(other.GetNumRows(), 6u);
  for (std::uint64_t r = 0; r < 6; ++r) {
    EXPECT_EQ(other.GetNodeID(r), 0u);
    EXPECT_EQ(other.IsNull(r), r == 5) << r;
  }
  EXPECT_EQ(qor::zo::BaseDynamicBitmap::count(other.GetNullBitmap().data(), other.GetNullBitmap().size(), 1), 1u);
}

TEST(ColumnStorage, WideningKeepsEarlierRows) {
  Column column = MakeColumn();
  // 300 exceeds 255, 70000 exceeds 65535 and 0x100000000 is one more than 32 bits hold, so each
  // step moves to the next width and must carry the earlier ids over.
  column.SetNodeID(0, 300);
  EXPECT_EQ(column.GetCompressMode(), 1);
  column.SetNodeID(1, 70000);
  EXPECT_EQ(column.GetCompressMode(), 2);
  EXPECT_EQ(column.GetNodeID(0), 300u);
  // Skips row 2, which comes into being with node id 0 and is not null.
  column.SetNodeID(3, 0x100000000ull);
  EXPECT_EQ(column.GetCompressMode(), 3);
  EXPECT_EQ(column.GetNodeID(0), 300u);
  EXPECT_EQ(column.GetNodeID(1), 70000u);
  EXPECT_EQ(column.GetNodeID(2), 0u);
  EXPECT_EQ(column.GetNumRows(), 4u);
  EXPECT_FALSE(column.IsNull(2));
}

TEST(ColumnStorage, WideningAtDistinctValueCounts) {
  // One row per distinct value: the width follows the dictionary's size.
  Column column = MakeColumn();
  for (std::int64_t v = 0; v < 65537; ++v) {
    column.AppendValue(std::int64_t{v * 3});
    // Keys count from 0, so value 255 has key 255, the last that fits in a byte, and value 256 is
    // the first to need two. In the same way key 65535 still fits two bytes and key 65536 does
    // not.
    if (v == 255) {
      EXPECT_EQ(column.GetCompressMode(), 0);
    } else if (v == 256 || v == 65535) {
      EXPECT_EQ(column.GetCompressMode(), 1);
    }
  }
  EXPECT_EQ(column.GetCompressMode(), 2);
  EXPECT_EQ(column.GetNumKeys(), 65537u);
  for (std::uint64_t r = 0; r < column.GetNumRows(); r += 97) {
    EXPECT_EQ(column.GetNodeID(r), r);
    EXPECT_EQ(column.GetValue<std::int64_t>(r), static_cast<std::int64_t>(r * 3));
  }
  // The loop steps by 97 and ends at row 65475, so the last row, the one that caused the widening
  // to four bytes, is checked separately.
  EXPECT_EQ(column.GetValue<std::int64_t>(65536), 65536 * 3);
}

TEST(ColumnStorage, ClearReturnsToEmpty) {
  Column column = MakeColumn();
  column.AppendValue(std::int64_t{1});
  column.SetNodeID(1, 70000);
  column.AppendNull();
  column.Clear();
  EXPECT_EQ(column.GetCompressMode(), 0);
  EXPECT_EQ(column.GetNumRows(), 0u);
  EXPECT_EQ(column.GetNumKeys(), 0u);
  EXPECT_FALSE(column.HasNullValue());
  EXPECT_EQ(column.GetNullBitmap().size(), 0u);
  // The first append after Clear gives 0 again, as on a new column; the earlier rows and the key
  // of value 1 leave no trace in the numbering.
  EXPECT_EQ(column.AppendValue(std::int64_t{9}), 0u);
}

TEST(ColumnStorage, MoveTakesEverything) {
  Column column = MakeColumn();
  column.AppendValue(std::int64_t{4});
  column.AppendNull();
  Column moved(std::move(column));
  EXPECT_EQ(moved.GetNumRows(), 2u);
  EXPECT_TRUE(moved.IsNull(1));
  EXPECT_TRUE(moved.HasNullValue());
  EXPECT_EQ(moved.GetValue<std::int64_t>(0), 4);
  // The move takes the dictionary as well, so the source is left with none and cannot be used like
  // an empty column.
  EXPECT_EQ(column.GetDictionary(), nullptr);
}

// Block reads at every width, with and without nulls, on both paths.
template <class W>
class ColumnBlockRead : public ::testing::Test {};
using Widths = ::testing::Types<std::uint8_t, std::uint16_t, std::uint32_t, std::uint64_t>;
TYPED_TEST_SUITE(ColumnBlockRead, Widths);

template <class W>
Column FilledColumn(std::uint64_t rows, bool with_nulls) {
  Column column = MakeColumn();
  // The value fits W but not the next narrower type; 60000, for example, needs two bytes. Row 0
  // holds it, so the column has its final width from the first row.
  const std::uint64_t big = sizeof(W) == 1 ? 200 : sizeof(W) == 2 ? 60000 : sizeof(W) == 4 ? 4000000000ull : 1ull << 40;
  for (std::uint64_t r = 0; r < rows; ++r) {
    if (with_nulls && r % 7 == 3) {
      // Lands on row r because the loop adds exactly one row a turn. Rows 3, 10, 17 and so on are
      // null.
      column.AppendNull();
    } else {
      column.SetNodeID(r, r % 5 == 0 ? big : r % 11 + 1);
    }
  }
  EXPECT_EQ(column.GetCompressMode(), sizeof(W) == 1 ? 0 : sizeof(W) == 2 ? 1 : sizeof(W) == 4 ? 2 : 3);
  return column;
}

TYPED_TEST(ColumnBlockRead, ContiguousAndArbitraryRowsAgree) {
  using W = TypeParam;
  for (const bool with_nulls : {false, true}) {
    const Column column = FilledColumn<W>(300, with_nulls);
    // The first three starts are multiples of 64, where a bitmap word begins; 130 and 250 fall
    // inside a word. The count comes to 50 for each, so one word of null flags is enough.
    for (const std::uint64_t first : {0ull, 64ull, 128ull, 130ull, 250ull}) {
      const std::uint64_t count = std::min<std::uint64_t>(50, 300 - first);
      std::vector<std::uint64_t> rows(count);
      for (std::uint64_t i = 0; i < count; ++i) rows[i] = first + i;

      std::vector<W> ids(count);
      std::uint64_t words[1] = {0};
      const auto [cids, cnulls] = column.BlockReadNodeID<W>(count, rows.data(), 1, ids.data(), words);
      // On a word boundary the bitmap's own words already have the block's layout, so the call
      // returns a pointer into the column and needs no copy. Elsewhere the bits have to be shifted
      // into the caller's words: for row 130, bit 2 of a word becomes bit 0.
      if (first % 64 == 0) {
        EXPECT_EQ(cnulls, column.GetNullBitmap().data() + first / 64);
      } else {
        EXPECT_EQ(cnulls, words);
      }
      std::vector<W> aids(count);
      std::uint64_t awords[1] = {0};
      // With the flag 0 the rows may come in any order, so the ids are gathered into the caller's
      // buffer.
      const auto [rids, rnulls] = column.BlockReadNodeID<W>(count, rows.data(), 0, aids.data(), awords);
      EXPECT_EQ(rids, aids.data());
      for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t r = first + i;
        EXPECT_EQ(static_cast<std::uint64_t>(cids[i]), column.GetNodeID(r));
        EXPECT_EQ(static_cast<std::uint64_t>(rids[i]), column.GetNodeID(r));
        // Null bits are numbered by place in the block, so bit i belongs to row first + i.
        EXPECT_EQ(((cnulls[i / 64] >> (i % 64)) & 1) != 0, column.IsNull(r)) << r;
        EXPECT_EQ(((rnulls[i / 64] >> (i % 64)) & 1) != 0, column.IsNull(r)) << r;
      }
      // Only one of the two buffers.
      std::vector<W> only(count);
      // A null buffer means that half of the answer is not wanted. The other half must come out
      // the same as when both are read.
      const auto ids_only = column.BlockReadNodeID<W>(count, rows.data(), 0, only.data(), nullptr);
      EXPECT_EQ(ids_only.second, nullptr);
      EXPECT_EQ(std::vector<W>(only), std::vector<W>(aids));
      std::uint64_t only_words[1] = {0};
      const auto nulls_only = column.BlockReadNodeID<W>(count, rows.data(), 0, static_cast<W*>(nullptr), only_words);
      EXPECT_EQ(nulls_only.first, nullptr);
      EXPECT_EQ(only_words[0], awords[0]);
    }
  }
}

TYPED_TEST(ColumnBlockRead, MinusOneReadsAsNull) {
  using W = TypeParam;
  // The column itself has no nulls, so the null bits can only come from the row numbers ~0.
  const Column column = FilledColumn<W>(40, false);
  const std::uint64_t rows[] = {~0ull, 0, 17, ~0ull};
  // The buffer starts with 9s so that the zeros expected for ~0 must have been written by the
  // call. Places 0 and 3 are the null ones, giving 0b1001.
  W ids[4] = {9, 9, 9, 9};
  std::uint64_t words[1] = {0};
  column.BlockReadNodeID<W>(4, rows, 0, ids, words);
  EXPECT_EQ(ids[0], W{0});
  EXPECT_EQ(static_cast<std::uint64_t>(ids[1]), column.GetNodeID(0));
  EXPECT_EQ(static_cast<std::uint64_t>(ids[2]), column.GetNodeID(17));
  EXPECT_EQ(ids[3], W{0});
  EXPECT_EQ(words[0], 0b1001u);
}

TEST(ColumnBlockReadEdges, EmptyAndNeitherBuffer) {
  Column column = MakeColumn();
  // Creates 201 rows, none of them null. Row 130 is not at a multiple of 64, so a contiguous read
  // cannot point into the bitmap.
  column.SetNodeID(200, 1);
  std::uint8_t ids[1];
  std::uint64_t words[1] = {0};
  const std::uint64_t row = 130;
  // Unaligned contiguous read of a column without nulls: the caller's words unchanged.
  const auto r = column.BlockReadNodeID<std::uint8_t>(1, &row, 1, ids, words);
  EXPECT_EQ(r.second, words);
  EXPECT_EQ(words[0], 0u);
  const auto none = column.BlockReadNodeID<std::uint8_t>(1, &row, 0, nullptr, nullptr);
  EXPECT_EQ(none.first, nullptr);
  EXPECT_EQ(none.second, nullptr);
  // With a count of 0 the row list may be null, and the caller's own buffers come back.
  const auto zero = column.BlockReadNodeID<std::uint8_t>(0, nullptr, 0, ids, words);
  EXPECT_EQ(zero.first, ids);
  EXPECT_EQ(zero.second, words);
}

// SetNull on a row that holds a node id: every read path reports it null.
TEST(ColumnBlockReadEdges, SetNullOnExistingRowIsNullEverywhere) {
  Column column = MakeColumn();
  for (int i = 0; i < 70; ++i) column.AppendValue(std::int64_t{i});
  // Row 65 keeps its node id, so only the null bit tells it from a row with a value. It lies in
  // the second bitmap word, at bit 1.
  column.SetNull(65);
  EXPECT_TRUE(column.IsNull(65));
  const std::uint64_t rows[] = {65, 66};
  std::uint8_t ids[2];
  std::uint64_t arbitrary[1] = {0};
  column.BlockReadNodeID<std::uint8_t>(2, rows, 0, ids, arbitrary);
  EXPECT_EQ(arbitrary[0], 0b01u);
  std::uint64_t only[1] = {0};
  column.BlockReadNodeID<std::uint8_t>(2, rows, 0, static_cast<std::uint8_t*>(nullptr), only);
  EXPECT_EQ(only[0], 0b01u);
  std::uint64_t contiguous[1] = {0};
  const auto c = column.BlockReadNodeID<std::uint8_t>(2, rows, 1, ids, contiguous);
  // The mask keeps the two bits that belong to rows 65 and 66; the test says nothing about bits
  // past the count.
  EXPECT_EQ(c.second[0] & 0b11u, 0b01u);
}

}  // namespace
}  // namespace tv_test
