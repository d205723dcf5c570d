#pragma once
// Max (func_type 2) and Min (3): the running largest and smallest non-null
// argument value through the end of each row's peer group, by the Object
// order (ties keep the value read first); First (4): the first non-null
// argument value of the partition on every row. Values pass unchanged, in
// the argument's type; none has a distinct form (internal to the window
// functions).
#include "engine/window/window_frame.h"

namespace qor::zo::engine::window_agg {

struct Max : CallState {
  explicit Max(const CallState& state) : CallState(state) {}
  static void Run(const CallState& state);
  void CalcByOrder() const;
};

struct Min : CallState {
  explicit Min(const CallState& state) : CallState(state) {}
  static void Run(const CallState& state);
  void CalcByOrder() const;
};

struct First : CallState {
  explicit First(const CallState& state) : CallState(state) {}
  static void Run(const CallState& state);
  void CalcByOrder() const;
};

}  // namespace qor::zo::engine::window_agg
