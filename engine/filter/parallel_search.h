#pragma once
// The parallel scan over a dictionary's node ids (internal to the filter).
//
// ParallelSearch splits [0, n) (n = the result's size) into about as many
// pieces as the context has threads (grain ceil(n / threads), no floor) on
// qor::parallel_for, which holds the thread grant. Each piece checks for
// cancellation once, then decides the node ids from its first bound rounded
// up to a multiple of 64 to its second bound rounded up likewise (both
// clipped to n), so every 64-bit word of the result has one writer and is
// written without atomics. decide(i) yields a three-valued code (FALSE 0,
// UNKNOWN 1, TRUE 2); TRUE and UNKNOWN are ORed into the words, FALSE writes
// nothing, so the result must arrive all FALSE.
#include <cstdint>

#include <oneapi/tbb/blocked_range.h>

#include "engine/base/parallel.h"
#include "engine/base/trail.h"
#include "engine/base/tribool_bitmap.h"
#include "engine/exec/context.h"
#include "engine/filter/block_store.h"

namespace qor::zo::engine::filter::detail {

inline constexpr char kRangeBodyName[] = "lambda [](const tbb::blocked_range<unsigned __int64> &)->void::operator()";

// The code of a comparison outcome.
inline constexpr std::uint8_t kCodeOf[2] = {0, 2};

// The scan's pieces without a decision: piece(first, last) for every piece
// of [0, n), with the bounds rounded as above, after the piece's
// cancellation check; so a decision found another way fails, splits and
// writes words exactly as the scan would.
template <class Piece>
void ParallelPieces(const Context& context, std::uint64_t n, const Piece& piece) {
  const std::uint64_t threads = context.GetNumThreads() < 1 ? 1 : context.GetNumThreads();
  std::uint64_t grain = (n + threads - 1) / threads;
  if (grain < 1) grain = 1;
  auto body = [&](const oneapi::tbb::blocked_range<std::uint64_t>& range) {
    try {
      context.ThrowIfCanceled();
      piece(std::min(n, RoundUp64(range.begin())), std::min(n, RoundUp64(range.end())));
    } catch (...) {
      RethrowWithTrail(kRangeBodyName);
    }
  };
  qor::parallel_for(oneapi::tbb::blocked_range<std::uint64_t>(0, n, grain), body);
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
