#include "engine/window/window_avg.h"

#include "engine/base/date_time_arithmetic.h"
#include "engine/base/trail.h"
#include "engine/storage/relation.h"
#include "engine/window/window_sum.h"

namespace qor::zo::engine::window_agg {
namespace {

// Writes total / count to count_rows rows (null for count 0); rounded is
// the fractional-second precision an Interval average is rounded to (-1:
// none).
template <class A>
void WriteAverage(ResultCursor& result, const A& total, std::int64_t count, std::uint64_t rows, int rounded) {
  if (rows == 0) return;
  if (count == 0) {
    result.PutNull(rows);
    return;
  }
  if constexpr (std::is_same_v<A, std::int64_t>) {
    result.PutInt64(TruncatedInt64(Decimal(total) / Decimal(count)), rows);
  } else if constexpr (std::is_same_v<A, double>) {
    result.PutDouble(total / static_cast<double>(count), rows);
  } else if constexpr (std::is_same_v<A, Decimal>) {
    result.PutDecimal(total / Decimal(count), rows);
  } else {
    Interval average = total / Decimal(count);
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
    CheckedPass<A>(*this, [&](auto plain) {
      ColumnReader& arg = Arg1();
      A total = Accumulation<A>::Zero();
      std::int64_t count = 0;
      const auto add = [&](std::uint64_t p) {
        A v;
        if (!arg.ReadAs<A>(p, &v)) return;
        AddValue<decltype(plain)::value>(total, v);
        ++count;
      };
      if (!keys_->HasOrder()) {
        for (std::uint64_t p = begin_; p < end_; ++p) add(p);
        const int precision = std::is_same_v<A, Interval> ? relation_->Precision(param_->arg1_column) : -1;
        WriteAverage(*result_, total, count, end_ - begin_, precision);
        return;
      }
      std::uint64_t start = begin_;
      for (std::uint64_t i = begin_; i < end_; ++i) {
        if (NewPeer(i, start)) {
          WriteAverage(*result_, total, count, i - start, -1);
          start = i;
        }
        add(i);
      }
      WriteAverage(*result_, total, count, end_ - start, -1);
    });
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::window_agg::Avg::CalcByOrder");
  }
}

template <class A>
void Avg::CalcByDistinct() const {
  try {
    using Acc = Accumulation<A>;
    const qor::vector<A> set = CollectDistinct<A>(*this);
    A total = Acc::Zero();
    if constexpr (std::is_same_v<A, std::int64_t> || std::is_same_v<A, Interval>) {
      // The exact total decides the overflow, not the additions on the way.
      __int128 wide = 0;
      for (const A& v : set) AddWide<false>(wide, v);
      total = A(WideToInt64(wide));
    } else {
      for (const A& v : set) Acc::Add(total, v);
    }
    WriteAverage(*result_, total, static_cast<std::int64_t>(set.size()), end_ - begin_, -1);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::window_agg::Avg::CalcByDistinct");
  }
}

}  // namespace qor::zo::engine::window_agg
