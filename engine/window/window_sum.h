#pragma once
// Sum (func_type 0) and the checked accumulation that Avg, Sumsq, the
// variances and the standard deviations use (internal to the window
// functions).
//
// The accumulation type follows the result column's data type: 1 int64, 2
// double, 3 Decimal, 7 Interval (9: null rows, the argument unread; any
// other: 0x8000B005 "invlaid data type."). The running and DISTINCT totals
// of Sum and Sumsq keep int64 and Interval totals exactly (RunningTotal,
// DistinctTotal): a frame's total beyond the int64 range gives 0x80100002
// "Arithmetic overflow error.", an Interval total beyond 36,500 days
// 0x80006005 "invalid interval value range.". Otherwise each addition is
// checked on its own: an int64 sum beyond either end of its range, an
// Interval total beyond the int64 range of microseconds and a double
// addition that raises the overflow flag give 0x80100002, a double addition
// that raises the underflow flag 0x80100004 "Arithmetic underflow error.";
// Decimal additions are not checked.
#include <cstdint>
#include <functional>
#include <unordered_set>

#include "engine/base/checked_math.h"
#include "engine/base/date_time.h"
#include "engine/base/decimal.h"
#include "engine/base/error_codes.h"
#include "engine/base/sum_order.h"
#include "engine/window/window_frame.h"
#include "support/exception/exception.h"

