/*
 * Tests the copies of column values kept in row order, and the slot through which a column hands
 * them out. A copy is made by a fill callback that receives a first row, a count and an output
 * buffer, and may run on several threads. The process-wide count of live bytes is taken before
 * each copy and compared afterwards, which shows that a copy is counted while held and released
 * when dropped. The slot tests ask for a copy under the column's current stamp, then change the
 * column or let a make fail, and look at what is still kept. The last test has several readers ask
 * at once and controls the timing so that one of them must help the maker.
 */
#include "engine/storage/row_order_values.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/memory_stream.h"
#include "tests/engine/storage/column_test_util.h"

namespace tv_test {
namespace {

using qor::zo::engine::RowOrderSlot;
using qor::zo::engine::RowOrderStamp;
using qor::zo::engine::RowOrderValues;

// One GiB, far above the largest copy made here, so a null result under this cap can only come
// from the stop callback.
constexpr std::uint64_t kCap = std::uint64_t{1} << 30;

// Integer copies of values spread from least to largest, read back.
TEST(RowOrderValues, IntegersTakeTheLeastWidthThatHoldsTheirRange) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // The width follows largest minus least, not the size of the values. From -5 to 250 is a
  // distance of 255 and takes one byte, while 251 makes it 256 and needs two. The cases next to
  // the int64 limits take one byte for the same reason.
  const struct {
    std::int64_t least, largest;
    std::uint32_t width;
  } cases[] = {{0, 0, 1},          {-5, 250, 1},        {-5, 251, 2},     {1000, 66535, 2},
               {1000, 66536, 4},   {-1, 4294967294, 4}, {-1, 4294967295, 8}, {kMin, kMax, 8},
               {kMax - 3, kMax, 1}, {kMin, kMin + 255, 1}};
  // Rows across several pieces of the parallel fill.
  const std::uint64_t rows = 200000;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.least) + " to " + std::to_string(c.largest));
    const auto value = [&](std::uint64_t r) {
      // The subtraction is done unsigned because kMin to kMax spans 2^64 - 1, which overflows a
      // signed type.
      const auto span = static_cast<std::uint64_t>(c.largest) - static_cast<std::uint64_t>(c.least);
      // Scatters the rows over the range without leaving it. With a span of 255 the remainder is 0
      // to 127, doubled 0 to 254, and odd rows add 1 to reach 255. With an even span of 256
      // nothing is added and the doubled remainder itself reaches 256.
      return static_cast<std::int64_t>(static_cast<std::uint64_t>(c.least) + (r * 2654435761u) % (span / 2 + 1) * 2 +
                                       (r % 2 == 0 ? 0 : span % 2));
    };
    const std::uint64_t before = RowOrderValues::LiveBytes();
    auto copy = RowOrderValues::MakeIntegers(
        rows, c.least, c.largest,
        [&](std::uint64_t begin, std::uint64_t n, std::int64_t* out) {
          ASSERT_LE(n, RowOrderValues::kSpanRows);
          for (std::uint64_t i = 0; i < n; ++i) out[i] = value(begin + i);
        },
        kCap, nullptr, 7);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->Width(), c.width);
    EXPECT_EQ(copy->What(), (RowOrderValues::Of{RowOrderValues::Kind::kIntegers, 7}));
    EXPECT_EQ(RowOrderValues::LiveBytes(), before + rows * c.width);
    for (std::uint64_t r = 0; r < rows; r += 997) ASSERT_EQ(copy->IntegerAt(r), value(r)) << r;
    // The last row is not on the stride of 997, so it is checked separately.
    EXPECT_EQ(copy->IntegerAt(rows - 1), value(rows - 1));
    copy.reset();
    EXPECT_EQ(RowOrderValues::LiveBytes(), before);
  }
}

