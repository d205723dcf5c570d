#pragma once
// Count (func_type 1): the number of non-null argument cells through the
// end of each row's peer group (the whole partition without ORDER BY
// items), or with agg_kind 2 the number of distinct non-null values of the
// partition; never null (internal to the window functions).
#include "engine/window/window_frame.h"

namespace qor::zo::engine::window_agg {

struct Count : CallState {
  explicit Count(const CallState& state) : CallState(state) {}
  static void Run(const CallState& state) { Count{state}(); }
  void operator()() const;
  void CalcByOrder() const;
  void CalcByDistinct() const;
};

}  // namespace qor::zo::engine::window_agg
