#include "engine/window/window_max_min.h"

#include <limits>
#include <memory>

#include "engine/base/trail.h"
#include "engine/storage/dictionary.h"
#include "engine/storage/relation_access.h"

namespace qor::zo::engine::window_agg {
namespace {

// Whether the argument's node ids order as its values do under the Object
// order: its dictionary's keys ascend with the values, and a double
// dictionary holds no NaN (which the Object order never lets replace a
// number, while the dictionary orders it last).
bool NodeIdsInValueOrder(const CallState& state) {
  const std::shared_ptr<Dictionary> dictionary = GetDictionary(*state.relation_, state.param_->arg1_column);
  if (!dictionary->KeysInValueOrder()) return false;
  return dictionary->GetValueType() != type_code::kDouble ||
         !(dictionary->LowerBound(std::numeric_limits<double>::quiet_NaN()) != dictionary->End());
}

// The fold into a column of node ids: the node id of the value that the
// fold over values keeps.
template <bool kLarger>
void FoldNodeIds(const CallState& state) {
  ColumnReader& arg = state.Arg1();
  const bool by_id = NodeIdsInValueOrder(state);
  std::uint64_t current = kNullNodeID;
  Object value(state.heap_);
  const auto fold = [&](std::uint64_t p) {
    const std::uint64_t id = arg.Key(p);
    if (id == kNullNodeID || id == current) return;
    if (by_id) {
      if (current == kNullNodeID || (kLarger ? current < id : id < current)) current = id;
      return;
    }
    const Object& v = arg.Value(p);
    if (current == kNullNodeID || (kLarger ? value < v : v < value)) {
      current = id;
      value = v;
    }
  };
  ResultCursor& result = *state.result_;
  state.ForEachPeerGroup(fold, [&](std::uint64_t a, std::uint64_t b) { result.PutNodeId(current, b - a); });
}

// The running fold of Max (kLarger) or Min over the peer groups.
template <bool kLarger>
void Fold(const CallState& state) {
  if (state.result_->NodeIds()) {
    FoldNodeIds<kLarger>(state);
    return;
  }
  ColumnReader& arg = state.Arg1();
  Object current(state.heap_);
  const auto fold = [&](std::uint64_t p) {
    const Object& v = arg.Value(p);
    if (v.IsNull()) return;
    if (current.IsNull() || (kLarger ? current < v : v < current)) current = v;
  };
  ResultCursor& result = *state.result_;
  state.ForEachPeerGroup(fold, [&](std::uint64_t a, std::uint64_t b) { InsertRepeated(result, a, b, current); });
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
    if (result_->NodeIds()) {
      std::uint64_t chosen = kNullNodeID;
      for (std::uint64_t p = begin_; p < end_ && chosen == kNullNodeID; ++p) chosen = arg.Key(p);
      result_->PutNodeId(chosen, end_ - begin_);
      return;
    }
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
