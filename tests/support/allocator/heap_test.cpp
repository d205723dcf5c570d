/*
 * Tests heaps addressed by opaque handles: their creation and destruction with hooks, exact byte
 * accounting, size limits, and the process-wide and per-thread slots that name a current heap.
 * Hooks and the singleton slot are shared by the whole process, so tests that change them put them
 * back before they end. Slot tests mostly run on fresh threads, so that they start with an empty
 * slot. A stress test at the end has many threads allocate from one heap and free each other's
 * blocks.
 */
#include "support/allocator/heap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qor::heap {
namespace {

// Records every handle a hook is called with.
struct HookLog {
  std::vector<void*> calls;
  // The hook keeps a pointer to this log, so it must be removed before the log is destroyed.
  HeapHook Hook() {
    return [this](void* heap) { calls.push_back(heap); };
  }
};

// The C runtime's heap: what the singleton becomes when set to null.
void* CrtHeap() {
  // There is no direct query for this heap, so the slot is set to null, read, and put back. Other
  // threads would see the change in between, so call this only while none of them uses the
  // singleton.
  void* previous = SetSingletonHeap(nullptr);
  void* crt = SingletonHeap();
  SetSingletonHeap(previous);
  return crt;
}

class HeapAllocatorTest : public testing::Test {
 protected:
  void TearDown() override {
    // Runs before the logs below are destroyed, so no installed hook is left pointing into a dead
    // fixture, and the next test starts with both hooks empty.
    SetHeapCreateHook(nullptr);
    SetHeapDestroyHook(nullptr);
  }
  HookLog created_;
  HookLog destroyed_;
};

TEST_F(HeapAllocatorTest, CreateCallsTheHookWithTheNewHandle) {
  SetHeapCreateHook(created_.Hook());
  // The arguments after the first are the initial and the maximum size. A maximum of 0 means no
  // limit, which is why an initial size of 0x10000 is accepted here.
  void* heap = Create(0, 0x10000, 0);
  ASSERT_NE(heap, nullptr);
  EXPECT_EQ(created_.calls, std::vector<void*>{heap});
  Destroy(heap);
}

TEST_F(HeapAllocatorTest, FailedCreateCallsTheHookWithNullThenThrows) {
  SetHeapCreateHook(created_.Hook());
  try {
    Create(0, 2, 1);  // initial size above the maximum
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "HeapCreate() failed. error=22");
  }
  // The hook hears of the failure too: it ran once, with null, before the exception reached the
  // caller.
  EXPECT_EQ(created_.calls, std::vector<void*>{nullptr});
}

// A create hook that throws: the heap it was given is destroyed (its handle
// names no live heap afterwards) before the hook's error reaches the caller.
TEST_F(HeapAllocatorTest, ThrowingCreateHookLeavesNoHeapBehind) {
  void* seen = nullptr;
  SetHeapCreateHook([&seen](void* heap) {
    seen = heap;
    throw std::logic_error("hook refused");
  });
  SetHeapDestroyHook(destroyed_.Hook());
  try {
    Create(0, 0x10000, 0);
    FAIL() << "no exception";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "hook refused");
  }
  ASSERT_NE(seen, nullptr);
  // The cleanup goes through the destroy hook as well, exactly once and with the handle the create
  // hook saw.
  EXPECT_EQ(destroyed_.calls, std::vector<void*>{seen});
  EXPECT_EQ(Allocate(seen, 16), nullptr);
  EXPECT_EQ(AllocatedBytes(seen), 0u);
}

