// Every window function against a model that sorts the rows by the
// partition columns and then the ORDER BY items and computes each row's
// value from its partition directly (its frame: the partition's rows up to
// its last peer, no peer-group walk): 0, 1 and 2 partition columns; 0, 1
// and 2 ORDER BY items and one over a text column; ties and nulls in every
// column; DISTINCT on and off; IGNORE NULLS on and off; every accumulation
// type; result row p beside input row p. The same inputs grown past the
// size that splits partitions over threads give the same rows on one and
// on eight threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <set>

#include "engine/base/date_time_arithmetic.h"
#include "support/fpformat/fpformat.h"
#include "tests/doubles/edge_tables.h"
#include "tests/engine/window/window_test_util.h"

namespace tv_test {
namespace {

using edges::WithThreads;
using engine::Context;

// Columns of the fixture.
enum : std::uint16_t { kP1, kP2, kO1, kO2, kInt, kDbl, kDec, kIvl, kStr, kOff, kDef, kColumns };
// Type codes by column, in the order of the enum above: 1 integer, 0 text, 2 double, 3 Decimal, 7
// Interval. FixtureRows pushes its cells in the same order, so a new column has to be added in all
// three places.
const std::vector<int> kTypes = {1, 0, 1, 2, 1, 2, 3, 7, 0, 1, 1};

// Rows in a pseudo-random order, about a fifth of each column null.
std::vector<Values> FixtureRows(std::uint64_t n, std::uint64_t seed) {
  std::vector<Values> rows;
  // A linear congruential step in wrapping 64-bit arithmetic. The result is taken from the high 31
  // bits because the low bits of such a generator repeat after short periods. seed is this call's
  // own copy, so equal arguments give equal rows.
  const auto next = [&](std::uint64_t bound) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return (seed >> 33) % bound;
  };
  // The argument is built before the null draw, so a cell that ends up null has still used up its
  // value's draw. Adding or moving a draw changes every cell after it.
  const auto maybe = [&](Object v) { return next(5) == 0 ? Object() : v; };
  static const char* const kTexts[] = {"ab", "abc", "B", "x", "a"};
  static const char* const kDecimals[] = {"1.25", "-2.5", "0", "3.75", "10.125", "-0.5"};
  for (std::uint64_t r = 0; r < n; ++r) {
    Values row;
    row.push_back(maybe(Int(static_cast<std::int64_t>(next(3)))));
    row.push_back(maybe(Text(next(2) == 0 ? "a" : "b")));
    row.push_back(maybe(Int(static_cast<std::int64_t>(next(4)))));
    row.push_back(maybe(Dbl(0.5 + static_cast<double>(next(3)))));
    row.push_back(maybe(Int(static_cast<std::int64_t>(next(101)) - 50)));
    // Quarter steps from -5 to 5: these values and their squares are exact in binary, so sums over
    // them don't depend on the order of addition.
    row.push_back(maybe(Dbl((static_cast<double>(next(41)) - 20.0) / 4.0)));
    row.push_back(maybe(Dec(kDecimals[next(6)])));
    row.push_back(maybe(Ivl(static_cast<std::int64_t>(next(7)) * 1500000 - 3000000)));
    row.push_back(maybe(Text(kTexts[next(5)])));
    // Offsets run from 1 to 3, with about one in eight null. Model::Offset starts looking at step
    // 1, so it could not find a row for an offset of 0.
    row.push_back(next(8) == 0 ? Object() : Int(1 + static_cast<std::int64_t>(next(3))));
    row.push_back(maybe(Int(static_cast<std::int64_t>(next(1000)))));
    rows.push_back(std::move(row));
  }
  return rows;
}

// -1, 0, 1 by value; nulls last.
int CompareCells(const Object& a, const Object& b) {
  // Two nulls compare equal and a single null sorts after any value: (null, 4) gives 1, (4, null)
  // gives -1.
  if (a.IsNull() || b.IsNull()) return a.IsNull() == b.IsNull() ? 0 : (a.IsNull() ? 1 : -1);
  if (a < b) return -1;
  return b < a ? 1 : 0;
}

// The rows stably sorted by the columns.
std::vector<Values> Sorted(std::vector<Values> rows, const std::vector<std::uint16_t>& by) {
  // Stability matters: tied rows keep their input order, and the row number, the buckets and the
  // offset functions depend on the position within a tie. Every column sorts ascending.
  std::stable_sort(rows.begin(), rows.end(), [&](const Values& x, const Values& y) {
    for (const std::uint16_t c : by) {
      if (const int d = CompareCells(x[c], y[c]); d != 0) return d < 0;
    }
    return false;
  });
  return rows;
}

// --- the model ----------------------------------------------------------

struct Model {
  // Keeps references to the rows and the descriptor, so both must outlive the model. The rows must
  // already be sorted by the partition columns and then the order columns; the model itself never
  // sorts, and it ignores the direction of the order items.
  Model(const std::vector<Values>& r, const WindowAggParam& p, int precision)
      : rows(r), param(p), interval_precision(precision) {
    for (const std::uint16_t c : p.partition_columns) partition.push_back(c);
    for (const OrderParam& item : p.order_params) order.push_back(item.column);
  }

