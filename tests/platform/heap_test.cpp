#include "platform/heap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <latch>
#include <limits>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace tv::platform {
namespace {

constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();

class HeapPlatformTest : public testing::Test {
 protected:
  void SetUp() override {
    heap_ = HeapCreate(0, 0x10000, 0);
    ASSERT_NE(heap_, nullptr);
  }
  void TearDown() override {
    if (heap_ != nullptr) {
      EXPECT_TRUE(HeapDestroy(heap_));
    }
  }
  void* heap_ = nullptr;
};

TEST_F(HeapPlatformTest, BlocksAreAlignedWritableAndDistinct) {
  std::set<void*> seen;
  std::vector<void*> blocks;
  for (std::size_t bytes : {0, 0, 1, 7, 16, 17, 100, 4096, 65536}) {
    void* block = HeapAlloc(heap_, bytes);
    ASSERT_NE(block, nullptr) << bytes;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignof(std::max_align_t), 0u) << bytes;
    EXPECT_TRUE(seen.insert(block).second) << bytes;
    std::memset(block, 0xAB, bytes);
    blocks.push_back(block);
  }
  for (void* block : blocks) HeapFree(heap_, block);
  EXPECT_EQ(HeapAllocatedBytes(heap_), 0u);
}

TEST_F(HeapPlatformTest, AllocatedBytesIsTheSumOfRequestedSizes) {
  EXPECT_EQ(HeapAllocatedBytes(heap_), 0u);
  void* a = HeapAlloc(heap_, 10);
  EXPECT_EQ(HeapAllocatedBytes(heap_), 10u);
  void* b = HeapAlloc(heap_, 0);
  EXPECT_EQ(HeapAllocatedBytes(heap_), 10u);
  void* c = HeapAlloc(heap_, 1000);
  EXPECT_EQ(HeapAllocatedBytes(heap_), 1010u);
  HeapFree(heap_, a);
  EXPECT_EQ(HeapAllocatedBytes(heap_), 1000u);
  HeapFree(heap_, c);
  EXPECT_EQ(HeapAllocatedBytes(heap_), 0u);
  HeapFree(heap_, b);
  EXPECT_EQ(HeapAllocatedBytes(heap_), 0u);
}

TEST_F(HeapPlatformTest, OversizedRequestsFail) {
  for (std::size_t bytes : {kMax, kMax - 15, kMax - 32, kMax / 2, std::size_t{1} << 47}) {
    errno = 0;
    EXPECT_EQ(HeapAlloc(heap_, bytes), nullptr) << bytes;
    EXPECT_EQ(errno, ENOMEM) << bytes;
  }
  EXPECT_EQ(HeapAllocatedBytes(heap_), 0u);
}

TEST_F(HeapPlatformTest, FreeOfNullDoesNothing) {
  void* block = HeapAlloc(heap_, 8);
  HeapFree(heap_, nullptr);
  HeapFree(nullptr, nullptr);
  EXPECT_EQ(HeapAllocatedBytes(heap_), 8u);
  HeapFree(heap_, block);
}

TEST_F(HeapPlatformTest, BlockFreedThroughAnotherHandleReturnsToItsOwnHeap) {
  void* other = HeapCreate(0, 0, 0);
  ASSERT_NE(other, nullptr);
  void* mine = HeapAlloc(heap_, 100);
  void* theirs = HeapAlloc(other, 30);
  void* process = HeapAlloc(ProcessHeap(), 5);
  const std::size_t process_bytes = HeapAllocatedBytes(ProcessHeap());

  HeapFree(other, mine);
  EXPECT_EQ(HeapAllocatedBytes(heap_), 0u);
  EXPECT_EQ(HeapAllocatedBytes(other), 30u);
  HeapFree(ProcessHeap(), theirs);
  EXPECT_EQ(HeapAllocatedBytes(other), 0u);
  HeapFree(nullptr, process);
  EXPECT_EQ(HeapAllocatedBytes(ProcessHeap()), process_bytes - 5);
  EXPECT_TRUE(HeapDestroy(other));
}

