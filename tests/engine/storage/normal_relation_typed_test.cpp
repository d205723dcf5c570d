// Typed appends and reads, dictionary operations and the writable check.
#include <gtest/gtest.h>

#include <vector>

#include "tests/engine/storage/dictionary_io_test_util.h"
#include "tests/engine/storage/normal_relation_test_util.h"

namespace tv_test {
namespace {

using qor::zo::Date;
using qor::zo::Decimal;
using qor::zo::Interval;
using qor::zo::Time;
using qor::zo::Timestamp;

TEST(NormalRelationTyped, AppendAndReadEveryValueType) {
  // The column types 0 to 7 are listed in order, so a column's index equals its type code. The
  // template argument of each append has to match it: 0 is String, 1 is int64, up to 7 for
  // Interval.
  auto table = MakeTable({{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}});
  const Decimal decimal = Decimal::FromString("12.5");
  table->AppendValue<String>(0, String("abc"));
  table->AppendValue<std::int64_t>(1, std::int64_t{-9});
  table->AppendValue<double>(2, 2.5);
  table->AppendValue<Decimal>(3, decimal);
  table->AppendValue<Date>(4, Date(2020, 1, 31));
  table->AppendValue<Time>(5, Time(23, 59, 58, 7));
  table->AppendValue<Timestamp>(6, Timestamp(1999, 12, 31, 1, 2, 3, 4));
  // One day in microseconds: 24 * 3600 * 1000000.
  table->AppendValue<Interval>(7, Interval(std::int64_t{86400000000}));
  // rvalue forms
  table->AppendValue<String>(0, String("abc"));
  // A typed append grows one column only. After this line columns 0 and 1 hold two rows and the
  // other six hold one.
  table->AppendValue<std::int64_t>(1, 5);
  EXPECT_EQ(table->GetValue<String>(0, 0), "abc");
  EXPECT_EQ(table->GetValue<std::int64_t>(1, 0), -9);
  EXPECT_EQ(table->GetValue<double>(2, 0), 2.5);
  EXPECT_EQ(table->GetValue<Decimal>(3, 0), decimal);
  EXPECT_EQ(table->GetValue<Date>(4, 0), Date(2020, 1, 31));
  EXPECT_EQ(table->GetValue<Time>(5, 0), Time(23, 59, 58, 7));
  EXPECT_EQ(table->GetValue<Timestamp>(6, 0), Timestamp(1999, 12, 31, 1, 2, 3, 4));
  EXPECT_EQ(table->GetValue<Interval>(7, 0), Interval(std::int64_t{86400000000}));
  EXPECT_EQ(table->GetValue<std::int64_t>(1, 1), 5);
  // The same text twice: one node id, one dictionary entry.
  EXPECT_EQ(table->GetNodeID(0, 0), table->GetNodeID(0, 1));
  // GetValue returns a reference into the dictionary, so equal texts in two rows have the same
  // address.
  EXPECT_EQ(&table->GetValue<String>(0, 0), &table->GetValue<String>(0, 1));
  EXPECT_EQ(table->GetValueByNodeID<String>(0, table->GetNodeID(0, 0)), "abc");
  // Node ids start at 0 in each column, so id 0 is the single time stored here.
  EXPECT_EQ(table->GetValueByNodeID<Time>(5, 0), Time(23, 59, 58, 7));
}

TEST(NormalRelationTyped, ReadersWorkOnAProjection) {
  auto table = MakeTable({{1}, {0}});
  table->AppendValue<std::int64_t>(0, 4);
  table->AppendValue<String>(1, String("x"));
  // The ids {1, 0} swap the columns: output 0 is the source's text and output 1 its integer. Node
  // ids are those of the source, so id 0 of output 1 is the 4 appended above.
  NormalRelation projection(*table, qor::vector<std::uint16_t>{1, 0});
  EXPECT_EQ(projection.GetValue<String>(0, 0), "x");
  EXPECT_EQ(projection.GetValueByNodeID<std::int64_t>(1, 0), 4);
  EXPECT_EQ(projection.GetDataType(0), 0);
}

TEST(NormalRelationTyped, ReadNodeIDAtEachWidth) {
  auto table = MakeTable({{1}});
  // 300 distinct values widen the node ids to two bytes.
  for (std::int64_t v = 0; v < 300; ++v) table->AppendValue<std::int64_t>(0, v);
  // One byte can tell 256 ids apart, so 300 distinct values need two. Mode 1 goes with two-byte
  // ids and mode 0 with one-byte ids, and the type given to ReadNodeID has to match the mode.
  ASSERT_EQ(table->GetCompressMode(0), 1);
  for (std::uint64_t row = 0; row < 300; ++row) {
    ASSERT_EQ(table->ReadNodeID<std::uint16_t>(0, row), table->GetNodeID(0, row));
  }
  auto small = MakeTable({{1}});
  small->AppendValue<std::int64_t>(0, 1);
  small->AppendValue<std::int64_t>(0, 2);
  EXPECT_EQ(small->GetCompressMode(0), 0);
  EXPECT_EQ(small->ReadNodeID<std::uint8_t>(0, 1), small->GetNodeID(0, 1));
}

TEST(NormalRelationTyped, InsertKeyAndBulkLoadAddNoRows) {
  auto table = MakeTable({{1}});
  // InsertKey takes a dictionary position and returns the position of the key. The first key gets
  // node id 0, and no row refers to it yet.
  qor::zo::engine::DictionaryIterator at = table->InsertKey<std::int64_t>(0, table->BeginIterator(0), 42);
  EXPECT_EQ(*at.GetKey(), 0u);
  EXPECT_EQ(table->GetNumKeys(0), 1u);
  EXPECT_EQ(table->GetNumAllocatedRows(), 0u);

  std::uint64_t out[3] = {7, 7, 7};
  // A load of zero values must touch neither the null pointers nor the output, so the 7 stays.
  table->BulkLoad<std::int64_t>(0, 0, nullptr, nullptr, 1, out);
  EXPECT_EQ(out[0], 7u);
  const std::uint64_t values[3] = {5, 42, 9};
  // A set bit marks a position to skip. Bit 2 covers the 9, so it gets no key. 42 is already there
  // under id 0 and 5 is new, which leaves two keys.
  const std::uint64_t skip = 0b100;
  table->BulkLoad<std::int64_t>(0, 3, values, &skip, 2, out);
  EXPECT_EQ(out[1], 0u);
  EXPECT_EQ(table->GetValueByNodeID<std::int64_t>(0, out[0]), 5);
  EXPECT_EQ(table->GetNumKeys(0), 2u);
  EXPECT_EQ(table->GetNumAllocatedRows(), 0u);
}

TEST(NormalRelationTyped, MutatorsRefuseAReference) {
  auto table = MakeTable({{1}});
  table->AppendValue<std::int64_t>(0, 1);
  // The one row is visible, so the refusals below come from the table being a reference and not
  // from a hidden row.
  auto rows = std::make_unique<qor::zo::BaseDynamicBitmap>(1, true);
  NormalRelation selection(*table, std::move(rows));
  const std::uint64_t values[1] = {3};
  std::uint64_t out[1] = {0};
  // Each call goes through GetColumn, which refuses before the arguments are used. That is why a
  // default iterator and a null pointer will do here.
  const std::function<void()> mutators[] = {
      [&] { selection.AppendValue<std::int64_t>(0, 2); },
      [&] { selection.InsertKey<std::int64_t>(0, qor::zo::engine::DictionaryIterator(), 2); },
      [&] { selection.BulkLoad<std::int64_t>(0, 1, values, nullptr, 1, out); },
      [&] { selection.AppendNull(0); },
      [&] { selection.SetNull(0, 0); },
      [&] { selection.BatchAppendStart(0, 1, 1); },
      [&] { selection.MergeDictionary(0, *table->GetDictionary(0), nullptr, out); },
  };
  for (const auto& mutate : mutators) {
    const std::string trail = ExpectEngineError(mutate, 0x9020FFFFu, "cannot update this table.");
    EXPECT_NE(trail.find("qor::zo::engine::NormalRelation::GetColumn"), std::string::npos);
  }
  EXPECT_EQ(table->GetNumAllocatedRows(), 1u);
  EXPECT_EQ(table->GetNumKeys(0), 1u);
  // Had SetNull(0, 0) reached the shared column, the source's own row would now be null.
  EXPECT_FALSE(table->IsNull(0, 0));
}


// A column of type T filled by the bulk load and the batch append (the
// path of a table load) reads as the same column filled row by row: every
// row's value and null, and the number of distinct values; for batches in
// scattered order with repeats, ascending, descending, and distinct.
template <class T>
void ExpectBulkLoadLikeRowByRow(std::int32_t code) {
  constexpr std::uint64_t n = 6000;
  // 7919 shares no factor with 2500, so the first shape runs through all 2500 values before it
  // repeats, two or three times each over 6000 rows. The ascending shape gives each value twice in
  // a row. 4099 shares no factor with 6000, so the last shape is a permutation of 0 to 5999. The
  // lambdas capture nothing, which lets them convert to plain function pointers.
  const std::pair<const char*, int (*)(std::uint64_t)> shapes[] = {
      {"scattered repeats", [](std::uint64_t r) { return int(r * 7919 % 2500); }},
      {"ascending", [](std::uint64_t r) { return int(r / 2); }},
      {"descending", [](std::uint64_t r) { return int(n - r); }},
      {"distinct", [](std::uint64_t r) { return int(r * 4099 % n); }},
  };
  for (const auto& [name, value] : shapes) {
    auto bulk = MakeTable({{code}});
    auto rows = MakeTable({{code}});
    std::vector<T> own;
    // A slot is made from an element of own and read only later by BulkLoad. Reserving n up front
    // keeps the elements from moving, which matters for any type whose slot refers to the element
    // instead of holding its value.
    own.reserve(n);
    // One null bit per row, rounded up to whole words: (6000 + 63) / 64 = 94 words.
    std::vector<std::uint64_t> slots(n, 0), nulls((n + 63) / 64, 0), ids(n, 0);
    for (std::uint64_t r = 0; r < n; ++r) {
      // Every ninth row from row 4 on is null: 4, 13, 22 and so on. Row 67, for example, sets bit
      // 3 of word 1. The slot of a null row keeps its 0, so BulkLoad must skip it by the bitmap or
      // it would add a key the other table lacks.
      if (r % 9 == 4) {
        nulls[r / 64] |= std::uint64_t{1} << (r % 64);
        rows->AppendNull(0);
        continue;
      }
      own.push_back(Wide<T>(value(r)));
      slots[r] = Slot(own.back());
      rows->AppendValue<T>(0, own.back());
    }
    // This step fills the dictionary and writes a node id per row into ids, but appends no rows.
    // The batch append below does that.
    bulk->BulkLoad<T>(0, n, slots.data(), nulls.data(), 4, ids.data());
    // The last argument is the highest node id, the key count less one, so this call has to follow
    // BulkLoad.
    bulk->BatchAppendStart(0, n, bulk->GetNumKeys(0) - 1);
    for (std::uint64_t r = 0; r < n; ++r) {
      if (r % 9 == 4) {
        // ids[r] means nothing for a skipped row, so the null is written in its place.
        bulk->SetNull(0, r);
      } else {
        bulk->BatchAppend(0, r, ids[r]);
      }
    }
    // The batch has to be closed before the row count and the values are read.
    bulk->BatchAppendEnd(0, n);
    ASSERT_EQ(bulk->GetNumAllocatedRows(), n) << name;
    // Key counts are compared but node ids are not, since the two ways of loading may number the
    // same values differently.
    EXPECT_EQ(bulk->GetNumKeys(0), rows->GetNumKeys(0)) << name;
    for (std::uint64_t r = 0; r < n; ++r) {
      ASSERT_EQ(bulk->IsNull(0, r), rows->IsNull(0, r)) << name << " row " << r;
      // Both sides are null here, as just asserted, so there is no value to compare.
      if (rows->IsNull(0, r)) continue;
      const T& a = bulk->GetValue<T>(0, r);
      const T& b = rows->GetValue<T>(0, r);
      ASSERT_TRUE(SameValue(a, b)) << name << " row " << r;
    }
  }
}

TEST(NormalRelationTyped, BulkLoadedColumnsReadAsRowByRowOnes) {
  // Each type is paired with its column code by hand, and the pairs must agree with those in the
  // append test above.
  ExpectBulkLoadLikeRowByRow<String>(0);
  ExpectBulkLoadLikeRowByRow<std::int64_t>(1);
  ExpectBulkLoadLikeRowByRow<double>(2);
  ExpectBulkLoadLikeRowByRow<Decimal>(3);
  ExpectBulkLoadLikeRowByRow<Date>(4);
  ExpectBulkLoadLikeRowByRow<Time>(5);
  ExpectBulkLoadLikeRowByRow<Timestamp>(6);
  ExpectBulkLoadLikeRowByRow<Interval>(7);
}

}  // namespace
}  // namespace tv_test
