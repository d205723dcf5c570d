#pragma once
// Avg (func_type 5): the total of Sum's checked accumulation divided by the
// number of values added, through the end of each row's peer group (the
// whole partition without ORDER BY items), or over the partition's distinct
// values with agg_kind 2 (internal to the window functions).
//
// Per result type: double division; Decimal division by the count; an
// Interval's exact total divided by the count, rounded half away from zero
// to whole microseconds (and, without ORDER BY items and not DISTINCT, to
// the argument column's fractional-second precision), which answers
// whenever the average lies within 36,500 days, whatever the total; an
// int64 result is the Decimal quotient truncated toward zero.
#include "engine/window/window_frame.h"

namespace qor::zo::engine::window_agg {

struct Avg : CallState {
  explicit Avg(const CallState& state) : CallState(state) {}
  static void Run(const CallState& state) { Avg{state}(); }
  void operator()() const;
  template <class A>
  void CalcByOrder() const;
  template <class A>
  void CalcByDistinct() const;
};

}  // namespace qor::zo::engine::window_agg
