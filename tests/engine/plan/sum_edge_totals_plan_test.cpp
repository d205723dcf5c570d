// Sums at the edges of their types over one and three in-process data
// nodes, the rows round-robin and in blocks, grouped and not, the
// coordinator on one and eight threads: a data node's partial sum crosses
// to the coordinator whole, however far beyond its type's range it lies
// (many times the largest double, Decimal or int64), so that the answer is
// the one node's; an interval SUM(DISTINCT) beyond 36,500 days raises the
// interval range error, and an overflowing group beside one beyond 36,500
// days the overflow on every node split; a zero total is +0.0 and a NaN total the default
// quiet NaN, in both row orders, while a MAX keeps the value it found.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "tests/doubles/stub_system_property.h"
#include "tests/engine/join/join_test_util.h"
#include "tests/engine/plan/sum_plan_test_util.h"

namespace {

namespace engine = qor::zo::engine;
namespace agg_type = engine::agg_type;
namespace agg_kind = engine::agg_kind;
using engine::AggregationParam;
using engine::AggregationParams;
using engine::Object;
using sum_plan::ObjectCells;
using sum_plan::Outcome;
using tv_test::join_test::I;

constexpr double kLargest = std::numeric_limits<double>::max();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::int64_t kMax64 = INT64_MAX;
constexpr std::int64_t kDays36500 = 3153600000000000;
constexpr std::uint32_t kOverflow = 0x80100002u;
constexpr std::uint32_t kIntervalRange = 0x80006005u;
// Distinct values near 36,500 days whose total passes the int64 range.
constexpr std::int64_t kBeyondInt64 = 3000;

Object Dbl(double v) {
  Object o;
  o.SetDouble(v);
  return o;
}
Object Ivl(std::int64_t us) {
  Object o;
  o.SetInterval(qor::zo::Interval(us));
  return o;
}
Object Dec(const qor::zo::Decimal& v) {
  Object o;
  o.SetDecimal(v);
  return o;
}

// Six words of 99,999,999 at the largest exponent: the largest decimal.
qor::zo::Decimal LargestDecimal(bool negative) {
  std::uint8_t raw[28] = {6, static_cast<std::uint8_t>(negative ? 1 : 0), 127, 0};
  for (int w = 0; w < 6; ++w) {
    const std::uint32_t digits = 99999999;
    std::memcpy(raw + 4 + 4 * w, &digits, 4);
  }
  return qor::zo::Decimal(raw);
}

// n cells of group key key holding v.
ObjectCells Times(std::size_t n, const Object& v, std::int64_t key = 0) { return ObjectCells(n, {key, v}); }
ObjectCells operator+(ObjectCells a, const ObjectCells& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Case {
  const char* what;
  int type;
  ObjectCells cells;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> aggs;  // function and kind over b
  std::vector<std::vector<std::string>> rows;               // grouped, sorted ("*": any cell); empty: the error
  std::uint32_t code = 0;
  bool both_orders = false;  // the rows reversed as well
};

AggregationParams ParamsOf(const Case& c) {
  AggregationParams params;
  for (const auto& [type, kind] : c.aggs) params.emplace_back(1, type, kind, 0);
  return params;
}

// Every placement and both groupings give the case's rows (ungrouped, when
// every row is in group 0, the same cells without the key) or its error;
// reversed names the rows' order.
void ExpectEveryPlacement(const Case& c, bool reversed, int& n) {
  bool one_group = true;
  for (const auto& cell : c.cells) one_group &= cell.first == 0;
  for (const bool grouped : {true, false}) {
    if (!grouped && !one_group) continue;
    Outcome expected;
    if (c.rows.empty()) {
      expected = Outcome{true, c.code, {}, {}};
    } else {
      for (const auto& row : c.rows) {
        expected.rows.push_back(grouped ? row : std::vector<std::string>(row.begin() + 1, row.end()));
      }
    }
    for (const auto& [count, blocks] :
         {std::pair{std::size_t{1}, false}, {std::size_t{3}, false}, {std::size_t{3}, true}}) {
      for (const std::uint32_t threads : {1u, 8u}) {
        const Outcome got = sum_plan::AggregateOverDataNodes(c.type, c.cells, grouped, count, threads,
                                                             "sum_edges_" + std::to_string(n++), blocks, ParamsOf(c),
                                                             sum_plan::PreciseText);
        Outcome want = expected;
        for (std::size_t r = 0; r < want.rows.size() && r < got.rows.size(); ++r) {
          for (std::size_t k = 0; k < want.rows[r].size() && k < got.rows[r].size(); ++k) {
            if (want.rows[r][k] == "*") want.rows[r][k] = got.rows[r][k];
          }
        }
        EXPECT_TRUE(got == want) << c.what << (reversed ? ", reversed" : "") << ", " << count << " nodes"
                                 << (blocks ? " in blocks" : "") << (grouped ? ", grouped" : "") << ", threads "
                                 << threads << ": " << sum_plan::Show(got) << " vs " << sum_plan::Show(want);
      }
    }
  }
}

constexpr std::pair<std::uint8_t, std::uint8_t> kSum{agg_type::kSum, agg_kind::kPlain};
constexpr std::pair<std::uint8_t, std::uint8_t> kSumsq{agg_type::kSumsq, agg_kind::kPlain};
constexpr std::pair<std::uint8_t, std::uint8_t> kDistinctSum{agg_type::kSum, agg_kind::kDistinct};
constexpr std::pair<std::uint8_t, std::uint8_t> kMax{agg_type::kMax, agg_kind::kPlain};
constexpr std::pair<std::uint8_t, std::uint8_t> kCountRows{agg_type::kCount, agg_kind::kEveryRow};
constexpr std::pair<std::uint8_t, std::uint8_t> kFirstOfRows{agg_type::kFirst, agg_kind::kEveryRow};

std::string Precise(double v) { return sum_plan::PreciseText(Dbl(v)); }

// The tables, each a test of its own.
std::vector<Case> Cases() {
  const qor::zo::Decimal largest = LargestDecimal(false);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  ObjectCells zeros;
  for (int r = 0; r < 12; ++r) zeros.push_back({r % 2, Dbl(r % 2 == 0 ? -0.0 : 0.0)});
  ObjectCells nans;
  for (int r = 0; r < 12; ++r) {
    const int key = r % 3;
    nans.push_back({key, Dbl(key == 0 ? (r % 2 == 0 ? kInf : -kInf) : key == 1 ? (r == 1 ? -nan : 1.0) : 2.0)});
  }
  return {
      // Partials of any magnitude: in blocks over three nodes the first
      // node's partial holds 67 times the largest value of its type, the
      // second's 33 times less 34 times, and so on; no value of the type
      // holds one of them, and no bounded count of values.
      {"the largest double 100 times, less it 100 times, 1",
       2,
       Times(100, Dbl(kLargest)) + Times(100, Dbl(-kLargest)) + Times(1, Dbl(1.0)),
       {kSum, kCountRows},
       {{"0", "1", "201"}}},
      {"the same, its negative first",
       2,
       Times(100, Dbl(-kLargest)) + Times(100, Dbl(kLargest)) + Times(1, Dbl(1.0)),
       {kSum, kCountRows},
       {{"0", "1", "201"}}},
      // A partial of whole largest doubles and a remainder that rounds.
      {"the largest double 100 times, 1e300, less it 100 times, 0.25",
       2,
       Times(100, Dbl(kLargest)) + Times(1, Dbl(1e300)) + Times(100, Dbl(-kLargest)) + Times(1, Dbl(0.25)),
       {kSum},
       {{"0", Precise(1e300 + 0.25)}}},
      {"the largest double 100 times: beyond the range", 2, Times(100, Dbl(kLargest)), {kSum}, {}, kOverflow},
      // In blocks the first node's partial is twice the largest double: as
      // few significant bits as one double has, beyond its range.
      {"the largest double twice, less it twice, 1, 2",
       2,
       Times(2, Dbl(kLargest)) + Times(2, Dbl(-kLargest)) + Times(1, Dbl(1.0)) + Times(1, Dbl(2.0)),
       {kSum, kCountRows},
       {{"0", "3", "6"}}},
      // Beside a First of every row the partial rows take the group's cell.
      {"the largest double 100 times, less it, beside a First of every row",
       2,
       Times(100, Dbl(kLargest)) + Times(100, Dbl(-kLargest)) + Times(1, Dbl(1.0)),
       {kSum, kFirstOfRows},
       {{"0", "1", "*"}}},
      // Squares: a partial beyond the range makes the total overflow but for
      // an infinity or a NaN among the values.
      {"squares of 1e308, 1e308 and an infinity",
       2,
       {{0, Dbl(1e308)}, {0, Dbl(1e308)}, {0, Dbl(kInf)}},
       {kSumsq},
       {{"0", "inf"}}},
      {"squares of 1e308, 1e308 and a NaN",
       2,
       {{0, Dbl(1e308)}, {0, Dbl(1e308)}, {0, Dbl(nan)}},
       {kSumsq},
       {{"0", "nan"}}},
      {"squares of 1e308, 1e308 and 1", 2, {{0, Dbl(1e308)}, {0, Dbl(1e308)}, {0, Dbl(1)}}, {kSumsq}, {}, kOverflow},
      // A power of two's squares: in blocks the first node's partial is
      // 2^1201, one double's bits beyond the range.
      {"squares of 2^600 four times and an infinity",
       2,
       Times(4, Dbl(std::ldexp(1.0, 600))) + Times(1, Dbl(kInf)),
       {kSumsq},
       {{"0", "inf"}}},
      {"squares of 2^600 four times and 1",
       2,
       Times(4, Dbl(std::ldexp(1.0, 600))) + Times(1, Dbl(1.0)),
       {kSumsq},
       {},
       kOverflow},
      {"the largest decimal 100 times, less it 100 times, 1",
       3,
       Times(100, Dec(largest)) + Times(100, Dec(-largest)) + Times(1, Dec(qor::zo::Decimal(std::int64_t{1}))),
       {kSum, kCountRows},
       {{"0", "1", "201"}}},
      {"the largest decimal 100 times: beyond the range", 3, Times(100, Dec(largest)), {kSum}, {}, kOverflow},
      {"int64 max 100 times, less it 100 times, 1",
       1,
       Times(100, I(kMax64)) + Times(100, I(-kMax64)) + Times(1, I(1)),
       {kSum, kCountRows},
       {{"0", "1", "201"}}},
      {"36,500 days 6,000 times, less it 6,000 times, 1 microsecond",
       7,
       Times(6000, Ivl(kDays36500)) + Times(6000, Ivl(-kDays36500)) + Times(1, Ivl(1)),
       {kSum},
       {{"0", "1"}}},
      // An interval SUM(DISTINCT) raises the interval range error where its
      // exact total lies beyond 36,500 days, as the plain SUM does (over
      // nodes, each groups by the values and the coordinator sums the
      // distinct ones).
      {"36,500 days twice and 1 microsecond, distinct",
       7,
       {{0, Ivl(kDays36500)}, {0, Ivl(kDays36500)}, {0, Ivl(1)}},
       {kDistinctSum},
       {},
       kIntervalRange},
      {"the same, plain", 7, {{0, Ivl(kDays36500)}, {0, Ivl(kDays36500)}, {0, Ivl(1)}}, {kSum}, {}, kIntervalRange},
      {"36,500 days twice and -1 microsecond, distinct",
       7,
       {{0, Ivl(kDays36500)}, {0, Ivl(kDays36500)}, {0, Ivl(-1)}},
       {kDistinctSum},
       {{"0", std::to_string(kDays36500 - 1)}}},
      // A zero total is +0.0 and a NaN total the default quiet NaN, in both
      // row orders (each node's dictionary keeps the zero and the NaN that
      // came first): SUM, SUMSQ and SUM(DISTINCT); a MAX of -0.0 keeps its
      // sign.
      {"-0.0 in group 0, +0.0 in group 1",
       2,
       zeros,
       {kSum, kSumsq, kDistinctSum},
       {{"0", "0", "0", "0"}, {"1", "0", "0", "0"}},
       0,
       true},
      {"-0.0 alone", 2, Times(7, Dbl(-0.0)), {kSum, kSumsq, kDistinctSum, kMax}, {{"0", "0", "0", "0", "-0"}}, 0, true},
      {"infinities of both signs in group 0, a NaN with the sign bit in group 1",
       2,
       nans,
       {kSum, kSumsq, kDistinctSum},
       {{"0", "nan", "inf", "nan"}, {"1", "nan", "nan", "nan"}, {"2", "8", "16", "2"}},
       0,
       true},
  };
}

class SumEdgeTotals : public ::testing::TestWithParam<std::tuple<std::size_t, sum_plan::Road>> {};

// On both roads of the exact sums.
TEST_P(SumEdgeTotals, OneAnswerOnEveryPlacement) {
  const Case c = Cases()[std::get<0>(GetParam())];
  const sum_plan::OnRoad road(std::get<1>(GetParam()));
  int n = 0;
  for (const bool reversed : {false, true}) {
    if (reversed && !c.both_orders) continue;
    Case ordered = c;
    if (reversed) std::reverse(ordered.cells.begin(), ordered.cells.end());
    ExpectEveryPlacement(ordered, reversed, n);
  }
}

// Interval groups that fail in different ways, merged on different data
// nodes: the group at key beyond_int64 totals beyond the int64 range, the
// one at key beyond_days beyond 36,500 days within it, the others stay in
// range. Every pair of keys puts the two on one node or on two in either
// node order (one coordinator thread evaluates the nodes one after
// another), and the overflow is raised whichever node fails first, as on
// one node.
class SumFailingGroups : public ::testing::TestWithParam<sum_plan::Road> {};

TEST_P(SumFailingGroups, TheOverflowOnEveryNodeSplit) {
  const sum_plan::OnRoad road(GetParam());
  constexpr std::int64_t kKeys = 4;
  int n = 0;
  for (std::int64_t beyond_int64 = 0; beyond_int64 < kKeys; ++beyond_int64) {
    for (std::int64_t beyond_days = 0; beyond_days < kKeys; ++beyond_days) {
      if (beyond_days == beyond_int64) continue;
      ObjectCells cells;
      for (std::int64_t i = 0; i < kBeyondInt64; ++i) cells.push_back({beyond_int64, Ivl(kDays36500 - i)});
      for (std::int64_t i = 0; i < 2; ++i) cells.push_back({beyond_days, Ivl(kDays36500 - i)});
      for (std::int64_t key = 0; key < kKeys; ++key) cells.push_back({key, Ivl(key)});
      for (const auto& agg : {kSum, kDistinctSum}) {
        for (const std::size_t count : {std::size_t{1}, std::size_t{3}}) {
          for (const std::uint32_t threads : {1u, 8u}) {
            const Outcome got = sum_plan::AggregateOverDataNodes(7, cells, true, count, threads,
                                                                 "sum_failing_" + std::to_string(n++), false,
                                                                 {AggregationParam(1, agg.first, agg.second, 0)});
            EXPECT_TRUE(got.raised && got.code == kOverflow)
                << "beyond int64 at key " << beyond_int64 << ", beyond 36,500 days at key " << beyond_days
                << (agg == kDistinctSum ? ", distinct" : "") << ", " << count << " nodes, threads " << threads
                << ": " << sum_plan::Show(got);
          }
        }
      }
    }
  }
}

// Failing totals in several columns of one aggregation, DISTINCT or not:
// t(a, b, c, d), b and c intervals, d int64. The group at key beyond_int64
// holds 3,000 distinct values near 36,500 days in b (its b totals pass the
// int64 range), the one at key beyond_days two in c (its c totals pass
// 36,500 days) and two near the int64 maximum in d (its d totals pass the
// int64 range); every other value is small. Of the aggregates' failures an
// overflow comes before an interval range error, and of those of one kind
// the leftmost aggregate's: the code, message and trail are the same on
// every road, node split and thread count (the trail of a DISTINCT column's
// error names the key map, so it is compared per map and grouping).
struct FailingColumns {
  const char* what;
  std::vector<std::pair<std::uint16_t, std::pair<std::uint8_t, std::uint8_t>>> aggs;  // column, function, kind
  std::uint32_t code;
};

std::vector<FailingColumns> FailingColumnCases() {
  return {
      {"distinct b, distinct c", {{1, kDistinctSum}, {2, kDistinctSum}}, kOverflow},
      {"distinct c, distinct b", {{2, kDistinctSum}, {1, kDistinctSum}}, kOverflow},
      {"distinct c, b", {{2, kDistinctSum}, {1, kSum}}, kOverflow},
      {"c, distinct b", {{2, kSum}, {1, kDistinctSum}}, kOverflow},
      {"distinct d, b", {{3, kDistinctSum}, {1, kSum}}, kOverflow},
      {"b, distinct d", {{1, kSum}, {3, kDistinctSum}}, kOverflow},
      {"distinct c, c, count", {{2, kDistinctSum}, {2, kSum}, {1, kCountRows}}, kIntervalRange},
      {"c, distinct c, distinct d, distinct b", {{2, kSum}, {2, kDistinctSum}, {3, kDistinctSum}, {1, kDistinctSum}},
       kOverflow},
  };
}

sum_plan::ObjectRows FailingColumnRows(std::int64_t beyond_int64, std::int64_t beyond_days) {
  sum_plan::ObjectRows rows;
  for (std::int64_t i = 0; i < kBeyondInt64; ++i) rows.push_back({beyond_int64, {Ivl(kDays36500 - i), Ivl(0), I(0)}});
  for (std::int64_t i = 0; i < 2; ++i) {
    rows.push_back({beyond_days, {Ivl(0), Ivl(kDays36500 - i), I(kMax64 - i)}});
  }
  for (std::int64_t key = 0; key < 4; ++key) rows.push_back({key, {Ivl(key), Ivl(key), I(key)}});
  return rows;
}

// An error's message and the trail of the aggregation that raised it (the
// plan's own names after it differ between one data node and several).
std::string AggregationsPart(const std::string& text) {
  const std::string last = "@qor::zo::engine::Aggregation@";
  const std::size_t at = text.find(last);
  return at == std::string::npos ? text : text.substr(0, at + last.size());
}

class SumFailingColumns : public ::testing::TestWithParam<std::size_t> {
 protected:
  tv_test::StubSystemProperty settings_;
  tv_test::StubSystemProperty::Installed installed_{&settings_};
};

TEST_P(SumFailingColumns, OneErrorOnEveryRoad) {
  const FailingColumns c = FailingColumnCases()[GetParam()];
  AggregationParams params;
  for (const auto& [column, agg] : c.aggs) params.emplace_back(column, agg.first, agg.second, 0);
  int n = 0;
  for (const char* kind : {"0", "6"}) {
    settings_.Set("In-MemoryIntendAggMap", kind);
    for (const bool grouped : {true, false}) {
      std::string first;
      for (const auto& [beyond_int64, beyond_days] : {std::pair{0, 3}, {3, 0}}) {
        const sum_plan::ObjectRows rows = FailingColumnRows(beyond_int64, beyond_days);
        for (const sum_plan::Road road :
             {sum_plan::Road::kWide, sum_plan::Road::kExactPass, sum_plan::Road::kRowCopies}) {
          const sum_plan::OnRoad on(road);
          for (const auto& [count, blocks] :
               {std::pair{std::size_t{1}, false}, {std::size_t{3}, false}, {std::size_t{3}, true}}) {
            for (const std::uint32_t threads : {1u, 8u}) {
              const Outcome got = sum_plan::AggregateColumnsOverDataNodes(
                  {7, 7, 1}, rows, grouped, count, threads, "sum_failing_columns_" + std::to_string(n++), blocks,
                  params);
              const std::string where = std::string(c.what) + ", map kind " + kind +
                                        (grouped ? ", grouped" : "") + ", beyond int64 at key " +
                                        std::to_string(beyond_int64) + sum_plan::RoadSuffix(road) + ", " +
                                        std::to_string(count) + " nodes" + (blocks ? " in blocks" : "") +
                                        ", threads " + std::to_string(threads);
              EXPECT_TRUE(got.raised && got.code == c.code) << where << ": " << sum_plan::Show(got);
              const std::string text = AggregationsPart(got.text);
              if (first.empty()) first = text;
              EXPECT_EQ(text, first) << where;
            }
          }
        }
        if (!grouped) break;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SumFailingColumns, ::testing::Range(std::size_t{0}, FailingColumnCases().size()));

INSTANTIATE_TEST_SUITE_P(Roads, SumFailingGroups,
                         ::testing::Values(sum_plan::Road::kWide, sum_plan::Road::kExactPass, sum_plan::Road::kRowCopies),
                         [](const ::testing::TestParamInfo<sum_plan::Road>& info) {
                           return "sums" + sum_plan::RoadSuffix(info.param);
                         });

INSTANTIATE_TEST_SUITE_P(Tables, SumEdgeTotals,
                         ::testing::Combine(::testing::Range(std::size_t{0}, Cases().size()),
                                            ::testing::Values(sum_plan::Road::kWide, sum_plan::Road::kExactPass, sum_plan::Road::kRowCopies)),
                         [](const ::testing::TestParamInfo<std::tuple<std::size_t, sum_plan::Road>>& info) {
                           return "case" + std::to_string(std::get<0>(info.param)) +
                                  sum_plan::RoadSuffix(std::get<1>(info.param));
                         });

}  // namespace
