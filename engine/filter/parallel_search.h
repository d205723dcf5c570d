#pragma once
// The parallel scan over a dictionary's node ids (internal to the filter).
//
// ParallelSearch splits [0, n) (n = the result's size) into as many shares
// as the context has threads (ceil(n / threads) node ids each, no floor) on
// qor::parallel_for, which holds the thread grant. Each thread checks for
// cancellation, then takes its own share a step at a time and, once done,
// steps of the shares not yet done (RowShares), so that a thread slowed
// down holds the scan up by one step. Before each step it checks for
// cancellation again, then decides the node ids from the step's first bound
// rounded up to a multiple of 64 to its second bound rounded up likewise
// (both clipped to n), so every 64-bit word of the result has one writer
// and is written without atomics. decide(i) yields a three-valued code
// (FALSE 0, UNKNOWN 1, TRUE 2); TRUE and UNKNOWN are ORed into the words,
// FALSE writes nothing, so the result must arrive all FALSE.
#include <cstdint>

#include <oneapi/tbb/blocked_range.h>

#include "engine/base/parallel.h"
#include "engine/base/row_shares.h"
#include "engine/base/trail.h"
#include "engine/base/tribool_bitmap.h"
#include "engine/exec/context.h"
#include "engine/filter/block_store.h"

namespace qor::zo::engine::filter::detail {

inline constexpr char kRangeBodyName[] = "lambda [](const tbb::blocked_range<unsigned __int64> &)->void::operator()";

// The node ids a thread of the scan takes at a time.
inline constexpr std::uint64_t kSearchStep = 8192;

// The code of a comparison outcome.
inline constexpr std::uint8_t kCodeOf[2] = {0, 2};

// The scan's pieces without a decision: piece(first, last) for every step
// of [0, n), with the bounds rounded as above, after the cancellation
// checks; so a decision found another way fails, splits and
// writes words exactly as the scan would.
template <class Piece>
void ParallelPieces(const Context& context, std::uint64_t n, const Piece& piece) {
  const std::uint64_t threads = context.GetNumThreads() < 1 ? 1 : context.GetNumThreads();
  std::uint64_t grain = (n + threads - 1) / threads;
  if (grain < 1) grain = 1;
  // Each thread takes its own share a step at a time, then steps of the
  // shares not yet done, checking for cancellation before each.
  RowShares shares(n, ThreadsForGrain(n, grain), kSearchStep, context.GetAllocator().heap());
  auto body = [&](const oneapi::tbb::blocked_range<std::uint64_t>& range) {
    try {
      context.ThrowIfCanceled();
      shares.EachStep(static_cast<std::uint32_t>(range.begin()), true, [&](std::uint64_t first, std::uint64_t end) {
        context.ThrowIfCanceled();
        piece(std::min(n, RoundUp64(first)), std::min(n, RoundUp64(end)));
      });
    } catch (...) {
      RethrowWithTrail(kRangeBodyName);
    }
  };
  qor::parallel_for(oneapi::tbb::blocked_range<std::uint64_t>(0, shares.size(), 1), body);
}

template <class Decide>
void ParallelSearch(const Context& context, TriboolBitmap& result, const Decide& decide) {
  std::uint64_t* true_words = result.TrueRows().data();
  std::uint64_t* not_false_words = result.NotFalseRows().data();
  ParallelPieces(context, result.size(), [&](std::uint64_t first, std::uint64_t last) {
    for (std::uint64_t word = first; word < last; word += 64) {
      const std::uint64_t end = std::min(last, word + 64);
      std::uint64_t t = 0;
      std::uint64_t u = 0;
      for (std::uint64_t i = word; i < end; ++i) {
        const std::uint8_t code = decide(i);
        t |= std::uint64_t{code == 2} << (i - word);
        u |= std::uint64_t{code == 1} << (i - word);
      }
      true_words[word >> 6] |= t;
      not_false_words[word >> 6] |= t | u;
    }
  });
}

}  // namespace qor::zo::engine::filter::detail
