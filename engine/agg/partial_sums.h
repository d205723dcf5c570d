#pragma once
// The merge aggregation (mode 1) of the partial sums of several data nodes,
// whose rows arrive in the order the redistribution delivers them. Its
// outcome is a function of the partial sums alone:
//   int64, Interval  added exactly (a 128-bit total): an overflow error
//                    only when the group's total leaves the int64 range;
//   double           added exactly, then rounded once to the nearest
//                    double: an overflow error only when that total is
//                    beyond the largest double (an infinite or NaN partial
//                    makes the sum infinite or NaN, without error);
//   Decimal          folded in ascending value order (SumOrderBefore).
// An error of a node's own fold was raised on that node; a node's Interval
// partial beyond 36,500 days reaches the merge as it is (the relation
// stream between nodes loads intervals unchecked). Sums that no
// order of addition takes out of range or rounds (int64, Interval and
// Decimal placed kAnyOrder or kChecked, value_bounds.h) are merged by the
// aggregation itself.
#include <cstdint>
#include <memory>

#include "engine/agg/aggregation_driver.h"

namespace qor::zo::engine::agg {

// The merge aggregation of input with those Sums merged as above, or null
// when no Sum needs it (the caller aggregates as usual).
std::shared_ptr<NormalRelation> MergePartialSums(const Context& context, const Relation& input,
                                                 const qor::vector<std::uint16_t>& group_by,
                                                 const AggregationParams& aggregates, std::uint64_t min_grain,
                                                 std::uint64_t steal_rows, const FastPaths& paths);

}  // namespace qor::zo::engine::agg
