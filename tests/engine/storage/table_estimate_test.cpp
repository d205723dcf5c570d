/*
 * Checks the estimate of a table's memory against figures worked out by hand. Small builders
 * describe the columns, and each test varies one input: cardinality, distribution over nodes,
 * uniqueness, type code or sheer size. Most expected totals are put together from a node-id part,
 * a dictionary part and a small fixed part, so a failure points at the term that changed. The
 * remaining tests expect errors for unknown types and for totals too large for the signed result.
 */
#include "engine/storage/table_estimate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>

#include "support/exception/exception.h"

namespace {

using qor::zo::engine::ColumnParameter;
using qor::zo::engine::ColumnParameters;
using qor::zo::engine::EstimateMemoryUsage;

ColumnParameters Columns(std::initializer_list<ColumnParameter> list) {
  return ColumnParameters(list.begin(), list.end());
}

ColumnParameter Column(std::int32_t type, std::uint64_t cardinality, bool nullable = false, bool unique = false,
                       std::int32_t length = 0) {
  ColumnParameter c;
  c.is_nullable = nullable;
  c.is_unique = unique;
  c.data_type = type;
  c.avg_value_length = length;
  c.cardinality = cardinality;
  return c;
}

TEST(EstimateMemoryUsage, WorkedExamples) {
  EXPECT_EQ(EstimateMemoryUsage(12345, Columns({}), 3, true), 0);
  // 1,000 rows of one nullable int64 column with 1,000 values.
  EXPECT_EQ(EstimateMemoryUsage(1000, Columns({Column(1, 1000, true)}), 1, false), 67261);
  // The usage text's example: numeric(18,0) read as integer, 5 nodes.
  EXPECT_EQ(EstimateMemoryUsage(3, Columns({Column(1, 11)}), 5, false), 5139);
}

TEST(EstimateMemoryUsage, NodeIdWidthFollowsCardinality) {
  // Node-id term alone: rows times width plus 40; the rest is constant per case.
  auto ids = [](std::uint64_t cardinality) {
    // The same column with no rows has the same dictionary and fixed parts, so the subtraction
    // leaves 1000 times the id width.
    const std::int64_t with_rows = EstimateMemoryUsage(1000, Columns({Column(1, cardinality)}), 1, false);
    const std::int64_t without_rows = EstimateMemoryUsage(0, Columns({Column(1, cardinality)}), 1, false);
    return (with_rows - without_rows) / 1000;
  };
  EXPECT_EQ(ids(0), 1);
  EXPECT_EQ(ids(1), 1);
  // 256 values need ids 0 to 255 and fit one byte; one more value needs two. The same step is
  // tested just past 2^16 and 2^32, and a cardinality of 0 still takes one byte.
  EXPECT_EQ(ids(256), 1);
  EXPECT_EQ(ids(257), 2);
  EXPECT_EQ(ids(65537), 4);
  EXPECT_EQ(ids(4294967297ull), 8);
}

TEST(EstimateMemoryUsage, DistributionAndUniqueness) {
  const std::int64_t dict = 1016;  // int64 dictionary of 11 values
  const std::int64_t ids = 3 + 40;
  struct Case {
    bool unique;
    bool all;
    std::int64_t expected;
  } cases[] = {
      {false, false, ids + 5 * dict + 16},
      {true, false, ids + dict + 16},  // unique and spread: dictionary counted once
      {true, true, 5 * ids + 5 * dict + 16},
      {false, true, 5 * ids + 5 * dict + 16},
  };
  // The four totals are 5139, 1075, 5311 and 5311. Uniqueness lowers the estimate only when the
  // rows are spread; with a full copy on each node it makes no difference.
  for (const Case& c : cases) {
    EXPECT_EQ(EstimateMemoryUsage(3, Columns({Column(1, 11, false, c.unique)}), 5, c.all), c.expected)
        << "unique " << c.unique << " all " << c.all;
  }
  // Zero nodes zero the multiplied parts.
  EXPECT_EQ(EstimateMemoryUsage(3, Columns({Column(1, 11)}), 0, true), 16);
}

TEST(EstimateMemoryUsage, TypeCodesMapToDictionaryTypes) {
  // Date columns use 128 values per page, decimal 16, so their sizes differ.
  const std::int64_t date = EstimateMemoryUsage(0, Columns({Column(3, 1000)}), 1, false);
  const std::int64_t decimal = EstimateMemoryUsage(0, Columns({Column(7, 1000)}), 1, false);
  EXPECT_EQ(date, 40 + 60680 + 16);
  EXPECT_EQ(decimal, 40 + (142 * 400 + 16) + ((16 * 28 + 32) * 62 + 48) + 8 + 16);
  for (std::int32_t type : {0, 1, 2, 3, 4, 5, 7, 12}) {
    EXPECT_NO_THROW(EstimateMemoryUsage(10, Columns({Column(type, 10)}), 1, false)) << type;
  }
}

TEST(EstimateMemoryUsage, UnknownTypeFailsEvenAsLastColumn) {
  for (std::int32_t type : {6, 8, 11, 13, -1}) {
    try {
      // The valid column comes first, so the bad type must be caught even after a good one was
      // added up.
      EstimateMemoryUsage(10, Columns({Column(1, 10), Column(type, 10)}), 1, false);
      ADD_FAILURE() << "type " << type << " accepted";
    } catch (const qor::zo::Exception& e) {
      EXPECT_EQ(e.GetErrorCode(), 0x80005001);
    }
  }
}

TEST(EstimateMemoryUsage, TrailNamesTheEstimate) {
  qor::zo::StackContextHandle handle;
  qor::zo::StackContextInit scope(handle);
  try {
    EstimateMemoryUsage(10, Columns({Column(6, 10)}), 1, false);
    FAIL() << "no error";
  } catch (const qor::zo::Exception& e) {
    // The text is the message, an @ and the name of the function that failed, gathered while the
    // stack context above is in scope.
    EXPECT_STREQ(e.what(), "invalid data type.@qor::zo::engine::EstimateMemoryUsage");
  }
}

TEST(EstimateMemoryUsage, TotalsBeyondSigned64BitsAreErrors) {
  struct Case {
    std::uint64_t rows;
    std::uint64_t nodes;
    bool all;
    ColumnParameter column;
  } cases[] = {
      {UINT64_MAX, 1, false, Column(1, 10)},                             // node ids overflow
      {1ull << 62, 1, false, Column(1, 300)},                            // 2-byte ids: just over 2^63
      {1ull << 40, 1ull << 30, true, Column(1, 10)},                     // multiplied by the nodes
      {0, 1ull << 50, false, Column(0, 1ull << 40, false, false, 100)},  // dictionary times nodes
      {1, 1, false, Column(1, UINT64_MAX)},                              // dictionary itself
  };
  // The limit is 2^63 - 1. Two-byte ids for 2^62 rows already make 2^63, and 2^40 rows on 2^30
  // nodes make 2^70. After the loop, two columns of 2^62 one-byte ids pass the limit only in their
  // sum, so the running total has to be checked too.
  for (const Case& c : cases) {
    try {
      EstimateMemoryUsage(c.rows, Columns({c.column}), c.nodes, c.all);
      ADD_FAILURE() << "rows " << c.rows << " nodes " << c.nodes << " accepted";
    } catch (const qor::zo::Exception& e) {
      EXPECT_EQ(e.GetErrorCode(), static_cast<int>(0x80100002));
    }
  }
  // Two columns that each fit but not together.
  EXPECT_THROW(EstimateMemoryUsage(1ull << 62, Columns({Column(1, 10), Column(1, 10)}), 1, false), qor::zo::Exception);
}

}  // namespace