// Handles of no live heap, among them a destroyed heap's whose place a
// newer heap took: null and 0, and the newer heap is untouched.
TEST(HeapAllocatorHandleTest, HandlesOfNoLiveHeapGiveNullAndZero) {
  // Destroying one heap just before creating the next gives the new one the chance to take over
  // the old one's place, the case in which a stale handle could be mistaken for a live one.
  void* destroyed = Create(0, 0, 0);
  Destroy(destroyed);
  void* successor = Create(0, 0, 0);
  void* block = Allocate(successor, 40);
  ASSERT_NE(block, nullptr);
  // Memory that never was a heap, tried at an aligned address and at one 8 bytes further on. It is
  // static and large, so a handle check that reads through the pointer stays within valid memory.
  alignas(64) static unsigned char forged[4096] = {};
  for (void* handle : {destroyed, static_cast<void*>(forged), static_cast<void*>(forged + 8)}) {
    EXPECT_EQ(Allocate(handle, 16), nullptr);
    EXPECT_EQ(AllocatedBytes(handle), 0u);
    Destroy(handle);  // leaves every live heap alone
  }
  EXPECT_EQ(AllocatedBytes(successor), 40u);
  Deallocate(successor, block, 40);
  Destroy(successor);
}

TEST_F(HeapAllocatorTest, DestroyCallsTheHookWithTheHandle) {
  SetHeapDestroyHook(destroyed_.Hook());
  void* heap = Create(0, 0, 0);
  Destroy(heap);
  EXPECT_EQ(destroyed_.calls, std::vector<void*>{heap});
}

TEST_F(HeapAllocatorTest, DestroyOfNullOrTheCrtHeapDestroysNothingButCallsTheHook) {
  void* crt = CrtHeap();
  void* block = Allocate(crt, 40);
  ASSERT_NE(block, nullptr);
  // The runtime's heap may already hold blocks of other code, so later checks compare with this
  // figure and not with zero.
  const std::size_t crt_bytes = AllocatedBytes(crt);
  SetHeapDestroyHook(destroyed_.Hook());
  for (void* heap : {static_cast<void*>(nullptr), crt}) Destroy(heap);
  EXPECT_EQ(destroyed_.calls, (std::vector<void*>{nullptr, crt}));
  // The CRT heap still serves and still holds the block.
  EXPECT_EQ(AllocatedBytes(crt), crt_bytes);
  std::memset(block, 0x5A, 40);
  Deallocate(crt, block, 40);
  EXPECT_EQ(AllocatedBytes(crt), crt_bytes - 40);
}

TEST_F(HeapAllocatorTest, HookSettersReturnThePreviousHook) {
  EXPECT_FALSE(SetHeapCreateHook(created_.Hook()));
  HeapHook previous = SetHeapCreateHook(nullptr);
  ASSERT_TRUE(previous);
  // Calling the returned hook shows that it is the one installed before. The log only stores the
  // pointer, so a made-up value will do.
  previous(reinterpret_cast<void*>(0x10));
  EXPECT_EQ(created_.calls, std::vector<void*>{reinterpret_cast<void*>(0x10)});

  EXPECT_FALSE(SetHeapDestroyHook(destroyed_.Hook()));
  EXPECT_TRUE(SetHeapDestroyHook(nullptr));
  EXPECT_FALSE(SetHeapDestroyHook(nullptr));
}

TEST_F(HeapAllocatorTest, DestroyReleasesManyLiveBlocks) {
  // Left live on purpose: a leak here shows under LeakSanitizer.
  void* heap = Create(0, 0x10000, 0);
  std::size_t expected = 0;
  for (std::size_t i = 0; i < 100000; ++i) {
    // Sizes run from 0 to 699 and repeat. The 100000 requests make 142 full rounds of 244650 bytes
    // and a last one of 179700, together 34920000 bytes, far above the initial size, so the heap
    // must grow.
    const std::size_t bytes = i % 700;
    ASSERT_NE(Allocate(heap, bytes), nullptr);
    expected += bytes;
  }
  EXPECT_EQ(AllocatedBytes(heap), expected);
  Destroy(heap);
}