// No copy past the cap, nor one whose fill was stopped: nothing stays
// counted.
TEST(RowOrderValues, NoneMadePastTheCapOrWhenStopped) {
  const auto fill = [](std::uint64_t begin, std::uint64_t n, double* out) {
    for (std::uint64_t i = 0; i < n; ++i) out[i] = static_cast<double>(begin + i) * 0.5;
  };
  const std::uint64_t before = RowOrderValues::LiveBytes();
  // A thousand doubles need 8000 bytes, so a cap of 7999 is one byte short; the next call allows
  // exactly enough beyond what is already alive.
  EXPECT_EQ(RowOrderValues::MakeDoubles(1000, fill, 7999, nullptr), nullptr);
  auto held = RowOrderValues::MakeDoubles(1000, fill, before + 8000, nullptr);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->DoubleAt(999), 499.5);
  // The cap counts every copy alive.
  EXPECT_EQ(RowOrderValues::MakeDoubles(1, fill, before + 8007, nullptr), nullptr);
  held.reset();
  std::atomic<int> asks{0};  // asked from the fill's threads
  // The first two asks let the fill go on and every later one stops it. The check after this
  // proves that the stop was really reached.
  EXPECT_EQ(RowOrderValues::MakeDoubles(
                300000, fill, kCap, [&] { return ++asks > 2; }),
            nullptr);
  EXPECT_GT(asks, 2);
  EXPECT_EQ(RowOrderValues::LiveBytes(), before);
}

// A copy of floats takes 4 bytes a row and reads back the same doubles,
// bit for bit: -0.0, the infinities, a NaN, subnormals and the edges.
TEST(RowOrderValues, FloatsReadBackAsTheSameDoubles) {
  const float edges[] = {0.0f, -0.0f, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                         std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::denorm_min(),
                         -std::numeric_limits<float>::max(), std::numeric_limits<float>::min(), 1.5f, -0.1f};
  constexpr std::uint64_t kEdges = std::size(edges);
  const std::uint64_t rows = 200000;
  // Every third row takes the next edge value, so row 3 gives -0.0f, and the others take r / 64,
  // which a float holds exactly for these rows. The check below steps by 7 and meets an edge at
  // every multiple of 21, where r / 3 is a multiple of 7; as 7 and 10 share no factor, all ten
  // edges are read back.
  const auto value = [&](std::uint64_t r) { return r % 3 == 0 ? edges[r / 3 % kEdges] : static_cast<float>(r) / 64; };
  const std::uint64_t before = RowOrderValues::LiveBytes();
  auto copy = RowOrderValues::MakeFloats(
      rows,
      [&](std::uint64_t begin, std::uint64_t n, float* out) {
        ASSERT_LE(n, RowOrderValues::kSpanRows);
        for (std::uint64_t i = 0; i < n; ++i) out[i] = value(begin + i);
      },
      kCap, nullptr);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->What(), (RowOrderValues::Of{RowOrderValues::Kind::kFloats, 0}));
  EXPECT_TRUE(copy->HoldsDoubles());
  EXPECT_EQ(copy->Width(), 4u);
  EXPECT_EQ(RowOrderValues::LiveBytes(), before + rows * 4);
  for (std::uint64_t r = 0; r < rows; r += 7) {
    // Bits are compared because == would accept 0.0 for -0.0 and would reject a NaN against
    // itself.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(copy->DoubleAt(r)), std::bit_cast<std::uint64_t>(static_cast<double>(value(r))))
        << r;
  }
  copy.reset();
  EXPECT_EQ(RowOrderValues::LiveBytes(), before);
}

// Copies an int64 column whose values must lie in 0 to 1000, the range declared to the maker. Null
// rows are written as 0, so the copy alone can't tell them from a real 0.
std::unique_ptr<RowOrderValues> CopyOf(Column& column) {
  return RowOrderValues::MakeIntegers(
      column.GetNumRows(), 0, 1000,
      [&](std::uint64_t begin, std::uint64_t n, std::int64_t* out) {
        for (std::uint64_t i = 0; i < n; ++i) out[i] = column.IsNull(begin + i) ? 0 : column.GetValue<std::int64_t>(begin + i);
      },
      kCap, nullptr);
}

