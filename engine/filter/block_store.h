#pragma once
// The filters' row passes (internal to the filter): the bounds of a piece of
// a parallel loop and the writing of a block's outcomes into the result's
// two bitmaps, over the row walk of engine/exec/row_blocks.h.
//
// A piece of a parallel loop owns the 64-row words whose first row it
// holds: LeafBounds rounds both ends of its range up to a multiple of 64,
// clipped to n, so two pieces never write the same word. StoreMasked
// writes a masked block's outcomes like StoreBlock<kRandom>.
#include <oneapi/tbb/blocked_range.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <utility>

#include "engine/base/dynamic_bitmap.h"
#include "engine/exec/row_blocks.h"
#include "engine/storage/relation.h"

namespace qor::zo::engine::filter::detail {

using engine::detail::Covered;
using engine::detail::ForEachBlock;
using engine::detail::ForEachMaskedBlock;
using engine::detail::kChunkRows;
using engine::detail::WordBits;

inline std::uint64_t RoundUp64(std::uint64_t x) noexcept { return (x + 63) & ~std::uint64_t{63}; }

inline std::pair<std::uint64_t, std::uint64_t> LeafBounds(const oneapi::tbb::blocked_range<std::uint64_t>& range,
                                                          std::uint64_t n) noexcept {
  return {std::min(RoundUp64(range.begin()), n), std::min(RoundUp64(range.end()), n)};
}

using qor::zo::LowBits;  // the mask of a block's first count positions

// Writes a block's outcomes (t: TRUE rows, u: UNKNOWN rows, by position).
// kSequential stores the block's positions of word p / 64 whole, FALSE rows
// cleared, and leaves the word's bits past count as they were; kRandom sets
// a TRUE row's two bits, an UNKNOWN row's not-false bit (clearing its TRUE
// bit) and leaves a FALSE row alone.
template <ScanType kScan>
inline void StoreBlock(std::uint64_t* out_true, std::uint64_t* out_not_false, std::uint64_t p,
                       const std::uint64_t* rows, std::uint64_t count, std::uint64_t t, std::uint64_t u) noexcept {
  if constexpr (kScan == kSequential) {
    const std::uint64_t mask = LowBits(count);
    out_true[p >> 6] = (out_true[p >> 6] & ~mask) | t;
    out_not_false[p >> 6] = (out_not_false[p >> 6] & ~mask) | t | u;
  } else {
    for (std::uint64_t bits = t; bits != 0; bits &= bits - 1) {
      const std::uint64_t r = rows[std::countr_zero(bits)];
      out_true[r >> 6] |= std::uint64_t{1} << (r & 63);
      out_not_false[r >> 6] |= std::uint64_t{1} << (r & 63);
    }
    for (std::uint64_t bits = u; bits != 0; bits &= bits - 1) {
      const std::uint64_t r = rows[std::countr_zero(bits)];
      out_true[r >> 6] &= ~(std::uint64_t{1} << (r & 63));
      out_not_false[r >> 6] |= std::uint64_t{1} << (r & 63);
    }
  }
}

// A masked block's outcomes (t: TRUE rows, u: UNKNOWN rows, both within the
// mask): TRUE rows get both bits, UNKNOWN rows the not-false bit with the
// TRUE bit cleared, the other rows keep theirs.
inline void StoreMasked(std::uint64_t* out_true, std::uint64_t* out_not_false, std::uint64_t p, std::uint64_t t,
                        std::uint64_t u) noexcept {
  out_true[p >> 6] = (out_true[p >> 6] & ~u) | t;
  out_not_false[p >> 6] |= t | u;
}

}  // namespace qor::zo::engine::filter::detail
