#pragma once
// Per-thread heaps: every thread that asks the pool for memory gets a
// private heap of its own, created on its first request and kept until the
// pool is destroyed, so that parallel workers do not contend on one heap.
#include <memory>

#include "engine/base/allocator.h"

namespace qor::zo {

class ResourcePool {
 public:
  // One per thread that has used the pool; each on its own cache line.
  struct ThreadHeap {
    // Empty until the thread's heap is created; destroys the heap when its
    // last owner lets go.
    std::shared_ptr<void> heap;
    // heap.get(), or the singleton heap while heap is empty; never null.
    qor::allocator<char> raw;
  };

  ResourcePool();
  ~ResourcePool();
  ResourcePool(const ResourcePool&) = delete;
  ResourcePool& operator=(const ResourcePool&) = delete;

  // The calling thread's element, its heap created when it has none.
  ThreadHeap& GetThreadHeap();
  // The raw handle of the calling thread's heap, as its allocator.
  qor::allocator<char>& GetThreadAllocator();

 private:
  friend ThreadHeap& LocalThreadHeap(ResourcePool& pool);
  struct Storage;
  std::unique_ptr<Storage> storage_;
};

// Looks up the calling thread's element (lock-free) and creates its heap
// when it has none; a failed creation raises the heap library's runtime
// error and is tried again on the next call.
ResourcePool::ThreadHeap& LocalThreadHeap(ResourcePool& pool);

}  // namespace qor::zo
