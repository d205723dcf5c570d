// The building blocks of the star join: the row-list word of a fact key,
// the bitmap intersection, the fact-to-dimension row lists and the
// compound key map.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "engine/join/bitmap_intersection.h"
#include "engine/join/compound_key_scan.h"
#include "engine/join/compound_keys.h"
#include "engine/join/compound_map.h"
#include "engine/join/dim_to_fact_nid.h"
#include "engine/join/fact_to_dim_map.h"
#include "engine/storage/fact_dim_rows.h"
#include "tests/doubles/fake_relation.h"
#include "tests/engine/base/expect_error.h"
#include "tests/engine/join/join_test_util.h"

namespace {

using namespace tv_test::join_test;
using engine::ElementOfFactNidToDimRid;
namespace join = engine::join;
constexpr std::uint64_t kNone = ~std::uint64_t{0};

std::vector<std::uint64_t> RowsOf(const ElementOfFactNidToDimRid& e) {
  std::vector<std::uint64_t> rows;
  for (std::uint64_t k = 0; k < e.size(); ++k) rows.push_back(e.at(k));
  return rows;
}

TEST(FactDimRows, ResizeCopyAndReset) {
  const qor::allocator<void> heap;
  ElementOfFactNidToDimRid e;
  EXPECT_EQ(e.size(), 0u);
  EXPECT_EQ(e.at(3), kNone);
  e.resize(1, heap, 5);
  EXPECT_EQ(e.word(), 11u);  // row 5 alone: (5 << 1) | 1
  EXPECT_EQ(e.at(7), 5u);    // a single row for any place
  e.resize(1, heap, 9);      // not larger: unchanged
  EXPECT_EQ(e.word(), 11u);
  e.resize(3, heap, 99);
  EXPECT_EQ(RowsOf(e), (std::vector<std::uint64_t>{5, 99, 99}));
  e.set(1, 7);
  e.resize(5, heap, 0);
  EXPECT_EQ(RowsOf(e), (std::vector<std::uint64_t>{5, 7, 99, 0, 0}));
  ElementOfFactNidToDimRid copy(e);
  EXPECT_NE(copy.word(), e.word());
  EXPECT_EQ(RowsOf(copy), RowsOf(e));
  ElementOfFactNidToDimRid moved(std::move(copy));
  EXPECT_EQ(copy.word(), 0u);
  EXPECT_EQ(moved.size(), 5u);
  e.reset();
  EXPECT_EQ(e.word(), 0u);
  ElementOfFactNidToDimRid zero;
  zero.resize(2, heap, 4);
  EXPECT_EQ(RowsOf(zero), (std::vector<std::uint64_t>{4, 4}));
  ElementOfFactNidToDimRid word;
  word.resize(1, heap, 0);
  EXPECT_EQ(word.word(), 1u);  // row 0 alone
  EXPECT_THROW(zero.resize(std::uint64_t{1} << 61, heap, 0), std::length_error);
  EXPECT_EQ(RowsOf(zero), (std::vector<std::uint64_t>{4, 4}));
}

TEST(BitmapIntersection, SelectedRowsOfRanges) {
  std::uint64_t out[64];
  const engine::BitmapIntersection none(nullptr, nullptr);
  EXPECT_EQ(none.BlockReadRowID(10, 20, out), 10u);
  EXPECT_EQ(out[0], 10u);
  EXPECT_EQ(out[9], 19u);
  EXPECT_FALSE(none.IsEmpty(0, 5));
  EXPECT_EQ(none.BlockReadRowID(5, 5, out), 0u);
  qor::zo::BaseDynamicBitmap a(100, true);
  const engine::BitmapIntersection one(&a, nullptr);
  EXPECT_EQ(one.BlockReadRowID(90, 130, out), 10u);
  EXPECT_EQ(out[9], 99u);
  qor::zo::BaseDynamicBitmap b(200, false);
  b.set(70);
  b.set(150);
  qor::zo::BaseDynamicBitmap c(300, false);
  c.set(70);
  c.set(80);
  c.set(150);
  const engine::BitmapIntersection two(&b, &c);
  EXPECT_FALSE(two.IsEmpty(64, 71));   // only the last row, 70
  EXPECT_TRUE(two.IsEmpty(71, 150));   // the first selected row is 150 = last
  EXPECT_TRUE(two.IsEmpty(200, 250));  // beyond the smaller size
  EXPECT_EQ(two.BlockReadRowID(64, 128, out), 1u);
  EXPECT_EQ(out[0], 70u);
  const engine::BitmapIntersection second_only(nullptr, &b);
  EXPECT_EQ(second_only.BlockReadRowID(128, 192, out), 1u);
  EXPECT_EQ(out[0], 150u);
}

// The lists of fact node ids 0 .. keys - 1 over a dimension whose key
// column holds the given fact node ids (-1: a row matching no fact key,
// -2: a null key).
struct Lists {
  engine::FactDimRows words;
  std::vector<std::uint64_t> unmatched;
};
Lists MakeLists(const std::vector<std::int64_t>& dimension_keys, std::uint64_t keys, std::uint8_t type,
                std::uint32_t threads, std::uint64_t min_grain, const engine::ResultBitmap& visible = nullptr) {
  std::vector<std::vector<Object>> rows;
  for (const std::int64_t k : dimension_keys) rows.push_back({k == -2 ? Null() : I(k)});
  const auto dimension = Table({{1}}, rows);
  if (visible) dimension->SetResultBitmap(visible);
  std::vector<std::vector<Object>> fact_rows;
  for (std::uint64_t k = 0; k < keys; ++k) fact_rows.push_back({I(static_cast<std::int64_t>(k))});
  const auto fact = Table({{1}}, fact_rows);
  const engine::Context ctx = ContextOf(threads);
  join::DimToFactNodeIds d2f{qor::allocator<char>()};
  join::CreateDimToFactNodeId(ctx, *engine::GetDictionary(*fact, 0), *engine::GetDictionary(*dimension, 0), d2f);
  Lists lists;
  lists.words.resize(keys);
  qor::vector<std::uint64_t> link;
  qor::vector<std::uint64_t> delta;
  join::MakeFactToDimMap(ctx, *dimension, keys, Param(type, {{0, 0}}), d2f, join::CompoundMap(), {}, link, lists.words,
                         delta, min_grain);
  EXPECT_TRUE(link.empty());
  lists.unmatched.assign(delta.begin(), delta.end());
  return lists;
}

TEST(FactToDimMap, ListsAscendWhateverTheSplit) {
  // Key 1 on rows 12, 3 and 7 (and nowhere else), key 2 on row 5, key 0 on
  // row 0; the other rows match nothing, row 9 has a null key.
  std::vector<std::int64_t> keys(20, -1);
  keys[12] = keys[3] = keys[7] = 1;
  keys[5] = 2;
  keys[0] = 0;
  keys[9] = -2;
  for (const std::uint64_t grain : {std::uint64_t{1}, std::uint64_t{4}, std::uint64_t{1} << 20}) {
    SCOPED_TRACE(grain);
    const Lists inner = MakeLists(keys, 3, engine::kInnerJoin, 8, grain);
    EXPECT_EQ(RowsOf(inner.words[1]), (std::vector<std::uint64_t>{3, 7, 12}));
    EXPECT_EQ(inner.words[2].word(), 11u);
    EXPECT_EQ(inner.words[0].word(), 1u);
    EXPECT_TRUE(inner.unmatched.empty());
    const Lists full = MakeLists(keys, 3, engine::kFullJoin, 8, grain);
    EXPECT_EQ(full.unmatched, (std::vector<std::uint64_t>{1, 2, 4, 6, 8, 9, 10, 11, 13, 14, 15, 16, 17, 18, 19}));
  }
  // No fact key: every visible row is unmatched for Right; rows outside the
  // visible-row bitmap are on no list.
  auto visible = std::make_shared<qor::zo::BaseDynamicBitmap>(20, true);
  visible->reset(4);
  const Lists right = MakeLists({-1, 0, 1, 2, 3, 4}, 0, engine::kRightJoin, 1, 1 << 20, visible);
  EXPECT_EQ(right.unmatched, (std::vector<std::uint64_t>{0, 1, 2, 3, 5}));
  // An empty dimension leaves every word 0.
  const Lists empty = MakeLists({}, 2, engine::kFullJoin, 1, 1 << 20);
  EXPECT_EQ(empty.words[0].word(), 0u);
  EXPECT_EQ(empty.words[1].word(), 0u);
  EXPECT_TRUE(empty.unmatched.empty());
}

class KeyCounts : public tv_test::FakeRelation {
 public:
  KeyCounts(std::vector<std::uint64_t> keys, std::vector<bool> nulls)
      : keys_(std::move(keys)), nulls_(std::move(nulls)) {}
  std::uint16_t GetNumColumns() const override { return static_cast<std::uint16_t>(keys_.size()); }
  std::uint64_t GetNumKeys(std::uint16_t c) const override { return keys_[c]; }
  bool HasNullValue(std::uint16_t c) const override { return nulls_[c]; }