  const std::vector<Values>& rows;
  const WindowAggParam& param;
  int interval_precision;
  std::vector<std::uint16_t> partition;
  std::vector<std::uint16_t> order;

  // With no columns, any two rows are the same. That makes the whole input one partition when
  // there are no partition columns, and makes all rows peers when there is no order.
  bool SameOn(std::size_t a, std::size_t b, const std::vector<std::uint16_t>& columns) const {
    for (const std::uint16_t c : columns) {
      if (!(rows[a][c] == rows[b][c])) return false;
    }
    return true;
  }
  const std::vector<std::uint16_t>& Partition() const { return partition; }
  const std::vector<std::uint16_t>& Order() const { return order; }
  // Rows of r's frame: the partition's rows before r and r's peers.
  std::vector<std::size_t> FrameOf(std::size_t r, std::size_t b, std::size_t e) const {
    std::vector<std::size_t> frame;
    for (std::size_t s = b; s < e; ++s) {
      // For sorted order values 1, 2, 2, 3, the second row's frame is the first three rows: two by
      // position, the third as a peer. Without an order the frame is the whole partition. Each
      // call scans the partition, so running a function over all rows costs at least quadratic
      // time.
      if (Order().empty() || s <= r || SameOn(s, r, Order())) frame.push_back(s);
    }
    return frame;
  }
  int Type() const { return param.result_column.GetDataType(); }

  // Cuts the rows into runs [b, e) of equal partition keys, which works only because sorting has
  // put equal keys next to each other. Cells are appended in row order, so value p belongs to row
  // p; no rows give no values.
  Values Run() const {
    Values out;
    std::size_t b = 0;
    while (b < rows.size()) {
      std::size_t e = b + 1;
      while (e < rows.size() && SameOn(e, b, Partition())) ++e;
      for (std::size_t r = b; r < e; ++r) out.push_back(Cell(r, b, e));
      b = e;
    }
    return out;
  }

