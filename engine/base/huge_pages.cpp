#include "engine/base/huge_pages.h"

#include <sys/mman.h>

#include <oneapi/tbb/blocked_range.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>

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
// for huge pages and in 2 MB pieces on several threads. With stop, each
// piece (or the whole, below 8 MB) begins only while stop() is false; the
// result is whether none was left out.
template <class Fill>
bool InPieces(void* data, std::size_t bytes, const Fill& fill, const std::function<bool()>* stop = nullptr) {
  constexpr std::size_t kParallelBytes = std::size_t{1} << 23;
  constexpr std::size_t kPiece = std::size_t{1} << 21;
  if (bytes < kParallelBytes) {
    if (stop != nullptr && bytes != 0 && (*stop)()) return false;
    if (bytes != 0) fill(std::size_t{0}, bytes);
    return true;
  }
  AdviseHugePages(data, bytes);
  const std::size_t pieces = (bytes + kPiece - 1) / kPiece;
  std::atomic<bool> stopped{false};
  qor::parallel_for(oneapi::tbb::blocked_range<std::size_t>(0, pieces, 1), [&](const auto& range) {
    if (stop == nullptr) {
      fill(range.begin() * kPiece, std::min(bytes, range.end() * kPiece));
      return;
    }
    for (std::size_t p = range.begin(); p != range.end(); ++p) {
      if (stopped.load(std::memory_order_relaxed) || (*stop)()) {
        stopped.store(true, std::memory_order_relaxed);
        return;
      }
      fill(p * kPiece, std::min(bytes, (p + 1) * kPiece));
    }
  });
  return !stopped.load();
}

// Zeroes [0, bytes) of data in pieces, each begun only while stop (when
// given) says go on.
bool ZeroPieces(void* data, std::size_t bytes, const std::function<bool()>* stop) {
  auto* const begin = static_cast<unsigned char*>(data);
  return InPieces(
      data, bytes, [&](std::size_t from, std::size_t to) { std::memset(begin + from, 0, to - from); }, stop);
}

}  // namespace

void ZeroInParallel(void* data, std::size_t bytes) { ZeroPieces(data, bytes, nullptr); }

bool ZeroInParallel(void* data, std::size_t bytes, const std::function<bool()>& stop) {
  return ZeroPieces(data, bytes, &stop);
}

void CopyInParallel(void* data, const void* source, std::size_t bytes) {
  auto* const begin = static_cast<unsigned char*>(data);
  const auto* const from_begin = static_cast<const unsigned char*>(source);
  InPieces(data, bytes,
           [&](std::size_t from, std::size_t to) { std::memcpy(begin + from, from_begin + from, to - from); });
}

}  // namespace qor::zo
