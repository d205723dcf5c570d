#pragma once
// Mode (func_type 11), PercentileCont (12) and PercentileDisc (13): one
// value per partition from the values of the window's first ORDER BY
// column, written to every row of the partition (internal to the window
// functions). Each needs an ORDER BY item (0x8000B006 without one).
//
// Mode: the value of the longest run of equal sort keys that is not null
// (a later run wins only when strictly longer). The percentiles take the
// partition's non-null range (nulls at either end dropped) and the fraction
// in `parameter` (null: null rows). PercentileCont interpolates between the
// two values around position first + P * (count - 1), in Decimal;
// PercentileDisc gives the first value, in its own type, whose cumulative
// distribution (run end - first + 1) / count reaches P. A fraction below 0
// gives the first value of the range, one above 1 or NaN the last.
#include "engine/window/window_frame.h"

namespace qor::zo::engine::window_agg {

struct Mode : CallState {
  explicit Mode(const CallState& state) : CallState(state) {}
  static void Run(const CallState& state) { Mode{state}(); }
  void operator()() const;
  void CalcByOrder() const;
};

struct PercentileCont : CallState {
  explicit PercentileCont(const CallState& state) : CallState(state) {}
  static void Run(const CallState& state) { PercentileCont{state}(); }
  void operator()() const;
  void CalcByOrder() const;
};

struct PercentileDisc : CallState {
  explicit PercentileDisc(const CallState& state) : CallState(state) {}
  static void Run(const CallState& state) { PercentileDisc{state}(); }
  void operator()() const;
  void CalcByOrder() const;
};

}  // namespace qor::zo::engine::window_agg
