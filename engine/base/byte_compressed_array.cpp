#include "engine/base/byte_compressed_array.h"

#include "engine/base/checked_math.h"

namespace qor::zo {

std::uint64_t ByteCompressedArray::EstimateBytes(std::uint64_t count, std::uint64_t max_value) {
  const std::uint64_t width = std::uint64_t{1} << ModeOf(max_value);
  return CheckedAdd(CheckedMul(count, width), 40);
}

}  // namespace qor::zo
