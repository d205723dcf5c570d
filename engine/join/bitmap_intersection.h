#pragma once
// The rows two optional row bitmaps both select: a row is selected when,
// for every bitmap present, it lies below that bitmap's size and its bit is
// set; with no bitmap every row is. The star join's workers ask per chunk
// and per 64-row block whether any row is selected, and which. Neither
// bitmap is owned; both only read, so any number of threads may use pairs
// over the same bitmaps while nobody changes them.
#include <cstdint>

#include "engine/base/dynamic_bitmap.h"

namespace qor::zo::engine {

class BitmapIntersection {
 public:
  BitmapIntersection(const BaseDynamicBitmap* first, const BaseDynamicBitmap* second) noexcept
      : first_(first), second_(second) {}

  // True when no row of [first, last) is selected (false without bitmaps).
  bool IsEmpty(std::uint64_t first, std::uint64_t last) const noexcept;
  // Writes the selected rows of [first, last) ascending into out (room for
  // last - first ids) and returns their number; 0 when first >= last.
  std::uint64_t BlockReadRowID(std::uint64_t first, std::uint64_t last, std::uint64_t* out) const noexcept;
  // Whether every row of [first, last) is selected: no bitmap restricts it.
  bool SelectsAll() const noexcept { return first_ == nullptr && second_ == nullptr; }
  // The selected rows of word w (rows 64w .. 64w + 63) below last.
  std::uint64_t SelectedWord(std::uint64_t w, std::uint64_t last) const noexcept {
    const std::uint64_t end = Bound(last);
    if (w * 64 >= end) return 0;
    const std::uint64_t word = Word(w);
    return end - w * 64 >= 64 ? word : word & LowBits(end - w * 64);
  }

 private:
  // The selection word of the rows 64w .. 64w + 63.
  std::uint64_t Word(std::uint64_t w) const noexcept;
  // The end of the selectable rows: the smaller size of the bitmaps present.
  std::uint64_t Bound(std::uint64_t last) const noexcept;

  const BaseDynamicBitmap* first_;
  const BaseDynamicBitmap* second_;
};

}  // namespace qor::zo::engine
