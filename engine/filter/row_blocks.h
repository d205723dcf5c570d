#pragma once
// The row walk shared by the filter's row passes (internal to the filter).
//
// A piece of a parallel loop owns the 64-row words whose first row it
// holds: LeafBounds rounds both ends of its range up to a multiple of 64,
// clipped to n, so two pieces never write the same word. ForEachBlock walks
// [first, last) in chunks of 16,384 rows, checking for cancellation before
// every chunk, and each chunk in 64-row blocks. With a selection, stretches
// without a row that is not FALSE in it are passed over (the whole range,
// a chunk, a block); a block's rows are then its not-FALSE rows; else with
// a row bitmap its set rows; else (kSequential) the consecutive rows.
// block(p, rows, count) is called for every block with count > 0 rows; p
// is the block's first row (a multiple of 64); under kSequential the list
// holds the consecutive rows p, p + 1, ...
//
// ForEachMaskedBlock walks the same rows for a caller that reads a block's
// node ids straight from the column: block(p, mask, count) gets the block's
// width count = min(p + 64, last) - p and the mask of its decided rows by
// position (the selection's not-FALSE bits, else the row bitmap's set bits,
// cut at the bitmap's size), for every block whose mask is not zero; the
// rows come from the bitmap's words, no row list is built. Stretches
// without a decided row of the selection are passed over as above. StoreMasked
// writes such a block's outcomes like StoreBlock<kRandom>.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <utility>

#include <oneapi/tbb/blocked_range.h>

#include "engine/base/dynamic_bitmap.h"
#include "engine/base/tribool_bitmap.h"
#include "engine/plan/context.h"
#include "engine/storage/relation.h"

namespace qor::zo::engine::filter::detail {

inline constexpr std::uint64_t kChunkRows = 16384;
inline constexpr std::uint64_t kBlockRows = 64;

inline std::uint64_t RoundUp64(std::uint64_t x) noexcept { return (x + 63) & ~std::uint64_t{63}; }

inline std::pair<std::uint64_t, std::uint64_t> LeafBounds(const oneapi::tbb::blocked_range<std::uint64_t>& range,
                                                          std::uint64_t n) noexcept {
  return {std::min(RoundUp64(range.begin()), n), std::min(RoundUp64(range.end()), n)};
}

// True when a bit of bits is set in [p, min(q, size)).
inline bool Covered(const BaseDynamicBitmap& bits, std::uint64_t p, std::uint64_t q) noexcept {
  q = std::min(q, bits.size());
  if (p >= q) return false;
  const std::uint64_t* words = bits.data();
  std::uint64_t w = p >> 6;
  const std::uint64_t last = (q - 1) >> 6;
  std::uint64_t word = words[w] & (~std::uint64_t{0} << (p & 63));
  while (true) {
    if (w == last) {
      const std::uint64_t tail = q & 63;
      if (tail != 0) word &= (std::uint64_t{1} << tail) - 1;
      return word != 0;
    }
    if (word != 0) return true;
    word = words[++w];
  }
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

template <ScanType kScan, class Block>
void ForEachBlock(const Context& context, const TriboolBitmap* selection, const BaseDynamicBitmap* row_bitmap,
                  std::uint64_t first, std::uint64_t last, Block&& block) {
  const BaseDynamicBitmap* selected = selection ? &selection->NotFalseRows() : nullptr;
  if (first >= last || (selected && !Covered(*selected, first, last))) return;
  std::uint64_t rows[kBlockRows];
  std::uint64_t p = first;
  while (p < last) {
    context.ThrowIfCanceled();
    const std::uint64_t c = p + std::min(last - p, kChunkRows);
    if (selected && !Covered(*selected, p, c)) {
      p = c;
      continue;
    }
    for (; p < c; p = std::min(c, p + kBlockRows)) {
      const std::uint64_t q = std::min(c, p + kBlockRows);
      if (selected && !Covered(*selected, p, q)) continue;
      std::uint64_t count;
      if constexpr (kScan == kSequential) {
        // Every row listed: a view that reorders rows reads them all.
        count = q - p;
        for (std::uint64_t i = 0; i < count; ++i) rows[i] = p + i;
      } else if (selection != nullptr) {
        count = selection->BlockReadRowID(p, q, rows);
      } else {
        count = row_bitmap->BlockReadRowID(p, q, rows);
      }
      if (count != 0) block(p, rows, count);
    }
  }
}

// The bits of word p / 64 of bits for the rows [p, min(q, size)); q - p is
// at most 64.
inline std::uint64_t WordBits(const BaseDynamicBitmap& bits, std::uint64_t p, std::uint64_t q) noexcept {
  const std::uint64_t end = std::min(q, bits.size());
  if (p >= end) return 0;
  return bits.data()[p >> 6] & LowBits(end - p);
}

template <class Block>
void ForEachMaskedBlock(const Context& context, const TriboolBitmap* selection, const BaseDynamicBitmap* row_bitmap,
                        std::uint64_t first, std::uint64_t last, Block&& block) {
  const BaseDynamicBitmap& decided = selection ? selection->NotFalseRows() : *row_bitmap;
  if (first >= last || (selection && !Covered(decided, first, last))) return;
  std::uint64_t p = first;
  while (p < last) {
    context.ThrowIfCanceled();
    const std::uint64_t c = p + std::min(last - p, kChunkRows);
    if (selection && !Covered(decided, p, c)) {
      p = c;
      continue;
    }
    for (; p < c; p += kBlockRows) {
      const std::uint64_t q = std::min(c, p + kBlockRows);
      const std::uint64_t mask = WordBits(decided, p, q);
      if (mask != 0) block(p, mask, q - p);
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
