#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/base/containers.h"
#include "engine/base/resource_pool.h"
#include "support/allocator/heap.h"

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

}  // namespace
