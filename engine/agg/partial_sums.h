#pragma once
// The exact sums of an aggregation: each Sum and Sumsq over int64, double,
// Interval and Decimal values that some order of addition could round or
// take out of range (SumFold::kExact, value_bounds.h) is the exact total of
// its group's values (or of their squares), whatever the split of the rows:
//   int64     an overflow error exactly when the total leaves the range;
//   Interval  as int64 over the microsecond counts, then the interval range
//             error beyond 36,500 days (a first phase's partial passes to
//             the merge as it is: the relation stream between nodes loads
//             intervals unchecked);
//   double    rounded once to the nearest double (ties to even), an
//             overflow error when that passes the largest double;
//             infinities and NaNs give their IEEE sum;
//   Decimal   cut once to six digit words as a Decimal addition cuts, an
//             overflow error when the exponent leaves its byte.
// The merge of the partial sums of several data nodes (mode 1) is such a
// sum over the partials. A first phase (mode 0) that a merge follows
// (FastPaths::split_partials) sums exactly what a checked
// fold would take as well (one sign on one data node says nothing of the
// others), and a partial that one value cannot hold (a double or Decimal
// its rounding would cut, one beyond its type's range, an int64 or
// interval count beyond int64) is split over rows of its group, however
// many it needs: as many whole largest values of its sign as it holds
// (counted at once), then the rounding of what is left, then the rounding
// of what that leaves; the group's row holds the first piece, further rows
// of the same group-by values the others, with counts 0, a First the
// group's cell and every other aggregate null there, so that the merge
// adds the partial whole. A double Sumsq beyond the range is sent as twice
// the largest double: its squares only add, so the total overflows unless
// an infinity or a NaN is summed too, either way (an int64 or Decimal one
// raises the overflow at once). Where another aggregate would take such a
// row (MODE, the percentiles) the partial stays one value. The other
// aggregates, and the groups, come from the aggregation itself, with those
// sums taken as First.
//
// Elsewhere the general aggregation sums them itself, as wide sums
// (wide_sums.h), on every worker, a first phase's split partials too (the
// same pieces, split_partial.h); this pass over the rows serves a Decimal
// sum without integer forms while an ExactDecimalSum is large, and
// FastPaths::wide_sums off.
#include <cstdint>
#include <memory>

#include "engine/agg/aggregation_driver.h"

namespace qor::zo::engine::agg {

// The aggregation of input with those sums summed as above (paths: the
// split of first-phase partials, the wide sums), or null when no sum needs
// it or the wide sums serve every one (the caller aggregates as usual). A first phase that groups by DISTINCT or WITHIN
// GROUP arguments as well sums each of its groups so, which the merge then
// adds exactly.
std::shared_ptr<NormalRelation> ExactSums(const Context& context, const Relation& input,
                                          const qor::vector<std::uint16_t>& group_by,
                                          const AggregationParams& aggregates, std::uint8_t mode,
                                          std::uint64_t min_grain, std::uint64_t steal_rows, const FastPaths& paths);

}  // namespace qor::zo::engine::agg
