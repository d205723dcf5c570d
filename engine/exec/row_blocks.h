#pragma once
// The one walk over the rows of a relation, in chunks of 16,384 rows and
// blocks of 64 (one bitmap word), shared by the relation scans, the
// subquery scans and the filters' row passes.
//
// ForEachBlockUntil walks [first, last) in chunks of kChunkRows rows,
// checking for cancellation before every chunk, and each chunk in blocks of
// kBlockRows rows. With a selection, stretches without a row that is not
// FALSE in it are passed over (the whole range, a chunk, a block); a
// block's rows are then its not-FALSE rows; else with a row bitmap its set
// rows; else (kSequential) the consecutive rows. block(p, rows, count) is
// called for every block with count > 0 rows; p is the block's first row
// (first plus a multiple of 64); under kSequential the list holds the
// consecutive rows p, p + 1, ... The walk stops when block returns true,
// and tells whether it did; ForEachBlock walks every block (block returns
// nothing).
//
// ForEachMaskedBlock walks the same rows for a caller that reads a block's
// node ids straight from the column: block(p, mask, count) gets the block's
// width count = min(p + 64, last) - p and the mask of its decided rows by
// position (the selection's not-FALSE bits, else the row bitmap's set bits,
// cut at the bitmap's size), for every block whose mask is not zero; the
// rows come from the bitmap's words, no row list is built. Stretches
// without a decided row of the selection are passed over as above.
#include <algorithm>
#include <cstdint>
#include <utility>

#include "engine/base/dynamic_bitmap.h"
#include "engine/base/tribool_bitmap.h"
#include "engine/exec/context.h"
#include "engine/storage/relation.h"

namespace qor::zo::engine::detail {

inline constexpr std::uint64_t kChunkRows = 16384;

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

template <ScanType kScan, class Block>
bool ForEachBlockUntil(const Context& context, const TriboolBitmap* selection, const BaseDynamicBitmap* row_bitmap,
                       std::uint64_t first, std::uint64_t last, Block&& block) {
  const BaseDynamicBitmap* selected = selection ? &selection->NotFalseRows() : nullptr;
  if (first >= last || (selected && !Covered(*selected, first, last))) return false;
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
      if (count != 0 && block(p, static_cast<const std::uint64_t*>(rows), count)) return true;
    }
  }
  return false;
}

template <ScanType kScan, class Block>
void ForEachBlock(const Context& context, const TriboolBitmap* selection, const BaseDynamicBitmap* row_bitmap,
                  std::uint64_t first, std::uint64_t last, Block&& block) {
  ForEachBlockUntil<kScan>(context, selection, row_bitmap, first, last,
                           [&](std::uint64_t p, const std::uint64_t* rows, std::uint64_t count) {
                             block(p, rows, count);
                             return false;
                           });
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

}  // namespace qor::zo::engine::detail