TEST(HeapAllocatorBlockTest, AllocatedBytesRisesAndFallsExactly) {
  void* heap = Create(0, 0x10000, 0);
  std::vector<void*> blocks;
  std::size_t expected = 0;
  for (std::size_t bytes = 0; bytes <= 5000; bytes += 250) {
    blocks.push_back(Allocate(heap, bytes));
    ASSERT_NE(blocks.back(), nullptr);
    // Only the requested bytes count, without any overhead: the 21 blocks add up to 250 * (0 + 1 +
    // ... + 20) = 52500.
    expected += bytes;
    EXPECT_EQ(AllocatedBytes(heap), expected);
  }
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    Deallocate(heap, blocks[i], 0);  // the byte count is not used
    // Block i was requested with i * 250 bytes, so freeing block 0 leaves the figure as it was.
    // The heap must know each size itself, as the call passes 0.
    expected -= i * 250;
    EXPECT_EQ(AllocatedBytes(heap), expected);
  }
  Destroy(heap);
}

TEST(HeapAllocatorBlockTest, ZeroBytesGiveDistinctBlocks) {
  void* heap = Create(0, 0, 0);
  void* a = Allocate(heap, 0);
  void* b = Allocate(heap, 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  Deallocate(heap, a, 0);
  Deallocate(heap, b, 0);
  Destroy(heap);
}

TEST(HeapAllocatorBlockTest, OversizedRequestsGiveNull) {
  void* heap = Create(0, 0, 0);
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  // Near the top of the range, adding a header or rounding up would wrap to a small number, and a
  // tiny block would be handed out for a huge request. These must fail instead, and leave the byte
  // count alone.
  for (std::size_t bytes : {kMax, kMax - 1, kMax - 31, kMax / 2 + 1}) {
    EXPECT_EQ(Allocate(heap, bytes), nullptr) << bytes;
  }
  EXPECT_EQ(AllocatedBytes(heap), 0u);
  Destroy(heap);
}

TEST(HeapAllocatorBlockTest, DeallocateOfNullDoesNothing) {
  void* heap = Create(0, 0, 0);
  void* block = Allocate(heap, 3);
  Deallocate(heap, nullptr, 0);
  Deallocate(heap, nullptr, 100);
  Deallocate(nullptr, nullptr, 0);
  EXPECT_EQ(AllocatedBytes(heap), 3u);
  Deallocate(heap, block, 3);
  Destroy(heap);
}

TEST(HeapAllocatorBlockTest, BlockFreedThroughAnotherHandleReturnsToItsOwnHeap) {
  void* first = Create(0, 0, 0);
  void* second = Create(0, 0, 0);
  void* block = Allocate(first, 64);
  // The owner is found from the block and not from the handle passed in, so the 64 bytes come off
  // the first heap's count and the second stays at 0.
  Deallocate(second, block, 64);
  EXPECT_EQ(AllocatedBytes(first), 0u);
  EXPECT_EQ(AllocatedBytes(second), 0u);
  // The first heap's list no longer holds the block: destroying it must not
  // touch the freed memory (AddressSanitizer would see that).
  Destroy(first);
  Destroy(second);
}

TEST(HeapAllocatorBlockTest, MaximumSizeIsRespected) {
  void* heap = Create(0, 0, 4096);
  void* a = Allocate(heap, 4000);
  ASSERT_NE(a, nullptr);
  // The limit applies to the sum of requested bytes: 4000 + 97 = 4097 is refused, while 4000 + 96
  // = 4096 fits exactly. After that even one byte is too many, until the freed 4000 can be used
  // again.
  EXPECT_EQ(Allocate(heap, 97), nullptr);
  void* b = Allocate(heap, 96);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(Allocate(heap, 1), nullptr);
  Deallocate(heap, a, 4000);
  EXPECT_NE(Allocate(heap, 4000), nullptr);
  EXPECT_EQ(AllocatedBytes(heap), 4096u);
  Destroy(heap);
}

TEST(HeapAllocatorSlotTest, SetSingletonHeapOfNullGivesTheCrtHeap) {
  void* heap = Create(0, 0, 0);
  void* crt = CrtHeap();
  const void* original = SetSingletonHeap(heap);
  EXPECT_EQ(SingletonHeap(), heap);
  EXPECT_EQ(SetSingletonHeap(nullptr), heap);
  EXPECT_EQ(SingletonHeap(), crt);
  // The original singleton goes back before the test heap is destroyed, otherwise the slot would
  // name a dead heap for later tests.
  EXPECT_EQ(SetSingletonHeap(const_cast<void*>(original)), crt);
  Destroy(heap);
}

TEST(HeapAllocatorSlotTest, SingletonHeapIsOneHeapForAllThreads) {
  // Sized up front, so each thread writes its own element without a lock. The results are read
  // only after the joins.
  std::vector<void*> seen(16);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = SingletonHeap(); });
  }
  for (std::thread& thread : threads) thread.join();
  for (void* heap : seen) EXPECT_EQ(heap, SingletonHeap());
  EXPECT_NE(SingletonHeap(), nullptr);
}

