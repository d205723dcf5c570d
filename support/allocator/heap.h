#pragma once
// Private heaps, the process-wide singleton heap and the per-thread current
// heap. A heap is named by an opaque handle (void*); the process heap (the C
// runtime's malloc and free) is one such handle, the singleton heap's
// first value.
//
// Threads: a heap may be used from any number of threads at once: Allocate,
// Deallocate and AllocatedBytes need no lock of the caller's (a block may be
// freed on another thread than the one that allocated it). Destroy must not
// run while another thread still uses that heap. The hooks and
// SetSingletonHeap are not synchronised: set them before heaps are in use.
#include <cstddef>
#include <functional>

#include "platform/export.h"

namespace qor {
namespace heap {

using HeapHook = std::function<void(void*)>;

// A new private heap, released by Destroy.
// - options: accepted and ignored (every heap is thread-safe);
// - initial_size: reserves nothing (the heap grows as blocks are taken);
//   it must not exceed a non-zero maximum_size;
// - maximum_size: 0 for a heap that grows without limit; otherwise the most
//   bytes its live blocks may hold together (as requested, headers not
//   counted): an Allocate beyond it answers null.
// Calls the create hook, when set, with the new handle (null on failure),
// then throws std::runtime_error "HeapCreate() failed. error=%d" (the errno
// value, 22 for an initial size above the maximum) when no heap was made.
// When the create hook throws, the new heap is destroyed as by Destroy (the
// destroy hook is called with it) and the hook's exception passes on.
TV_EXPORT void* Create(unsigned options, std::size_t initial_size, std::size_t maximum_size);
// Destroys a private heap and every block still in it; null and the process
// heap are left alone. The destroy hook, when set, is called in every case.
// The handle and every block of the heap are invalid afterwards.
TV_EXPORT void Destroy(void* heap);
// A block of at least bytes bytes (0 gives a block too), aligned for any
// fundamental type; null when the heap cannot satisfy the request or the
// handle names no live heap. Never throws.
TV_EXPORT void* Allocate(void* heap, std::size_t bytes);
// Returns a block of Allocate to the heap it came from, whatever handle is
// given (bytes is not used); a null pointer does nothing.
TV_EXPORT void Deallocate(void* heap, void* pointer, std::size_t bytes);
// The bytes the heap's live blocks hold, as requested: exact while no
// allocation or release runs at the same time. 0 for a handle that names no
// live heap.
TV_EXPORT std::size_t AllocatedBytes(void* heap);

// The process-wide singleton heap: the process heap until SetSingletonHeap
// names another.
TV_EXPORT void* SingletonHeap();
// Stores heap (null: the process heap) as the singleton heap; returns the
// previous value (null before the first use of either).
TV_EXPORT void* SetSingletonHeap(void* heap);
// The calling thread's current heap: the one a SetThisThreadHeap scope
// installed, else (none installed, or its scope ended) the singleton heap,
// which then stays the thread's current heap until a scope installs another.
TV_EXPORT void* ThisThreadHeap();

// Install a hook called with the handle of every heap created (also a null
// one on failure) or destroyed; an empty function removes it. Return the
// previous hook.
TV_EXPORT HeapHook SetHeapCreateHook(HeapHook hook);
TV_EXPORT HeapHook SetHeapDestroyHook(HeapHook hook);

// Installs a heap (null: the singleton heap) as the calling thread's current
// heap for its lifetime; the destructor clears the thread's slot: it does
// not restore an earlier heap, so after a nested scope ends the thread's
// current heap is the singleton heap again.
class TV_EXPORT SetThisThreadHeap {
 public:
  explicit SetThisThreadHeap(void* heap);
  ~SetThisThreadHeap();
  SetThisThreadHeap(const SetThisThreadHeap&) = delete;
  SetThisThreadHeap& operator=(const SetThisThreadHeap& other);  // does nothing
};

}  // namespace heap
}  // namespace qor
