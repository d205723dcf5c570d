// Private heaps over the platform heap layer, the process-wide singleton heap
// and the per-thread current heap.
//
// The C runtime's heap is the platform's process heap: Destroy leaves it
// alone, and it fills the singleton slot on first use. Create reports a
// failure with errno where the original reported the system's last error;
// errno is read before the create hook runs, so the hook cannot change it.
// A create hook that throws has the new heap destroyed (through Destroy, so
// the destroy hook sees it too) before its error passes on.
#include "support/allocator/heap.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "platform/heap.h"
#include "platform/thread.h"

namespace qor {
namespace heap {
namespace {

// The hooks are not synchronised: they are set before heaps are in use.
HeapHook g_create_hook;
HeapHook g_destroy_hook;

constinit std::atomic<void*> g_singleton{nullptr};
// 1 when free, 0 when taken.
constinit std::atomic<unsigned char> g_singleton_flag{1};

constinit thread_local void* t_heap = nullptr;

}  // namespace

void* Create(unsigned options, std::size_t initial_size, std::size_t maximum_size) {
  void* heap = tv::platform::HeapCreate(options, initial_size, maximum_size);
  const int error = heap == nullptr ? errno : 0;
  if (g_create_hook) {
    try {
      g_create_hook(heap);
    } catch (...) {
      // The caller never gets the handle: the heap would be lost.
      Destroy(heap);
      throw;
    }
  }
  if (heap == nullptr) {
    char text[64];
    std::snprintf(text, sizeof text, "HeapCreate() failed. error=%d", error);
    throw std::runtime_error(text);
  }
  return heap;
}

void Destroy(void* heap) {
  if (heap != nullptr && heap != tv::platform::ProcessHeap()) tv::platform::HeapDestroy(heap);
  if (g_destroy_hook) g_destroy_hook(heap);
}

void* Allocate(void* heap, std::size_t bytes) { return tv::platform::HeapAlloc(heap, bytes); }

void Deallocate(void* heap, void* pointer, std::size_t /*bytes*/) {
  if (pointer != nullptr) tv::platform::HeapFree(heap, pointer);
}

std::size_t AllocatedBytes(void* heap) { return tv::platform::HeapAllocatedBytes(heap); }

void* SingletonHeap() {
  if (void* heap = g_singleton.load(std::memory_order_acquire)) return heap;
  while (g_singleton_flag.exchange(0, std::memory_order_acquire) != 1) tv::platform::YieldThread();
  void* heap = g_singleton.load(std::memory_order_relaxed);
  if (heap == nullptr) {
    heap = tv::platform::ProcessHeap();
    g_singleton.store(heap, std::memory_order_release);
  }
  g_singleton_flag.store(1, std::memory_order_release);
  return heap;
}

void* SetSingletonHeap(void* heap) {
  return g_singleton.exchange(heap != nullptr ? heap : tv::platform::ProcessHeap(),
                              std::memory_order_acq_rel);
}

void* ThisThreadHeap() {
  if (t_heap == nullptr) t_heap = SingletonHeap();
  return t_heap;
}

SetThisThreadHeap::SetThisThreadHeap(void* heap) { t_heap = heap != nullptr ? heap : SingletonHeap(); }

SetThisThreadHeap::~SetThisThreadHeap() { t_heap = nullptr; }

SetThisThreadHeap& SetThisThreadHeap::operator=(const SetThisThreadHeap& /*other*/) { return *this; }

HeapHook SetHeapCreateHook(HeapHook hook) { return std::exchange(g_create_hook, std::move(hook)); }

HeapHook SetHeapDestroyHook(HeapHook hook) { return std::exchange(g_destroy_hook, std::move(hook)); }

}  // namespace heap
}  // namespace qor