  // The non-null arguments of rows, converted to the result type's
  // accumulation; all of the partition's distinct ones with DISTINCT.
  template <class A>
  std::vector<A> Arguments(const std::vector<std::size_t>& frame, std::size_t b, std::size_t e) const {
    std::vector<A> out;
    const auto take = [&](std::size_t s) {
      const Object& v = rows[s][param.arg1_column];
      if (v.IsNull()) return;
      // The type asked for is the result's, not the column's: an integer column with a Decimal
      // result is converted here, value by value, before anything is added up.
      if constexpr (std::is_same_v<A, std::int64_t>) out.push_back(v.ToInt64());
      if constexpr (std::is_same_v<A, double>) out.push_back(v.ToDouble());
      if constexpr (std::is_same_v<A, Decimal>) out.push_back(v.ToDecimal());
      if constexpr (std::is_same_v<A, Interval>) out.push_back(v.ToInterval());
    };
    // DISTINCT ignores the frame, so each row of the partition gets the same value. Arguments 5,
    // 5, null, 7 leave 5 and 7, which sum to 12 instead of 17.
    if (param.agg_kind != 2) {
      for (const std::size_t s : frame) take(s);
      return out;
    }
    for (std::size_t s = b; s < e; ++s) take(s);
    std::vector<A> distinct;
    for (const A& v : out) {
      if (std::find(distinct.begin(), distinct.end(), v) == distinct.end()) distinct.push_back(v);
    }
    return distinct;
  }

  template <class A>
  static Object Of(const A& v) {
    Object o;
    if constexpr (std::is_same_v<A, std::int64_t>) o.SetInt64(v);
    if constexpr (std::is_same_v<A, double>) o.SetDouble(v);
    if constexpr (std::is_same_v<A, Decimal>) o.SetDecimal(v);
    if constexpr (std::is_same_v<A, Interval>) o.SetInterval(v);
    return o;
  }

  template <class A>
  Object Arithmetic(std::size_t r, std::size_t b, std::size_t e) const {
    const std::vector<A> v = Arguments<A>(FrameOf(r, b, e), b, e);
    const std::uint8_t f = param.func_type;
    if (f == 0 || f == 6) {  // Sum, Sumsq
      // A sum over no non-null arguments is null, not zero.
      if (v.empty()) return Object();
      A total{};
      if constexpr (std::is_same_v<A, Decimal>) total = Decimal(std::int64_t{0});
      for (const A& x : v) {
        // Intervals are only added, and the branch keeps x * x from being compiled for them.
        // Descriptors asks for the sum of squares with integer, double and Decimal results only.
        if constexpr (std::is_same_v<A, Interval>) {
          total += x;
        } else {
          total += f == 0 ? x : x * x;
        }
      }
      return Of(total);
    }
    if (f == 5) {  // Avg
      if (v.empty()) return Object();
      const auto n = static_cast<std::int64_t>(v.size());
      if constexpr (std::is_same_v<A, Interval>) {
        Interval total;
        for (const Interval& x : v) total += x;
        Interval avg = total / Decimal(n);
        // Only the plain average over a whole partition is rounded to the column's precision. With
        // an order, or with DISTINCT, the unrounded quotient is the expected value.
        if (Order().empty() && param.agg_kind != 2) avg = qor::zo::RoundToPrecision(avg, interval_precision);
        return Of(avg);
      } else if constexpr (std::is_same_v<A, double>) {
        return Of(std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(n));
      } else {
        // Integers are totalled as Decimal too, so the quotient keeps its fraction until the end:
        // 1, 2 and 2 average 5/3, which truncates to 1.
        Decimal total(std::int64_t{0});
        for (const A& x : v) total += Decimal(x);
        const Decimal avg = total / Decimal(n);
        if constexpr (std::is_same_v<A, std::int64_t>) return Of(qor::zo::ToInt64(avg.Truncate()));
        return Of(avg);
      }
    }
    // Variances and standard deviations.
    const bool sample = f == 7 || f == 9;
    // Functions 7 and 9 divide by n - 1, 8 and 10 by n; 9 and 10 then take the root.
    const bool root = f >= 9;
    const auto n = static_cast<std::int64_t>(v.size());
    // The sample forms need two values and the population forms one. A lone value gives null for
    // the former and 0 for the latter.
    if (sample ? n <= 1 : n == 0) return Object();
    const std::int64_t divisor = sample ? n - 1 : n;
    if constexpr (std::is_same_v<A, double>) {
      double s1 = 0, s2 = 0;
      for (const double x : v) {
        s1 += x;
        s2 += x * x;
      }
      // For 1, 2, 3 the sums are 6 and 14, so 14 - 36/3 = 2, and the sample variance is 2/2 = 1.
      // Rounding can push the difference just below zero, where the root would be NaN; hence the
      // clamp that follows.
      double var = (s2 - s1 * s1 / static_cast<double>(n)) / static_cast<double>(divisor);
      if (var < 0) var = 0;
      return Of(root ? std::sqrt(var) : var);
    } else if constexpr (!std::is_same_v<A, Interval>) {
      Decimal s1(std::int64_t{0}), s2(std::int64_t{0});
      for (const A& x : v) {
        s1 += Decimal(x);
        s2 += Decimal(x) * Decimal(x);
      }
      Decimal var = (s2 - s1 * s1 / Decimal(n)) / Decimal(divisor);
      if (var.IsNegative()) var = Decimal(std::int64_t{0});
      // The Decimal root is taken in double and carried back as text with 34 significant digits,
      // so it is no more exact than a double. The truncation to an integer comes after the root,
      // not before it.
      if (root) {
        char text[64];
        gTVdtoa(text, sizeof text, "%.33e", std::sqrt(var.ToDouble()));
        var = Decimal(static_cast<const char*>(text));
      }
      if constexpr (std::is_same_v<A, std::int64_t>) return Of(qor::zo::ToInt64(var.Truncate()));
      return Of(var);
    }
    return Object();
  }

