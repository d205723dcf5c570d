#pragma once
// One aggregate of an aggregation: the argument column, the function, how
// rows reach it and the argument's value type, plus the WITHIN GROUP order,
// the percentile fraction and the row-count column of the ordered-set
// aggregates.
//
// The record is exactly its 32-byte stream image, little-endian:
//   0 u16 agg_column | 2 u8 agg_type | 3 u8 agg_kind | 4 i32 original_type |
//   8 i32 order_type | 12 4 reserved | 16 f64 percentile |
//   24 u16 count_column | 26 6 reserved
// Both constructors zero every other field and the reserved bytes, so the
// image of a constructed descriptor is the same on every run. Equality
// compares agg_column, agg_type, agg_kind, original_type, order_type and
// percentile (as a double: a NaN percentile never equals); count_column and
// the reserved bytes take no part.
//
// A list travels as an unsigned 64-bit count followed by the images. Loading
// range-checks the codes (agg_type 0 to 8, agg_kind 0 to 3, original_type
// 0 to 9) and the count against the bytes left (0x9020FFFF).
#include <cstdint>

#include "engine/base/containers.h"

namespace qor::zo {
class Stream;
}

namespace qor::zo::engine {

// Aggregate functions by agg_type.
enum AggregateFunction : std::uint8_t {
  kSum = 0,
  kCount = 1,
  kMax = 2,
  kMin = 3,
  kFirst = 4,
  kSumsq = 5,
  kMode = 6,
  kPercentileCont = 7,
  kPercentileDisc = 8,
};
inline constexpr int kNumAggregateFunctions = 9;

// How rows reach the function, by agg_kind.
enum AggregateKind : std::uint8_t {
  kPlain = 0,         // null arguments are skipped
  kWithNullRows = 1,  // every row is taken
  kDistinct = 2,
  kWithinGroup = 3,
};

// "Sum", "Count", ... "PercentileDisc"; an empty text outside 0 to 8.
const char* AggregateFunctionName(int agg_type) noexcept;

struct AggregationParam {
  std::uint16_t agg_column = 0;
  std::uint8_t agg_type = 0;
  std::uint8_t agg_kind = 0;
  std::int32_t original_type = 0;
  std::int32_t order_type = 0;
  std::uint32_t reserved0 = 0;
  double percentile = 0.0;
  std::uint16_t count_column = 0;
  std::uint16_t reserved1 = 0;
  std::uint32_t reserved2 = 0;

  AggregationParam() = default;
  AggregationParam(std::uint16_t column, std::uint8_t type, std::uint8_t kind, std::int32_t original)
      : agg_column(column), agg_type(type), agg_kind(kind), original_type(original) {}

  bool operator==(const AggregationParam& other) const noexcept {
    return agg_column == other.agg_column && agg_type == other.agg_type && agg_kind == other.agg_kind &&
           original_type == other.original_type && order_type == other.order_type &&
           percentile == other.percentile;
  }
};
static_assert(sizeof(AggregationParam) == 32, "the descriptor is its 32-byte image");

using AggregationParams = qor::vector<AggregationParam>;

// The list form: u64 count, then the 32-byte images.
void SaveAggregationParams(const AggregationParams& params, Stream* stream);
AggregationParams LoadAggregationParams(Stream* stream);

}  // namespace qor::zo::engine
