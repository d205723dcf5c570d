#pragma once
// The result cells of the WITHIN GROUP aggregates (agg_kind 3), one per
// group, from the group's map of value key to row count:
//   Mode            the most frequent value; among tied values the least
//                   (order_type 0) or the greatest (any other order_type);
//   PercentileCont  the value at position (N - 1) * p of the group's N rows
//                   in the WITHIN GROUP order, interpolated linearly between
//                   its two neighbours when the position is not whole; all
//                   position arithmetic in Decimal, the cell a Decimal;
//   PercentileDisc  the first value whose rows reach the share p (position
//                   ceil(N * p) in double arithmetic), of the argument's type;
//   the other six   NULL for every group.
// An empty map (the group's arguments were all null) gives NULL. Keys are
// value words (strings and decimals by dictionary address), as the
// accumulation stores them; the map is only read.
//
// Choices made here:
// - PercentileDisc picks by explicit rules where the double position leaves
//   the int64 range or is NaN: a position at or below 1 (p <= 0 included)
//   selects the first value; NaN, or a position beyond N, the last.
// - Doubles sort by a total order (NaN after every number), so a NaN among
//   the values never breaks the sort.
// - PercentileCont over Date, Time, Timestamp and Interval refuses every
//   non-empty group with 0x8000B005 "invalid data type." (the conversion of
//   the answer to Decimal); the answer of a string group is parsed as a
//   number (0x80004005 "number format error." when it is not one).
//
// Selectors out of range (function above 8, value type outside 0 to 9) are
// refused: 0x9005FFFF for the function, 0x80005001 for the value type.
// Errors leave with "qor::zo::engine::agg::AccumulateWithinGroup::operator()"
// on the trail and append nothing.
#include <cstdint>

#include "engine/agg/aggregation_param.h"
#include "engine/agg/group_states.h"
#include "engine/storage/object.h"

namespace qor::zo::engine {
class Context;
class NormalRelation;
}  // namespace qor::zo::engine

namespace qor::zo::engine::agg {

struct WithinGroupArgs {
  std::uint8_t function = 0;    // agg_type 0 to 8
  std::int32_t value_type = 0;  // original_type 0 to 9 (8 and 9 as strings)
  std::uint8_t flag = 0;        // null-free flag; no cell depends on it
  const Context* context = nullptr;
  const WithinGroupMap* state = nullptr;
  std::uint16_t column = 0;
  NormalRelation* result = nullptr;
  const AggregationParam* param = nullptr;
};

// Appends the group's cell to args.result's column args.column.
void AccumulateWithinGroup(const WithinGroupArgs& args);

// The computations, for T one of the eight value types; the result Object
// lives on the context allocator's heap (null on the singleton heap).
template <class T>
Object CalculateMode(const Context& ctx, const AggregationParam& param, const WithinGroupMap& counts);
template <class T>
Object CalcPercentileCont(const Context& ctx, const AggregationParam& param, const WithinGroupMap& counts);
template <class T>
Object CalcPercentileDisc(const Context& ctx, const AggregationParam& param, const WithinGroupMap& counts);

}  // namespace qor::zo::engine::agg
