#pragma once
// RowNumber (func_type 14), Rank (15) and DenseRank (16): int64 numbers
// from 1 in each partition: consecutive in row order; equal for peers with a
// gap after them; equal for peers without a gap (internal to the window
// functions).
#include "engine/window/window_frame.h"

namespace qor::zo::engine::window_agg {

#define TV_WINDOW_RANK_CLASS(Name)                                \
  struct Name : CallState {                                       \
    explicit Name(const CallState& state) : CallState(state) {}   \
    static void Run(const CallState& state);                      \
    void CalcByOrder() const;                                     \
  };
TV_WINDOW_RANK_CLASS(RowNumber)
TV_WINDOW_RANK_CLASS(Rank)
TV_WINDOW_RANK_CLASS(DenseRank)
#undef TV_WINDOW_RANK_CLASS

}  // namespace qor::zo::engine::window_agg