// Fills each block with a byte of its own and checks them all: blocks that
// overlap (a size class too small, a block handed out twice) show up here.
void Fill(const std::vector<void*>& blocks, const std::vector<std::size_t>& sizes, unsigned char salt) {
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (blocks[i] != nullptr) std::memset(blocks[i], static_cast<int>((i + salt) & 0xFF), sizes[i]);
  }
}
void ExpectIntact(const std::vector<void*>& blocks, const std::vector<std::size_t>& sizes,
                  const std::vector<unsigned char>& salts) {
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (blocks[i] == nullptr) continue;
    const auto* bytes = static_cast<const unsigned char*>(blocks[i]);
    const auto expected = static_cast<unsigned char>((i + salts[i]) & 0xFF);
    for (std::size_t b = 0; b < sizes[i]; ++b) {
      ASSERT_EQ(bytes[b], expected) << "block " << i << " of " << sizes[i] << " bytes, byte " << b;
    }
  }
}

TEST_F(HeapPlatformTest, BlocksOfEverySizeKeepTheirBytesWhenReused) {
  // Sizes across every boundary between small classes and beyond them.
  std::vector<std::size_t> sizes;
  for (std::size_t bytes = 0; bytes <= 9000; bytes += 7) sizes.push_back(bytes);
  for (std::size_t bytes : {15, 16, 17, 496, 497, 511, 512, 513, 8175, 8176, 8177, 8192, 70000}) {
    sizes.push_back(bytes);
  }
  std::size_t total = 0;
  std::vector<void*> blocks(sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    blocks[i] = HeapAlloc(heap_, sizes[i]);
    ASSERT_NE(blocks[i], nullptr) << sizes[i];
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(blocks[i]) % alignof(std::max_align_t), 0u) << sizes[i];
    total += sizes[i];
  }
  std::vector<unsigned char> salts(sizes.size(), 0);
  Fill(blocks, sizes, 0);
  EXPECT_EQ(HeapAllocatedBytes(heap_), total);

  // Free every other block and take the same sizes again, three times over.
  for (unsigned char round = 1; round <= 3; ++round) {
    for (std::size_t i = round % 2; i < sizes.size(); i += 2) HeapFree(heap_, blocks[i]);
    for (std::size_t i = round % 2; i < sizes.size(); i += 2) {
      blocks[i] = HeapAlloc(heap_, sizes[i]);
      ASSERT_NE(blocks[i], nullptr) << sizes[i];
      std::memset(blocks[i], static_cast<int>((i + round) & 0xFF), sizes[i]);
      salts[i] = round;
    }
    ExpectIntact(blocks, sizes, salts);
    EXPECT_EQ(HeapAllocatedBytes(heap_), total);
  }
  for (void* block : blocks) HeapFree(heap_, block);
  EXPECT_EQ(HeapAllocatedBytes(heap_), 0u);
}

TEST_F(HeapPlatformTest, BlocksFreedByAnotherThreadComeBackWhole) {
  // This thread allocates; another frees half of the blocks; this thread
  // allocates again and may reuse them. The blocks it kept must be untouched.
  std::vector<std::size_t> sizes;
  for (std::size_t i = 0; i < 600; ++i) sizes.push_back(i % 3 == 0 ? 9000 + i : i * 13 % 4000);
  std::vector<void*> blocks(sizes.size());
  std::vector<unsigned char> salts(sizes.size(), 0);
  for (std::size_t i = 0; i < sizes.size(); ++i) blocks[i] = HeapAlloc(heap_, sizes[i]);
  Fill(blocks, sizes, 0);
  std::size_t total = 0;
  for (std::size_t bytes : sizes) total += bytes;

  for (unsigned char round = 1; round <= 4; ++round) {
    std::thread([&] {
      for (std::size_t i = round % 2; i < blocks.size(); i += 2) HeapFree(heap_, blocks[i]);
    }).join();
    std::size_t freed = 0;
    for (std::size_t i = round % 2; i < blocks.size(); i += 2) freed += sizes[i];
    EXPECT_EQ(HeapAllocatedBytes(heap_), total - freed);
    for (std::size_t i = round % 2; i < blocks.size(); i += 2) {
      blocks[i] = HeapAlloc(heap_, sizes[i]);
      ASSERT_NE(blocks[i], nullptr);
      std::memset(blocks[i], static_cast<int>((i + round) & 0xFF), sizes[i]);
      salts[i] = round;
    }
    ExpectIntact(blocks, sizes, salts);
    EXPECT_EQ(HeapAllocatedBytes(heap_), total);
  }
  // Every block stays live for Destroy, some just pushed back by the other
  // thread (a leak shows under LeakSanitizer).
  std::thread([&] {
    for (std::size_t i = 0; i < blocks.size(); i += 3) HeapFree(heap_, blocks[i]);
  }).join();
}

