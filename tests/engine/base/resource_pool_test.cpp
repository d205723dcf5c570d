#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/cache_aligned_allocator.h>

#include "engine/base/containers.h"
#include "engine/base/parallel.h"
#include "engine/base/resource_pool.h"
#include "support/allocator/heap.h"

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
// Whether a block comes from the sanitizer's own allocator.
extern "C" int __sanitizer_get_ownership(const volatile void* p);
#define TV_TEST_SANITIZED 1
#endif

namespace {

using qor::zo::ResourcePool;

// Counts heap creations and destructions through the heap library's hooks;
// optionally refuses the next creations.
class HeapHooks {
 public:
  HeapHooks() {
    qor::heap::SetHeapCreateHook([this](void* heap) {
      if (refuse_ > 0) {
        --refuse_;
        qor::heap::Destroy(heap);
        throw std::runtime_error("HeapCreate() failed. error=12");
      }
      ++created_;
    });
    qor::heap::SetHeapDestroyHook([this](void*) { ++destroyed_; });
  }
  ~HeapHooks() {
    qor::heap::SetHeapCreateHook(nullptr);
    qor::heap::SetHeapDestroyHook(nullptr);
  }
  void Refuse(int n) { refuse_ = n; }
  int created() const { return created_; }
  int destroyed() const { return destroyed_; }

 private:
  std::atomic<int> refuse_{0};
  std::atomic<int> created_{0};
  std::atomic<int> destroyed_{0};
};

TEST(ResourcePool, OneHeapPerThreadCreatedOnFirstUse) {
  HeapHooks hooks;
  {
    ResourcePool pool;
    EXPECT_EQ(hooks.created(), 0);
    ResourcePool::ThreadHeap& first = qor::zo::LocalThreadHeap(pool);
    ASSERT_TRUE(first.heap);
    EXPECT_EQ(first.raw.heap(), first.heap.get());
    EXPECT_EQ(&pool.GetThreadHeap(), &first);
    EXPECT_EQ(pool.GetThreadAllocator().heap(), first.heap.get());
    EXPECT_EQ(&pool.GetThreadAllocator(), &first.raw);
    EXPECT_EQ(hooks.created(), 1);

    qor::vector<int> numbers{qor::allocator<int>(pool.GetThreadAllocator())};
    numbers.resize(100);
    EXPECT_GE(qor::heap::AllocatedBytes(first.heap.get()), 400u);

    constexpr int kThreads = 8;
    std::mutex mutex;
    std::set<void*> heaps{first.heap.get()};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        void* mine = pool.GetThreadHeap().heap.get();
        for (int i = 0; i < 100; ++i) EXPECT_EQ(qor::zo::LocalThreadHeap(pool).heap.get(), mine);
        std::lock_guard<std::mutex> lock(mutex);
        heaps.insert(mine);
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(heaps.size(), kThreads + 1u);
    EXPECT_EQ(hooks.created(), kThreads + 1);
    EXPECT_EQ(hooks.destroyed(), 0) << "heaps live as long as the pool";
  }
  EXPECT_EQ(hooks.destroyed(), 9);
}

TEST(ResourcePool, FailedCreationIsTriedAgain) {
  HeapHooks hooks;
  ResourcePool pool;
  hooks.Refuse(1);
  try {
    qor::zo::LocalThreadHeap(pool);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "HeapCreate() failed. error=12");
  }
  // A new element holds the singleton heap until its heap exists.
  const ResourcePool::ThreadHeap fresh;
  EXPECT_FALSE(fresh.heap);
  EXPECT_EQ(fresh.raw.heap(), qor::heap::SingletonHeap());

  ResourcePool::ThreadHeap& element = pool.GetThreadHeap();
  EXPECT_TRUE(element.heap);
  EXPECT_EQ(element.raw.heap(), element.heap.get());
  EXPECT_EQ(hooks.created(), 1);
}

TEST(ResourcePool, CopiedHandleOutlivesThePool) {
  HeapHooks hooks;
  std::shared_ptr<void> kept;
  {
    ResourcePool pool;
    kept = pool.GetThreadHeap().heap;
  }
  EXPECT_EQ(hooks.destroyed(), 0);
  void* block = qor::heap::Allocate(kept.get(), 64);
  ASSERT_NE(block, nullptr);
  qor::heap::Deallocate(kept.get(), block, 64);
  kept.reset();
  EXPECT_EQ(hooks.destroyed(), 1);
}

// Requests on several threads at once, each with a pool whose heaps the
// pool's threads take in a parallel loop, each pool ended by its request's
// thread while the pool's threads go on serving the other requests. The
// pools' thread tables are blocks of TBB's cache-aligned allocator, which a
// pool thread's next request may get back: under a sanitizer they must come
// from memory it watches, or their reuse reads as a race between a request
// ending its pool and a pool thread taking its heap in the next pool.
TEST(ResourcePool, PoolsEndedWhilePoolThreadsServeOtherRequests) {
#if defined(TV_TEST_SANITIZED)
  void* block = oneapi::tbb::detail::r1::cache_aligned_allocate(256);
  EXPECT_EQ(__sanitizer_get_ownership(block), 1) << "a thread table block the sanitizer does not see";
  oneapi::tbb::detail::r1::cache_aligned_deallocate(block);
#endif
  constexpr int kRequests = 4;
  constexpr int kRounds = 60;
  std::atomic<int> wrong{0};
  std::vector<std::thread> requests;
  for (int r = 0; r < kRequests; ++r) {
    requests.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        ResourcePool pool;
        qor::parallel_for(oneapi::tbb::blocked_range<int>(0, 32, 1), [&](const oneapi::tbb::blocked_range<int>&) {
          ResourcePool::ThreadHeap& mine = qor::zo::LocalThreadHeap(pool);
          qor::vector<int> numbers(64, 1, qor::allocator<int>(mine.raw));
          if (mine.raw.heap() != mine.heap.get() || numbers[63] != 1) ++wrong;
        });
      }
    });
  }
  for (auto& request : requests) request.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