 private:
  std::vector<std::uint64_t> keys_;
  std::vector<bool> nulls_;
};

TEST(CompoundMap, LayoutKindAndAnEmptyMap) {
  const engine::Context ctx;
  const qor::allocator<void> heap;
  const qor::vector<std::uint16_t> cols{0, 1};
  // The larger key count decides each width; a null on either side gives a
  // null bit.
  const KeyCounts dimension({3, 0}, {false, false});
  const KeyCounts fact({5, 1}, {false, true});
  const join::CompoundMap map = join::CompoundMap::Create(ctx, heap, dimension, cols, fact, cols);
  const join::CompoundKeyLayout& layout = map.GetCompressParams();
  EXPECT_EQ(std::vector<std::uint64_t>(layout.bit_widths.begin(), layout.bit_widths.end()),
            (std::vector<std::uint64_t>{3, 1}));
  EXPECT_EQ(std::vector<std::uint64_t>(layout.null_bits.begin(), layout.null_bits.end()),
            (std::vector<std::uint64_t>{kNone, 4}));
  EXPECT_EQ(map.GetGroupingType(), engine::keys::kArray);
  EXPECT_EQ(map.Size(), 0u);
  // A record without a map: kind 7, size 0; a move leaves one behind.
  join::CompoundMap moved = join::CompoundMap::Create(ctx, heap, dimension, cols, fact, cols);
  const join::CompoundMap target(std::move(moved));
  EXPECT_EQ(moved.GetGroupingType(), join::kNoCompoundMap);
  EXPECT_EQ(moved.Size(), 0u);
  EXPECT_EQ(tv_test::Catch([&] { moved.Get<engine::keys::kArray>(); }).text, "CompoundMap: bad cast.");
  EXPECT_EQ(tv_test::Catch([&] { target.Get<engine::keys::kFixed128>(); }).code, tv_test::kBadStream);
}

TEST(CompoundMap, AMassiveKeyHoldsEveryWordItsFieldsNeed) {
  // Two 63-bit fields with null bits: the fields take words 0 and 1, the
  // second null bit lands in word 2, a word more than there are columns.
  const engine::Context ctx;
  const qor::allocator<void> heap;
  const KeyCounts sides({(std::uint64_t{1} << 62) + 1, (std::uint64_t{1} << 62) + 1}, {true, true});
  const qor::vector<std::uint16_t> cols{0, 1};
  const join::CompoundMap map = join::CompoundMap::Create(ctx, heap, sides, cols, sides, cols);
  const join::CompoundKeyLayout& layout = map.GetCompressParams();
  EXPECT_EQ(layout.num_key_bits, 129u);
  EXPECT_EQ(layout.null_bits[1], 128u);
  EXPECT_EQ(map.GetGroupingType(), engine::keys::kFixed192);
  EXPECT_EQ(layout.MassiveWords(), 3u);
  // Packing a null second field into a massive key of this layout sets bit
  // 128 within the key.
  join::CompoundKeyBlock<engine::keys::kMassive> keys(heap, layout);
  ASSERT_EQ(keys.keys[0].size(), 3u);
  const auto table = Table({{1}, {1}}, {{I(1), Null()}});
  const join::KeyColumns columns(*table, cols, heap);
  const std::uint64_t row = 0;
  join::PackKeys(columns, layout, &row, 1, engine::kSequential, keys.keys.data());
  EXPECT_TRUE(engine::keys::KeyBit(keys.keys[0], 128));
}

TEST(CompoundMap, DenseIdsInTheOrderKeysAreMetAndMergedSmallerIntoLarger) {
  const engine::Context ctx;
  const qor::allocator<void> heap;
  // Dimension keys (7, 0), (3, 0), (7, 0), (5, 1): translated through
  // identity translations, the array map gives ids in first-met order.
  const auto dimension = Table({{1}, {1}}, {{I(7), I(0)}, {I(3), I(0)}, {I(7), I(0)}, {I(5), I(1)}});
  const qor::vector<std::uint16_t> cols{0, 1};
  qor::vector<join::DimToFactNodeIds> identity;
  for (int c = 0; c < 2; ++c) {
    identity.emplace_back(qor::allocator<char>());
    for (std::uint64_t v = 0; v < 8; ++v) identity.back().fact.push_back(v);
  }
  for (const std::uint64_t grain : {std::uint64_t{1}, std::uint64_t{1} << 20}) {
    join::CompoundMap empty = join::CompoundMap::Create(ctx, heap, *dimension, cols, *dimension, cols);
    const join::CompoundMap map =
        join::ScanCompoundKey(ContextOf(8), heap, *dimension, cols, identity, std::move(empty), grain);
    EXPECT_EQ(map.Size(), 3u);
    std::vector<bool> seen(3, false);
    for (const std::uint64_t key : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{2} | (std::uint64_t{1} << 2)}) {
      const std::uint64_t id = map.Find<engine::keys::kArray>(key);
      ASSERT_LT(id, 3u);
      seen[id] = true;
    }
    EXPECT_EQ(seen, std::vector<bool>(3, true));
    if (grain != 1) {
      // One part: node ids of 7 and 3 are 2 and 0 (the dictionary's keys in
      // insertion order): 7 first gets id 0.
      EXPECT_EQ(map.Find<engine::keys::kArray>(0), 0u);
      EXPECT_EQ(map.Find<engine::keys::kArray>(1), 1u);
    }
  }
  // A merge keeps the destination's ids and gives the source's new keys
  // the next ones.
  join::CompoundKeyLayout layout;
  layout.bit_widths = {8};
  layout.bit_offsets = {0};
  layout.null_bits = {kNone};
  join::CompoundMap left = join::CompoundMap::Create(heap, layout, engine::keys::kFixed64);
  join::CompoundMap right = join::CompoundMap::Create(heap, layout, engine::keys::kFixed64);
  auto& l = left.Get<engine::keys::kFixed64>();
  auto& r = right.Get<engine::keys::kFixed64>();
  for (const std::uint64_t k : {10u, 20u}) l.insert({k, l.size()}, engine::keys::AggHasher()(k));
  for (const std::uint64_t k : {20u, 30u}) r.insert({k, r.size()}, engine::keys::AggHasher()(k));
  left.Merge(right);
  EXPECT_EQ(left.Size(), 3u);
  EXPECT_EQ(left.Find<engine::keys::kFixed64>(10), 0u);
  EXPECT_EQ(left.Find<engine::keys::kFixed64>(20), 1u);
  EXPECT_EQ(left.Find<engine::keys::kFixed64>(30), 2u);
  join::CompoundMap other = join::CompoundMap::Create(heap, layout, engine::keys::kArray);
  EXPECT_EQ(tv_test::Catch([&] { left.Merge(other); }).text, "CompoundMap: bad cast.@qor::zo::engine::join::Merge");
}

}  // namespace
