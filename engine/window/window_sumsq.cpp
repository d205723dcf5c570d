/*
 * Totals the squares of a partition's values by running the shared window templates in their
 * squaring form, through each peer group or over the distinct values.
 */
#include "engine/window/window_sumsq.h"

#include "engine/base/trail.h"
#include "engine/window/window_sum.h"

namespace qor::zo::engine::window_agg {

void Sumsq::operator()() const {
  try {
    RunArithmetic<false>(*this);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::window_agg::Sumsq::operator()");
  }
}

template <class A>
void Sumsq::CalcByOrder() const {
  try {
    RunningTotal<A, true>(*this);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::window_agg::Sumsq::CalcByOrder");
  }
}

template <class A>
void Sumsq::CalcByDistinct() const {
  try {
    // Values are made distinct before they are squared, so 2, -2 and 2 give 8.
    DistinctTotal<A, true>(*this);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::window_agg::Sumsq::CalcByDistinct");
  }
}

}  // namespace qor::zo::engine::window_agg
