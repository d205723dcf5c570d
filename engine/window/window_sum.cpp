#include "engine/window/window_sum.h"

#include "engine/base/trail.h"

namespace qor::zo::engine::window_agg {

void Sum::operator()() const {
  try {
    RunArithmetic<true>(*this);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::window_agg::Sum::operator()");
  }
}

template <class A>
void Sum::CalcByOrder() const {
  try {
    RunningTotal<A>(*this, [](A& total, const A& v, auto plain) { AddValue<decltype(plain)::value>(total, v); });
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::window_agg::Sum::CalcByOrder");
  }
}

template <class A>
void Sum::CalcByDistinct() const {
  try {
    DistinctTotal<A>(*this, [](A& total, const A& v, auto plain) { AddValue<decltype(plain)::value>(total, v); });
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::window_agg::Sum::CalcByDistinct");
  }
}

}  // namespace qor::zo::engine::window_agg