TEST_F(HeapPlatformTest, MoreThreadsThanShardsFreeEachOthersBlocks) {
  // 80 threads alive at once: some share the locked shard. Each frees half of
  // its blocks itself and a quarter of its neighbour's, after the neighbour
  // may have ended; the rest stay live for Destroy (a leak shows under
  // LeakSanitizer).
  constexpr int kThreads = 80;
  constexpr int kBlocks = 200;
  std::vector<std::vector<void*>> blocks(kThreads, std::vector<void*>(kBlocks));
  std::latch allocated(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kBlocks; ++i) blocks[t][i] = HeapAlloc(heap_, 100);
      allocated.arrive_and_wait();
      for (int i = 0; i < kBlocks / 2; ++i) HeapFree(heap_, blocks[t][i]);
      const int neighbour = (t + 1) % kThreads;
      for (int i = kBlocks / 2; i < kBlocks * 3 / 4; ++i) HeapFree(heap_, blocks[neighbour][i]);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(HeapAllocatedBytes(heap_), std::size_t{kThreads} * (kBlocks / 4) * 100);

  // A later thread (which may take over an ended thread's shard) frees the
  // rest of one thread's blocks and allocates anew.
  std::thread([&] {
    void* block = HeapAlloc(heap_, 7);
    for (int i = kBlocks * 3 / 4; i < kBlocks; ++i) HeapFree(heap_, blocks[0][i]);
    HeapFree(heap_, block);
  }).join();
  EXPECT_EQ(HeapAllocatedBytes(heap_), std::size_t{kThreads - 1} * (kBlocks / 4) * 100);
  EXPECT_TRUE(HeapDestroy(heap_));
  heap_ = nullptr;
}

TEST(HeapPlatformLimitTest, MaximumSizeLimitsLiveBytes) {
  void* heap = HeapCreate(0, 0, 1000);
  ASSERT_NE(heap, nullptr);
  void* a = HeapAlloc(heap, 600);
  ASSERT_NE(a, nullptr);
  void* b = HeapAlloc(heap, 400);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(HeapAlloc(heap, 1), nullptr);
  void* empty = HeapAlloc(heap, 0);
  EXPECT_NE(empty, nullptr);
  HeapFree(heap, a);
  EXPECT_EQ(HeapAlloc(heap, 601), nullptr);
  void* c = HeapAlloc(heap, 600);
  EXPECT_NE(c, nullptr);
  EXPECT_EQ(HeapAllocatedBytes(heap), 1000u);
  EXPECT_EQ(HeapAlloc(heap, kMax), nullptr);
  // Destroy gives the live bytes back along with the blocks.
  EXPECT_TRUE(HeapDestroy(heap));
}

TEST(HeapPlatformLimitTest, CreateRefusesAnInitialSizeAboveTheMaximum) {
  errno = 0;
  EXPECT_EQ(HeapCreate(0, 2000, 1000), nullptr);
  EXPECT_EQ(errno, EINVAL);
  void* heap = HeapCreate(0, 1000, 1000);
  ASSERT_NE(heap, nullptr);
  EXPECT_TRUE(HeapDestroy(heap));
}

