// Window sums against the exact model: SUM, SUMSQ and AVG, running through
// peer groups and over the whole partition, and SUM DISTINCT, of tables
// that any order of addition but the exact one rounds or takes out of
// range, of zeros and NaNs of both signs (a zero total +0.0, a NaN total
// the default quiet NaN), and of doubles built against the estimate that
// rounds running double totals. Every frame's total is the exact total of its values rounded once
// (or the overflow error exactly when one leaves the range), whatever the
// order of the rows, on 1 and 8 threads, in one partition and in two, with
// the arguments read by node id and from their row-order copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/base/exact_decimal_sum.h"
#include "engine/exec/row_order_sums.h"
#include "tests/doubles/edge_tables.h"
#include "tests/engine/agg/exact_sum_model.h"
#include "tests/engine/window/window_test_util.h"

namespace tv_test {
namespace {

using edges::WithThreads;
using engine::Context;

constexpr std::uint8_t kSum = 0;
constexpr std::uint8_t kAvg = 5;
constexpr std::uint8_t kSumsq = 6;
constexpr std::uint32_t kOverflow = 0x80100002u;

struct Table {
  const char* name;
  int type;  // 1 int64, 2 double, 3 Decimal
  Values values;
};

Values Repeat(Values values, const Object& v, std::size_t n) {
  values.insert(values.end(), n, v);
  return values;
}

// Tables of doubles built against the rounded estimate that running double
// totals take before the exact sum (peer groups of three rows): totals that
// land on the halfway points of rounding cells (and a hair beside them),
// also where a cell's lower half narrows below a power of two; values over
// 600 binary orders whose large ones cancel later; subnormal totals; totals
// in the largest binade up to an overflow; infinities and a NaN among
// ordinary values.
std::vector<Table> EstimateTables() {
  const auto two = [](int e) { return std::ldexp(1.0, e); };
  const double max = std::numeric_limits<double>::max();
  const double tiny = std::numeric_limits<double>::denorm_min();
  std::vector<Table> tables;
  {
    // 1 + k 2^-53 after peer group k: every odd k a tie; 2^-110 beside
    // some of them.
    Values v{Dbl(1), Dbl(0), Dbl(0)};
    for (int k = 1; k <= 40; ++k) {
      v.push_back(Dbl(two(-53)));
      v.push_back(Dbl(k % 4 == 1 ? two(-110) : k % 4 == 3 ? -two(-110) : 0.0));
      v.push_back(Dbl(0));
    }
    tables.push_back({"ties above 1, some a hair beside", 2, v});
  }
  {
    // 2 - k 2^-53: the ties below a power of two (the first a hair below
    // it, which rounds away from 2).
    Values v{Dbl(2), Dbl(0), Dbl(0)};
    for (int k = 1; k <= 30; ++k) {
      v.push_back(Dbl(-two(-53)));
      v.push_back(Dbl(k % 3 == 0 ? two(-120) : 0.0));
      v.push_back(Dbl(k % 5 == 1 ? -two(-120) : 0.0));
    }
    tables.push_back({"ties below 2, some a hair beside", 2, v});
  }
  {
    std::uint64_t state = 88172645463325252ull;
    const auto next = [&state] {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      return state;
    };
    Values v;
    std::vector<double> pending;
    for (int n = 0; n < 600; ++n) {
      const double x = std::ldexp(1.0 + static_cast<double>(next() % 1000000) / 1000000,
                                  static_cast<int>(next() % 601) - 300) *
                       (next() % 2 == 0 ? 1 : -1);
      v.push_back(Dbl(x));
      if (next() % 3 == 0) pending.push_back(-x);
      if (!pending.empty() && next() % 2 == 0) {
        v.push_back(Dbl(pending.back()));
        pending.pop_back();
      }
    }
    tables.push_back({"600 binary orders, the large values cancelled later", 2, v});
  }
  tables.push_back({"subnormal totals",
                    2,
                    {Dbl(tiny), Dbl(3 * tiny), Dbl(-tiny), Dbl(two(-1022)), Dbl(-tiny), Dbl(two(-969)),
                     Dbl(-two(-969)), Dbl(two(-1070)), Dbl(-two(-1022)), Dbl(tiny)}});
  {
    Values v{Dbl(max * 0.25), Dbl(max * 0.25), Dbl(0), Dbl(max * 0.25), Dbl(max * 0.125), Dbl(0),
             Dbl(max * 0.0625), Dbl(1), Dbl(0)};
    tables.push_back({"totals in the largest binade", 2, v});
    v.push_back(Dbl(max * 0.125));
    tables.push_back({"totals in the largest binade, then past it", 2, v});
  }
  {
    Values v;
    for (int n = 0; n < 60; ++n) v.push_back(Dbl(0.1 * n - 2.5));
    v[31] = Dbl(std::numeric_limits<double>::infinity());
    v[44] = Dbl(-std::numeric_limits<double>::infinity());
    tables.push_back({"an infinity, later minus one, among tenths", 2, v});
    v[44] = Dbl(1);
    v[50] = Dbl(std::numeric_limits<double>::quiet_NaN());
    tables.push_back({"an infinity, later a NaN, among tenths", 2, v});
  }
  return tables;
}

std::vector<Table> Tables() {
  const double big = std::numeric_limits<double>::max();
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  const double inf = std::numeric_limits<double>::infinity();
  const Object null;
  return {
      {"1e16, 0.1 many times, -1e16", 2, Repeat(Repeat({Dbl(1e16)}, Dbl(0.1), 4094), Dbl(-1e16), 1)},
      {"0.1 ten times, 0.2 five times", 2, Repeat(Repeat({}, Dbl(0.1), 10), Dbl(0.2), 5)},
      {"1e16, 1, 1, 1, -1e16, 1, a null", 2, {Dbl(1e16), Dbl(1), Dbl(1), Dbl(1), Dbl(-1e16), Dbl(1), null}},
      {"the largest double twice, minus it twice", 2, {Dbl(big), Dbl(big), Dbl(-big), Dbl(-big), Dbl(1)}},
      {"decimals 1e40, 1e-40, -1e40, 0.1", 3, {Dec("1e40"), Dec("1e-40"), Dec("-1e40"), Dec("0.1")}},
      {"a 48-digit decimal, 0.5 three times",
       3,
       {Dec("123456789012345678901234567890123456789012345678"), Dec("0.5"), Dec("0.5"), Dec("0.5")}},
      {"decimals of two places", 3, {Dec("12.34"), Dec("-0.01"), Dec("99999999999999.99"), Dec("0.5"), Dec("7")}},
      {"int64 max, 1, -1, -max, 5", 1, {Int(max), Int(1), Int(-1), Int(-max), Int(5)}},
      {"int64 max, 1, -1, 1, -max", 1, {Int(max), Int(1), Int(-1), Int(1), Int(-max)}},
      // A zero total is +0.0 and a NaN total the default quiet NaN, whichever
      // zero or NaN the dictionary keeps (the first inserted).
      {"-0.0, +0.0 and -0.0, a null", 2, {Dbl(-0.0), Dbl(0.0), Dbl(-0.0), null, Dbl(-0.0)}},
      {"-0.0 alone", 2, {Dbl(-0.0), Dbl(-0.0), Dbl(-0.0), Dbl(-0.0)}},
      {"an infinity, 1 and minus an infinity", 2, {Dbl(inf), Dbl(1), Dbl(-inf), Dbl(2)}},
      {"a NaN with the sign bit, 2", 2, {Dbl(-std::numeric_limits<double>::quiet_NaN()), Dbl(2), Dbl(3)}},
  };
}

std::vector<Table> AllTables() {
  std::vector<Table> tables = Tables();
  for (Table& t : EstimateTables()) tables.push_back(std::move(t));
  return tables;
}

// The model's exact total of one table's values.
class Model {
 public:
  Model(int type, bool squares) : type_(type), squares_(squares), doubles_(squares) {}
  void Add(const Object& v) {
    if (v.IsNull()) return;
    ++count_;
    if (type_ == 1) {
      const __int128 x = v.GetInt64();
      wide_ += squares_ ? x * x : x;
    } else if (type_ == 2) {
      doubles_.Add(v.GetDouble());
    } else {
      squares_ ? decimals_.AddSquare(v.GetDecimal()) : decimals_.Add(v.GetDecimal());
    }
  }
  std::int64_t Count() const { return count_; }
  // The total as an Object; nullopt for the overflow error.
  std::optional<Object> Total() const {
    if (type_ == 1) {
      if (wide_ < std::numeric_limits<std::int64_t>::min() || wide_ > std::numeric_limits<std::int64_t>::max()) {
        return std::nullopt;
      }
      return Int(static_cast<std::int64_t>(wide_));
    }
    if (type_ == 2) {
      bool overflow = false;
      const double total = doubles_.Result(&overflow);
      if (overflow) return std::nullopt;
      return Dbl(total);
    }
    Object o;
    o.SetDecimal(decimals_.Result());
    return o;
  }