// Each case runs on a fresh thread, whose slot starts null.
template <class Body>
void OnNewThread(Body body) {
  // Joining before the return means the thread's slot is gone, and no longer names a heap, by the
  // time the caller destroys that heap.
  std::thread(body).join();
}

TEST(HeapAllocatorSlotTest, ThisThreadHeapDefaultsToTheSingleton) {
  OnNewThread([] { EXPECT_EQ(ThisThreadHeap(), SingletonHeap()); });
}

TEST(HeapAllocatorSlotTest, SetThisThreadHeapInstallsTheHeapOrTheSingleton) {
  void* heap = Create(0, 0, 0);
  OnNewThread([heap] {
    {
      SetThisThreadHeap scope(heap);
      EXPECT_EQ(ThisThreadHeap(), heap);
    }
    {
      SetThisThreadHeap scope(nullptr);
      EXPECT_EQ(ThisThreadHeap(), SingletonHeap());
    }
  });
  Destroy(heap);
}

TEST(HeapAllocatorSlotTest, InnerScopeEndLeavesTheSlotEmpty) {
  void* outer_heap = Create(0, 0, 0);
  void* inner_heap = Create(0, 0, 0);
  OnNewThread([=] {
    SetThisThreadHeap outer(outer_heap);
    {
      SetThisThreadHeap inner(inner_heap);
      EXPECT_EQ(ThisThreadHeap(), inner_heap);
    }
    // Not restored to the outer heap: the slot is null, so the singleton
    // serves and is kept in the slot.
    EXPECT_EQ(ThisThreadHeap(), SingletonHeap());
    EXPECT_EQ(ThisThreadHeap(), SingletonHeap());
  });
  Destroy(outer_heap);
  Destroy(inner_heap);
}

TEST(HeapAllocatorSlotTest, ScopeAssignmentDoesNothing) {
  void* first_heap = Create(0, 0, 0);
  void* second_heap = Create(0, 0, 0);
  OnNewThread([=] {
    SetThisThreadHeap first(first_heap);
    SetThisThreadHeap second(second_heap);
    // Assignment returns its left side as usual but leaves the slot alone, so the scope made last
    // still decides the heap.
    EXPECT_EQ(&(first = second), &first);
    EXPECT_EQ(ThisThreadHeap(), second_heap);
  });
  Destroy(first_heap);
  Destroy(second_heap);
}

TEST(HeapAllocatorSlotTest, ThreadSlotsAreIndependent) {
  void* heap = Create(0, 0, 0);
  SetThisThreadHeap scope(heap);
  OnNewThread([] { EXPECT_EQ(ThisThreadHeap(), SingletonHeap()); });
  EXPECT_EQ(ThisThreadHeap(), heap);
  Destroy(heap);
}

