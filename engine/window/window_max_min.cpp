#include "engine/window/window_max_min.h"

#include "engine/base/trail.h"

namespace qor::zo::engine::window_agg {
namespace {

// The running fold of Max (kLarger) or Min over the peer groups.
template <bool kLarger>
void Fold(const CallState& state) {
  ColumnReader& arg = state.Arg1();
  Object current(state.heap_);
  const auto fold = [&](std::uint64_t p) {
    const Object& v = arg.Value(p);
    if (v.IsNull()) return;
    if (current.IsNull() || (kLarger ? current < v : v < current)) current = v;
  };
  ResultCursor& result = *state.result_;
  if (!state.keys_->HasOrder()) {
    for (std::uint64_t p = state.begin_; p < state.end_; ++p) fold(p);
    InsertRepeated(result, state.begin_, state.end_, current);
    return;
  }
  std::uint64_t start = state.begin_;
  for (std::uint64_t i = state.begin_; i < state.end_; ++i) {
    if (state.NewPeer(i, start)) {
      InsertRepeated(result, start, i, current);
      start = i;
    }
    fold(i);
  }
  InsertRepeated(result, start, state.end_, current);
}

}  // namespace

TV_WINDOW_RUN_BY_ORDER(Max)

void Max::CalcByOrder() const {
  try {
    Fold<true>(*this);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::window_agg::Max::CalcByOrder");
  }
}

TV_WINDOW_RUN_BY_ORDER(Min)

void Min::CalcByOrder() const {
  try {
    Fold<false>(*this);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::window_agg::Min::CalcByOrder");
  }
}

TV_WINDOW_RUN_BY_ORDER(First)

void First::CalcByOrder() const {
  try {
    ColumnReader& arg = Arg1();
    for (std::uint64_t p = begin_; p < end_; ++p) {
      const Object& v = arg.Value(p);
      if (v.IsNull()) continue;
      const Object chosen(v);
      InsertRepeated(*result_, begin_, end_, chosen);
      return;
    }
    InsertRepeatedNull(*result_, begin_, end_);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::window_agg::First::CalcByOrder");
  }
}

}  // namespace qor::zo::engine::window_agg
