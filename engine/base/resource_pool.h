#pragma once
// Per-thread heaps: every thread that asks the pool for memory gets a
// private heap of its own, created on its first request and kept until the
// pool is destroyed, so that parallel workers do not contend on one heap.
//
// The pool also keeps shared handles alive until it ends (the close actions
// of a request live there; they run when the pool releases them, before its
// heaps go), and a table of named values that the host registers under a
// name and a value type and the engine only reads. The table does not own
// the values.
//
// The handles are released newest first. A step of a request registers the
// coordinator's close action for its result id before the data nodes
// register their end of query and their drops of that id, so newest first
// has every node drop the id before the coordinator frees it: an id goes
// back to the free list only once no node holds a relation under it, and a
// request running at once that is handed the id never meets the first
// request's relations or late drops there.
#include <memory>
#include <string_view>
#include <typeindex>
#include <utility>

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

  // Builds a T (object and shared count in one block on the calling
  // thread's heap), keeps a handle until the pool ends and returns it.
  template <class T, class... Args>
  std::shared_ptr<T> Make(Args&&... args) {
    std::shared_ptr<T> made = std::allocate_shared<T>(qor::allocator<T>(GetThreadAllocator().heap()),
                                                      std::forward<Args>(args)...);
    Keep(made);
    return made;
  }
  // Keeps a handle until the pool ends; safe from any thread. A handle kept
  // after another is released before it.
  void Keep(std::shared_ptr<void> handle);

  // The value registered under (name, T), or null; an entry of the same
  // name and another type does not match.
  template <class T>
  const T* Find(std::string_view name) const {
    return static_cast<const T*>(FindNamed(name, std::type_index(typeid(T))));
  }
  // Registers (or replaces) the value under (name, type); the host keeps it
  // alive and unchanged for the life of the request.
  void SetNamedValue(std::string_view name, std::type_index type, const void* value);

 private:
  friend ThreadHeap& LocalThreadHeap(ResourcePool& pool);
  const void* FindNamed(std::string_view name, std::type_index type) const;
  struct Storage;
  std::unique_ptr<Storage> storage_;
};

// Looks up the calling thread's element (lock-free) and creates its heap
// when it has none; a failed creation raises the heap library's runtime
// error and is tried again on the next call.
ResourcePool::ThreadHeap& LocalThreadHeap(ResourcePool& pool);

}  // namespace qor::zo
