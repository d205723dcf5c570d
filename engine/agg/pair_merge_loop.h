#pragma once
// The piece loop of the merges that fold many matched pairs at once
// (MergeVisitor's plain merge, the wide sums' merge): the pairs in pieces of
// kMergePiecePairs on the pool's threads, each pair whose source group is
// not null taken by a step of its own. Each pair names a group of its own on
// either side, so no two steps write the same state word; the null bits,
// whose words neighbouring groups share, are left to the caller's thread.
#include <oneapi/tbb/blocked_range.h>

#include <atomic>
#include <cstddef>

#include "engine/base/dynamic_bitmap.h"
#include "engine/base/parallel.h"

namespace qor::zo::engine::agg {

// A piece's pairs; a merge of fewer than twice as many runs on the caller's
// thread.
inline constexpr std::size_t kMergePiecePairs = std::size_t{1} << 16;

// Whether a merge of this many pairs runs in pieces.
constexpr bool MergesInPieces(std::size_t pairs) noexcept { return pairs >= 2 * kMergePiecePairs; }

// A step taking nothing ahead.
struct NothingAhead {
  template <class Pair>
  void operator()(const Pair&) const noexcept {}
};

// Runs step(pair) for every pair of pairs (IndexForMerge: from_, to_) whose
// source group from_nulls does not mark, in pieces on the pool's threads
// where MergesInPieces (else on this thread), ahead(pair) being called
// kAhead pairs of the piece before pair's step (whatever its nulls) to ask
// for its words early. step returns whether it failed to merge (an
// overflow); the result is whether any did. Neither may raise: a piece
// stops at no pair.
template <std::size_t kAhead = 0, class Pairs, class Step, class Ahead = NothingAhead>
bool MergePairsInPieces(const Pairs& pairs, const BaseDynamicBitmap& from_nulls, const Step& step,
                        const Ahead& ahead = {}) {
  const auto piece = [&](std::size_t begin, std::size_t end) {
    bool failed = false;
    for (std::size_t k = begin; k < end; ++k) {
      if constexpr (kAhead != 0) {
        if (k + kAhead < end) ahead(pairs[k + kAhead]);
      }
      const auto& pair = pairs[k];
      if (from_nulls.test(pair.from_)) continue;
      failed |= step(pair);
    }
    return failed;
  };
  if (!MergesInPieces(pairs.size())) return piece(0, pairs.size());
  std::atomic<bool> failed{false};
  qor::parallel_for(oneapi::tbb::blocked_range<std::size_t>(0, pairs.size(), kMergePiecePairs),
                    [&](const oneapi::tbb::blocked_range<std::size_t>& range) {
                      if (piece(range.begin(), range.end())) failed.store(true, std::memory_order_relaxed);
                    });
  return failed.load();
}

}  // namespace qor::zo::engine::agg
