/*
 * Exercises an array of unsigned integers that stores its elements at one shared width of 1 <<
 * mode bytes, mode 0 to 3. Assignment, resize and append may raise the mode, which converts what
 * is already stored; the store calls write at the current width and cut off what does not fit.
 * Most tests drive one array through such steps and compare its whole content, read back as 64-bit
 * values, with a plain vector. The persistence tests fix the byte layout, the heap a loaded array
 * allocates from, and the error code and text for malformed streams.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/byte_compressed_array.h"
#include "engine/base/memory_stream.h"
#include "support/allocator/heap.h"
#include "tests/engine/base/expect_error.h"

namespace {

using qor::zo::ByteCompressedArray;
using qor::zo::MemoryStream;
namespace ser = qor::zo::serialization;
using Bytes = std::vector<unsigned char>;

// Reads through get, which returns 64-bit values in every mode, so one expected vector serves
// arrays of any width.
std::vector<std::uint64_t> Elements(const ByteCompressedArray& a) {
  std::vector<std::uint64_t> out;
  for (std::size_t i = 0; i < a.size(); ++i) out.push_back(a.get(i));
  return out;
}

TEST(ByteCompressedArray, NewArrayIsEmptyInModeZero) {
  ByteCompressedArray a;
  EXPECT_EQ(a.mode(), 0);
  EXPECT_EQ(a.size(), 0u);
  EXPECT_EQ(a.element_size(), 1u);
  // An empty array already counts 40 bytes, the same fixed part that EstimateBytes adds.
  EXPECT_EQ(a.bytes_used(), 40u);
}

// The steps sit on both sides of each width limit: 255 stays in mode 0 and 256 moves to mode 1.
// The last step writes 1 into a mode 3 array and expects mode 3 still, since a small value never
// narrows the array.
TEST(ByteCompressedArray, AssignmentWidensThroughEveryModeKeepingValues) {
  struct Step {
    std::size_t index;
    std::uint64_t value;
    int mode;
  };
  const Step steps[] = {
      {0, 255, 0}, {1, 256, 1}, {2, 0xFFFF, 1}, {3, 0x10000, 2}, {4, 0xFFFFFFFF, 2}, {5, 0x100000000, 3},
      {6, UINT64_MAX, 3}, {0, 1, 3},
  };
  ByteCompressedArray a;
  a.resize(7);
  std::vector<std::uint64_t> expected(7, 0);
  for (const Step& s : steps) {
    a[s.index] = s.value;
    expected[s.index] = s.value;
    EXPECT_EQ(a.mode(), s.mode) << s.value;
    EXPECT_EQ(a.element_size(), std::size_t{1} << s.mode);
    EXPECT_EQ(Elements(a), expected) << s.value;
  }
  // Reading an element through operator[] goes by the proxy's conversion to a 64-bit integer, a
  // different path from get.
  const std::uint64_t through_proxy = a[6];
  EXPECT_EQ(through_proxy, UINT64_MAX);
}

TEST(ByteCompressedArray, WideningConvertsEveryElementInPlace) {
  // Straight from each mode to each wider one, with more elements than one
  // element of the wider mode spans, so an in-place order fault shows.
  for (int from = 0; from < 3; ++from) {
    for (int to = from + 1; to <= 3; ++to) {
      ByteCompressedArray a;
      // The largest value the starting mode holds. Passed as max_value it sets the mode before any
      // element is written, and as a mask it keeps each stored value within that width.
      const std::uint64_t top = from == 0 ? 0xFF : from == 1 ? 0xFFFF : 0xFFFFFFFF;
      a.resize(1000, top, 0);
      // The multiplier spreads the values over the whole width, so neighbours differ and a
      // misplaced element is noticed. It must be store here, because the array has to stay in its
      // starting mode until the next statement.
      for (std::size_t i = 0; i < 1000; ++i) a[i].store((i * 2654435761u) & top);
      // The smallest value that needs the target mode, so this single assignment converts the
      // other 999 elements in one jump, for example from 1 byte straight to 8. It replaces element
      // 999, which is why the comparison below stops before it.
      a[999] = to == 1 ? 0x100 : to == 2 ? 0x10000 : 0x100000000;
      ASSERT_EQ(a.mode(), to);
      for (std::size_t i = 0; i < 999; ++i) {
        ASSERT_EQ(a.get(i), (i * 2654435761u) & top) << from << "->" << to << " at " << i;
      }
    }
  }
}

// With two arguments the second is both the fill value and the value that decides the width; with
// three, the second decides the width and the third fills. The calls build on each other's state,
// so their order matters.
TEST(ByteCompressedArray, ResizeForms) {
  ByteCompressedArray a;
  // 70000 is above 0xFFFF, so it needs 4 bytes and mode 2.
  a.resize(10, 70000);
  EXPECT_EQ(a.mode(), 2);
  EXPECT_EQ(Elements(a), std::vector<std::uint64_t>(10, 70000));

  a.resize(5, std::uint64_t{1} << 40);  // shrinking never widens
  EXPECT_EQ(a.mode(), 2);
  EXPECT_EQ(Elements(a), std::vector<std::uint64_t>(5, 70000));

  a.resize(7);  // new elements 0, no widening
  EXPECT_EQ(a.mode(), 2);
  EXPECT_EQ(Elements(a), (std::vector<std::uint64_t>{70000, 70000, 70000, 70000, 70000, 0, 0}));

  a.resize(2, std::uint64_t{1} << 40, 9);  // widens even when shrinking
  EXPECT_EQ(a.mode(), 3);
  EXPECT_EQ(Elements(a), (std::vector<std::uint64_t>{70000, 70000}));
  // Growing again with 0 after a shrink: the added elements are 0 where
  // other values lived before, with and without a count of values.
  a.resize(4, 0, 0);
  EXPECT_EQ(Elements(a), (std::vector<std::uint64_t>{70000, 70000, 0, 0}));
  a.resize(1);
  a.resize(3, 0);
  EXPECT_EQ(Elements(a), (std::vector<std::uint64_t>{70000, 0, 0}));

  ByteCompressedArray b;
  b.resize(2, 7);
  EXPECT_EQ(b.mode(), 0);
  // The width follows max_value 10, so the array stays at 1 byte and 0x1FF keeps only its low
  // byte, 0xFF.
  b.resize(4, 10, 0x1FF);  // a value wider than max_value is stored truncated
  EXPECT_EQ(b.mode(), 0);
  EXPECT_EQ(Elements(b), (std::vector<std::uint64_t>{7, 7, 0xFF, 0xFF}));
  b.resize(4, 300);  // same length: no widening
  EXPECT_EQ(b.mode(), 0);
  // One added element is enough to widen: 300 exceeds 255, and the four older values must survive
  // the conversion.
  b.resize(5, 300);
  EXPECT_EQ(b.mode(), 1);
  EXPECT_EQ(Elements(b), (std::vector<std::uint64_t>{7, 7, 0xFF, 0xFF, 300}));
}

// Past 8 MB the added bytes are zeroed on several threads: every added
// element (a row the caller never writes, such as a NULL row's node id) still
// reads 0 where other values lived before, up to the last partial piece.
TEST(ByteCompressedArray, LargeGrowthAfterAShrinkReadsZero) {
  constexpr std::size_t kCount = (std::size_t{1} << 21) + 5;  // 8-byte elements: 16 MB and a bit
  ByteCompressedArray a;
  // No byte of this fill value is zero, so any byte the later growth fails to clear shows up as a
  // nonzero element.
  a.resize(kCount, ~std::uint64_t{0} - 1);
  ASSERT_EQ(a.mode(), 3);
  a.resize(3);
  a.resize(kCount, std::uint64_t{1} << 40, 0);
  std::size_t nonzero = 0;
  // Counts the failures instead of expecting each element, so a fault gives one message and not up
  // to two million.
  for (std::size_t i = 3; i < kCount; ++i) nonzero += a.get(i) != 0 ? 1 : 0;
  EXPECT_EQ(nonzero, 0u);
  EXPECT_EQ(a.get(2), ~std::uint64_t{0} - 1);
  a.resize(1);
  // The same growth through the form without a value; elements 1 and 2 must lose what they held,
  // while element 0 lies below the shrunken length and stays.
  a.resize(kCount);
  EXPECT_EQ(a.get(0), ~std::uint64_t{0} - 1);
  EXPECT_EQ(a.get(1), 0u);
  EXPECT_EQ(a.get(kCount - 1), 0u);
}

// The mode follows the type of the source, not its values: 1, 2 and 3 would fit in a byte, yet
// appending them from 64-bit elements gives mode 3.
TEST(ByteCompressedArray, AppendWidensToTheSourceWidth) {
  const std::uint8_t u8[] = {1, 2, 3};
  const std::uint16_t u16[] = {1, 2, 3};
  const std::uint32_t u32[] = {1, 2, 3};
  const std::uint64_t u64[] = {1, 2, 3};
  const std::vector<std::uint64_t> one_two_three = {1, 2, 3};
  struct Case {
    std::function<void(ByteCompressedArray&)> append;
    int mode;
  };
  const Case cases[] = {
      {[&](ByteCompressedArray& a) { a.append(3, u8); }, 0},
      {[&](ByteCompressedArray& a) { a.append(3, u16); }, 1},
      {[&](ByteCompressedArray& a) { a.append(3, u32); }, 2},
      {[&](ByteCompressedArray& a) { a.append(3, u64); }, 3},
  };
  for (const Case& c : cases) {
    ByteCompressedArray a;
    c.append(a);
    EXPECT_EQ(a.mode(), c.mode);
    EXPECT_EQ(Elements(a), one_two_three);
  }

  ByteCompressedArray a;
  // Appending nothing from a 64-bit source must not widen the array either.
  a.append(0, u64);
  EXPECT_EQ(a.mode(), 0);
  EXPECT_EQ(a.size(), 0u);

  a.resize(2, 0x12345);  // mode 2
  const std::uint8_t high[] = {0xFF, 0x80};
  a.append(2, high);  // a narrower source is zero-extended
  EXPECT_EQ(a.mode(), 2);
  EXPECT_EQ(Elements(a), (std::vector<std::uint64_t>{0x12345, 0x12345, 0xFF, 0x80}));
  const std::uint64_t big[] = {UINT64_MAX};
  a.append(1, big);
  EXPECT_EQ(a.mode(), 3);
  EXPECT_EQ(Elements(a), (std::vector<std::uint64_t>{0x12345, 0x12345, 0xFF, 0x80, UINT64_MAX}));
  // element_address gives the place of the raw element, so in mode 3 it can be read as a 64-bit
  // integer and neighbours lie 8 apart.
  EXPECT_EQ(*reinterpret_cast<const std::uint64_t*>(a.element_address(4)), UINT64_MAX);
  EXPECT_EQ(a.element_address(1) - a.element_address(0), 8);
}

// Past 8 MB a block of the array's width is copied on several threads:
// every element lands in its place, the last partial piece included, after
// elements already there.
TEST(ByteCompressedArray, LargeAppendCopiesEveryElement) {
  constexpr std::size_t kCount = (std::size_t{1} << 22) + 7;  // 4-byte elements: 16 MB and a bit
  std::vector<std::uint32_t> block(kCount);
  // The multiplier is odd, so the low 32 bits differ for every i in this range, and a piece copied
  // to the wrong place cannot match by chance.
  for (std::size_t i = 0; i < kCount; ++i) block[i] = static_cast<std::uint32_t>(i * 2654435761u);
  ByteCompressedArray a;
  // Three elements first, so the copied block starts 12 bytes into the storage and not at its
  // beginning.
  a.resize(3, 0x10000);  // mode 2
  a.append(kCount, block.data());
  ASSERT_EQ(a.size(), kCount + 3);
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < kCount; ++i) wrong += a.get(i + 3) != block[i] ? 1 : 0;
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(a.get(2), 0x10000u);
}

TEST(ByteCompressedArray, StoreDoesNotWiden) {
  ByteCompressedArray a;
  a.resize(2);
  a[0].store(0x1FF);
  EXPECT_EQ(a.mode(), 0);
  EXPECT_EQ(a.get(0), 0xFFu);
}

TEST(ByteCompressedArray, BlockStoresWriteTheirRangeAtEveryWidth) {
  // One value for each mode. Each lies far enough above the narrower limit that largest - 7 also
  // needs the full width, as 0xFFF0 - 7 = 0xFFE9 does.
  for (const std::uint64_t largest : {0xF0ull, 0xFFF0ull, 0xFFFFFFF0ull, 0xFFFFFFFFFFull}) {
    SCOPED_TRACE(largest);
    ByteCompressedArray a;
    a.resize(12, largest, 0);
    const std::vector<std::uint64_t> block = {largest, 1, largest - 1};
    // The three writes cover elements 1 to 3, 5 to 7 and 9 to 10. Elements 0, 4, 8 and 11 are left
    // at 0 between them, so a write that runs past either end of its range shows.
    a.store(1, block.size(), block.data());
    a.store_sequence(5, 3, largest - 2);
    a.store_fill(9, 2, largest - 7);
    EXPECT_EQ(Elements(a), (std::vector<std::uint64_t>{0, largest, 1, largest - 1, 0, largest - 2, largest - 1,
                                                       largest, 0, largest - 7, largest - 7, 0}));
  }
}

TEST(ByteCompressedArray, ClearGivesEverythingBack) {
  ByteCompressedArray a;
  a.resize(100, UINT64_MAX);
  // 100 elements of 8 bytes plus the fixed 40; a lower bound, since the storage may have spare
  // capacity.
  EXPECT_GE(a.bytes_used(), 840u);
  a.clear();
  EXPECT_EQ(a.mode(), 0);
  EXPECT_EQ(a.size(), 0u);
  EXPECT_EQ(a.bytes_used(), 40u);
}

TEST(ByteCompressedArray, CopyAndMoveKeepHeapAndContent) {
  // The inner block ends the life of every array before the heap is asked for its remaining bytes
  // and destroyed; an array that outlived the heap would free into it.
  void* heap = qor::heap::Create(0, 0, 0);
  {
    ByteCompressedArray a{qor::allocator<char>(heap)};
    a.resize(3, 300);
    // 300 needs mode 1, so three elements take at least 6 bytes, and they must come from this
    // heap.
    EXPECT_GE(qor::heap::AllocatedBytes(heap), 6u);

    ByteCompressedArray copy(a);
    EXPECT_EQ(copy.mode(), 1);
    EXPECT_EQ(Elements(copy), Elements(a));

    ByteCompressedArray moved(std::move(a));
    EXPECT_EQ(moved.mode(), 1);
    EXPECT_EQ(Elements(moved), (std::vector<std::uint64_t>{300, 300, 300}));
    EXPECT_EQ(a.size(), 0u);

    ByteCompressedArray target;
    // The target starts with content of its own, in another mode and not on the test's heap, so
    // the move has to replace both mode and length.
    target.resize(5, 1);
    target = std::move(moved);
    EXPECT_EQ(target.mode(), 1);
    EXPECT_EQ(target.size(), 3u);
    EXPECT_EQ(moved.size(), 0u);
    // Moving an array onto itself must not empty it, although a move empties its source otherwise.
    target = std::move(target);
    EXPECT_EQ(target.size(), 3u);
  }
  EXPECT_EQ(qor::heap::AllocatedBytes(heap), 0u);
  qor::heap::Destroy(heap);
}

TEST(ByteCompressedArrayPersistence, SaveWritesModeCountAndBytes) {
  ByteCompressedArray a;
  a.resize(3, 0x0102);
  a[2] = 3;
  MemoryStream s;
  ser::Save(a, &s);
  // A 4-byte mode, an 8-byte count and the raw elements, low byte first. The count is in bytes,
  // not elements: three 2-byte elements give 6. 0x0102 is written as 2, 1 and the last element as
  // 3, 0.
  const Bytes expected = {1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0, 2, 1, 2, 1, 3, 0};
  EXPECT_EQ(Bytes(s.GetBuffer()->begin(), s.GetBuffer()->end()), expected);
}

TEST(ByteCompressedArrayPersistence, RoundTripInEveryModeOnTheStreamHeap) {
  const std::uint64_t tops[] = {0xFF, 0xFFFF, 0xFFFFFFFF, UINT64_MAX};
  for (int mode = 0; mode < 4; ++mode) {
    ByteCompressedArray a;
    a.resize(5, tops[mode], 0);
    // Five different values that all still need the full width, such as 0xFF down to 0xFB in mode
    // 0.
    for (std::size_t i = 0; i < 5; ++i) a[i].store(tops[mode] - i);
    MemoryStream writer;
    ser::Save(a, &writer);

    void* raw = qor::heap::Create(0, 0, 0);
    {
      MemoryStream reader(*writer.GetBuffer());
      // The shared pointer owns the heap and destroys it with its last reference. The reader is
      // declared before the loaded array and so outlives it, which keeps the heap there while the
      // array frees its storage.
      reader.SetHeap(std::shared_ptr<void>(raw, [](void* h) { qor::heap::Destroy(h); }));
      const auto back = ser::Load<ByteCompressedArray>(&reader);
      EXPECT_EQ(back.mode(), mode);
      EXPECT_EQ(Elements(back), Elements(a));
      // Five elements at 1 << mode bytes: at least 5, 10, 20 or 40 bytes on the stream's heap.
      EXPECT_GE(qor::heap::AllocatedBytes(raw), 5u << mode);
      EXPECT_EQ(reader.tell(), reader.size());
    }
  }
}

TEST(ByteCompressedArrayPersistence, BadStreamsAreRejected) {
  // Each Load an error passes through adds this name to its text. A cut mode or count is expected
  // with two of them, the array's own checks with one.
  const std::string load = "@qor::zo::serialization::Load";
  struct Case {
    const char* name;
    Bytes bytes;
    int code;
    std::string text;
  };
  // Each row is meant to meet one check only: 8 bytes in mode 2 are a multiple of 4, so that row
  // passes the width check and fails because just 4 bytes follow. The last row has only the top
  // bit of its count set, and expects the vector's length error, not the one about the stream's
  // size.
  const Case cases[] = {
      {"mode cut", {1, 0}, tv_test::kBadStream, "unexpected end of stream." + load + load},
      {"mode 4", {4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, tv_test::kBadStream, "invalid compress mode." + load},
      {"mode -1", {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}, tv_test::kBadStream,
       "invalid compress mode." + load},
      {"count cut", {0, 0, 0, 0, 1, 0}, tv_test::kBadStream, "unexpected end of stream." + load + load},
      {"odd count in mode 1", {1, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3}, tv_test::kBadStream,
       "byte count is not a multiple of the element width." + load},
      {"count 6 in mode 3", {3, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6}, tv_test::kBadStream,
       "byte count is not a multiple of the element width." + load},
      {"count beyond stream", {2, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}, tv_test::kBadStream,
       "byte count exceeds the stream." + load},
      {"count too long", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80}, tv_test::kStdError,
       "vector<T> too long" + load},
  };
  for (const Case& c : cases) {
    // Built from a range, because the bytes contain zeros at which a C string would end.
    MemoryStream s(qor::basic_string<char>(c.bytes.begin(), c.bytes.end()));
    const auto e = tv_test::Catch([&] { ser::Load<ByteCompressedArray>(&s); });
    ASSERT_TRUE(e.raised) << c.name;
    EXPECT_EQ(e.code, c.code) << c.name;
    EXPECT_EQ(e.text, c.text) << c.name;
  }
  const auto null_load = tv_test::Catch([] { ser::Load<ByteCompressedArray>(nullptr); });
  EXPECT_EQ(null_load.code, tv_test::kBadStream);
  // Finding the text at position 0 makes this a prefix comparison; the trail after the @ is left
  // open.
  EXPECT_EQ(null_load.text.rfind("stream is null.@", 0), 0u);
  const auto null_save = tv_test::Catch([] { ser::Save(ByteCompressedArray(), nullptr); });
  EXPECT_EQ(null_save.code, tv_test::kBadStream);
  EXPECT_EQ(null_save.text.rfind("stream is null.@", 0), 0u);
}

}  // namespace