// Handles that name no live heap: each is refused without reading what lies
// behind it (AddressSanitizer would report a read of a destroyed heap).
TEST(HeapPlatformHandleTest, HandlesOfNoLiveHeapAreRefused) {
  void* destroyed = HeapCreate(0, 0, 0);
  ASSERT_NE(destroyed, nullptr);
  ASSERT_NE(HeapAlloc(destroyed, 32), nullptr);
  ASSERT_TRUE(HeapDestroy(destroyed));
  // The next heap takes the destroyed one's place; the old handle must not
  // reach it.
  void* successor = HeapCreate(0, 0, 0);
  ASSERT_NE(successor, nullptr);
  void* kept = HeapAlloc(successor, 48);
  ASSERT_NE(kept, nullptr);

  alignas(256) static unsigned char fake[16384] = {};
  std::memcpy(fake, &successor, sizeof successor);  // a forged heap holding a real handle
  const std::uintptr_t bits = reinterpret_cast<std::uintptr_t>(successor);
  const std::pair<const char*, void*> cases[] = {
      {"null", nullptr},
      {"destroyed", destroyed},
      {"forged", fake},
      {"forged inside", fake + 64},
      {"misaligned", fake + 1},
      {"successor with its top bit changed", reinterpret_cast<void*>(bits ^ (std::uintptr_t{1} << 63))},
      {"successor with its low bit changed", reinterpret_cast<void*>(bits ^ 1)},
  };
  for (const auto& [what, handle] : cases) {
    EXPECT_EQ(HeapAlloc(handle, 16), nullptr) << what;
    EXPECT_EQ(HeapAllocatedBytes(handle), 0u) << what;
    errno = 0;
    EXPECT_FALSE(HeapDestroy(handle)) << what;
    EXPECT_EQ(errno, EINVAL) << what;
  }
  EXPECT_EQ(HeapAllocatedBytes(successor), 48u);
  HeapFree(successor, kept);
  EXPECT_TRUE(HeapDestroy(successor));
  EXPECT_FALSE(HeapDestroy(successor));
}

// Heaps created and destroyed on many threads at once: every handle stays
// its own heap's, and no handle of a destroyed heap comes back to life.
TEST(HeapPlatformHandleTest, HeapsMadeAndDestroyedConcurrentlyKeepTheirHandles) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  std::vector<std::thread> threads;
  std::atomic<int> faults{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&faults, t] {
      std::vector<void*> gone;
      for (int round = 0; round < kRounds; ++round) {
        void* heap = HeapCreate(0, 0, 0);
        const std::size_t bytes = 8 + static_cast<std::size_t>(t);
        void* block = heap != nullptr ? HeapAlloc(heap, bytes) : nullptr;
        if (block == nullptr || HeapAllocatedBytes(heap) != bytes) ++faults;
        if (!HeapDestroy(heap)) ++faults;
        gone.push_back(heap);
      }
      for (void* heap : gone) {
        if (HeapAlloc(heap, 1) != nullptr || HeapAllocatedBytes(heap) != 0) ++faults;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(faults.load(), 0);
}

TEST(HeapPlatformHandleTest, ProcessHeapServesBlocksAndIsNeverDestroyed) {
  void* process = ProcessHeap();
  ASSERT_NE(process, nullptr);
  EXPECT_EQ(ProcessHeap(), process);
  const std::size_t before = HeapAllocatedBytes(process);
  void* block = HeapAlloc(process, 123);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(HeapAllocatedBytes(process), before + 123);
  EXPECT_FALSE(HeapDestroy(process));
  EXPECT_EQ(HeapAllocatedBytes(process), before + 123);
  std::memset(block, 1, 123);
  HeapFree(process, block);
  EXPECT_EQ(HeapAllocatedBytes(process), before);
}

}  // namespace
}  // namespace tv::platform
