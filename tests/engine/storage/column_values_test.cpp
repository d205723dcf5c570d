/*
 * Checks how a Column stores its values as keys into a Dictionary, and what happens to that
 * dictionary when another column shares it. A row holds only a node id, and equal values share one
 * id, so key counts and row counts differ. ReferDictionary makes two columns use one dictionary;
 * the first new value added through the referring column gives it a copy of its own. InsertKey,
 * MergeDictionary and BulkLoad add keys without adding rows.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "tests/engine/storage/column_test_util.h"
#include "tests/engine/storage/dictionary_io_test_util.h"

namespace tv_test {
namespace {

TEST(ColumnValues, AppendTextsSharesNodeIds) {
  Column column = MakeColumn(0);
  EXPECT_EQ(column.AppendValue(Text("b")), 0u);
  const String a = Text("a");
  EXPECT_EQ(column.AppendValue(a), 1u);
  // The second "b" gets id 0 back, so three rows rest on two keys.
  EXPECT_EQ(column.AppendValue(Text("b")), 0u);
  EXPECT_EQ(column.GetNumKeys(), 2u);
  EXPECT_EQ(column.GetNumRows(), 3u);
  EXPECT_EQ(column.GetValue<String>(2), "b");
  EXPECT_EQ(column.GetValueByNodeID<String>(1), "a");
  EXPECT_FALSE(column.IsNull(2));
}

// Every value type: appended values read back by row and by node id.
template <class T>
class ColumnTypedValues : public ::testing::Test {};
TYPED_TEST_SUITE(ColumnTypedValues, ValueTypes);

TYPED_TEST(ColumnTypedValues, RoundTripThroughTheDictionary) {
  using T = TypeParam;
  // The column's type code has to match T, so it comes from ValueTraits and not from a literal.
  Column column = MakeColumn(qor::zo::engine::ValueTraits<T>::kCode);
  // Rows 280 to 299 repeat values 0 to 19, which leaves 280 keys for 300 rows. That is more than
  // the 256 ids a single byte can tell apart.
  for (int i = 0; i < 300; ++i) column.AppendValue(Make<T>(i % 280));
  EXPECT_EQ(column.GetNumKeys(), 280u);
  EXPECT_EQ(column.GetCompressMode(), 1);
  for (std::uint64_t r = 0; r < 300; ++r) {
    EXPECT_TRUE(SameValue<T>(column.template GetValue<T>(r), Make<T>(static_cast<int>(r % 280)))) << r;
    EXPECT_TRUE(
        SameValue<T>(column.template GetValueByNodeID<T>(column.GetNodeID(r)), Make<T>(static_cast<int>(r % 280))));
  }
}

TEST(ColumnValues, ReferDictionary) {
  Column owner = MakeColumn(0);
  owner.AppendValue(Text("x"));
  Column reader = MakeColumn(0);
  const auto own = reader.GetDictionary();
  // A null dictionary is ignored; the column keeps the one it has.
  reader.ReferDictionary(nullptr);
  EXPECT_EQ(reader.GetDictionary(), own);
  reader.ReferDictionary(owner.GetDictionary());
  EXPECT_EQ(reader.GetDictionary(), owner.GetDictionary());
  // The key count is that of the shared dictionary, so it is 1 although the reader has no rows.
  EXPECT_EQ(reader.GetNumKeys(), 1u);
}

// The copy on write keeps every value under its key even when the shared
// dictionary's keys are not in value order.
TEST(ColumnValues, CopyOnWriteKeepsKeys) {
  Column owner = MakeColumn(0);
  for (const char* s : {"d", "b", "c", "a"}) owner.AppendValue(Text(s));  // keys 0..3 out of value order
  const std::shared_ptr<Dictionary> shared = owner.GetDictionary();

  Column reader = MakeColumn(0);
  reader.ReferDictionary(shared);
  // Writing at the current row count appends a row. Keys 3, 0 and 2 stand for "a", "d" and "c",
  // and none of these writes adds a value, so the dictionary is still shared afterwards.
  for (std::uint64_t k : {3u, 0u, 2u}) reader.SetNodeID(reader.GetNumRows(), k);
  EXPECT_EQ(reader.AppendValue(Text("e")), 4u);
  EXPECT_NE(reader.GetDictionary(), shared);
  EXPECT_EQ(shared->Size(), 4u);  // the shared one is unchanged
  EXPECT_EQ(owner.GetNumKeys(), 4u);
  EXPECT_EQ(reader.GetValue<String>(0), "a");
  EXPECT_EQ(reader.GetValue<String>(1), "d");
  EXPECT_EQ(reader.GetValue<String>(2), "c");
  EXPECT_EQ(reader.GetValue<String>(3), "e");
  // Key 1 is used by no row of the reader, yet the copy must hold it too.
  EXPECT_EQ(reader.GetValueByNodeID<String>(1), "b");
  // New values of the copy never reuse a key of the shared dictionary.
  EXPECT_EQ(reader.AppendValue(Text("aa")), 5u);
}

TEST(ColumnValues, InsertKeyOnReferringColumnUsesTheCopy) {
  Column owner = MakeColumn(1);
  owner.AppendValue(std::int64_t{10});
  owner.AppendValue(std::int64_t{5});
  const auto shared = owner.GetDictionary();
  Column reader = MakeColumn(1);
  reader.ReferDictionary(shared);
  // The hint points into the shared dictionary, but the insertion goes to the reader's copy, and
  // the returned iterator belongs to that copy. Keys 0 and 1 are taken by 10 and 5, so 7 gets key
  // 2.
  auto it = reader.InsertKey(shared->Begin(), std::int64_t{7});
  EXPECT_NE(reader.GetDictionary(), shared);
  EXPECT_EQ(*static_cast<const std::int64_t*>(it.GetValue()), 7);
  EXPECT_EQ(*it.GetKey(), 2u);
  EXPECT_EQ(shared->Size(), 2u);
  EXPECT_EQ(reader.GetNumKeys(), 3u);
  EXPECT_EQ(reader.GetNumRows(), 0u);
  // A run of insertions with the returned hint.
  it = reader.InsertKey(std::move(it), std::int64_t{8});
  EXPECT_EQ(*it.GetKey(), 3u);
  auto begin = reader.BeginIterator();
  // Iteration runs in value order, not key order: 5 comes first although its key is 1.
  EXPECT_EQ(*static_cast<const std::int64_t*>(begin.GetValue()), 5);
}

TEST(ColumnValues, MergeDictionaryFillsTheKeyMap) {
  Dictionary source(0, nullptr);
  source.Set(Text("x"));
  source.Set(Text("y"));
  Column column = MakeColumn(0);
  column.AppendValue(Text("y"));
  std::uint64_t key_map[2] = {99, 99};
  // The map is indexed by source key. "x" (source key 0) is new to the column and gets 1; "y"
  // (source key 1) is already there as 0.
  column.MergeDictionary(source, nullptr, key_map);
  EXPECT_EQ(key_map[0], 1u);
  EXPECT_EQ(key_map[1], 0u);
  EXPECT_EQ(column.GetValueByNodeID<String>(1), "x");
  // Only keys in use are merged.
  Dictionary more(0, nullptr);
  more.Set(Text("p"));
  more.Set(Text("q"));
  // Bit k stands for source key k, so just "q" is merged. The slot of "p" keeps its 99, which
  // shows that unused keys leave the map alone.
  const std::uint64_t used = 0b10;
  std::uint64_t map2[2] = {99, 99};
  column.MergeDictionary(more, &used, map2);
  EXPECT_EQ(map2[0], 99u);
  EXPECT_EQ(map2[1], 2u);
  EXPECT_EQ(column.GetNumKeys(), 3u);
}

TEST(ColumnValues, BulkLoad) {
  Column column = MakeColumn(1);
  // With a count of zero, null arrays are accepted and nothing is added.
  EXPECT_EQ(column.BulkLoad<std::int64_t>(0, nullptr, nullptr, 1, nullptr), 0);
  EXPECT_EQ(column.GetNumKeys(), 0u);
  const std::vector<std::uint64_t> values = {5, 3, 5, 9, 3};
  // Bit 3 masks values[3]. The keys array then repeats a key wherever a value repeats: positions 0
  // and 2 for 5, positions 1 and 4 for 3.
  const std::uint64_t skip = 0b01000;  // leaves 9 out
  std::vector<std::uint64_t> keys(5, 77);
  EXPECT_EQ(column.BulkLoad<std::int64_t>(5, values.data(), &skip, 2, keys.data()), 2);
  EXPECT_EQ(column.GetNumRows(), 0u);
  EXPECT_EQ(keys[0], keys[2]);
  EXPECT_EQ(keys[1], keys[4]);
  EXPECT_EQ(column.GetValueByNodeID<std::int64_t>(keys[0]), 5);
  EXPECT_EQ(column.GetValueByNodeID<std::int64_t>(keys[1]), 3);
}

TEST(ColumnValues, ClearOfReferringColumnMakesANewDictionary) {
  Column owner = MakeColumn(0);
  owner.AppendValue(Text("x"));
  Column reader = MakeColumn(0);
  reader.ReferDictionary(owner.GetDictionary());
  // Clear must not empty the dictionary in place, because the owner still reads its value through
  // it.
  reader.Clear();
  EXPECT_EQ(reader.GetNumKeys(), 0u);
  EXPECT_EQ(owner.GetNumKeys(), 1u);
}

}  // namespace
}  // namespace tv_test
