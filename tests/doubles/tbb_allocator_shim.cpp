// Sanitizer builds only: TBB's allocator hands memory out of its own
// scalable allocator when that library is present, and neither
// AddressSanitizer nor ThreadSanitizer sees through it (no overflow checks,
// and reuse of a block by another thread reads as a data race). Defining
// TBB's two allocation entry points in the test program routes every
// tbb::tbb_allocator block (the strings and caches of the date and common
// libraries) through malloc and free, which the sanitizers watch. The
// cache-aligned entry points go through aligned_alloc and free alike when
// the program's code calls them (the concurrent containers, the thread
// tables of the engine's resource pools): a table's block handed on unseen
// from an ended pool to the next one reads as a race between a request
// ending its pool and a pool thread taking its heap in another request's
// pool. TBB's library keeps its own calls on its own allocator, whose
// hand-overs the sanitizer cannot see; a block goes back to the allocator
// that owns it.
//
// TBB's own blocks (a thread's scheduler data, task memory) still come from
// the scalable allocator, which TBB loads itself: when a thread that used
// TBB ends and another reuses its block, TBB's memset of it reads to
// ThreadSanitizer as a race between the two threads. The memory accesses of
// the functions TBB calls (memset, memcpy) are therefore not checked; TBB's
// synchronisation and every access of the engine's own code still are.
#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string_view>

#include <oneapi/tbb/tbb_allocator.h>

#include "tests/doubles/next_symbol.h"

extern "C" int __sanitizer_get_ownership(const volatile void* p);

namespace {

using AllocateFn = void* (*)(std::size_t);
using DeallocateFn = void (*)(void*);

AllocateFn RealCacheAlignedAllocate() {
  static const AllocateFn f = tv_test::NextSymbol<AllocateFn>("_ZN3tbb6detail2r122cache_aligned_allocateEm");
  return f;
}
DeallocateFn RealCacheAlignedDeallocate() {
  static const DeallocateFn f = tv_test::NextSymbol<DeallocateFn>("_ZN3tbb6detail2r124cache_aligned_deallocateEPv");
  return f;
}

// The addresses TBB's library is loaded at.
struct Span {
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;
};

Span TbbSpan() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(RealCacheAlignedAllocate()), &info) == 0) return {};
  struct Search {
    std::uintptr_t base;
    Span span;
  } search{reinterpret_cast<std::uintptr_t>(info.dli_fbase), {}};
  dl_iterate_phdr(
      [](dl_phdr_info* object, std::size_t, void* data) {
        auto& s = *static_cast<Search*>(data);
        if (object->dlpi_addr != s.base) return 0;
        for (int i = 0; i < object->dlpi_phnum; ++i) {
          const auto& segment = object->dlpi_phdr[i];
          if (segment.p_type != PT_LOAD) continue;
          const std::uintptr_t begin = object->dlpi_addr + segment.p_vaddr;
          if (s.span.begin == 0 || begin < s.span.begin) s.span.begin = begin;
          s.span.end = std::max<std::uintptr_t>(s.span.end, begin + segment.p_memsz);
        }
        return 1;
      },
      &search);
  return search.span;
}

// TV_TBB_CACHE_ALIGNED=tbb leaves every cache-aligned block with TBB's
// allocator, as a program without this file has it: the switch shows which
// reports come from blocks reused unseen.
bool KeepWithTbb() {
  static const bool keep = [] {
    const char* text = std::getenv("TV_TBB_CACHE_ALIGNED");
    return text != nullptr && std::string_view(text) == "tbb";
  }();
  return keep;
}

bool CalledFromTbb(void* address) {
  static const Span tbb = TbbSpan();
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  return at >= tbb.begin && at < tbb.end;
}

}  // namespace

namespace tbb::detail::r1 {

__attribute__((visibility("default"))) void* allocate_memory(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

__attribute__((visibility("default"))) void deallocate_memory(void* block) { std::free(block); }

__attribute__((visibility("default"))) bool is_tbbmalloc_used() { return false; }

__attribute__((visibility("default"))) void* cache_aligned_allocate(std::size_t size) {
  // TBB's own blocks stay with TBB's allocator (see above).
  if (KeepWithTbb() || CalledFromTbb(__builtin_return_address(0))) return RealCacheAlignedAllocate()(size);
  constexpr std::size_t kLine = 128;
  const std::size_t rounded = (std::max<std::size_t>(size, 1) + kLine - 1) / kLine * kLine;
  if (rounded < size) throw std::bad_alloc();
  void* block = std::aligned_alloc(kLine, rounded);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

// A block goes back to the allocator that made it.
__attribute__((visibility("default"))) void cache_aligned_deallocate(void* block) {
  if (block == nullptr) return;
  if (__sanitizer_get_ownership(block) != 0) {
    std::free(block);
  } else {
    RealCacheAlignedDeallocate()(block);
  }
}

}  // namespace tbb::detail::r1

#if defined(__SANITIZE_THREAD__)
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
  return "called_from_lib:libtbb.so\n";
}
#endif
