#pragma once
// Decimal sums at integer speed: an aggregation over a stored table (its
// visible-row bitmap, if any, selecting the rows) whose aggregates are Sums
// of Decimal columns and Counts, grouped by at most one column, adds the
// integer forms of the values (decimal_integer_form.h) as int64 per group
// and converts each total back once. It serves Sums (null rows skipped)
// whose dictionary has an integer form and whose relation's rows times the
// largest form stays within int64, so that every sum, in any split of the
// rows over workers and in any order, is exact: the answer is the exact
// total, as the general road's exact sum gives it, and no overflow can
// arise. Counts take every row or the column's non-null rows. At least one
// Decimal Sum must be among the aggregates; a group-by column's key bound
// must be small (kMaxGroupIds) beside the rows. Every other aggregation
// gives null and is left to the general road, whose result this one
// equals: the same definition, groups in their order, values and nulls and
// analysis-log entry.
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
// of group-by columns the rewrite appended.
std::shared_ptr<NormalRelation> SumDecimalsByIntegerForm(const Context& context, const Relation& input,
                                                         const qor::vector<std::uint16_t>& group_by,
                                                         const AggregationParams& aggregates, std::uint8_t mode,
                                                         std::uint16_t rewritten, bool* logged);

}  // namespace qor::zo::engine::agg
