#include "engine/base/resource_pool.h"

#include <oneapi/tbb/cache_aligned_allocator.h>
#include <oneapi/tbb/enumerable_thread_specific.h>

#include "support/allocator/heap.h"

namespace qor::zo {

struct ResourcePool::Storage {
  oneapi::tbb::enumerable_thread_specific<ThreadHeap, oneapi::tbb::cache_aligned_allocator<ThreadHeap>,
                                          oneapi::tbb::ets_key_per_instance>
      heaps;
};

ResourcePool::ResourcePool() : storage_(std::make_unique<Storage>()) {}

ResourcePool::~ResourcePool() = default;

ResourcePool::ThreadHeap& LocalThreadHeap(ResourcePool& pool) {
  ResourcePool::ThreadHeap& element = pool.storage_->heaps.local();
  if (!element.heap) {
    void* created = heap::Create(0, 0x10000, 0);
    element.heap = std::shared_ptr<void>(created, [](void* h) { heap::Destroy(h); });
  }
  element.raw = qor::allocator<char>(element.heap.get());
  return element;
}

ResourcePool::ThreadHeap& ResourcePool::GetThreadHeap() { return LocalThreadHeap(*this); }

qor::allocator<char>& ResourcePool::GetThreadAllocator() { return LocalThreadHeap(*this).raw; }

}  // namespace qor::zo
