#pragma once
// One aggregate of an aggregation: the argument column, the function, how
// rows reach the function (agg_kind), the argument's value type and, for the
// ordered-set functions, the order, the fraction and the count column.
//
// The record is the 32-byte image of the plan stream (little-endian, reserved
// bytes zero): agg_column u16 at 0, agg_type u8 at 2, agg_kind u8 at 3,
// original_type i32 at 4, order_type i32 at 8, percentile double at 16,
// count_column u16 at 24. Neither constructor sets count_column beyond 0.
//
// Equality compares agg_column, agg_type, agg_kind, original_type,
// order_type and percentile (as a double: a NaN percentile never equals);
// count_column and the reserved bytes take no part.
//
// A list travels as an unsigned 64-bit count followed by the images. Loading
// range-checks the codes (agg_type 0 to 8, agg_kind 0 to 3, original_type 0
// to 9) and the count against the bytes left (0x9020FFFF).
//
// The function tags (Sum ... PercentileDisc) name the functions in templates;
// kSpelled is each tag's spelling in trail names.
#include <cstdint>

#include "engine/base/containers.h"

namespace qor::zo {
class Stream;
}

namespace qor::zo::engine {

namespace agg_type {
inline constexpr std::uint8_t kSum = 0;
inline constexpr std::uint8_t kCount = 1;
inline constexpr std::uint8_t kMax = 2;
inline constexpr std::uint8_t kMin = 3;
inline constexpr std::uint8_t kFirst = 4;
inline constexpr std::uint8_t kSumsq = 5;
inline constexpr std::uint8_t kMode = 6;
inline constexpr std::uint8_t kPercentileCont = 7;
inline constexpr std::uint8_t kPercentileDisc = 8;
inline constexpr int kNumFunctions = 9;
}  // namespace agg_type

namespace agg_kind {
inline constexpr std::uint8_t kPlain = 0;        // rows with a null argument are skipped
inline constexpr std::uint8_t kEveryRow = 1;     // null rows are taken as well
inline constexpr std::uint8_t kDistinct = 2;     // per group, the set of distinct argument keys
inline constexpr std::uint8_t kWithinGroup = 3;  // per group, value key to count
}  // namespace agg_kind

struct AggregationParam {
  AggregationParam() noexcept = default;
  AggregationParam(std::uint16_t column, std::uint8_t type, std::uint8_t kind, std::int32_t original) noexcept
      : agg_column(column), agg_type(type), agg_kind(kind), original_type(original) {}

  std::uint16_t agg_column = 0;
  std::uint8_t agg_type = 0;
  std::uint8_t agg_kind = 0;
  std::int32_t original_type = 0;
  std::int32_t order_type = 0;
  std::uint32_t reserved_ = 0;
  double percentile = 0.0;
  std::uint16_t count_column = 0;
  std::uint16_t reserved2_[3] = {0, 0, 0};

  bool operator==(const AggregationParam& other) const noexcept {
    return agg_column == other.agg_column && agg_type == other.agg_type && agg_kind == other.agg_kind &&
           original_type == other.original_type && order_type == other.order_type &&
           percentile == other.percentile;
  }
};
static_assert(sizeof(AggregationParam) == 32, "the descriptor is its 32-byte stream image");

using AggregationParams = qor::vector<AggregationParam>;

// "Sum", "Count", ... "PercentileDisc"; an empty text outside 0 to 8.
const char* AggregateFunctionName(int code) noexcept;

// Raises 0x9020FFFF unless agg_type is 0 to 8 ("invalid aggregate
// function."), agg_kind 0 to 3 ("invalid aggregate kind.") and
// original_type 0 to 9 ("invalid value type.").
void CheckDescriptorCodes(const AggregationParam& p);

// The list form: u64 count, then the 32-byte images; loading checks every
// descriptor's codes.
void SaveAggregationParams(const AggregationParams& params, Stream* stream);
AggregationParams LoadAggregationParams(Stream* stream);

#define TV_AGG_FUNCTION_TAG(NAME, CODE)                                  \
  struct NAME {                                                          \
    static constexpr std::uint8_t kCode = agg_type::CODE;                \
    static constexpr char kSpelled[] = "qor::zo::engine::" #NAME;        \
  };
TV_AGG_FUNCTION_TAG(Sum, kSum)
TV_AGG_FUNCTION_TAG(Count, kCount)
TV_AGG_FUNCTION_TAG(Max, kMax)
TV_AGG_FUNCTION_TAG(Min, kMin)
TV_AGG_FUNCTION_TAG(First, kFirst)
TV_AGG_FUNCTION_TAG(Sumsq, kSumsq)
TV_AGG_FUNCTION_TAG(Mode, kMode)
TV_AGG_FUNCTION_TAG(PercentileCont, kPercentileCont)
TV_AGG_FUNCTION_TAG(PercentileDisc, kPercentileDisc)
#undef TV_AGG_FUNCTION_TAG

// The nine tags in agg_type order, for X(tag) instantiations.
#define TV_AGG_FUNCTIONS(X)              \
  X(qor::zo::engine::Sum)                \
  X(qor::zo::engine::Count)              \
  X(qor::zo::engine::Max)                \
  X(qor::zo::engine::Min)                \
  X(qor::zo::engine::First)              \
  X(qor::zo::engine::Sumsq)              \
  X(qor::zo::engine::Mode)               \
  X(qor::zo::engine::PercentileCont)     \
  X(qor::zo::engine::PercentileDisc)

}  // namespace qor::zo::engine
