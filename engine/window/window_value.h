#pragma once
// FirstValue (func_type 20), LastValue (21) and NthValue (22): one cell of
// the argument column per partition, the first, the last or the n-th
// (n = `parameter`, counted from 1) in position order, on every row of the
// partition; with ignore_nulls only non-null cells count. An n outside the
// partition, and a null `parameter`, give null rows (internal to the
// window functions).
#include "engine/window/window_frame.h"

namespace qor::zo::engine::window_agg {

#define TV_WINDOW_VALUE_CLASS(Name)                               \
  struct Name : CallState {                                       \
    explicit Name(const CallState& state) : CallState(state) {}   \
    static void Run(const CallState& state);                      \
    void CalcByOrder() const;                                     \
  };
TV_WINDOW_VALUE_CLASS(FirstValue)
TV_WINDOW_VALUE_CLASS(LastValue)
TV_WINDOW_VALUE_CLASS(NthValue)
#undef TV_WINDOW_VALUE_CLASS

}  // namespace qor::zo::engine::window_agg
