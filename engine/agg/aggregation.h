#pragma once
// Grouped and plain aggregation: an input relation, its group-by column ids
// and its aggregate descriptors give a new stored relation with one row per
// group: the group-by columns, then one column per aggregate.
//
// Modes: 0 as planned (the partial aggregation of a data node): the
// arguments of DISTINCT and WITHIN GROUP aggregates become extra group-by
// columns, DISTINCT descriptors are dropped and the first WITHIN GROUP one
// becomes a row count (Count, kind 1), the others are dropped; 1 the merge
// aggregation: nothing is rewritten and an empty input gives no row; any
// other mode only fills in the argument types. Rewriting its own result
// again changes nothing.
//
// The packed key of the group-by columns chooses one of the seven key-map
// kinds (logged as "Aggregation"); workers group and accumulate the rows in
// parallel and merge their partial results; any overflow raises 0x80100002
// "Arithmetic overflow error." before a result is built; more groups than
// "In-MemoryMaxAggRows" (0: no limit) raise 0x80060101 "Too many
// aggregation result rows." before their states take memory. Without
// group-by columns of its own, a mode other than 1 over an input without a
// live row gives one row: 0 for Count, NULL otherwise. Such an aggregation
// made of row counts (Count, kind 1) alone counts the live rows from the
// row bitmap and reads no row.
//
// Result rows come in group enumeration order (not sorted). Result columns:
// a group-by column keeps its input type, precision and scale and shares the
// input dictionary; Count is an integer with its argument's precision and
// scale; PercentileCont is decimal (0, -1); the others keep the argument's.
#include <cstdint>
#include <memory>

#include "engine/agg/aggregation_param.h"
#include "engine/base/containers.h"
#include "engine/agg/aggregation_definition.h"

namespace qor::zo::engine {

class Context;
class NormalRelation;
class Relation;

std::shared_ptr<NormalRelation> Aggregation(const Context& context, const Relation& input,
                                            qor::vector<std::uint16_t> group_by, AggregationParams aggregates,
                                            std::uint8_t mode);

// The value type code of the result of aggregate function agg_type over an
// argument of value type arg_type (8 and 9 count as text), as the result
// definition gives it. A pair that the accumulation refuses raises 0x9005FFFF
// "invalid aggregation operator for this type.": Sum over text, Date, Time
// or Timestamp; Sumsq over those or Interval; PercentileCont over Date,
// Time, Timestamp or Interval; any code outside the tables.
std::int32_t GetResultType(std::uint8_t agg_type, std::int32_t arg_type);

}  // namespace qor::zo::engine