  std::int64_t Rank(std::size_t r, std::size_t b, bool dense) const {
    // Counts the rows ahead of r that are not its peers; the dense form counts only the first row
    // of each peer group. For 10, 10, 20, the third row ranks 3, or 2 when dense. The test s == b
    // comes first so that s - 1 is never read outside the partition.
    std::int64_t before = 0;
    for (std::size_t s = b; s < r; ++s) {
      if (SameOn(s, r, Order())) continue;
      if (!dense || s == b || !SameOn(s, s - 1, Order())) ++before;
    }
    return before + 1;
  }

  static Object DecimalOf(std::int64_t num, std::int64_t den) {
    Object o;
    o.SetDecimal(Decimal::RoundToDigits(Decimal(num) / Decimal(den), 15));
    return o;
  }

  // The fraction rule: <0 first, >1 or NaN last.
  int Side() const {
    const Object& p = param.parameter;
    // NaN has to be caught while the parameter is still a double, since it fails every ordinary
    // comparison. A null parameter is turned away by OrderedSet before this is called.
    if (p.GetIndex() == 2 && (std::isnan(p.GetDouble()) || p.GetDouble() > 1)) return 1;
    const Decimal d = p.ToDecimal();
    if (d < Decimal::kZero) return -1;
    return d > Decimal::kOne ? 1 : 0;
  }

