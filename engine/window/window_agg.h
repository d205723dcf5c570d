#pragma once
// The window functions: the result column of one window descriptor over an
// input already ordered by the descriptor's partition columns and then its
// ORDER BY items.
//
// CreateWindowAggRelation walks the input's positions 0 to n - 1 partition
// by partition (a partition: the longest run of positions whose sort keys
// agree in every partition column; the whole input without one) and runs
// the function that func_type names (0 Sum to 24 Lag, kWindowFunctionNames)
// once per partition; the function appends one value per position, so that
// result row p belongs to input position p. Peer groups are the runs of a
// partition whose keys agree in every ORDER BY column. The sort-key map
// holds, per partition and ORDER BY column, the node id of every position
// (kNullNodeID for a null cell); keys are compared for equality only.
//
// Checked once per call, before the walk: func_type above 24 (0x9020FFFF
// "invalid window function."), an argument column the input lacks
// (0x9020FFFF "invalid column id." and the id), and a partition or ORDER BY
// column of the descriptor without one key per input position in the map
// (0x9020FFFF). Descriptors the functions cannot serve are refused at the
// first partition, before any row is appended (an input without rows
// raises nothing), with 0x8000B006: an Ntile whose bucket count is null or
// below 1, a Mode, PercentileCont or PercentileDisc without an ORDER BY
// item.
//
// Choices made here (where the functions leave them open):
// - A percentile fraction below 0 gives the partition's first non-null
//   value, one above 1 or NaN its last, as the aggregate percentiles do.
// - NthValue with a null parameter gives null rows.
// - The integer result of Avg, the variances and the standard deviations
//   is the Decimal result truncated toward zero (beyond the int64 range:
//   0x80100002).
// - Interval totals of Sum and Avg that leave the int64 range raise
//   0x80100002 "Arithmetic overflow error." (the 36,500-day range of one
//   interval is not checked on totals).
// - A variance is never negative: one that rounding makes negative is 0. A
//   double variance that is not finite although every argument was, and a
//   Decimal variance beyond the double range in a standard deviation, raise
//   0x80100002.
//
// The result column is a stored column: one of data type 8 or 9 (the null
// type) is refused as the table refuses it, before the walk.
//
// Partitions are computed on the context's threads, each thread a run of
// whole partitions of about the same number of rows; the values, the
// checks and the error raised (that of the first failing partition in
// position order, with its trail) are those of the walk one partition
// after the other. The rows go into the result column's array and the
// column is loaded in one piece at the end (see window_result.h).
//
// What the descriptors read of every row is read once for all of them
// (window_inputs.h): an argument column's node ids in window order, where
// no read of it can fail, and its values converted once per node id. With
// those, the functions take paths that give the same rows with less work:
// a function whose rows are copies of its argument's cells (Max, Min,
// First, FirstValue, LastValue, NthValue, and Lead and Lag without an
// offset column), into a result column of the argument's data type that is
// neither UNIQUE nor NOT NULL, writes their node ids and the result column
// refers to the argument's dictionary; RowNumber, Rank and DenseRank into
// an int64 column, and Lead and Lag without IGNORE NULLS among those, are
// computed for the whole input at once (window_scan.h); an int64 running
// Sum adds the node ids' values with one overflow test per partition,
// walking the partition again with every addition checked when it
// overflowed, so that the error is the same.
#include <cstdint>
#include <memory>

#include "engine/window/window_agg_param.h"
#include "engine/window/window_node_ids.h"

namespace qor::zo::engine {

class Context;
class NormalRelation;
class Relation;

namespace window_agg {

class SharedInputs;

// Whether the function reads where peer groups begin: every one but
// RowNumber, Ntile, FirstValue, LastValue, NthValue, Lead and Lag, which
// number or pick rows by position within the partition alone.
constexpr bool ReadsPeerGroups(std::uint8_t func_type) noexcept {
  return func_type != 14 && func_type != 18 && (func_type < 20 || func_type > 24);
}

// A one-column table holding the descriptor's result for every input
// position, created on the context's heap (Context::GetHeap). The call owns
// its copy of the map and releases it when it ends.
std::unique_ptr<NormalRelation> CreateWindowAggRelation(const Context& context, const Relation& input,
                                                        NodeIdMap sort_keys, const WindowAggParam& param);
// The same over the inputs that the descriptors of one window ordering
// share (window_inputs.h), whose relation is the input: the columns the
// descriptor reads are read there, once for all of them.
std::unique_ptr<NormalRelation> CreateWindowAggRelation(const Context& context, SharedInputs& inputs,
                                                        const WindowAggParam& param);

}  // namespace window_agg
}  // namespace qor::zo::engine
