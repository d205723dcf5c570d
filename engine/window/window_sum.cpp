#include "engine/window/window_sum.h"

#include "engine/base/trail.h"
#include "engine/storage/relation_access.h"

namespace qor::zo::engine::window_agg {
namespace {

// The running int64 sum of one partition straight from the argument's node
// ids and their shared values, in 128 bits: false, with no row kept, when a
// total written leaves the int64 range (or the argument is not read whole),
// so that the walk by values raises its error.
bool AddedFromNodeIds(const CallState& state) {
  const std::uint64_t* ids = state.Arg1NodeIds();
  const ValueTable* table = ids != nullptr ? state.inputs_->FindValues(state.param_->arg1_column, 1) : nullptr;
  ResultCursor& result = *state.result_;
  if (table == nullptr || !table->complete || result.Direct()) return false;
  const std::uint64_t* words = table->words.data();
  const std::uint64_t start = result.Position();
  __int128 total = 0;
  bool empty = true;
  bool overflow = false;
  const auto add = [&](std::uint64_t p) {
    const std::uint64_t id = ids[p];
    if (id == kNullNodeID) return;
    total += static_cast<std::int64_t>(words[id]);
    empty = false;
  };
  const auto write = [&](std::uint64_t count) {
    if (empty) {
      result.PutNull(count);
    } else {
      overflow |= total < INT64_MIN || total > INT64_MAX;
      result.PutInt64(static_cast<std::int64_t>(total), count);
    }
  };
  if (!state.keys_->HasOrder()) {
    for (std::uint64_t p = state.begin_; p < state.end_; ++p) add(p);
    write(state.end_ - state.begin_);
  } else {
    std::uint64_t peers = state.begin_;
    for (std::uint64_t i = state.begin_; i < state.end_; ++i) {
      if (state.NewPeer(i, peers)) {
        write(i - peers);
        peers = i;
      }
      add(i);
    }
    write(state.end_ - peers);
  }
  if (!overflow) return true;
  result.Rewind(start);
  return false;
}

}  // namespace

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
    if constexpr (std::is_same_v<A, std::int64_t>) {
      if (AddedFromNodeIds(*this)) return;
    }
    RunningTotal<A, false>(*this);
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
