/*
 * Counts rows per key without locks: each thread counts in its own array, and the arrays are added
 * up key range by key range after the counting pass has ended.
 */
#include "engine/join/key_counts.h"

#include <oneapi/tbb/blocked_range.h>

#include <algorithm>

#include "engine/base/parallel.h"

namespace qor::zo::engine::join {
namespace {

// The fewest keys one task of the sum adds up.
constexpr std::uint64_t kSumGrain = 0x4000;

}  // namespace

KeyCounts::KeyCounts(std::uint64_t keys, const qor::allocator<void>& allocator)
    : keys_(keys),
      allocator_(allocator),
      local_(qor::vector<std::uint32_t>(qor::allocator<std::uint32_t>(allocator.heap()))) {}

std::uint32_t* KeyCounts::Local() {
  qor::vector<std::uint32_t>& counts = local_.local();
  // Zeroes the array at the thread's first call only; later calls keep what it has counted.
  if (counts.size() != keys_) counts.assign(static_cast<std::size_t>(keys_), 0);
  return counts.data();
}

qor::vector<std::uint64_t> KeyCounts::Sum(std::uint32_t threads) const {
  qor::vector<std::uint64_t> total(static_cast<std::size_t>(keys_ + 1), 0,
                                   qor::allocator<std::uint64_t>(allocator_.heap()));
  // With 4 threads, 100,000 keys give parts of 25,000, while 40,000 keys give 10,000, raised to
  // 16,384.
  const std::uint64_t grain = std::max(kSumGrain, (keys_ + threads - 1) / std::max<std::uint32_t>(threads, 1));
  qor::parallel_for(oneapi::tbb::blocked_range<std::uint64_t>(0, keys_, grain), [&](const auto& range) {
    for (const qor::vector<std::uint32_t>& counts : local_) {
      if (counts.size() != keys_) continue;
      // Tasks hold disjoint key ranges, so no two write the same total; the extra last entry stays
      // 0.
      for (std::uint64_t k = range.begin(); k != range.end(); ++k) total[k] += counts[k];
    }
  });
  return total;
}

}  // namespace qor::zo::engine::join