// A byte pattern that depends on the block's size, written at both ends so a
// block that overlaps another is caught when it is freed.
struct Live {
  unsigned char* block;
  std::size_t bytes;
};
// The product is cut to one byte: 16 bytes give 503, stored as 247. Sizes that differ by a
// multiple of 256 share a pattern.
unsigned char PatternOf(std::size_t bytes) { return static_cast<unsigned char>(bytes * 31 + 7); }
// Marks at most the first 32 bytes and the last one, which keeps large blocks cheap. The size must
// be at least 1, since bytes - 1 would wrap at 0; the stress test starts at 16.
void Fill(const Live& live) {
  std::memset(live.block, PatternOf(live.bytes), std::min<std::size_t>(live.bytes, 32));
  live.block[live.bytes - 1] = PatternOf(live.bytes);
}
bool Intact(const Live& live) {
  const unsigned char p = PatternOf(live.bytes);
  for (std::size_t i = 0; i < std::min<std::size_t>(live.bytes, 32); ++i) {
    if (live.block[i] != p) return false;
  }
  return live.block[live.bytes - 1] == p;
}

TEST(HeapAllocatorStressTest, SixteenThreadsShareOneHeap) {
  constexpr int kThreads = 16;
  constexpr int kSteps = 20000;
  constexpr std::size_t kMaxLivePerThread = 64;
  void* heap = Create(0, 0x10000, 0);
  std::mutex exchange_mutex;
  std::vector<Live> exchange;  // blocks freed by whichever thread takes them
  std::atomic<bool> failed{false};
  std::atomic<int> running{kThreads};

  auto release = [&](const Live& live) {
    // Checked before the block is freed, as its memory must not be read afterwards.
    if (!Intact(live)) failed = true;
    Deallocate(heap, live.block, live.bytes);
  };
  auto worker = [&](unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::size_t> size(16, 64 * 1024);
    std::uniform_int_distribution<int> action(0, 99);
    std::vector<Live> mine;
    for (int step = 0; step < kSteps && !failed; ++step) {
      const int a = action(random);
      // Out of 100 draws, 50 allocate, 30 free the newest block, 10 hand one over and 10 take one.
      // A thread without blocks always allocates, so back() below never meets an empty list.
      if (a < 50 || mine.empty()) {
        Live live{nullptr, size(random)};
        live.block = static_cast<unsigned char*>(Allocate(heap, live.bytes));
        if (live.block == nullptr) {
          failed = true;
          break;
        }
        Fill(live);
        mine.push_back(live);
        // Above 64 live blocks the oldest is freed, which bounds memory and mixes the order of
        // frees.
        if (mine.size() > kMaxLivePerThread) {
          release(mine.front());
          mine.erase(mine.begin());
        }
      } else if (a < 80) {
        release(mine.back());
        mine.pop_back();
      } else if (a < 90) {
        std::lock_guard lock(exchange_mutex);
        exchange.push_back(mine.back());
        mine.pop_back();
      } else {
        Live taken{nullptr, 0};
        {
          // The lock covers only the removal from the list. Checking and freeing happen outside
          // it, so that frees from different threads really overlap in the heap.
          std::lock_guard lock(exchange_mutex);
          if (!exchange.empty()) {
            taken = exchange.back();
            exchange.pop_back();
          }
        }
        if (taken.block != nullptr) release(taken);
      }
    }
    for (const Live& live : mine) release(live);
    // Reached on the failure path too, since break leaves only the loop. Without it the reading
    // loop below would never end.
    --running;
  };

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(worker, 1000u + t);
  // The figure is read while the workers run: never more than was ever
  // allocated (a shard count that went below zero would show as huge).
  constexpr std::size_t kEverAllocated = std::size_t{kThreads} * kSteps * 64 * 1024;
  // The bound is 16 * 20000 * 65536 = 20971520000 bytes, as if every step had allocated the
  // largest size and nothing had been freed.
  while (running > 0) {
    EXPECT_LE(AllocatedBytes(heap), kEverAllocated);
    std::this_thread::yield();
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(failed);
  // Blocks handed over but never taken belong to no worker, so they are freed here, after the
  // joins. Only then must the count be exactly 0.
  for (const Live& live : exchange) release(live);
  EXPECT_EQ(AllocatedBytes(heap), 0u);
  Destroy(heap);
}

}  // namespace
}  // namespace qor::heap
