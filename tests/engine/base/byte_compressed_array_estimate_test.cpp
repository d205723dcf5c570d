/*
 * Pins the predicted array size as 40 fixed bytes plus the count times the narrowest width of 1,
 * 2, 4 or 8 bytes that holds the largest value, with an exception when the total leaves 64 bits.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "engine/base/byte_compressed_array.h"
#include "support/exception/exception.h"

namespace {

using qor::zo::ByteCompressedArray;

struct EstimateCase {
  std::uint64_t count;
  std::uint64_t max_value;
  std::uint64_t bytes;
};

TEST(ByteCompressedArrayEstimate, WidthFollowsLargestValue) {
  const EstimateCase cases[] = {
      {0, 0, 40},
      {1000, 0, 1040},
      {1000, 0xFF, 1040},
      {1000, 0x100, 2040},
      {1000, 0xFFFF, 2040},
      {1000, 0x10000, 4040},
      {1000, 0xFFFFFFFFull, 4040},
      {1000, 0x100000000ull, 8040},
      {3, UINT64_MAX, 64},
  };
  for (const EstimateCase& c : cases) {
    EXPECT_EQ(ByteCompressedArray::EstimateBytes(c.count, c.max_value), c.bytes)
        << c.count << " elements up to " << c.max_value;
  }
}

TEST(ByteCompressedArrayEstimate, OverflowIsAnError) {
  try {
    // The product alone still fits, at UINT64_MAX - 1; adding the fixed 40 is what overflows.
    ByteCompressedArray::EstimateBytes(UINT64_MAX / 2, 0x100);
    FAIL() << "no error";
  } catch (const qor::zo::Exception& e) {
    EXPECT_EQ(e.GetErrorCode(), static_cast<int>(0x80100002));
  }
  // With 1-byte elements the limit is exact: UINT64_MAX - 40 elements fill the range, one more
  // must throw.
  EXPECT_THROW(ByteCompressedArray::EstimateBytes(UINT64_MAX - 39, 0), qor::zo::Exception);
  EXPECT_EQ(ByteCompressedArray::EstimateBytes(UINT64_MAX - 40, 0), UINT64_MAX);
}

}  // namespace
