/*
 * Answers row queries over two optional bitmaps one 64-bit word at a time. Bound first cuts the
 * range to the shorter bitmap, Word then combines the bits, and the callers mask off rows outside
 * the range in the first and last word.
 */
#include "engine/join/bitmap_intersection.h"

#include <algorithm>
#include <bit>

namespace qor::zo::engine {

std::uint64_t BitmapIntersection::Bound(std::uint64_t last) const noexcept {
  if (first_ != nullptr) last = std::min(last, first_->size());
  if (second_ != nullptr) last = std::min(last, second_->size());
  return last;
}

// Reads data() unchecked, so w must lie below the end that Bound gives.
std::uint64_t BitmapIntersection::Word(std::uint64_t w) const noexcept {
  std::uint64_t word = ~std::uint64_t{0};
  if (first_ != nullptr) word &= first_->data()[w];
  if (second_ != nullptr) word &= second_->data()[w];
  return word;
}

bool BitmapIntersection::IsEmpty(std::uint64_t first, std::uint64_t last) const noexcept {
  if (SelectsAll()) return first >= last;
  const std::uint64_t end = Bound(last);
  if (first >= end) return true;
  const std::uint64_t last_word = (end - 1) / 64;
  for (std::uint64_t w = first / 64; w <= last_word; ++w) {
    std::uint64_t word = Word(w);
    // For first = 70 this clears the bits of rows 64 to 69 in word 1.
    if (w == first / 64) word &= ~std::uint64_t{0} << (first % 64);
    // For end = 130 the last word is 2, and its two low bits, rows 128 and 129, remain.
    if (w == last_word) word &= LowBits(end - last_word * 64);
    if (word != 0) return false;
  }
  return true;
}

std::uint64_t BitmapIntersection::BlockReadRowID(std::uint64_t first, std::uint64_t last,
                                                 std::uint64_t* out) const noexcept {
  if (first >= last) return 0;
  if (SelectsAll()) {
    for (std::uint64_t r = first; r < last; ++r) out[r - first] = r;
    return last - first;
  }
  const std::uint64_t end = Bound(last);
  if (first >= end) return 0;
  std::uint64_t n = 0;
  const std::uint64_t last_word = (end - 1) / 64;
  for (std::uint64_t w = first / 64; w <= last_word; ++w) {
    std::uint64_t word = Word(w);
    if (w == first / 64) word &= ~std::uint64_t{0} << (first % 64);
    if (w == last_word) word &= LowBits(end - last_word * 64);
    while (word != 0) {
      out[n++] = w * 64 + static_cast<std::uint64_t>(std::countr_zero(word));
      // Clears the lowest set bit, so the loop runs once per selected row.
      word &= word - 1;
    }
  }
  return n;
}

}  // namespace qor::zo::engine