  Object OrderedSet(std::size_t b, std::size_t e) const {
    // Needs at least one order item, which is why Descriptors adds these functions only for
    // layouts with an order. Just the first item matters.
    const std::uint16_t c = param.order_params[0].column;
    if (param.func_type == 11) {  // Mode
      Object best;
      std::size_t best_count = 0;
      for (std::size_t s = b; s < e; ++s) {
        if (rows[s][c].IsNull()) continue;
        std::size_t count = 0;
        for (std::size_t t = b; t < e; ++t) count += rows[t][c] == rows[s][c] ? 1 : 0;
        // The strict comparison keeps the earliest value on a tie, which is the smallest because
        // the rows are sorted by this column: 1, 1, 2, 2 gives 1. A partition of nulls gives null.
        if (count > best_count) {
          best = rows[s][c];
          best_count = count;
        }
      }
      return best;
    }
    if (param.parameter.IsNull()) return Object();
    // The rows are sorted, so v is ascending once the nulls are dropped, and the percentiles below
    // can index it directly.
    Values v;
    for (std::size_t s = b; s < e; ++s) {
      if (!rows[s][c].IsNull()) v.push_back(rows[s][c]);
    }
    if (v.empty()) return Object();
    const bool cont = param.func_type == 12;
    const int side = Side();
    const auto result_of = [&](const Object& x) {
      if (!cont) return x;
      Object o;
      o.SetDecimal(x.ToDecimal());
      return o;
    };
    if (side < 0) return result_of(v.front());
    if (side > 0) return result_of(v.back());
    const Decimal p = param.parameter.ToDecimal();
    const auto n = static_cast<std::int64_t>(v.size());
    if (cont) {
      // For 10, 20, 30, 40 and p = 0.25, rn is 0.75, so the result is 10 * 0.25 + 20 * 0.75 =
      // 17.5.
      const Decimal rn = p * Decimal(n - 1);
      const Decimal floor = rn.Truncate();
      const auto g = static_cast<std::size_t>(qor::zo::ToInt64(floor));
      // At p = 1, rn is the whole number n - 1, and testing that first keeps v[g + 1] from being
      // read past the end.
      if (rn == floor || v[g] == v[g + 1]) return result_of(v[g]);
      const Decimal f = rn - floor;
      Object o;
      o.SetDecimal(v[g].ToDecimal() * (Decimal::kOne - f) + v[g + 1].ToDecimal() * f);
      return o;
    }
    // Takes the first value whose share of rows, peers included, reaches p. For 10, 20, 20, 30 and
    // p = 0.5 the shares are 1/4 and then 3/4, so the answer is 20.
    for (std::size_t i = 0; i < v.size(); ++i) {
      std::int64_t through = 0;
      for (const Object& x : v) through += CompareCells(x, v[i]) <= 0 ? 1 : 0;
      if (Decimal(through) / Decimal(n) >= p) return v[i];
    }
    return v.back();
  }

  Object Offset(std::size_t r, std::size_t b, std::size_t e) const {
    const bool lead = param.func_type == 23;
    const bool has_offset = param.arg2_column != engine::kNoArgument;
    std::int64_t k = 1;
    if (has_offset) {
      const Object& o = rows[r][param.arg2_column];
      // A null offset gives null even where a default column is present.
      if (o.IsNull()) return Object();
      k = o.ToInt64();
    }
    std::int64_t seen = 0;
    for (std::int64_t step = 1;; ++step) {
      const std::int64_t s = lead ? static_cast<std::int64_t>(r) + step : static_cast<std::int64_t>(r) - step;
      if (s < static_cast<std::int64_t>(b) || s >= static_cast<std::int64_t>(e)) break;
      const Object& v = rows[static_cast<std::size_t>(s)][param.arg1_column];
      // With IGNORE NULLS only non-null values advance the count: looking back over 7, null, 5
      // with k = 2 finds 5. Otherwise the row at step k answers even if it holds a null, and the
      // default is not used. The search is bounded by the partition, not by the frame.
      if (param.ignore_nulls ? (!v.IsNull() && ++seen == k) : step == k) {
        return v.IsNull() || v.GetIndex() == Type() ? v : v.ConvertObject(Type());
      }
    }
    // The default applies only together with an offset column, and is read from the current row r,
    // not from the row that was looked for.
    if (!has_offset || param.arg3_column == engine::kNoArgument) return Object();
    const Object& d = rows[r][param.arg3_column];
    return d.IsNull() || d.GetIndex() == Type() ? d : d.ConvertObject(Type());
  }

