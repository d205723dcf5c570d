#pragma once
// Sumsq (func_type 6): Sum over the squares of the argument values, with
// the checked square-and-add (int64: the square and the sum must each fit;
// double: the square and the addition under one flag test). No Interval
// form: result type 7 is "invlaid data type." (internal to the window
// functions).
#include "engine/window/window_frame.h"

namespace qor::zo::engine::window_agg {

struct Sumsq : CallState {
  explicit Sumsq(const CallState& state) : CallState(state) {}
  static void Run(const CallState& state) { Sumsq{state}(); }
  void operator()() const;
  template <class A>
  void CalcByOrder() const;
  template <class A>
  void CalcByDistinct() const;
};

}  // namespace qor::zo::engine::window_agg
