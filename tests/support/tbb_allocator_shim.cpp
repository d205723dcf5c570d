// Sanitizer builds only: TBB's allocator hands memory out of its own
// scalable allocator when that library is present, and neither
// AddressSanitizer nor ThreadSanitizer sees through it (no overflow checks,
// and reuse of a block by another thread reads as a data race). Defining
// TBB's two allocation entry points in the test program routes every
// tbb::tbb_allocator block (the strings and caches of the date and common
// libraries) through malloc and free, which the sanitizers watch. The
// cache-aligned entry points go through aligned_alloc and free alike: the
// thread tables of the engine's resource pools live there, and a table's
// block handed on unseen from an ended pool to the next one reads as a race
// between a request ending its pool and a pool thread taking its heap in
// another request's pool.
//
// TBB's own blocks (a thread's scheduler data, task memory) still come from
// the scalable allocator, which TBB loads itself: when a thread that used
// TBB ends and another reuses its block, TBB's memset of it reads to
// ThreadSanitizer as a race between the two threads. The memory accesses of
// the functions TBB calls (memset, memcpy) are therefore not checked; TBB's
// synchronisation and every access of the engine's own code still are.
#include <algorithm>
#include <cstdlib>
#include <new>

#include <oneapi/tbb/tbb_allocator.h>

namespace tbb::detail::r1 {

__attribute__((visibility("default"))) void* allocate_memory(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

__attribute__((visibility("default"))) void deallocate_memory(void* block) { std::free(block); }

__attribute__((visibility("default"))) bool is_tbbmalloc_used() { return false; }

__attribute__((visibility("default"))) void* cache_aligned_allocate(std::size_t size) {
  constexpr std::size_t kLine = 128;
  const std::size_t rounded = (std::max<std::size_t>(size, 1) + kLine - 1) / kLine * kLine;
  if (rounded < size) throw std::bad_alloc();
  void* block = std::aligned_alloc(kLine, rounded);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

__attribute__((visibility("default"))) void cache_aligned_deallocate(void* block) { std::free(block); }

}  // namespace tbb::detail::r1

#if defined(__SANITIZE_THREAD__)
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
  return "called_from_lib:libtbb.so\n";
}
#endif
