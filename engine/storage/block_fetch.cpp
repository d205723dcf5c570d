#include "engine/storage/block_fetch.h"

namespace qor::zo::engine::impl {

std::uint64_t NthSetBit(const BaseDynamicBitmap& bitmap, std::uint64_t offset) noexcept {
  const std::uint64_t* words = bitmap.data();
  const std::uint64_t n = bitmap.word_count();
  std::uint64_t left = offset;
  for (std::uint64_t i = 0; i < n; ++i) {
    std::uint64_t word = words[i];
    const auto bits = static_cast<std::uint64_t>(std::popcount(word));
    if (left >= bits) {
      left -= bits;
      continue;
    }
    // Drop the lowest `left` set bits; the lowest one left is the answer.
    for (; left > 0; --left) word &= word - 1;
    return i * 64 + static_cast<std::uint64_t>(std::countr_zero(word));
  }
  return BaseDynamicBitmap::npos;
}

}  // namespace qor::zo::engine::impl
