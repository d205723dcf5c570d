#pragma once
// Unsigned integer array whose element width (1, 2, 4 or 8 bytes) grows to
// fit the largest value stored; a column keeps its node ids in one.
#include <cstdint>

namespace qor::zo {

class ByteCompressedArray {
 public:
  // Compress mode of a value: 0, 1, 2, 3 for widths 1, 2, 4, 8 bytes.
  static int ModeOf(std::uint64_t value) {
    if (value <= 0xFFu) return 0;
    if (value <= 0xFFFFu) return 1;
    if (value <= 0xFFFFFFFFu) return 2;
    return 3;
  }

  // Bytes an array of count elements whose largest value is max_value
  // occupies: count times the element width, plus the array's own 40 bytes.
  // Raises the arithmetic overflow error when that exceeds 64 bits.
  static std::uint64_t EstimateBytes(std::uint64_t count, std::uint64_t max_value);
};

}  // namespace qor::zo