 private:
  int type_;
  bool squares_;
  std::int64_t count_ = 0;
  __int128 wide_ = 0;
  sum_model::DoubleTotal doubles_;
  qor::zo::ExactDecimalSum decimals_;
};

// The expected column of one function over the values (peer keys: the
// order column; none: one frame); nullopt for the overflow error.
std::optional<Values> Expected(const Table& t, std::uint8_t func, bool distinct, const Values* peers) {
  const std::size_t n = t.values.size();
  Values out(n);
  Model model(t.type, func == kSumsq);
  std::set<std::string> seen;
  for (std::size_t end = 0; end < n;) {
    std::size_t next = n;
    if (peers != nullptr) {
      next = end + 1;
      while (next < n && (*peers)[next] == (*peers)[end]) ++next;
    }
    for (std::size_t r = end; r < next; ++r) {
      if (distinct && !t.values[r].IsNull() && !seen.insert(std::string(t.values[r].ToString().c_str())).second) {
        continue;
      }
      model.Add(t.values[r]);
    }
    Object value;
    if (model.Count() != 0) {
      const std::optional<Object> total = model.Total();
      if (!total) return std::nullopt;
      value = *total;
      if (func == kAvg) {
        if (t.type == 1) {
          value = Int(total->GetInt64() / model.Count());  // truncated toward zero
        } else if (t.type == 2) {
          value = Dbl(total->GetDouble() / static_cast<double>(model.Count()));
        } else {
          value.SetDecimal(total->GetDecimal() / Decimal(model.Count()));
        }
      }
    }
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(end), out.begin() + static_cast<std::ptrdiff_t>(next), value);
    end = next;
  }
  return out;
}

TEST(WindowExactSums, EveryFrameIsTheExactTotalRoundedOnce) {
  for (const Table& base : AllTables()) {
    for (const bool reversed : {false, true}) {
      Table t = base;
      if (reversed) std::reverse(t.values.begin(), t.values.end());
      // Peer groups of three rows; in the partitioned layout the first half
      // and the rest are partitions of their own, each checked apart.
      Values peers;
      for (std::size_t r = 0; r < t.values.size(); ++r) peers.push_back(Int(static_cast<std::int64_t>(r / 3)));
      for (const bool partitioned : {false, true}) {
        const std::size_t half = partitioned ? t.values.size() / 2 : 0;
        Values parts;
        for (std::size_t r = 0; r < t.values.size(); ++r) parts.push_back(Int(r < half ? 0 : 1));
        const auto table = ColumnsOf({1, t.type, 1}, {peers, t.values, parts});
        const std::vector<std::uint16_t> partition =
            partitioned ? std::vector<std::uint16_t>{2} : std::vector<std::uint16_t>{};
        const struct {
          std::uint8_t func;
          bool ordered;
          bool distinct;
        } specs[] = {{kSum, false, false},  {kSum, true, false}, {kSumsq, false, false},
                     {kSumsq, true, false}, {kAvg, false, false}, {kAvg, true, false},
                     {kSum, false, true}};
        for (const auto& s : specs) {
          // The model over each partition apart.
          std::optional<Values> expected = Values();
          for (const auto& [from, to] : {std::pair{std::size_t{0}, half}, std::pair{half, t.values.size()}}) {
            Table piece{t.name, t.type, Values(t.values.begin() + static_cast<std::ptrdiff_t>(from),
                                               t.values.begin() + static_cast<std::ptrdiff_t>(to))};
            const Values piece_peers(peers.begin() + static_cast<std::ptrdiff_t>(from),
                                     peers.begin() + static_cast<std::ptrdiff_t>(to));
            const std::optional<Values> part = Expected(piece, s.func, s.distinct, s.ordered ? &piece_peers : nullptr);
            if (!part) {
              expected.reset();
              break;
            }
            expected->insert(expected->end(), part->begin(), part->end());
          }
          const ParamSpec spec(s.func, t.type, 1, partition,
                               s.ordered ? std::vector<std::uint16_t>{0} : std::vector<std::uint16_t>{},
                               s.distinct ? 2 : 0);
          for (const std::uint32_t threads : {1u, 8u}) {
            for (const bool copies : {false, true}) {
              const std::string what = std::string(t.name) + (reversed ? ", reversed" : "") +
                                       (partitioned ? ", two partitions" : "") + ", func " + std::to_string(s.func) +
                                       (s.ordered ? ", running" : "") + (s.distinct ? ", distinct" : "") +
                                       ", threads " + std::to_string(threads) + (copies ? ", row-order copies" : "");
              const Context ctx = WithThreads(threads);
              std::optional<engine::ScopedRowOrderEverywhere> everywhere;
              if (copies) everywhere.emplace();
              const CaughtError e = Catch([&] {
                const Values got = RunWindow(ctx, *table, MakeParam(spec));
                if (expected) ExpectValues(got, *expected, false, what);
              });
              EXPECT_EQ(e.raised, !expected.has_value()) << what << ": " << e.text;
              if (e.raised && !expected) {
                EXPECT_EQ(static_cast<std::uint32_t>(e.code), kOverflow) << what;
              }
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace tv_test
