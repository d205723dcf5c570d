// The program's own heap entry points over the allocator library's; see the
// header. The armed state is a handful of atomics; the heaps of the budget
// sit in a fixed table searched linearly (a request makes a few dozen).
#include "tests/doubles/failing_allocations.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <set>

#include "support/allocator/heap.h"
#include "tests/doubles/next_symbol.h"

namespace tv_test {
namespace {

using CreateFn = void* (*)(unsigned, std::size_t, std::size_t);
using DestroyFn = void (*)(void*);
using AllocateFn = void* (*)(void*, std::size_t);
using DeallocateFn = void (*)(void*, void*, std::size_t);

// The string is the mangled name of qor::heap::Create with exactly these parameter types, so a
// changed signature needs a changed string here and in CreateFn. The static looks the symbol up on
// the first call and keeps the pointer; the other three lookups work alike.
CreateFn RealCreate() {
  static const CreateFn f = NextSymbol<CreateFn>("_ZN3qor4heap6CreateEjmm");
  return f;
}
DestroyFn RealDestroy() {
  static const DestroyFn f = NextSymbol<DestroyFn>("_ZN3qor4heap7DestroyEPv");
  return f;
}
AllocateFn RealAllocate() {
  static const AllocateFn f = NextSymbol<AllocateFn>("_ZN3qor4heap8AllocateEPvm");
  return f;
}
DeallocateFn RealDeallocate() {
  static const DeallocateFn f = NextSymbol<DeallocateFn>("_ZN3qor4heap10DeallocateEPvS1_m");
  return f;
}

// The live private heaps, from the program's start.
std::mutex& RegistryMutex() {
  // Being local to the function, the mutex and the set below are built at first use, so a heap
  // created while another file's globals are initialised already finds them.
  static std::mutex m;
  return m;
}
std::set<void*>& Registry() {
  static std::set<void*> heaps;
  return heaps;
}

std::atomic<bool> g_armed{false};
std::atomic<std::uint64_t> g_fail_nth{0};
std::atomic<std::size_t> g_budget{0};
std::atomic<std::uint64_t> g_allocations{0};
std::atomic<std::uint64_t> g_refused{0};
std::atomic<std::int64_t> g_live{0};
std::atomic<std::int64_t> g_peak{0};

// The heaps created while armed and their live bytes.
struct Slot {
  std::atomic<void*> heap{nullptr};
  std::atomic<std::int64_t> live{0};
};
// Heaps created in one arming after the table is full get no slot; their allocations are counted
// but escape the budget.
constexpr std::size_t kSlots = 4096;
Slot g_slots[kSlots];
// Slots handed out since the last Arm. It keeps growing past kSlots, which is why every reader
// clamps it.
std::atomic<std::size_t> g_used{0};

// Destroyed heaps leave a null in their slot, so a null heap must be turned away first or it would
// match one of those.
Slot* FindSlot(void* heap) {
  if (heap == nullptr) return nullptr;
  const std::size_t used = std::min(g_used.load(std::memory_order_acquire), kSlots);
  for (std::size_t i = 0; i < used; ++i) {
    if (g_slots[i].heap.load(std::memory_order_relaxed) == heap) return &g_slots[i];
  }
  return nullptr;
}

void RaisePeak(std::int64_t now) {
  std::int64_t peak = g_peak.load(std::memory_order_relaxed);
  // A failed exchange reloads peak, so the loop ends once this thread stores its value or another
  // has stored one at least as high.
  while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

}  // namespace

void FailingAllocations::Arm(std::uint64_t fail_nth, std::size_t budget) {
  const std::size_t used = std::min(g_used.load(), kSlots);
  for (std::size_t i = 0; i < used; ++i) {
    g_slots[i].heap.store(nullptr);
    g_slots[i].live.store(0);
  }
  g_used.store(0);
  g_allocations.store(0);
  g_refused.store(0);
  g_live.store(0);
  g_peak.store(0);
  g_fail_nth.store(fail_nth);
  g_budget.store(budget);
  // Stored last with release order: a thread that sees the flag through an acquire load also sees
  // the cleared counts and the new limits.
  g_armed.store(true, std::memory_order_release);
}

void FailingAllocations::Disarm() { g_armed.store(false, std::memory_order_release); }

std::uint64_t FailingAllocations::Allocations() { return g_allocations.load(); }
std::uint64_t FailingAllocations::Refused() { return g_refused.load(); }
std::size_t FailingAllocations::PeakBytes() { return static_cast<std::size_t>(g_peak.load()); }

std::map<void*, std::size_t> FailingAllocations::LiveHeaps() {
  std::map<void*, std::size_t> out;
  // Destroy takes the same lock to remove a heap before releasing it, so no heap listed here can
  // vanish while its bytes are read.
  std::lock_guard<std::mutex> lock(RegistryMutex());
  for (void* heap : Registry()) out[heap] = qor::heap::AllocatedBytes(heap);
  void* singleton = qor::heap::SingletonHeap();
  out[singleton] = qor::heap::AllocatedBytes(singleton);
  return out;
}

}  // namespace tv_test

namespace qor::heap {

using namespace tv_test;

void* Create(unsigned options, std::size_t initial_size, std::size_t maximum_size) {
  void* heap = RealCreate()(options, initial_size, maximum_size);
  {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    Registry().insert(heap);
  }
  if (g_armed.load(std::memory_order_acquire)) {
    const std::size_t i = g_used.fetch_add(1);
    if (i < kSlots) {
      g_slots[i].live.store(0);
      g_slots[i].heap.store(heap, std::memory_order_release);
    }
  }
  return heap;
}

void Destroy(void* heap) {
  if (Slot* slot = FindSlot(heap)) {
    // A heap may die with blocks still in it; what its slot still counts leaves the shared total
    // here.
    g_live.fetch_sub(slot->live.exchange(0));
    slot->heap.store(nullptr);
  }
  {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    Registry().erase(heap);
  }
  RealDestroy()(heap);
}

void* Allocate(void* heap, std::size_t bytes) {
  if (!g_armed.load(std::memory_order_acquire)) return RealAllocate()(heap, bytes);
  const std::uint64_t n = g_allocations.fetch_add(1) + 1;
  // n starts at 1 after Arm, so a fail_nth of 0 matches no allocation and 3 refuses just the
  // third.
  if (n == g_fail_nth.load(std::memory_order_relaxed)) {
    g_refused.fetch_add(1);
    return nullptr;
  }
  Slot* slot = FindSlot(heap);
  if (slot == nullptr) return RealAllocate()(heap, bytes);
  const auto size = static_cast<std::int64_t>(bytes);
  // The bytes are reserved before the check, so two threads cannot both slip under the budget.
  // With a budget of 100 and 80 live, a request of 30 makes 110, is refused and gives its 30 back;
  // one of 20 reaches exactly 100 and passes.
  const std::int64_t now = g_live.fetch_add(size) + size;
  const std::size_t budget = g_budget.load(std::memory_order_relaxed);
  if (budget != 0 && now > static_cast<std::int64_t>(budget)) {
    g_live.fetch_sub(size);
    g_refused.fetch_add(1);
    return nullptr;
  }
  void* block = RealAllocate()(heap, bytes);
  if (block == nullptr) {
    g_live.fetch_sub(size);
    return nullptr;
  }
  slot->live.fetch_add(size);
  RaisePeak(now);
  return block;
}

void Deallocate(void* heap, void* pointer, std::size_t bytes) {
  if (pointer != nullptr) {
    if (Slot* slot = FindSlot(heap)) {
      // The caller's size is subtracted as given, so it must equal the size asked for in Allocate
      // or the live counts drift.
      slot->live.fetch_sub(static_cast<std::int64_t>(bytes));
      g_live.fetch_sub(static_cast<std::int64_t>(bytes));
    }
  }
  RealDeallocate()(heap, pointer, bytes);
}

}  // namespace qor::heap