  Object Cell(std::size_t r, std::size_t b, std::size_t e) const {
    const std::uint8_t f = param.func_type;
    const std::int64_t rows_in = static_cast<std::int64_t>(e - b);
    switch (f) {
      case 1: {  // Count
        std::set<std::string> distinct;
        std::int64_t count = 0;
        const auto frame = param.agg_kind == 2 ? std::vector<std::size_t>() : FrameOf(r, b, e);
        if (param.agg_kind == 2) {
          for (std::size_t s = b; s < e; ++s) {
            // Distinct values are told apart by their printed text.
            if (!rows[s][param.arg1_column].IsNull()) distinct.insert(Show(rows[s][param.arg1_column]));
          }
          return Int(static_cast<std::int64_t>(distinct.size()));
        }
        for (const std::size_t s : frame) count += rows[s][param.arg1_column].IsNull() ? 0 : 1;
        return Int(count);
      }
      case 2:
      case 3: {
        Object best;
        for (const std::size_t s : FrameOf(r, b, e)) {
          const Object& v = rows[s][param.arg1_column];
          if (v.IsNull()) continue;
          // Function 2 is the maximum and 3 the minimum; agg_kind plays no part.
          if (best.IsNull() || (f == 2 ? best < v : v < best)) best = v;
        }
        return best;
      }
      case 4:
      case 20:
      case 21:
      case 22: {
        std::vector<std::size_t> candidates;
        for (std::size_t s = b; s < e; ++s) {
          // Function 4 skips nulls in every case, 20 to 22 only with IGNORE NULLS. Candidates come
          // from the whole partition, not from the frame.
          if ((f != 4 && !param.ignore_nulls) || !rows[s][param.arg1_column].IsNull()) candidates.push_back(s);
        }
        std::int64_t nth = f == 21 ? static_cast<std::int64_t>(candidates.size()) : 1;
        // A null parameter becomes 0, which the range check below turns into a null result, as it
        // does a position beyond the last candidate.
        if (f == 22) nth = param.parameter.IsNull() ? 0 : param.parameter.ToInt64();
        if (nth < 1 || nth > static_cast<std::int64_t>(candidates.size())) return Object();
        return rows[candidates[static_cast<std::size_t>(nth - 1)]][param.arg1_column];
      }
      case 11:
      case 12:
      case 13: return OrderedSet(b, e);
      case 14: return Int(static_cast<std::int64_t>(r - b) + 1);
      case 15: return Int(Rank(r, b, false));
      case 16: return Int(Rank(r, b, true));
      // A single row would divide by zero, so it gets 0. Rank 3 among 5 rows gives 2/4 = 0.5.
      case 17: return rows_in == 1 ? Dec("0") : DecimalOf(Rank(r, b, false) - 1, rows_in - 1);
      case 18: {
        const std::int64_t count = param.parameter.ToInt64();
        const std::int64_t i = static_cast<std::int64_t>(r - b);
        const std::int64_t q = rows_in / count;
        const std::int64_t rem = rows_in % count;
        // With fewer rows than buckets each row has a bucket of its own. Otherwise the first rem
        // buckets hold one row more: 10 rows in 3 buckets split 4, 3, 3, so row index 4 gives 1 +
        // 0/3 + 1 = 2.
        if (q == 0) return Int(i + 1);
        if (i < rem * (q + 1)) return Int(i / (q + 1) + 1);
        return Int(rem + (i - rem * (q + 1)) / q + 1);
      }
      case 19: return DecimalOf(static_cast<std::int64_t>(FrameOf(r, b, e).size()), rows_in);
      case 23:
      case 24: return Offset(r, b, e);
      default:
        switch (Type()) {
          case 1: return Arithmetic<std::int64_t>(r, b, e);
          case 2: return Arithmetic<double>(r, b, e);
          case 3: return Arithmetic<Decimal>(r, b, e);
          case 7: return Arithmetic<Interval>(r, b, e);
          default: return Object();
        }
    }
  }
};

// The descriptors run over one (partition, order) layout.
std::vector<ParamSpec> Descriptors(const std::vector<std::uint16_t>& partition,
                                   const std::vector<std::uint16_t>& order) {
  std::vector<ParamSpec> out;
  // Overwrites the partition and order of each descriptor, so the empty braces in the calls below
  // are just placeholders.
  const auto add = [&](ParamSpec s) {
    s.partition = partition;
    s.order = order;
    out.push_back(std::move(s));
  };
  for (const std::uint8_t kind : {0, 2}) {
    for (const std::uint8_t f : {0, 5}) {
      add({f, 1, kInt, {}, {}, kind});
      add({f, 2, kDbl, {}, {}, kind});
      add({f, 3, kDec, {}, {}, kind});
      add({f, 7, kIvl, {}, {}, kind});
      add({f, 3, kInt, {}, {}, kind});  // int arguments, Decimal arithmetic
    }
    for (const std::uint8_t f : {6, 7, 8, 9, 10}) {
      add({f, 1, kInt, {}, {}, kind});
      add({f, 2, kDbl, {}, {}, kind});
      add({f, 3, kDec, {}, {}, kind});
    }
    add({1, 1, kStr, {}, {}, kind});
    add({1, 1, kDbl, {}, {}, kind});
  }
  for (const std::uint8_t f : {2, 3, 4}) {
    add({f, 0, kStr});
    add({f, 2, kDbl});
    add({f, 3, kDec, {}, {}, 2});  // agg_kind 2 changes nothing
  }
  for (const std::uint8_t f : {14, 15, 16}) add({f, 1});
  add({17, 3});
  add({19, 3});
  // 500 buckets exceed the 180 rows of the model test, which reaches the case of fewer rows than
  // buckets.
  for (const std::int64_t buckets : {1, 3, 7, 500}) add({18, 1, engine::kNoArgument, {}, {}, 0, false, Int(buckets)});
  for (const bool ignore : {false, true}) {
    for (const std::uint8_t f : {20, 21}) {
      add({f, 0, kStr, {}, {}, 0, ignore});
      add({f, 1, kInt, {}, {}, 0, ignore});
    }
    for (const Object& n : {Int(1), Int(2), Int(5), Int(0), Object(), Dbl(3.0)}) add({22, 1, kInt, {}, {}, 0, ignore, n});
    for (const std::uint8_t f : {23, 24}) {
      add({f, 1, kInt, {}, {}, 0, ignore});
      add({f, 2, kInt, {}, {}, 0, ignore});  // converted
      add({f, 1, kInt, {}, {}, 0, ignore, Object(), kOff});
      add({f, 1, kInt, {}, {}, 0, ignore, Object(), kOff, kDef});
      add({f, 0, kStr, {}, {}, 0, ignore, Object(), kOff, kDef});  // converted default
      add({f, 3, kDec, {}, {}, 0, ignore, Object(), kOff});
    }
  }
  if (!order.empty()) {
    // Function 12 interpolates in Decimal, so it is left out when the first order column is text.
    const bool numeric = order[0] != kStr;
    const int type = kTypes[order[0]];
    add({11, type});
    for (const Object& p : {Dbl(0.25), Dbl(0.5), Dbl(1.0), Dbl(0.0), Dec("0.7"), Dbl(-0.5), Dbl(1.5), Dbl(std::nan("")), Object()}) {
      if (numeric) add({12, 3, engine::kNoArgument, {}, {}, 0, false, p});
      add({13, type, engine::kNoArgument, {}, {}, 0, false, p});
    }
  }
  return out;
}

std::string Describe(const WindowAggParam& p) {
  std::string out = std::string(engine::kWindowFunctionNames[p.func_type]) + " type " +
                    std::to_string(p.result_column.GetDataType()) + " arg " + std::to_string(p.arg1_column) +
                    " kind " + std::to_string(p.agg_kind) + (p.ignore_nulls ? " ignore" : "") + " partition";
  for (const std::uint16_t c : p.partition_columns) out += " " + std::to_string(c);
  out += " order";
  for (const OrderParam& item : p.order_params) out += " " + std::to_string(item.column);
  if (!p.parameter.IsNull()) out += " parameter " + Show(p.parameter);
  if (p.arg2_column != engine::kNoArgument) out += " offset";
  if (p.arg3_column != engine::kNoArgument) out += " default";
  return out;
}

struct Layout {
  std::vector<std::uint16_t> partition;
  std::vector<std::uint16_t> order;
};
const Layout kLayouts[] = {
    {{}, {}},          {{}, {kO1}},         {{}, {kO1, kO2}},       {{kP1}, {}},         {{kP1}, {kO1}},
    {{kP1}, {kO1, kO2}}, {{kP1}, {kStr}},   {{kP1, kP2}, {}},       {{kP1, kP2}, {kO1}}, {{kP1, kP2}, {kO2, kO1}},
};

TEST(WindowFunctions, EveryFunctionAgreesWithTheModel) {
  const Context ctx;
  const std::vector<Values> rows = FixtureRows(180, 7);
  for (const Layout& layout : kLayouts) {
    // The input is sorted by partition and then order columns up front, and the engine and the
    // model both get these same rows, so their results line up by position.
    std::vector<std::uint16_t> by = layout.partition;
    by.insert(by.end(), layout.order.begin(), layout.order.end());
    const std::vector<Values> sorted = Sorted(rows, by);
    const auto table = TableOf(kTypes, sorted);
    for (const ParamSpec& spec : Descriptors(layout.partition, layout.order)) {
      const WindowAggParam param = MakeParam(spec);
      const std::string what = Describe(param);
      // DISTINCT and the standard deviations are compared loosely: a double sum depends on the
      // order in which values are added, and the model's roots have only double precision.
      const bool loose = param.agg_kind == 2 || param.func_type == 9 || param.func_type == 10;
      Values got;
      const CaughtError e = Catch([&] { got = RunWindow(ctx, *table, param); });
      ASSERT_FALSE(e.raised) << what << ": " << e.text;
      ExpectValues(got, Model(sorted, param, table->Precision(kIvl)).Run(), loose, what);
    }
  }
}

// Partitions spread over threads: the rows are those of one thread.
TEST(WindowFunctions, PartitionsOnEightThreadsGiveTheRowsOfOne) {
  const Context one = WithThreads(1);
  const Context eight = WithThreads(8);
  // The model's repeated scans would be far too slow at this size, so the engine's one-thread
  // result serves as the reference.
  const std::vector<Values> rows = FixtureRows(135000, 11);  // above two runs of 65,536 rows
  for (const Layout& layout : {Layout{{kP1, kP2}, {kO1, kO2}}}) {
    std::vector<std::uint16_t> by = layout.partition;
    by.insert(by.end(), layout.order.begin(), layout.order.end());
    const auto table = TableOf(kTypes, Sorted(rows, by));
    for (const ParamSpec& spec : std::vector<ParamSpec>{
             {0, 1, kInt}, {5, 2, kDbl}, {9, 3, kDec}, {1, 1, kStr, {}, {}, 2}, {2, 0, kStr}, {15, 1},
             {19, 3}, {18, 1, engine::kNoArgument, {}, {}, 0, false, Int(4)}, {24, 1, kInt, {}, {}, 0, true},
             {23, 0, kStr, {}, {}, 0, false, Object(), kOff}, {3, 3, kDec},
             {13, 1, engine::kNoArgument, {}, {}, 0, false, Dbl(0.5)}}) {
      ParamSpec s = spec;
      // The discrete percentile returns a value of the order column itself, so its result type has
      // to follow that column.
      if (s.func == 13) s.result_type = kTypes[layout.order[0]];
      s.partition = layout.partition;
      s.order = layout.order;
      const WindowAggParam param = MakeParam(s);
      ExpectValues(RunWindow(eight, *table, param), RunWindow(one, *table, param), false, Describe(param));
    }
  }
}

}  // namespace
}  // namespace tv_test
