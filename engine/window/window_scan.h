#pragma once
// Window functions whose row p follows from the partition and peer starts
// around position p alone, computed for the whole input at once on the
// context's threads, in ranges of positions that need not start at a
// partition, and written straight into the finished column (internal to the
// window functions):
// - RowNumber, Rank and DenseRank into an int64 column (not direct): a
//   first pass finds, per range, where its last partition and peer group
//   begin and how many peer groups began in it; a second gives the values
//   the rows take (every number from 1 to the largest; a Rank's, those of
//   its peer starts), which load the dictionary; a third writes each row's
//   node id;
// - Lead and Lag without an offset column and without IGNORE NULLS into a
//   column of node ids: row p takes the argument's node id at p + 1 (p - 1)
//   when that position lies in p's partition, else null.
// These rows raise no error, so the order of the partitions plays no part.
#include "engine/window/window_frame.h"

namespace qor::zo::engine::window_agg {

// Fills result and returns true when the descriptor is one of those above;
// false, nothing done, otherwise.
bool RunAtOnce(const Context& context, const SharedInputs& inputs, const WindowAggParam& param,
               const FrameKeys& keys, ResultColumn& result);

}  // namespace qor::zo::engine::window_agg
