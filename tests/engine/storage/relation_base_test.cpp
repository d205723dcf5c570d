/*
 * Checks the row-listing and counting behaviour that relations share, using a fake relation in
 * place of a stored one. A local reader turns each block read into a vector, so a range can be
 * compared with the exact rows expected, with and without a result bitmap. Row counts are then
 * checked against the same bitmaps, with and without a second argument to the count. The last two
 * tests cover the aggregation row limit and a relation's handling of the process heap, where
 * global hooks are swapped in and must be put back in order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "engine/storage/relation.h"
#include "support/allocator/heap.h"
#include "tests/doubles/fake_relation.h"
#include "tests/engine/base/expect_error.h"

namespace tv_test {
namespace {

using qor::zo::BaseDynamicBitmap;
using qor::zo::engine::CountRows;

std::shared_ptr<const BaseDynamicBitmap> Bits(std::uint64_t size, std::initializer_list<std::uint64_t> set) {
  auto bitmap = std::make_shared<BaseDynamicBitmap>(size, false);
  for (std::uint64_t i : set) bitmap->set(i);
  return bitmap;
}

// An end at or before first gives an empty buffer, because the unsigned subtraction would
// otherwise wrap to a huge size. The 0xDEAD filler shows up in the comparison if the read counts a
// row it did not write.
std::vector<std::uint64_t> Read(const FakeRelation& r, std::uint64_t first, std::uint64_t end) {
  std::vector<std::uint64_t> out(end > first ? end - first : 0, 0xDEAD);
  const std::uint64_t n = r.BlockReadRowID(first, end, out.data());
  EXPECT_LE(n, out.size());
  out.resize(n);
  return out;
}

struct BlockCase {
  std::uint64_t first, end;
  std::vector<std::uint64_t> expected;
};

TEST(RelationBase, BlockReadWithoutBitmapWritesTheRange) {
  FakeRelation r(10);
  const BlockCase cases[] = {{3, 7, {3, 4, 5, 6}}, {7, 7, {}}, {8, 3, {}}, {0, 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
                             {2, 3, {2}}};
  for (const auto& c : cases) EXPECT_EQ(Read(r, c.first, c.end), c.expected) << c.first << ".." << c.end;
  EXPECT_EQ(CountRows(r), 10u);
  EXPECT_EQ(CountRows(r, 4), 10u);
}

TEST(RelationBase, BlockReadFollowsTheBitmap) {
  FakeRelation r(1000);
  r.ReferResultBitmap(Bits(100, {0, 63, 64, 99}));
  // Ends are exclusive, so 64..99 yields 64 but not 99. Bits 63 and 64 lie on either side of a
  // 64-bit boundary, and 100..200 is past the bitmap's end although the relation has 1000 rows.
  const BlockCase cases[] = {{0, 1000, {0, 63, 64, 99}}, {1, 64, {63}},     {64, 99, {64}}, {65, 99, {}},
                             {99, 100, {99}},           {100, 200, {}},     {0, 1, {0}},    {63, 65, {63, 64}},
                             {1, 63, {}}};
  for (const auto& c : cases) EXPECT_EQ(Read(r, c.first, c.end), c.expected) << c.first << ".." << c.end;
  EXPECT_EQ(CountRows(r), 4u);
  EXPECT_EQ(CountRows(r, 8), 4u);
  EXPECT_EQ(CountRows(r, -3), 4u);
}

TEST(RelationBase, EmptyBitmapShowsNoRows) {
  FakeRelation r(50);
  r.ReferResultBitmap(Bits(0, {}));
  EXPECT_EQ(CountRows(r), 0u);
  EXPECT_EQ(CountRows(r, 8), 0u);
  EXPECT_TRUE(Read(r, 0, 50).empty());
}

TEST(RelationBase, ParallelCountOfALargeBitmapMatches) {
  auto bitmap = std::make_shared<BaseDynamicBitmap>(100000, false);
  std::uint64_t expected = 0;
  // Sets rows 0, 7, 14 up to 99995, which makes 14286 rows.
  for (std::uint64_t i = 0; i < 100000; i += 7, ++expected) bitmap->set(i);
  FakeRelation r(100000);
  r.SetResultBitmap(bitmap);
  EXPECT_NE(r.GetResultBitmap().get(), bitmap.get());  // its own copy
  EXPECT_EQ(CountRows(r), expected);
  EXPECT_EQ(CountRows(r, 8), expected);
}

TEST(RelationBase, AggregationRowLimit) {
  struct Case {
    std::uint64_t limit, rows;
    bool throws;
  };
  // A limit of 0 means no limit, even for the largest row count. Otherwise the limit itself is
  // still allowed: 10 rows pass a limit of 10 and 11 throw.
  const Case cases[] = {{0, 0, false}, {0, ~std::uint64_t{0}, false}, {10, 10, false}, {10, 11, true}, {10, 0, false}};
  for (const auto& c : cases) {
    const CaughtError e = Catch([&] { qor::zo::engine::ThrowIfTooManyAggregationRows(c.limit, c.rows); });
    EXPECT_EQ(e.raised, c.throws) << c.limit << " " << c.rows;
    if (c.throws) {
      EXPECT_EQ(e.code, static_cast<int>(0x80060101u));
      EXPECT_EQ(e.text, "Too many aggregation result rows.");
    }
  }
}

TEST(RelationBase, BaseHeapNeverDestroysTheProcessHeap) {
  std::vector<void*> destroyed;
  auto previous_hook = qor::heap::SetHeapDestroyHook([&](void* h) { destroyed.push_back(h); });
  void* created = qor::heap::Create(0, 4096, 0);
  void* previous_singleton = qor::heap::SetSingletonHeap(created);
  {
    FakeRelation r;
    std::shared_ptr<void> heap = r.Heap();
    ASSERT_TRUE(heap);
    EXPECT_EQ(heap.get(), created);
    std::shared_ptr<void> copy = heap;
  }
  // Both owners of the heap pointer are gone by now, yet the hook has recorded nothing.
  EXPECT_TRUE(destroyed.empty());
  void* block = qor::heap::Allocate(created, 64);  // still usable
  EXPECT_NE(block, nullptr);
  qor::heap::Deallocate(created, block, 64);
  qor::heap::SetSingletonHeap(previous_singleton);
  // The hook comes off before the real destroy, so this intended destruction is not reported to
  // it.
  qor::heap::SetHeapDestroyHook(previous_hook);
  qor::heap::Destroy(created);
}

}  // namespace
}  // namespace tv_test
