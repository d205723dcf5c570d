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

namespace {

// fill(from, to) over [0, bytes) of data: at once below 8 MB, else advised
// for huge pages and in 2 MB pieces on several threads.
template <class Fill>
void InPieces(void* data, std::size_t bytes, const Fill& fill) {
  constexpr std::size_t kParallelBytes = std::size_t{1} << 23;
  constexpr std::size_t kPiece = std::size_t{1} << 21;
  if (bytes < kParallelBytes) {
    if (bytes != 0) fill(std::size_t{0}, bytes);
    return;
  }
  AdviseHugePages(data, bytes);
  const std::size_t pieces = (bytes + kPiece - 1) / kPiece;
  qor::parallel_for(oneapi::tbb::blocked_range<std::size_t>(0, pieces, 1), [&](const auto& range) {
    fill(range.begin() * kPiece, std::min(bytes, range.end() * kPiece));
  });
}

}  // namespace

void ZeroInParallel(void* data, std::size_t bytes) {
  auto* const begin = static_cast<unsigned char*>(data);
  InPieces(data, bytes, [&](std::size_t from, std::size_t to) { std::memset(begin + from, 0, to - from); });
}

void CopyInParallel(void* data, const void* source, std::size_t bytes) {
  auto* const begin = static_cast<unsigned char*>(data);
  const auto* const from_begin = static_cast<const unsigned char*>(source);
  InPieces(data, bytes,
           [&](std::size_t from, std::size_t to) { std::memcpy(begin + from, from_begin + from, to - from); });
}

}  // namespace qor::zo
