#include "engine/window/window_sum.h"

#include "engine/base/trail.h"
#include "engine/exec/context.h"
#include "engine/storage/decimal_integer_form.h"
#include "engine/storage/relation_access.h"
#include "engine/window/window_inputs.h"

namespace qor::zo::engine::window_agg {
namespace {

// The running sum of one partition straight from the argument's node ids
// and integer values by position and node id (value_of(p, id, &v): false
// when the id has none; value_of.Ask(p, ids) asks for the value at p
// early), in 128 bits:
// put(total, count) writes a peer group's total (false: it cannot). Null
// rows while nothing was added, as RunningTotal writes them. False, with no
// row kept, when the argument is not read whole, an id has no value or put
// refused a total, so that the walk by values runs.
template <class ValueOf, class Put>
bool RunningFromNodeIds(const CallState& state, const ValueOf& value_of, const Put& put) {
  const std::uint64_t* ids = state.Arg1NodeIds();
  ResultCursor& result = *state.result_;
  if (ids == nullptr || result.Direct()) return false;
  const std::uint64_t start = result.Position();
  __int128 total = 0;
  bool empty = true;
  bool failed = false;
  const std::uint64_t ahead_end = state.end_ > kReadAhead ? state.end_ - kReadAhead : 0;
  const auto add = [&](std::uint64_t p) {
    if (p < ahead_end) value_of.Ask(p + kReadAhead, ids);
    const std::uint64_t id = ids[p];
    if (id == kNullNodeID) return;
    std::int64_t v = 0;
    failed |= !value_of(p, id, &v);
    total += v;
    empty = false;
  };
  const auto write = [&](std::uint64_t a, std::uint64_t b) {
    if (empty) {
      result.PutNull(b - a);
    } else {
      failed |= !put(total, b - a);
    }
  };
  state.ForEachPeerGroup(add, write);
  if (!failed) return true;
  result.Rewind(start);
  return false;
}

// The integer value of a node id from an array by node id, T converting
// to int64; ids at or above bound have none.
template <class T>
struct ValuesByKey {
  const T* values;
  std::uint64_t bound;

  bool operator()(std::uint64_t, std::uint64_t id, std::int64_t* v) const noexcept {
    if (id >= bound) return false;
    *v = static_cast<std::int64_t>(values[id]);
    return true;
  }
  // Always inlined: GCC drops the calls of a function of prefetches alone.
  [[gnu::always_inline]] void Ask(std::uint64_t p, const std::uint64_t* ids) const noexcept {
    if (ids[p] < bound) __builtin_prefetch(values + ids[p]);
  }
};

// The integer value at a position from a row-order copy's offsets U (above
// base) at the position's row.
template <class U>
struct ValuesByRow {
  const U* offsets;
  std::int64_t base;
  const std::uint64_t* rows;  // null: the position is the row

  bool operator()(std::uint64_t p, std::uint64_t, std::int64_t* v) const noexcept {
    *v = static_cast<std::int64_t>(static_cast<std::uint64_t>(base) + offsets[rows != nullptr ? rows[p] : p]);
    return true;
  }
  [[gnu::always_inline]] void Ask(std::uint64_t p, const std::uint64_t*) const noexcept {
    if (rows != nullptr) __builtin_prefetch(offsets + rows[p]);
  }
};

// RunningFromNodeIds over the integers of the argument's row-order copy of
// kind (1 int64, 3 a Decimal's integer form); false where the
// shared inputs hold none.
template <class Put>
bool RunningFromRowCopy(const CallState& state, int kind, const Put& put) {
  const RowCopy* copy = state.inputs_->FindRowCopy(state.param_->arg1_column, kind);
  if (copy == nullptr) return false;
  const RowOrderValues& values = *copy->values;
  return values.WithOffsets([&](const auto* offsets) {
    using U = std::remove_cv_t<std::remove_pointer_t<decltype(offsets)>>;
    return RunningFromNodeIds(state, ValuesByRow<U>{offsets, values.Base(), copy->rows}, put);
  });
}

// int64 sums from the shared values of the node ids; a total written beyond
// the int64 range leaves the error to the walk by values.
bool AddedFromNodeIds(const CallState& state) {
  const auto put = [&result = *state.result_](__int128 total, std::uint64_t count) {
    if (total < INT64_MIN || total > INT64_MAX) return false;
    result.PutInt64(static_cast<std::int64_t>(total), count);
    return true;
  };
  if (RunningFromRowCopy(state, type_code::kInt64, put)) return true;
  const ValueTable* table = state.inputs_->FindValues(state.param_->arg1_column, 1);
  if (table == nullptr || !table->complete) return false;
  return RunningFromNodeIds(state, ValuesByKey<std::uint64_t>{table->words.data(), table->words.size()}, put);
}

// Decimal sums from the integer form of the argument's dictionary (as
// int32 where it fits: half the memory the node ids pick from): every
// total is exact (at most 39 digits), as the additions of the walk by
// values are for such values, and becomes the same Decimal.
bool AddedFromDecimalForm(const CallState& state) {
  if (const RowCopy* copy = state.inputs_->FindRowCopy(state.param_->arg1_column, type_code::kDecimal)) {
    return RunningFromRowCopy(state, type_code::kDecimal,
                              [&result = *state.result_, scale = copy->values->What().tag](__int128 total,
                                                                                          std::uint64_t count) {
                                result.PutDecimal(FromIntegerForm(total, scale), count);
                                return true;
                              });
  }
  const DecimalIntegerForm* form = state.inputs_->FindDecimalForm(state.param_->arg1_column);
  if (form == nullptr) return false;
  const auto put = [&result = *state.result_, scale = form->scale](__int128 total, std::uint64_t count) {
    result.PutDecimal(FromIntegerForm(total, scale), count);
    return true;
  };
  if (form->narrow != nullptr) {
    return RunningFromNodeIds(state, ValuesByKey<std::int32_t>{form->narrow.get(), form->bound}, put);
  }
  return RunningFromNodeIds(state, ValuesByKey<std::int64_t>{form->values.get(), form->bound}, put);
}

}  // namespace

double LargestArgument(const CallState& state) {
  if (const RowCopy* copy = state.inputs_->FindRowCopy(state.param_->arg1_column, type_code::kDouble)) {
    return copy->largest;
  }
  const ValueTable* table = state.inputs_->FindValues(state.param_->arg1_column, 2);
  if (table != nullptr && table->complete) return table->largest;
  ColumnReader& arg = state.Arg1();
  double largest = 0;
  try {
    for (std::uint64_t p = state.begin_; p < state.end_; ++p) {
      // A cancel ends the reading; the pass raises it at its first row.
      if ((p - state.begin_) % RowCheck::kCheckRows == 0 && state.context_->IsCanceled()) break;
      double v;
      if (arg.ReadAs<double>(p, &v)) largest = std::max(largest, std::fabs(v));
    }
  } catch (...) {
    ResetTrail(*state.trail_);
  }
  return largest;
}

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
    } else if constexpr (std::is_same_v<A, Decimal>) {
      if (AddedFromDecimalForm(*this)) return;
    }
    RunningTotal<A, false>(*this);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::window_agg::Sum::CalcByOrder");
  }
}

template <class A>
void Sum::CalcByDistinct() const {
  try {
    DistinctTotal<A, false>(*this);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::window_agg::Sum::CalcByDistinct");
  }
}

}  // namespace qor::zo::engine::window_agg