namespace qor::zo::engine::window_agg {

[[noreturn]] inline void ThrowIntervalRange() {
  throw Exception(error::kIntervalRange, "invalid interval value range.");
}

template <class A>
struct Accumulation;

template <>
struct Accumulation<std::int64_t> {
  static std::int64_t Zero() noexcept { return 0; }
  static void Add(std::int64_t& s, std::int64_t v) { s = CheckedAddInt64(s, v); }
  static void AddSquare(std::int64_t& s, std::int64_t v) { s = CheckedSquareAddInt64(s, v); }
  static void Write(ResultCursor& result, const std::int64_t& v, std::uint64_t count) { result.PutInt64(v, count); }
};

template <>
struct Accumulation<double> {
  static double Zero() noexcept { return 0.0; }
  static void Add(double& s, double v) { s = CheckedAddDouble(v, s); }
  static void AddSquare(double& s, double v) { s = CheckedSquareAddDouble(s, v); }
  static void Write(ResultCursor& result, const double& v, std::uint64_t count) { result.PutDouble(v, count); }
};

template <>
struct Accumulation<Decimal> {
  static Decimal Zero() noexcept { return Decimal(std::int64_t{0}); }
  static void Add(Decimal& s, const Decimal& v) { s += v; }
  static void AddSquare(Decimal& s, const Decimal& v) { s += v * v; }
  static void Write(ResultCursor& result, const Decimal& v, std::uint64_t count) { result.PutDecimal(v, count); }
};

template <>
struct Accumulation<Interval> {
  static Interval Zero() noexcept { return Interval(); }
  static void Add(Interval& s, const Interval& v) {
    (void)CheckedAddInt64(s.GetValue(), v.GetValue());
    s += v;
  }
  static void Write(ResultCursor& result, const Interval& v, std::uint64_t count) { result.PutInterval(v, count); }
};

// One addition (or square-and-add) of the accumulation; kPlain: a double
// addition without its flag test (see CheckedPass).
template <bool kPlain, class A>
void AddValue(A& s, const A& v) {
  if constexpr (kPlain && std::is_same_v<A, double>) {
    s = v + s;
  } else {
    Accumulation<A>::Add(s, v);
  }
}
template <bool kPlain, class A>
void AddSquareValue(A& s, const A& v) {
  if constexpr (kPlain && std::is_same_v<A, double>) {
    const double square = v * v;
    s = square + s;
  } else {
    Accumulation<A>::AddSquare(s, v);
  }
}

// Runs pass(plain) over one partition. Double additions are tested for the
// overflow and underflow flags one by one, which costs more than the
// additions: here they run plain under one flag test of the whole pass
// (pass(std::true_type)), and only when a flag came up, or the plain pass
// failed with a flag up, are the partition's rows appended again with every
// addition checked (pass(std::false_type)), which raises the first failing
// addition's error as it would have. Rows, values and errors are those of
// the checked pass.
template <class A, class Pass>
void CheckedPass(const CallState& state, const Pass& pass) {
  if constexpr (std::is_same_v<A, double>) {
    if (!state.result_->Direct()) {
      const std::uint64_t start = state.result_->Position();
      ClearOverflowFlags();
      bool failed = false;
      try {
        pass(std::true_type{});
      } catch (...) {
        if (OverflowFlags() == 0) throw;
        failed = true;
      }
      if (!failed && OverflowFlags() == 0) return;
      if (failed) ResetTrail(*state.trail_);
      state.result_->Rewind(start);
    }
  }
  pass(std::false_type{});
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
// state, in ascending order (SumOrderBefore), the order the aggregation
// sums its sets in: the hash set's order is not one of the values.
template <class A>
qor::vector<A> CollectDistinct(const CallState& state) {
  DistinctSet<A> set(16, typename DistinctSet<A>::hasher(), typename DistinctSet<A>::key_equal(),
                     qor::allocator<A>(state.heap_));
  ColumnReader& arg = state.Arg1();
  for (std::uint64_t p = state.begin_; p < state.end_; ++p) {
    A v;
    if (arg.ReadAs<A>(p, &v)) set.insert(v);
  }
  qor::vector<A> values(set.begin(), set.end(), qor::allocator<A>(state.heap_));
  SortForSum(values.begin(), values.end());
  return values;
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

// The running total of the non-null arguments (kSquares: of their squares)
// through the end of each peer group (the whole partition without ORDER BY
// items); null rows while nothing was added. An int64 or Interval total is
// kept exactly, in 128 bits, and must fit where it is written: a frame's
// total, not a running total inside a peer group, decides the error.
template <class A, bool kSquares>
void RunningTotal(const CallState& state) {
  constexpr bool kWide = std::is_same_v<A, std::int64_t> || std::is_same_v<A, Interval>;
  CheckedPass<A>(state, [&](auto plain) {
    ColumnReader& arg = state.Arg1();
    ResultCursor& result = *state.result_;
    std::conditional_t<kWide, __int128, A> total{};
    if constexpr (!kWide) total = Accumulation<A>::Zero();
    bool empty = true;
    const auto add = [&](std::uint64_t p) {
      A v;
      if (!arg.ReadAs<A>(p, &v)) return;
      if constexpr (kWide) {
        AddWide<kSquares>(total, v);
      } else if constexpr (kSquares) {
        AddSquareValue<decltype(plain)::value>(total, v);
      } else {
        AddValue<decltype(plain)::value>(total, v);
      }
      empty = false;
    };
    const auto write = [&](std::uint64_t a, std::uint64_t b) {
      if (empty) {
        InsertRepeatedNull(result, a, b);
      } else if (a < b) {
        if constexpr (kWide) {
          WriteWideTotal<A>(result, total, b - a);
        } else {
          Accumulation<A>::Write(result, total, b - a);
        }
      }
    };
    if (!state.keys_->HasOrder()) {
      for (std::uint64_t p = state.begin_; p < state.end_; ++p) add(p);
      write(state.begin_, state.end_);
      return;
    }
    std::uint64_t start = state.begin_;
    for (std::uint64_t i = state.begin_; i < state.end_; ++i) {
      if (state.NewPeer(i, start)) {
        write(start, i);
        start = i;
      }
      add(i);
    }
    write(start, state.end_);
  });
}

// The total of the partition's distinct non-null arguments (kSquares: of
// their squares) on every row (null rows when there is none), the values in
// ascending order. An int64 or Interval total is kept exactly, in 128 bits,
// and must fit where it is written, as a frame's total of RunningTotal.
template <class A, bool kSquares>
void DistinctTotal(const CallState& state) {
  const qor::vector<A> values = CollectDistinct<A>(state);
  if (values.empty()) {
    InsertRepeatedNull(*state.result_, state.begin_, state.end_);
    return;
  }
  const std::uint64_t rows = state.end_ - state.begin_;
  if constexpr (std::is_same_v<A, std::int64_t> || std::is_same_v<A, Interval>) {
    __int128 total = 0;
    for (const A& v : values) AddWide<kSquares>(total, v);
    WriteWideTotal<A>(*state.result_, total, rows);
  } else {
    A total = Accumulation<A>::Zero();
    for (const A& v : values) {
      if constexpr (kSquares) {
        AddSquareValue<false>(total, v);
      } else {
        AddValue<false>(total, v);
      }
    }
    Accumulation<A>::Write(*state.result_, total, rows);
  }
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