// Every change of the rows, null bits, node ids or dictionary gives the
// column a new state and drops the copy of the one before (its bytes no
// longer counted, in the column's size or the process's).
TEST(RowOrderValues, EveryChangeOfAColumnDropsItsCopy) {
  // Each change runs on a fresh column of 100 rows. A change counts even when the contents stay
  // equal: ReferDictionary installs a clone of the same dictionary, and LoadNullBitmap reads back
  // the bitmap just saved.
  const std::pair<const char*, std::function<void(Column&)>> changes[] = {
      {"AppendValue", [](Column& c) { c.AppendValue<std::int64_t>(7); }},
      {"AppendNull", [](Column& c) { c.AppendNull(); }},
      {"SetNull", [](Column& c) { c.SetNull(1); }},
      {"SetNodeID", [](Column& c) { c.SetNodeID(1, 0); }},
      {"AppendBlock",
       [](Column& c) {
         const std::uint8_t ids[2] = {0, 1};
         c.AppendBlock<std::uint8_t>(2, ids, nullptr);
       }},
      {"batch append",
       [](Column& c) {
         const std::uint64_t first = c.BatchAppendStart(2, 1);
         c.BatchAppend(first, 1);
         c.BatchAppendEnd(first + 2);
       }},
      {"InsertKey", [](Column& c) { c.InsertKey<std::int64_t>(c.BeginIterator(), 99); }},
      {"ReferDictionary",
       [](Column& c) { c.ReferDictionary(std::make_shared<qor::zo::engine::Dictionary>(c.GetDictionary()->Clone())); }},
      {"Clear", [](Column& c) { c.Clear(); }},
      {"LoadNullBitmap",
       [](Column& c) {
         qor::zo::MemoryStream stream;
         qor::zo::serialization::Save(c.GetNullBitmap(), &stream);
         // Saving leaves the stream at its end, so it is rewound before the load.
         stream.seek(0);
         c.LoadNullBitmap(&stream);
       }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    Column column = MakeColumn(qor::zo::engine::ValueTraits<std::int64_t>::kCode);
    for (int i = 0; i < 100; ++i) column.AppendValue<std::int64_t>(i % 10);
    const RowOrderSlot& slot = column.GetRowOrderSlot();
    const RowOrderStamp stamp = column.GetRowOrderStamp();
    // Taken before the copy exists, so that the size check below can show the kept copy counted as
    // part of the column.
    const std::uint64_t size = column.BytesUsed();
    const std::uint64_t before = RowOrderValues::LiveBytes();
    const auto copy = slot.GetOr(stamp, {}, [&] { return CopyOf(column); });
    ASSERT_NE(copy, nullptr);
    // Row 13 holds 13 % 10, which is 3.
    EXPECT_EQ(copy->IntegerAt(13), 3);
    EXPECT_EQ(slot.Kept(stamp), copy);
    // This make would answer null, so getting the first copy back proves the slot did not use it.
    EXPECT_EQ(slot.GetOr(stamp, {}, [] { return std::unique_ptr<RowOrderValues>(); }), copy) << "made once";
    EXPECT_EQ(column.BytesUsed(), size + copy->Bytes());
    change(column);
    EXPECT_FALSE(column.GetRowOrderStamp() == stamp);
    // Neither the old stamp nor the new one finds a copy: the old is dropped and the new has none
    // made yet. The local pointer still owns the old copy, which is why its bytes stay in the
    // process count below.
    EXPECT_EQ(slot.Kept(stamp), nullptr);
    EXPECT_EQ(slot.Kept(column.GetRowOrderStamp()), nullptr);
    EXPECT_EQ(RowOrderValues::LiveBytes(), before + copy->Bytes()) << "held by its reader alone";
  }
}

// A key added to a dictionary the column shares changes the column's state
// too; a make that fails or answers null keeps nothing.
TEST(RowOrderValues, ASharedDictionaryOrAFailedMakeKeepsNothing) {
  Column column = MakeColumn(qor::zo::engine::ValueTraits<std::int64_t>::kCode);
  for (int i = 0; i < 10; ++i) column.AppendValue<std::int64_t>(i);
  const RowOrderSlot& slot = column.GetRowOrderSlot();
  const RowOrderStamp stamp = column.GetRowOrderStamp();
  // The exception reaches the caller and must not leave the slot stuck: the null make and the
  // successful make that follow both go through the same slot and stamp.
  EXPECT_THROW(slot.GetOr(stamp, {}, []() -> std::unique_ptr<RowOrderValues> { throw std::runtime_error("no"); }),
               std::runtime_error);
  EXPECT_EQ(slot.GetOr(stamp, {}, [] { return std::unique_ptr<RowOrderValues>(); }), nullptr);
  EXPECT_EQ(slot.Kept(stamp), nullptr);
  ASSERT_NE(slot.GetOr(stamp, {}, [&] { return CopyOf(column); }), nullptr);
  // Another kind of copy replaces it.
  EXPECT_EQ(slot.GetOr(stamp, {RowOrderValues::Kind::kIntegers, 2}, [] { return std::unique_ptr<RowOrderValues>(); }),
            nullptr);
  // The key goes straight into the dictionary, not through the column, and the column's stamp must
  // still differ.
  column.GetDictionary()->Set(std::int64_t{1000});
  EXPECT_FALSE(column.GetRowOrderStamp() == stamp);
}

// Readers that ask while another makes the copy fill pieces of it rather
// than wait idle, and all share the one copy made; a stop asked by such a
// reader keeps none. Every filler but the askers holds its first piece
// until an asker other than the maker has filled one, so that pieces are
// left for them.
TEST(RowOrderValues, ReadersAskingWhileOneMakesFillPiecesOfIt) {
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "stopped by a reader" : "filled");
    Column column = MakeColumn(qor::zo::engine::ValueTraits<std::int64_t>::kCode);
    column.AppendValue<std::int64_t>(0);
    const RowOrderSlot& slot = column.GetRowOrderSlot();
    const RowOrderStamp stamp = column.GetRowOrderStamp();
    constexpr int kReaders = 4;
    // That is 4194304 rows, unrelated to the column's single row. The column only supplies the
    // slot and the stamp here.
    const std::uint64_t rows = std::uint64_t{64} << 16;  // 64 pieces
    std::mutex mutex;
    std::vector<std::thread::id> readers;
    std::thread::id maker;
    std::atomic<bool> helped{false};
    // A deadline for the waiting fillers, so that the test fails on the helped check instead of
    // hanging when no reader helps.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Locks because fill threads may ask while the list of readers is still being built.
    const auto is_reader = [&](std::thread::id id) {
      const std::lock_guard<std::mutex> lock(mutex);
      return std::find(readers.begin(), readers.end(), id) != readers.end();
    };
    const auto make = [&] {
      {
        const std::lock_guard<std::mutex> lock(mutex);
        maker = std::this_thread::get_id();
      }
      // Stops only once a reader has helped; stopping earlier could end the fill before any reader
      // joined it.
      const auto stop = [&] { return stopped && helped.load(); };
      return RowOrderValues::MakeIntegers(
          rows, 0, 200,
          [&](std::uint64_t begin, std::uint64_t n, std::int64_t* out) {
            const std::thread::id id = std::this_thread::get_id();
            // A reader other than the maker sets the flag before writing its piece, which releases
            // the maker and any other threads waiting in the branch below.
            if (is_reader(id) && id != maker) {
              helped = true;
            } else {
              while (!helped && std::chrono::steady_clock::now() < until) std::this_thread::yield();
            }
            for (std::uint64_t i = 0; i < n; ++i) out[i] = static_cast<std::int64_t>((begin + i) % 201);
          },
          kCap, stop);
    };
    // Sized before the threads start, so each one writes its own element and the vector never
    // reallocates under them.
    std::vector<std::shared_ptr<const RowOrderValues>> copies(kReaders);
    std::vector<std::thread> threads;
    {
      // Held until all readers are started and listed. Without it a reader could fill a piece
      // before its id was in the list, be taken for an ordinary filler and wait for help itself.
      const std::lock_guard<std::mutex> lock(mutex);
      for (int r = 0; r < kReaders; ++r) {
        threads.emplace_back([&, r] { copies[static_cast<std::size_t>(r)] = slot.GetOr(stamp, {}, make); });
        readers.push_back(threads.back().get_id());
      }
    }
    for (std::thread& t : threads) t.join();
    EXPECT_TRUE(helped);
    if (stopped) {
      EXPECT_EQ(slot.Kept(stamp), nullptr);
      continue;
    }
    ASSERT_NE(copies[0], nullptr);
    // Pointer equality: every reader got the same copy, not an equal one.
    for (const auto& copy : copies) EXPECT_EQ(copy, copies[0]);
    for (std::uint64_t r = 0; r < rows; r += 4099) ASSERT_EQ(copies[0]->IntegerAt(r), static_cast<std::int64_t>(r % 201));
    EXPECT_EQ(copies[0]->IntegerAt(rows - 1), static_cast<std::int64_t>((rows - 1) % 201));
  }
}

}  // namespace
}  // namespace tv_test
