#pragma once
// Lead (func_type 23) and Lag (24): per row, the argument cell a number of
// positions later (Lead) or earlier (Lag) in the same partition: one
// position, or the row's own offset cell (arg2_column; a null offset gives
// null, an offset below 1 raises 0x8000B006 "invlaid lead value." or
// "invlaid lag value."); with ignore_nulls only non-null cells are counted.
// A target outside the partition gives the row's own default cell
// (arg3_column, read only with an offset column) or null. A value of
// another type than the result's is converted to it (internal to the
// window functions).
#include "engine/window/window_frame.h"

namespace qor::zo::engine::window_agg {

#define TV_WINDOW_OFFSET_CLASS(Name)                              \
  struct Name : CallState {                                       \
    explicit Name(const CallState& state) : CallState(state) {}   \
    static void Run(const CallState& state);                      \
    void CalcByOrder() const;                                     \
  };
TV_WINDOW_OFFSET_CLASS(Lead)
TV_WINDOW_OFFSET_CLASS(Lag)
#undef TV_WINDOW_OFFSET_CLASS

}  // namespace qor::zo::engine::window_agg
