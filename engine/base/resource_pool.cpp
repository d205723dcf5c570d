/*
 * Gives each thread its own heap and keeps handles and named values for the pool's life, in three
 * oneTBB containers that threads may use at the same time. Both heap getters go through
 * LocalThreadHeap, which creates the heap on a thread's first call. The destructor empties the
 * handles while the heaps still stand, and no other thread may be using the pool by then.
 */
#include "engine/base/resource_pool.h"

#include <oneapi/tbb/cache_aligned_allocator.h>
#include <oneapi/tbb/concurrent_hash_map.h>
#include <oneapi/tbb/concurrent_vector.h>
#include <oneapi/tbb/enumerable_thread_specific.h>

#include <cstdint>

#include "engine/base/containers.h"
#include "support/allocator/heap.h"

namespace qor::zo {

namespace {

using NameKey = std::pair<qor::basic_string<char>, std::type_index>;

// FNV-1a over the name's bytes, XOR the type's hash code.
struct NameKeyHash {
  static std::uint64_t Fnv(const qor::basic_string<char>& name) {
    std::uint64_t h = 0xCBF29CE484222325ull;
    // The cast matters where char is signed: byte 0xE9 would otherwise widen to 0xFFFFFFFFFFFFFFE9
    // and change the upper bits of h too.
    for (const char c : name) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
    return h;
  }
  std::size_t hash(const NameKey& key) const { return Fnv(key.first) ^ key.second.hash_code(); }
  bool equal(const NameKey& a, const NameKey& b) const { return a.first == b.first && a.second == b.second; }
};

}  // namespace

struct ResourcePool::Storage {
  oneapi::tbb::enumerable_thread_specific<ThreadHeap, oneapi::tbb::cache_aligned_allocator<ThreadHeap>,
                                          oneapi::tbb::ets_key_per_instance>
      heaps;
  oneapi::tbb::concurrent_hash_map<NameKey, const void*, NameKeyHash> named_values;
  oneapi::tbb::concurrent_vector<std::shared_ptr<void>> handles;
};

ResourcePool::ResourcePool() : storage_(std::make_unique<Storage>()) {}

// The kept handles go first, newest first (see the header): what they hold
// may live on the pool's heaps.
ResourcePool::~ResourcePool() {
  auto& handles = storage_->handles;
  // The test reads i before lowering it: three handles are released as 2, 1, 0, and an empty list
  // never enters the loop.
  for (std::size_t i = handles.size(); i-- > 0;) handles[i].reset();
  handles.clear();
}

void ResourcePool::Keep(std::shared_ptr<void> handle) { storage_->handles.push_back(std::move(handle)); }

void ResourcePool::SetNamedValue(std::string_view name, std::type_index type, const void* value) {
  decltype(storage_->named_values)::accessor entry;
  // An existing entry is kept and locked just like a new one, so the assignment below both fills
  // and replaces; a lookup of the same key waits until entry goes out of scope.
  storage_->named_values.insert(entry, NameKey(qor::basic_string<char>(name), type));
  entry->second = value;
}

const void* ResourcePool::FindNamed(std::string_view name, std::type_index type) const {
  decltype(storage_->named_values)::const_accessor entry;
  if (!storage_->named_values.find(entry, NameKey(qor::basic_string<char>(name), type))) return nullptr;
  return entry->second;
}

ResourcePool::ThreadHeap& LocalThreadHeap(ResourcePool& pool) {
  ResourcePool::ThreadHeap& element = pool.storage_->heaps.local();
  if (!element.heap) {
    void* created = heap::Create(0, 0x10000, 0);
    // If the shared_ptr cannot allocate its count, it runs the deleter on created, so the heap
    // does not leak.
    element.heap = std::shared_ptr<void>(created, [](void* h) { heap::Destroy(h); });
  }
  element.raw = qor::allocator<char>(element.heap.get());
  return element;
}

ResourcePool::ThreadHeap& ResourcePool::GetThreadHeap() { return LocalThreadHeap(*this); }

qor::allocator<char>& ResourcePool::GetThreadAllocator() { return LocalThreadHeap(*this).raw; }

}  // namespace qor::zo
