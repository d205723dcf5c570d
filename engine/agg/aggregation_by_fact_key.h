#pragma once
// Aggregation over a star join whose group-by column and arguments are all
// functions of one fact key: columns of one dimension unique on its key,
// or the fact key column itself. The rows shown are counted per fact key
// first (a histogram of the fact key's node ids, in parallel over the
// rows), then each key with rows is folded into its group once: its rows
// show one group and one value of each argument, so Count adds the key's
// rows and Sum their number times the value.
//
// Served: a joined relation of one level without delta rows, at most one
// group-by column of its own, a fact key with at most an eighth as many
// keys as rows shown (as many, where the join's fact pass counted the rows
// per key and none is read again), and aggregates Count (every row, or a column's
// non-null rows) and Sum of an int64 column whose dictionary keeps the sum
// of all rows within the int64 range (so that no order of additions can
// overflow). Every other aggregation gives null and is left to the general
// one, whose result this one equals: the same definition, groups, values,
// nulls and analysis-log entry. Its memory follows the fact keys, never the
// size of a dictionary.
//
// Errors the general one raises from its workers are left to it, so that
// they leave with its trail: a cancel seen before the result is returned
// (checked before the rows are counted, before every chunk of rows counted,
// of keys folded, and around the result's build) and more groups than
// "In-MemoryMaxAggRows" give null with *logged set, the analysis-log entry
// written; the general one then writes none.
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

// group_by and aggregates as rewritten for the mode, rewritten the number
// of group-by columns the rewrite appended; *logged is set once the
// analysis-log entry is written.
std::shared_ptr<NormalRelation> AggregateByFactKey(const Context& context, const Relation& input,
                                                   const qor::vector<std::uint16_t>& group_by,
                                                   const AggregationParams& aggregates, std::uint8_t mode,
                                                   std::uint16_t rewritten, bool* logged);

}  // namespace qor::zo::engine::agg
