#include <gtest/gtest.h>

#include <cstdint>

#include "engine/storage/dictionary_estimate.h"
#include "support/exception/exception.h"

namespace {

using qor::zo::engine::dictionary::EstimateBytes;

struct DictionaryCase {
  std::int32_t type;
  std::uint64_t cardinality;
  std::uint32_t length;
  std::uint64_t bytes;
};

TEST(DictionaryEstimate, WorkedResults) {
  const DictionaryCase cases[] = {
      {1, 0, 0, 616},        // empty int64 dictionary: one page, index 16
      {1, 1000, 7, 65032},   // length ignored for fixed-size values
      {0, 100, 10, 10856},   // 12 string pages of 8
      {0, 0, 0, 424},
      {3, 50, 3, 4312},      // Decimal: 16 per page
      {4, 1000, 0, 60680},   // Date: 128 per page
      {1, 6, 0, 616},        // below 7 values: index term 16
      {1, 7, 0, 1016},       // 7 values: one index node
      {1, 64, 0, 4216},      // exactly one page
      {1, 128, 0, 8360},     // two pages
  };
  for (const DictionaryCase& c : cases) {
    EXPECT_EQ(EstimateBytes(c.type, c.cardinality, c.length), c.bytes)
        << "type " << c.type << " n " << c.cardinality << " L " << c.length;
  }
}

TEST(DictionaryEstimate, StringLengthCountsPerEntryOfEveryPage) {
  // 100 strings count 12 pages of 8; each byte of length adds 8 per page.
  EXPECT_EQ(EstimateBytes(0, 100, 11) - EstimateBytes(0, 100, 10), 8u * 12);
  EXPECT_EQ(EstimateBytes(0, 100, 4000000000u) - EstimateBytes(0, 100, 0), 8ull * 12 * 4000000000u);
}

TEST(DictionaryEstimate, ExtraStringPositionsMatchString) {
  for (std::int32_t type : {8, 9}) EXPECT_EQ(EstimateBytes(type, 100, 10), EstimateBytes(0, 100, 10));
}

TEST(DictionaryEstimate, RejectsUnknownTypeCodes) {
  for (std::int32_t type : {-1, 10, 12}) {
    try {
      EstimateBytes(type, 1, 0);
      ADD_FAILURE() << "type " << type << " accepted";
    } catch (const qor::zo::Exception& e) {
      EXPECT_EQ(e.GetErrorCode(), 0x80005001);
    }
  }
}

TEST(DictionaryEstimate, OverflowIsAnError) {
  EXPECT_THROW(EstimateBytes(1, UINT64_MAX, 0), qor::zo::Exception);
  EXPECT_THROW(EstimateBytes(0, UINT64_MAX / 2, 4000000000u), qor::zo::Exception);
}

}  // namespace
