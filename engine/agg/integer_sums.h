#pragma once
// Sums at integer speed: an aggregation over a stored table (its
// visible-row bitmap, if any, selecting the rows), or over the table
// extended by computed columns, whose aggregates are Sums of Decimal
// columns, Sums and Sums of squares of double columns, Sums of a computed
// column that multiplies two of the table's columns, and Counts, grouped
// by at most one of the table's columns, adds integer forms of the values
// per group and converts each total back once:
//   Decimal  the dictionary's integer form (decimal_integer_form.h) as
//            int64, where the relation's rows times the largest form stays
//            within int64;
//   product  of int64 columns and Decimal columns with integer forms whose
//            scales add up to at most 18: each row's product in 128 bits,
//            added in 128 bits, without evaluating or numbering the
//            computed column; an int64 product that leaves int64 (which
//            the multiplication raises) or a total that leaves its range
//            is left to the general road, which raises it;
//   double   each value as an __int128 count of the power of two every
//            value of the dictionary is a multiple of (double_sum_form.h),
//            where every sum of the rows fits, rounded once to the nearest
//            double (the overflow error when that passes the largest one);
//            an ungrouped Sum whose total may pass 128 bits (values over
//            many binary orders) adds the values' mantissas by sign and
//            exponent field and those sums into a fixed point spanning
//            every double (field_buckets.h), rounded once the same way;
//            sums that doubles add exactly in any order are left to the
//            general road.
// Every sum, in any split of the rows over workers and in any order, is
// then exact: the answer is the exact total, as the general road's exact
// sum gives it. Sums skip null rows; Counts take every row or the column's
// non-null rows. At least one Sum must be among the aggregates; a group-by
// column's key bound must be small (kMaxGroupIds) beside the rows. Every
// other aggregation gives null and is left to the general road, whose
// result this one equals: the same definition, groups in their order,
// values and nulls, errors and analysis-log entry.
//
// A cancel seen (before every chunk of rows and around the result's build)
// gives null with *logged set, the analysis-log entry written, so that the
// general road raises it with its own trail; so do more groups than
// "In-MemoryMaxAggRows".
#include <cstdint>
#include <memory>

#include "engine/agg/aggregation_param.h"
#include "engine/base/containers.h"

namespace qor::zo::engine {
class Context;
class NormalRelation;
class Relation;
}  // namespace qor::zo::engine

namespace qor::zo::engine::agg {

inline constexpr std::uint64_t kMaxGroupIds = std::uint64_t{1} << 16;

// group_by and aggregates as rewritten for the mode, rewritten the number
// of group-by columns the rewrite appended. With split_partials, a first
// phase whose double partial one double cannot hold gives null unlogged,
// for the general road to split it (partial_sums.h).
std::shared_ptr<NormalRelation> SumsByIntegerForms(const Context& context, const Relation& input,
                                                   const qor::vector<std::uint16_t>& group_by,
                                                   const AggregationParams& aggregates, std::uint8_t mode,
                                                   std::uint16_t rewritten, bool split_partials, bool* logged);

}  // namespace qor::zo::engine::agg
