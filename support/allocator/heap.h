#pragma once
// Private heaps, the process-wide singleton heap and the per-thread current
// heap. A heap is named by an opaque handle.
#include <cstddef>
#include <functional>

#include "platform/export.h"

namespace qor {
namespace heap {

using HeapHook = std::function<void(void*)>;

// Throws std::runtime_error "HeapCreate() failed. error=%d" on failure.
TV_EXPORT void* Create(unsigned options, std::size_t initial_size, std::size_t maximum_size);
// Destroys a private heap and every block still in it; null and the C
// runtime's heap are left alone. The destroy hook is called in every case.
TV_EXPORT void Destroy(void* heap);
// Null when the heap cannot satisfy the request.
TV_EXPORT void* Allocate(void* heap, std::size_t bytes);
TV_EXPORT void Deallocate(void* heap, void* pointer, std::size_t bytes);
TV_EXPORT std::size_t AllocatedBytes(void* heap);

TV_EXPORT void* SingletonHeap();
TV_EXPORT void* SetSingletonHeap(void* heap);  // returns the previous slot value
TV_EXPORT void* ThisThreadHeap();

TV_EXPORT HeapHook SetHeapCreateHook(HeapHook hook);
TV_EXPORT HeapHook SetHeapDestroyHook(HeapHook hook);

// Installs a heap as the calling thread's current heap for its lifetime;
// the destructor clears the slot (it does not restore an earlier heap).
class TV_EXPORT SetThisThreadHeap {
 public:
  explicit SetThisThreadHeap(void* heap);
  ~SetThisThreadHeap();
  SetThisThreadHeap(const SetThisThreadHeap&) = delete;
  SetThisThreadHeap& operator=(const SetThisThreadHeap& other);  // does nothing
};

}  // namespace heap
}  // namespace qor
