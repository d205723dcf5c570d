/*
 * Finds one position in the partition and writes that position's cell on all of its rows. The
 * CalcByOrder methods only choose the position, without regard to peer groups, and hand it to
 * WriteChosen for output, with kNone when no cell qualifies.
 */
#include "engine/window/window_value.h"

#include "engine/base/trail.h"

namespace qor::zo::engine::window_agg {
namespace {

// The chosen position's cell on every row of the partition; kNone: null.
constexpr std::uint64_t kNone = ~std::uint64_t{0};

void WriteChosen(const CallState& state, ColumnReader& arg, std::uint64_t chosen) {
  if (chosen == kNone) {
    InsertRepeatedNull(*state.result_, state.begin_, state.end_);
    return;
  }
  // A result that holds node ids takes the cell's key, so the value is not fetched here.
  if (state.result_->NodeIds()) {
    state.result_->PutNodeId(arg.Key(chosen), state.end_ - state.begin_);
    return;
  }
  const Object value = arg.Value(chosen);
  InsertRepeated(*state.result_, state.begin_, state.end_, value);
}

}  // namespace

TV_WINDOW_RUN_BY_ORDER(FirstValue)
TV_WINDOW_RUN_BY_ORDER(LastValue)
TV_WINDOW_RUN_BY_ORDER(NthValue)

void FirstValue::CalcByOrder() const {
  try {
    ColumnReader& arg = Arg1();
    std::uint64_t chosen = param_->ignore_nulls ? kNone : begin_;
    for (std::uint64_t p = begin_; chosen == kNone && p < end_; ++p) {
      if (!arg.IsNull(p)) chosen = p;
    }
    WriteChosen(*this, arg, chosen);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::window_agg::FirstValue::CalcByOrder");
  }
}

void LastValue::CalcByOrder() const {
  try {
    ColumnReader& arg = Arg1();
    std::uint64_t chosen = param_->ignore_nulls ? kNone : end_ - 1;
    // p stays one past the row tested, so the unsigned countdown also ends when begin_ is 0.
    for (std::uint64_t p = end_; chosen == kNone && p > begin_; --p) {
      if (!arg.IsNull(p - 1)) chosen = p - 1;
    }
    WriteChosen(*this, arg, chosen);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::window_agg::LastValue::CalcByOrder");
  }
}

void NthValue::CalcByOrder() const {
  try {
    ColumnReader& arg = Arg1();
    std::uint64_t chosen = kNone;
    if (!param_->parameter.IsNull()) {
      const std::int64_t n = param_->parameter.ToInt64();
      // Testing the sign first keeps a negative n from turning into a huge unsigned one.
      if (n >= 1) {
        const auto nth = static_cast<std::uint64_t>(n);
        if (!param_->ignore_nulls) {
          // The test keeps the position inside the partition: for rows 10 to 13, n = 3 picks row
          // 12 and n = 5 picks none.
          if (nth <= end_ - begin_) chosen = begin_ + nth - 1;
        } else {
          std::uint64_t seen = 0;
          for (std::uint64_t p = begin_; p < end_; ++p) {
            // seen grows on non-null cells only: for null, 5, null, 8, n = 2 picks the fourth.
            if (!arg.IsNull(p) && ++seen == nth) {
              chosen = p;
              break;
            }
          }
        }
      }
    }
    WriteChosen(*this, arg, chosen);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::window_agg::NthValue::CalcByOrder");
  }
}

}  // namespace qor::zo::engine::window_agg
