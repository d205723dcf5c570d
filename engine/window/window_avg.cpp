#include "engine/window/window_avg.h"

#include "engine/base/date_time_arithmetic.h"
#include "engine/base/trail.h"
#include "engine/storage/relation.h"
#include "engine/window/window_sum.h"

namespace qor::zo::engine::window_agg {
namespace {

// The average of an exact interval total (in microseconds) over count
// values: the quotient rounded half away from zero to a whole microsecond,
// the range error beyond 36,500 days. The total may lie beyond the range,
// or beyond int64, where the average does not.
Interval IntervalAverage(__int128 total, std::int64_t count) {
  __int128 average = total / count;
  const __int128 rest = total % count;
  if (2 * (rest < 0 ? -rest : rest) >= count) average += total < 0 ? -1 : 1;
  if (average < -kIntervalLimit || average > kIntervalLimit) ThrowIntervalRange();
  return Interval(static_cast<std::int64_t>(average));
}

// Writes the average of the values of total (count of them) to rows rows
// (null for count 0); rounded is the fractional-second precision an
// Interval average is rounded to (-1: none).
template <class A>
void WriteAverage(ResultCursor& result, const ExactTotal<A, false>& total, std::int64_t count, std::uint64_t rows,
                  int rounded) {
  if (rows == 0) return;
  if (count == 0) {
    result.PutNull(rows);
    return;
  }
  if constexpr (std::is_same_v<A, std::int64_t>) {
    result.PutInt64(TruncatedInt64(Decimal(total.Value()) / Decimal(count)), rows);
  } else if constexpr (std::is_same_v<A, double>) {
    result.PutDouble(total.Value() / static_cast<double>(count), rows);
  } else if constexpr (std::is_same_v<A, Decimal>) {
    result.PutDecimal(total.Value() / Decimal(count), rows);
  } else {
    Interval average = IntervalAverage(total.Wide(), count);
    if (rounded >= 0) average = RoundToPrecision(average, rounded);
    result.PutInterval(average, rows);
  }
}

}  // namespace

void Avg::operator()() const {
  try {
    RunArithmetic<true>(*this);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::window_agg::Avg::operator()");
  }
}

template <class A>
void Avg::CalcByOrder() const {
  try {
    ColumnReader& arg = Arg1();
    ExactTotal<A, false> total;
    std::int64_t count = 0;
    const std::uint64_t ahead_end = end_ > kReadAhead ? end_ - kReadAhead : 0;
    const auto add = [&](std::uint64_t p) {
      if (p < ahead_end) arg.Ask<A>(p + kReadAhead);
      A v;
      if (!arg.ReadAs<A>(p, &v)) return;
      total.Add(v);
      ++count;
    };
    AnchorAtPartition<A>(*this, total);
    const int precision =
        std::is_same_v<A, Interval> && !keys_->HasOrder() ? relation_->Precision(param_->arg1_column) : -1;
    ForEachPeerGroup(add, [&](std::uint64_t a, std::uint64_t b) {
      WriteAverage(*result_, total, count, b - a, precision);
    });
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::window_agg::Avg::CalcByOrder");
  }
}

template <class A>
void Avg::CalcByDistinct() const {
  try {
    const qor::vector<A> set = CollectDistinct<A>(*this);
    ExactTotal<A, false> total;
    for (const A& v : set) total.Add(v);
    WriteAverage(*result_, total, static_cast<std::int64_t>(set.size()), end_ - begin_, -1);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::window_agg::Avg::CalcByDistinct");
  }
}

}  // namespace qor::zo::engine::window_agg
