// Sanitizer builds only: TBB's allocator hands memory out of its own
// scalable allocator when that library is present, and neither
// AddressSanitizer nor ThreadSanitizer sees through it (no overflow checks,
// and reuse of a block by another thread reads as a data race). Defining
// TBB's two allocation entry points in the test program routes every
// tbb::tbb_allocator block (the strings and caches of the date and common
// libraries) through malloc and free, which the sanitizers watch.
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

}  // namespace tbb::detail::r1
