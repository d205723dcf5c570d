#pragma once
// VarSamp (func_type 7), VarPop (8), StddevSamp (9) and StddevPop (10): the
// variance of the non-null argument values through the end of each row's
// peer group (the whole partition without ORDER BY items), or of the
// partition's distinct values with agg_kind 2, and its square root
// (internal to the window functions).
//
// The accumulator counts n, S1 (the sum, checked as Sum's) and S2 (the sum
// of squares, checked as Sumsq's); the variance is (S2 - S1 * S1 / n) / d
// with d = n - 1 (sample, null for n <= 1) or n (population, null for
// n = 0), in Decimal for int64 and Decimal results and in double for double
// results. A variance below 0 (rounding) is 0. A double variance that is
// not finite although every argument was raises 0x80100002 "Arithmetic
// overflow error.".
//
// The square root of a double variance is the double square root. A Decimal
// variance is read as a double (beyond the double range: 0x80100002), its
// square root formatted "%.33e" by gTVdtoa (17 significant digits) and read
// back as a Decimal. int64 results are the Decimal results truncated toward
// zero.
#include "engine/window/window_frame.h"

namespace qor::zo::engine::window_agg {

#define TV_WINDOW_SPREAD_CLASS(Name)                                      \
  struct Name : CallState {                                               \
    explicit Name(const CallState& state) : CallState(state) {}           \
    static void Run(const CallState& state) { Name{state}(); }            \
    void operator()() const;                                              \
    template <class A>                                                    \
    void CalcByOrder() const;                                             \
    template <class A>                                                    \
    void CalcByDistinct() const;                                          \
  };
TV_WINDOW_SPREAD_CLASS(VarSamp)
TV_WINDOW_SPREAD_CLASS(VarPop)
TV_WINDOW_SPREAD_CLASS(StddevSamp)
TV_WINDOW_SPREAD_CLASS(StddevPop)
#undef TV_WINDOW_SPREAD_CLASS

}  // namespace qor::zo::engine::window_agg
