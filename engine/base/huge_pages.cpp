#include "engine/base/huge_pages.h"

#include <sys/mman.h>

#include <oneapi/tbb/blocked_range.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/base/parallel.h"

namespace qor::zo {

void AdviseHugePages(void* data, std::size_t bytes) noexcept {
  constexpr std::uintptr_t kHuge = std::uintptr_t{1} << 21;
  if (data == nullptr || bytes < 2 * kHuge) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t end = (begin + bytes) & ~(kHuge - 1);
  if (end <= first) return;
  (void)madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

void ZeroInParallel(void* data, std::size_t bytes) {
  constexpr std::size_t kParallelBytes = std::size_t{1} << 23;
  constexpr std::size_t kPiece = std::size_t{1} << 21;
  auto* const begin = static_cast<unsigned char*>(data);
  if (bytes < kParallelBytes) {
    if (bytes != 0) std::memset(begin, 0, bytes);
    return;
  }
  AdviseHugePages(data, bytes);
  const std::size_t pieces = (bytes + kPiece - 1) / kPiece;
  qor::parallel_for(oneapi::tbb::blocked_range<std::size_t>(0, pieces, 1), [&](const auto& range) {
    const std::size_t from = range.begin() * kPiece;
    const std::size_t to = std::min(bytes, range.end() * kPiece);
    std::memset(begin + from, 0, to - from);
  });
}

}  // namespace qor::zo
