#pragma once
// PercentRank (func_type 17), Ntile (18) and CumeDist (19) (internal to the
// window functions).
//
// PercentRank: (rank - 1) / (rows - 1) of the row's peer group, 0 for a
// one-row partition; CumeDist: (rows through the end of the row's peer
// group) / rows; both Decimals rounded to 15 significant digits. Ntile:
// the partition split in row order into `parameter` buckets whose sizes
// differ by at most one, the larger first; a null bucket count, or one
// below 1, is refused (0x8000B006) before any row is appended.
#include "engine/window/window_frame.h"

namespace qor::zo::engine::window_agg {

#define TV_WINDOW_RELATIVE_CLASS(Name)                            \
  struct Name : CallState {                                       \
    explicit Name(const CallState& state) : CallState(state) {}   \
    static void Run(const CallState& state);                      \
    void CalcByOrder() const;                                     \
  };
TV_WINDOW_RELATIVE_CLASS(PercentRank)
TV_WINDOW_RELATIVE_CLASS(Ntile)
TV_WINDOW_RELATIVE_CLASS(CumeDist)
#undef TV_WINDOW_RELATIVE_CLASS

}  // namespace qor::zo::engine::window_agg
