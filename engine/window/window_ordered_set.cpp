/*
 * Computes one value per partition and repeats it on all its rows, null ones included. operator()
 * checks for an ORDER BY item before CalcByOrder, which reads order_params[0] unchecked. The
 * percentiles share RunPercentile, which settles a null fraction, and RangeAndSide, which trims
 * nulls and places the fraction; after that one blends two cells and the other picks one. The
 * results depend on rows standing sorted by that first item within the partition, so that equal
 * keys are adjacent and nulls lie at the ends.
 */
#include "engine/window/window_ordered_set.h"

#include <cmath>

#include "engine/base/date_time_arithmetic.h"
#include "engine/base/trail.h"

namespace qor::zo::engine::window_agg {
namespace {

// Where a fraction lies against [0, 1]; *value is the fraction when inside.
enum class Side { kBelow, kInside, kAbove };

Side SideOf(const Object& parameter, Decimal* value) {
  // Doubles are tested before ToDecimal, so NaN and the infinities never reach the conversion.
  // These early returns leave *value unset; the percentiles read it only for kInside.
  if (parameter.GetIndex() == 2) {
    const double p = parameter.GetDouble();
    if (std::isnan(p) || p > 1.0) return Side::kAbove;
    if (p < 0.0) return Side::kBelow;
  }
  *value = parameter.ToDecimal();
  if (*value < Decimal::kZero) return Side::kBelow;
  if (*value > Decimal::kOne) return Side::kAbove;
  return Side::kInside;
}

// The first and last position of the partition's non-null range of the
// value column; first > last when it has no non-null value.
struct Range {
  std::uint64_t first;
  std::uint64_t last;
};

Range NonNullRange(const CallState& state, ColumnReader& values) {
  std::uint64_t first = state.begin_;
  while (first < state.end_ && values.IsNull(first)) ++first;
  // Needs a non-empty partition, or end_ - 1 falls before begin_. With only nulls, first stops at
  // end_ and last at begin_, which gives the first > last that RangeAndSide tests. Positions 10 to
  // 14 with nulls at 10 and 11 give {12, 14}.
  std::uint64_t last = state.end_ - 1;
  while (last > state.begin_ && values.IsNull(last)) --last;
  return {first, last};
}

// The start of both percentiles over a partition: its non-null range and
// the fraction's side; false (null rows appended) without a non-null value.
bool RangeAndSide(const CallState& state, ColumnReader& values, Range* range, Side* side, Decimal* p) {
  *range = NonNullRange(state, values);
  if (range->first > range->last) {
    // The partition's output is complete here, so a caller that gets false must return without
    // putting more rows.
    InsertRepeatedNull(*state.result_, state.begin_, state.end_);
    return false;
  }
  *side = SideOf(state.param_->parameter, p);
  return true;
}

// The common step of the three: an ORDER BY item is needed.
void NeedOrder(const CallState& state, const char* what) {
  if (state.param_->order_params.empty()) RefuseDescriptor(what);
}

// The per-partition step of the percentiles: null rows for a null fraction,
// else the partition's value.
template <class Percentile>
void RunPercentile(const Percentile& p, const char* what) {
  // Comes before the fraction is looked at, so a missing ORDER BY item is refused even when the
  // fraction is null.
  NeedOrder(p, what);
  if (p.param_->parameter.IsNull()) {
    InsertRepeatedNull(*p.result_, p.begin_, p.end_);
    return;
  }
  p.CalcByOrder();
}

}  // namespace

void Mode::operator()() const {
  try {
    NeedOrder(*this, "Mode needs an ORDER BY item.");
    CalcByOrder();
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::window_agg::Mode::operator()");
  }
}

void Mode::CalcByOrder() const {
  try {
    const std::uint64_t* keys = keys_->first_order;
    ColumnReader& values = ColumnAt(param_->order_params[0].column);
    Object result(heap_);
    std::int64_t best = 0;
    std::uint64_t run_start = begin_;
    std::int64_t run_length = 0;
    for (std::uint64_t d = begin_; d < end_; ++d) {
      if (keys[d] != keys[run_start]) {
        run_start = d;
        run_length = 0;
      }
      ++run_length;
      // best moves only for a non-null run, so a null run cannot win at any length, and the strict
      // test leaves a tie with the earlier run. Keys 4, 4, 7, 7, 7 raise best to 2 on the first
      // run, and only the third 7 exceeds it.
      if (run_length > best) {
        const Object& value = values.Value(run_start);
        if (!value.IsNull()) {
          result = value;
          best = run_length;
        }
      }
    }
    InsertRepeated(*result_, begin_, end_, result);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::window_agg::Mode::CalcByOrder");
  }
}

void PercentileCont::operator()() const {
  try {
    RunPercentile(*this, "PercentileCont needs an ORDER BY item.");
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::window_agg::PercentileCont::operator()");
  }
}

void PercentileCont::CalcByOrder() const {
  try {
    ColumnReader& values = ColumnAt(param_->order_params[0].column);
    Range range;
    Side side;
    Decimal p;
    if (!RangeAndSide(*this, values, &range, &side, &p)) return;
    const std::uint64_t rows = end_ - begin_;
    if (side != Side::kInside) {
      result_->PutDecimal(values.Value(side == Side::kBelow ? range.first : range.last).ToDecimal(), rows);
      return;
    }
    const std::uint64_t count = range.last - range.first + 1;
    // The target position may be fractional: for a range of 10 to 13 and p 0.25, product is 0.75
    // and rn 10.75, so g is 10 and the result is 0.25 of cell 10 plus 0.75 of cell 11.
    const Decimal product = p * Decimal(static_cast<std::int64_t>(count - 1));
    const Decimal rn = Decimal(static_cast<std::int64_t>(range.first)) + product;
    const Decimal floor = rn.Truncate();
    const auto g = static_cast<std::uint64_t>(ToInt64(floor));
    // A whole position needs no neighbour. This also covers p 1 and a range of one row, where rn
    // equals range.last and g + 1 would lie outside the range.
    if (rn == floor) {
      const Object& value = values.Value(g);
      if (value.IsNull()) {
        result_->PutNull(rows);
      } else {
        result_->PutDecimal(value.ToDecimal(), rows);
      }
      return;
    }
    const Object lo = values.Value(g);
    const Object hi = values.Value(g + 1);
    if (lo.IsNull() || hi.IsNull()) {
      result_->PutNull(rows);
      return;
    }
    // Equal neighbours skip the weighting, so no rounding in the two products can alter their
    // value.
    if (lo == hi) {
      result_->PutDecimal(lo.ToDecimal(), rows);
      return;
    }
    const Decimal f = rn - floor;
    const Decimal rest = Decimal::kOne - f;
    const Decimal low = lo.ToDecimal() * rest;
    const Decimal high = hi.ToDecimal() * f;
    result_->PutDecimal(low + high, rows);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::window_agg::PercentileCont::CalcByOrder");
  }
}

void PercentileDisc::operator()() const {
  try {
    RunPercentile(*this, "PercentileDisc needs an ORDER BY item.");
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::window_agg::PercentileDisc::operator()");
  }
}

void PercentileDisc::CalcByOrder() const {
  try {
    ColumnReader& values = ColumnAt(param_->order_params[0].column);
    Range range;
    Side side;
    Decimal p;
    if (!RangeAndSide(*this, values, &range, &side, &p)) return;
    // range.last is the answer for kAbove; kInside replaces it below.
    std::uint64_t chosen = side == Side::kBelow ? range.first : range.last;
    if (side == Side::kInside) {
      // Peers (equal keys) share the fraction of the last of them; the
      // first position whose fraction reaches p is chosen.
      const std::uint64_t* keys = keys_->first_order;
      const Decimal count(static_cast<std::int64_t>(range.last - range.first + 1));
      // The last group's fraction is count / count, so a p of at most 1 is met within the loop.
      // For a range of 10 to 13 with keys 5, 5, 6, 9 the groups reach 0.5, 0.75 and 1: p 0.5
      // chooses position 10, p 0.6 chooses 12.
      for (std::uint64_t s = range.first; s <= range.last;) {
        std::uint64_t e = s + 1;
        while (e <= range.last && keys[e] == keys[s]) ++e;
        if (Decimal(static_cast<std::int64_t>(e - range.first)) / count >= p) {
          chosen = s;
          break;
        }
        s = e;
      }
    }
    const Object value = values.Value(chosen);
    InsertRepeated(*result_, begin_, end_, value);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::window_agg::PercentileDisc::CalcByOrder");
  }
}

}  // namespace qor::zo::engine::window_agg
