#pragma once
// Sum (func_type 0) and the exact totals that Avg, Sumsq, the variances and
// the standard deviations use (internal to the window functions).
//
// The accumulation type follows the result column's data type: 1 int64, 2
// double, 3 Decimal, 7 Interval (9: null rows, the argument unread; any
// other: 0x8000B005 "invlaid data type."). Every total, running or over a
// partition's distinct values, is the exact total of its values (ExactTotal)
// rounded once where it is written, so neither the order of the rows nor
// their split gives another value or error: an int64 total (or sum of
// squares) beyond the int64 range gives 0x80100002 "Arithmetic overflow
// error.", as does an Interval SUM beyond the int64 range of microseconds;
// an Interval SUM beyond 36,500 days 0x80006005 "invalid interval value
// range." (Avg divides the exact total, window_avg.h); a double total whose rounding passes the largest double
// 0x80100002 (an infinity or NaN among the values gives the IEEE result
// instead); a Decimal total cut to six digit words, 0x80100002 when its
// exponent leaves the byte.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <unordered_set>
#include <variant>

#include "engine/base/checked_math.h"
#include "engine/base/date_time.h"
#include "engine/base/decimal.h"
#include "engine/base/error_codes.h"
#include "engine/base/exact_decimal_sum.h"
#include "engine/base/exact_double_sum.h"
#include "engine/window/window_double_estimate.h"
#include "engine/window/window_frame.h"
#include "support/exception/exception.h"

namespace qor::zo::engine::window_agg {

[[noreturn]] inline void ThrowIntervalRange() {
  throw Exception(error::kIntervalRange, "invalid interval value range.");
}

// A total kept in 128 bits as int64: the overflow error beyond int64.
inline std::int64_t WideToInt64(__int128 total) {
  if (total < INT64_MIN || total > INT64_MAX) ThrowArithmeticOverflow();
  return static_cast<std::int64_t>(total);
}

// Writes an int64 or Interval frame total kept in 128 bits: the overflow
// error beyond int64, for an interval the range error beyond 36,500 days.
template <class A>
void WriteWideTotal(ResultCursor& result, __int128 total, std::uint64_t count) {
  const std::int64_t value = WideToInt64(total);
  if constexpr (std::is_same_v<A, Interval>) {
    if (value < -kIntervalLimit || value > kIntervalLimit) ThrowIntervalRange();
    result.PutInterval(Interval(value), count);
  } else {
    result.PutInt64(value, count);
  }
}

// Adds an int64 or Interval value (kSquares: its square) to a total kept in
// 128 bits.
template <bool kSquares, class A>
void AddWide(__int128& total, const A& v) noexcept {
  std::int64_t count;
  if constexpr (std::is_same_v<A, Interval>) {
    count = v.GetValue();
  } else {
    count = v;
  }
  if constexpr (kSquares) {
    // Squares only grow the total: once beyond the range it stays so.
    if (total <= INT64_MAX) total += static_cast<__int128>(count) * count;
  } else {
    total += count;
  }
}

// The exact total of values of one accumulation type (kSquares: of their
// squares): int64 and Interval values in 128 bits, doubles in an
// ExactDoubleSum, Decimals in an ExactDecimalSum. A double sum (not of
// squares) keeps an estimate with a proven bound beside it, which rounds
// most running totals without reading the exact sum's whole state.
template <class A, bool kSquares>
class ExactTotal {
 public:
  // For doubles, the largest magnitude among the values to come and an
  // upper bound on their count, which lets most additions take 128 bits;
  // a value beyond it is still added exactly.
  void Anchor(double largest, std::uint64_t count) noexcept {
    if constexpr (std::is_same_v<A, double>) sum_.Anchor(kSquares ? largest * largest : largest, count);
  }
  void Add(const A& v) {
    if constexpr (kEstimated) estimate_.Add(v);
    if constexpr (kWide) {
      AddWide<kSquares>(sum_, v);
    } else if constexpr (kSquares) {
      sum_.AddSquare(v);
    } else {
      sum_.Add(v);
    }
  }
  // The total rounded once (the overflow error as the header says; an
  // Interval beyond 36,500 days is given unchecked).
  A Value() const {
    if constexpr (std::is_same_v<A, double>) {
      if constexpr (kEstimated) {
        double rounded;
        if (estimate_.Rounded(&rounded)) return rounded;
      }
      bool overflow = false;
      const double total = sum_.Result(&overflow);
      if (overflow) ThrowArithmeticOverflow();
      return total;
    } else if constexpr (std::is_same_v<A, Decimal>) {
      return sum_.Result();
    } else if constexpr (std::is_same_v<A, Interval>) {
      return std::bit_cast<Interval>(WideToInt64(sum_));
    } else {
      return WideToInt64(sum_);
    }
  }
  // The exact int64 or Interval total in 128 bits, for Avg to divide.
  __int128 Wide() const noexcept
    requires(std::is_same_v<A, std::int64_t> || std::is_same_v<A, Interval>)
  {
    return sum_;
  }
  // Writes the total to count rows.
  void Write(ResultCursor& result, std::uint64_t count) const {
    if constexpr (kWide) {
      WriteWideTotal<A>(result, sum_, count);
    } else if constexpr (std::is_same_v<A, double>) {
      result.PutDouble(Value(), count);
    } else {
      result.PutDecimal(Value(), count);
    }
  }

 private:
  static constexpr bool kWide = std::is_same_v<A, std::int64_t> || std::is_same_v<A, Interval>;
  static constexpr bool kEstimated = std::is_same_v<A, double> && !kSquares;
  std::conditional_t<kWide, __int128,
                     std::conditional_t<std::is_same_v<A, double>, ExactDoubleSum, ExactDecimalSum>>
      sum_{};
  [[no_unique_address]] std::conditional_t<kEstimated, DoubleSumEstimate, std::monostate> estimate_{};
};

// The largest magnitude among the double arguments of [begin, end) or a
// bound on it: the column's, from its shared value table where every row's
// node id has a value there, else read ahead of the pass that adds them. An
// argument that does not convert ends the reading: the bound then holds for
// the values before it, and the pass raises the error where it comes.
double LargestArgument(const CallState& state);

// Anchors double totals of the non-null arguments of [begin, end) at their
// largest magnitude where they are rounded at every peer group (an ORDER
// BY): the anchor keeps that cheap. Without one, a total is rounded once.
template <class A, class... Totals>
void AnchorAtPartition(const CallState& state, Totals&... totals) {
  if constexpr (std::is_same_v<A, double>) {
    if (!state.keys_->HasOrder()) return;
    const double largest = LargestArgument(state);
    (totals.Anchor(largest, state.end_ - state.begin_), ...);
  }
}

// The distinct set of converted argument values: doubles by ==, so 0.0
// and -0.0 are one value and a NaN equals nothing; Decimals by value.
struct DecimalHash {
  std::size_t operator()(const Decimal& value) const noexcept { return HashDecimal(value); }
};
template <class A>
using DistinctSet = std::unordered_set<A, std::conditional_t<std::is_same_v<A, Decimal>, DecimalHash, std::hash<A>>,
                                       std::equal_to<A>, qor::allocator<A>>;

// The distinct converted non-null argument values of [begin, end) of a call
// state, in the hash set's order (an exact total takes them in any order).
template <class A>
qor::vector<A> CollectDistinct(const CallState& state) {
  DistinctSet<A> set(16, typename DistinctSet<A>::hasher(), typename DistinctSet<A>::key_equal(),
                     qor::allocator<A>(state.heap_));
  ColumnReader& arg = state.Arg1();
  for (std::uint64_t p = state.begin_; p < state.end_; ++p) {
    A v;
    if (arg.ReadAs<A>(p, &v)) set.insert(v);
  }
  return qor::vector<A>(set.begin(), set.end(), qor::allocator<A>(state.heap_));
}

// Calls f(type tag) for the accumulation types 1 int64, 2 double, 3 Decimal
// and (with interval) 7 Interval; 9 appends null rows; any other type
// raises "invlaid data type.".
template <bool kWithInterval, class F>
void WithAccumulationType(const CallState& state, F&& f) {
  switch (state.ResultType()) {
    case 1: f(std::type_identity<std::int64_t>{}); return;
    case 2: f(std::type_identity<double>{}); return;
    case 3: f(std::type_identity<Decimal>{}); return;
    case 7:
      if constexpr (kWithInterval) {
        f(std::type_identity<Interval>{});
        return;
      }
      break;
    case 9: InsertRepeatedNull(*state.result_, state.begin_, state.end_); return;
    default: break;
  }
  ThrowInvalidResultType();
}

// How far ahead of the row being added the running sums ask for a value
// (ColumnReader::Ask): a few dozen reads waiting for memory at once.
inline constexpr std::uint64_t kReadAhead = 64;

// The running total of the non-null arguments (kSquares: of their squares)
// through the end of each peer group (the whole partition without ORDER BY
// items); null rows while nothing was added. The total is exact, rounded
// where it is written: a frame's total, not a running total inside a peer
// group, decides the error.
template <class A, bool kSquares>
void RunningTotal(const CallState& state) {
  ColumnReader& arg = state.Arg1();
  ResultCursor& result = *state.result_;
  ExactTotal<A, kSquares> total;
  bool empty = true;
  const std::uint64_t ahead_end = state.end_ > kReadAhead ? state.end_ - kReadAhead : 0;
  const auto add = [&](std::uint64_t p) {
    if (p < ahead_end) arg.Ask<A>(p + kReadAhead);
    A v;
    if (!arg.ReadAs<A>(p, &v)) return;
    total.Add(v);
    empty = false;
  };
  const auto write = [&](std::uint64_t a, std::uint64_t b) {
    if (empty) {
      InsertRepeatedNull(result, a, b);
    } else if (a < b) {
      total.Write(result, b - a);
    }
  };
  AnchorAtPartition<A>(state, total);
  state.ForEachPeerGroup(add, write);
}

// The exact total of the partition's distinct non-null arguments (kSquares:
// of their squares) on every row (null rows when there is none).
template <class A, bool kSquares>
void DistinctTotal(const CallState& state) {
  const qor::vector<A> values = CollectDistinct<A>(state);
  if (values.empty()) {
    InsertRepeatedNull(*state.result_, state.begin_, state.end_);
    return;
  }
  ExactTotal<A, kSquares> total;
  for (const A& v : values) total.Add(v);
  total.Write(*state.result_, state.end_ - state.begin_);
}

// The per-partition entry of an arithmetic class: the accumulation type of
// the result column, then CalcByDistinct (agg_kind 2) or CalcByOrder.
template <bool kWithInterval, class Class>
void RunArithmetic(const Class& c) {
  WithAccumulationType<kWithInterval>(c, [&](auto type) {
    using A = typename decltype(type)::type;
    if (c.param_->agg_kind == 2) {
      c.template CalcByDistinct<A>();
    } else {
      c.template CalcByOrder<A>();
    }
  });
}

struct Sum : CallState {
  explicit Sum(const CallState& state) : CallState(state) {}
  static void Run(const CallState& state) { Sum{state}(); }
  void operator()() const;
  template <class A>
  void CalcByOrder() const;
  template <class A>
  void CalcByDistinct() const;
};

}  // namespace qor::zo::engine::window_agg
