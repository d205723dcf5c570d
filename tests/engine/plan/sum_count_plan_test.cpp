// Sums and counts where plans and joins take them: over one, three and four
// in-process data nodes, each data node folds its own rows and the
// coordinator the data nodes' partial sums (in the order of the nodes), so
// that the overflow rule holds on each node and over the partials; over
// star joins, the rows counted per fact key (where no order of the rows
// can overflow) and the general road give what the same aggregation gives
// over the join materialised into a stored table, with dimension values
// at the edges of int64 and of doubles, over every row and a selection of
// the fact, on one and eight threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "engine/agg/aggregation.h"
#include "engine/agg/aggregation_driver.h"
#include "engine/dist/result_access.h"
#include "engine/exec/context.h"
#include "engine/exec/relation_stream.h"
#include "engine/exec/row_order_sums.h"
#include "engine/expr/projection_selection.h"
#include "engine/join/star_join.h"
#include "engine/plan/aggregation_node.h"
#include "engine/plan/evaluate_plan.h"
#include "engine/storage/database.h"
#include "engine/storage/normal_relation.h"
#include "engine/storage/object_detail.h"
#include "engine/storage/relation_access.h"
#include "tests/doubles/plan_deployment.h"
#include "tests/doubles/stub_system_property.h"
#include "tests/engine/agg/exact_sum_model.h"
#include "tests/engine/base/expect_error.h"
#include "tests/engine/expr/expr_test_util.h"
#include "tests/engine/join/join_test_util.h"
#include "tests/engine/plan/plan_test_util.h"
#include "tests/engine/plan/sum_plan_test_util.h"

namespace {

namespace engine = qor::zo::engine;
using engine::AggregationParam;
using engine::AggregationParams;
using engine::Object;
namespace agg_type = engine::agg_type;
namespace agg_kind = engine::agg_kind;
using sum_plan::ObjectCells;
using sum_plan::Outcome;
using sum_plan::PreciseText;
using sum_plan::Road;
using sum_plan::Show;
using sum_plan::Text;
using tv_test::join_test::I;
using tv_test::join_test::Null;

constexpr std::int64_t kMax64 = INT64_MAX;
constexpr std::uint32_t kOverflow = 0x80100002u;

// --- over data nodes -------------------------------------------------------

// The rows of t(a, b): group key a, value b (nullopt: null).
using Cells = std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>>;

// The model over count data nodes: per group the exact total of its
// values, an overflow exactly when it leaves the int64 range, whatever the
// nodes hold (count is the number of data nodes, which the answer does not
// depend on).
Outcome Model(const Cells& cells, std::size_t count) {
  (void)count;
  struct Total {
    bool any = false;
    __int128 sum = 0;
    std::int64_t rows = 0;
  };
  std::map<std::int64_t, Total> totals;
  for (const auto& [key, value] : cells) {
    Total& t = totals[key];
    ++t.rows;
    if (!value) continue;
    t.any = true;
    t.sum += *value;
  }
  Outcome out;
  for (const auto& [key, t] : totals) {
    if (t.sum < INT64_MIN || t.sum > INT64_MAX) return Outcome{true, kOverflow, {}, {}};
    out.rows.push_back({std::to_string(key), t.any ? std::to_string(static_cast<std::int64_t>(t.sum)) : "null",
                        std::to_string(t.rows)});
  }
  std::sort(out.rows.begin(), out.rows.end());
  return out;
}

// GROUP BY a (or no grouping) with SUM(b) and COUNT(*) (and extra, when
// given, as a third aggregate) over count data nodes, b of type type, row r
// on node r % count (blocks: the rows in count blocks in row order, one a
// node), the coordinator on threads threads.
Outcome SumOverDataNodes(int type, const ObjectCells& cells, bool grouped, std::size_t count, std::uint32_t threads,
                         const std::string& name, bool blocks = false, bool precise = false,
                         const AggregationParam* extra = nullptr) {
  AggregationParams aggs{AggregationParam(1, agg_type::kSum, agg_kind::kPlain, 0),
                         AggregationParam(1, agg_type::kCount, agg_kind::kEveryRow, 0)};
  if (extra != nullptr) aggs.push_back(*extra);
  return sum_plan::AggregateOverDataNodes(type, cells, grouped, count, threads, name, blocks, aggs,
                                          precise ? sum_plan::PreciseText : sum_plan::Text);
}

Outcome OverDataNodes(const Cells& cells, std::size_t count, std::uint32_t threads, const std::string& name) {
  ObjectCells objects;
  for (const auto& [key, value] : cells) objects.emplace_back(key, value ? I(*value) : Null());
  return SumOverDataNodes(1, objects, true, count, threads, name);
}

// Each in-process data node counts the row-order copies of its columns
// under a cap of its own, as a remote node does in its own process: two
// nodes each make the copy of their part of a double column (800,000 bytes
// each) under a cap of 1 MiB that the two copies pass together.
TEST(SumsOverDataNodes, EachNodeCountsItsRowOrderCopiesUnderItsOwnCap) {
  tv_test::StubSystemProperty settings;
  settings.values["In-MemoryRowOrderMaxMB"] = "1";
  tv_test::StubSystemProperty::Installed installed(&settings);
  const engine::ScopedRowOrderEverywhere everywhere;
  constexpr std::int64_t kRowsPerNode = 100000;
  constexpr double kTwo25 = 33554432.0;
  engine::ColumnDefinitions columns;
  columns.emplace_back(qor::basic_string<char>("a"), 1, qor::basic_string<char>("t"));
  columns.emplace_back(qor::basic_string<char>("b"), 2, qor::basic_string<char>("t"));
  const engine::Definition table(qor::basic_string<char>("t"), qor::basic_string<char>("t"), std::move(columns));
  engine::ContextParam param;
  param.SetNumThreads(4);
  tv_test::PlanDeployment d(2, "row_copies_per_node", engine::Context(param));
  const std::uint32_t t = d.Create(table);
  for (std::int64_t r = 0; r < 2 * kRowsPerNode; ++r) {
    Object b;
    // Not floats (2^25 and more, with a half): copies of 8 bytes a row.
    b.SetDouble(kTwo25 + static_cast<double>(r) + 0.5);
    d.Table(static_cast<std::size_t>(r % 2), t).Insert(qor::vector<Object>{I(r), b});
  }
  engine::ColumnDefinitions result;
  result.emplace_back(qor::basic_string<char>("s"), 2, qor::basic_string<char>("g"));
  const engine::Definition named(qor::basic_string<char>("g"), qor::basic_string<char>("g"), std::move(result),
                                 engine::Definition::kDistEven);
  const engine::PlanTree plan(tv_test::Vertex(
      std::make_unique<engine::AggregationNode>(named, qor::vector<std::uint16_t>{},
                                                AggregationParams{AggregationParam(1, agg_type::kSum, agg_kind::kPlain, 0)}),
      [&] {
        std::vector<std::unique_ptr<engine::PlanNode>> kids;
        kids.push_back(tv_test::Rel(t, engine::Definition(table)));
        return kids;
      }()));
  const std::uint64_t before = engine::RowOrderValues::LiveBytes();
  const engine::FetchResult fetched = d.Fetched(d.Run(plan));
  ASSERT_EQ(fetched.GetNumRows(), 1u);
  // 2n times 2^25, and 0.5 + 1.5 + ... : (2n)^2 / 2, exact in a double.
  EXPECT_EQ(fetched.Get(0, 0).ToDouble(), 2.0 * kRowsPerNode * kTwo25 + 2.0 * kRowsPerNode * kRowsPerNode);
  EXPECT_GE(engine::RowOrderValues::LiveBytes() - before, 2u * kRowsPerNode * sizeof(double));
}

TEST(SumsOverDataNodes, EachGroupGivesItsExactTotalOnOneNodeAndOnThree) {
  constexpr std::int64_t kHalf = kMax64 / 2 + 1;
  struct Case {
    const char* what;
    Cells cells;
  };
  std::vector<Case> cases;
  Cells small;
  for (int r = 0; r < 600; ++r)
    small.push_back({r % 5, r % 11 == 0 ? std::nullopt : std::optional<std::int64_t>(r % 97 - 40)});
  cases.push_back({"small values", small});
  // Rows 0 and 3 on the first node, 1 on the second: on one node max/2 + 1
  // twice overflows; on three the first node's max/2 + 1 and -(max/2 + 1)
  // cancel.
  cases.push_back({"an overflow in row order that the nodes' partial sums do not see",
                   {{0, kHalf}, {0, kHalf}, {0, 0}, {0, -kHalf}, {0, 0}, {0, 0}}});
  // Partial sums of one sign pass the range where they are merged.
  cases.push_back({"partial sums that overflow where they are merged", {{1, kMax64 / 2}, {1, kMax64 / 2}, {1, 5}}});
  cases.push_back(
      {"one sign, fits exactly", {{2, kMax64 / 3}, {2, kMax64 / 3}, {2, kMax64 / 3}, {2, 1}, {2, std::nullopt}}});
  cases.push_back({"one sign, one row too many", {{2, kMax64 / 3}, {2, kMax64 / 3}, {2, kMax64 / 3}, {2, kMax64 / 3}}});
  cases.push_back({"large values of both signs that stay in range on every node",
                   {{3, kMax64}, {3, kMax64}, {3, kMax64}, {3, -kMax64}, {3, -kMax64}, {3, -kMax64}, {3, 7}}});
  cases.push_back({"max, 1, -1, -max, 5", {{4, kMax64}, {4, 1}, {4, -1}, {4, -kMax64}, {4, 5}}});
  int n = 0;
  for (const Case& c : cases) {
    for (const std::size_t count : {std::size_t{1}, std::size_t{3}}) {
      const Outcome expected = Model(c.cells, count);
      for (const std::uint32_t threads : {1u, 8u}) {
        const Outcome got = OverDataNodes(c.cells, count, threads, "sums_nodes_" + std::to_string(n++));
        EXPECT_TRUE(got == expected) << c.what << ", " << count << " nodes, threads " << threads << ": " << Show(got)
                                     << " vs " << Show(expected);
      }
    }
  }
  // Totals that fit, whose rows in row order pass the range.
  EXPECT_FALSE(Model(cases[1].cells, 1).raised);
  EXPECT_FALSE(Model(cases.back().cells, 1).raised);
}

// The merge takes the data nodes' partial sums in the order the
// redistribution delivers them; its outcome is that of their exact total
// whatever that order: the same SUM evaluated again and again over three
// data nodes gives one outcome, for int64, double, Interval and Decimal
// partials, grouped and not. Each table's partial sums pass the range
// where the first two are merged first, and the total lies inside it.
// Per case and grouping (a test each, so that none runs long under a
// sanitizer).
class MergeOfPartialSums : public ::testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(MergeOfPartialSums, IsOneOutcomeInAnyArrivalOrder) {
  const auto [which, grouped] = GetParam();
  const auto dbl = [](double v) {
    Object o;
    o.SetDouble(v);
    return o;
  };
  const auto interval = [](std::int64_t us) {
    Object o;
    o.SetInterval(qor::zo::Interval(us));
    return o;
  };
  const auto decimal = [](const qor::zo::Decimal& v) {
    Object o;
    o.SetDecimal(v);
    return o;
  };
  std::uint8_t raw[28] = {6, 0, 127, 0};
  for (int w = 0; w < 6; ++w) {
    const std::uint32_t digits = 99999999;
    std::memcpy(raw + 4 + 4 * w, &digits, 4);
  }
  const qor::zo::Decimal largest(raw);
  constexpr std::int64_t kDays36500 = 3153600000000000;
  struct Case {
    const char* what;
    int type;
    ObjectCells cells;  // row r on node r % 3
    std::string total;  // the group's exact sum
  };
  std::vector<Case> cases;
  cases.push_back({"int64: 5e18, 5e18, -5e18",
                   1,
                   {{0, I(5000000000000000000)}, {0, I(5000000000000000000)}, {0, I(-5000000000000000000)}},
                   "5000000000000000000"});
  cases.push_back({"int64: -10 and 12, max - 1, -5",
                   1,
                   {{0, I(-10)}, {0, I(kMax64 - 1)}, {0, I(-5)}, {0, I(12)}},
                   std::to_string(kMax64 - 4)});
  cases.push_back({"double: 1e308, 1e308, -1e308", 2, {{0, dbl(1e308)}, {0, dbl(1e308)}, {0, dbl(-1e308)}}, ""});
  cases.push_back({"interval: +36,500 days, +36,500 days, -36,500 days",
                   7,
                   {{0, interval(kDays36500)}, {0, interval(kDays36500)}, {0, interval(-kDays36500)}},
                   std::to_string(kDays36500)});
  cases.push_back({"decimal: +largest, +largest, -largest",
                   3,
                   {{0, decimal(largest)}, {0, decimal(largest)}, {0, decimal(-largest)}},
                   ""});
  ASSERT_EQ(cases.size(), 5u);
  {
    Case& c = cases[static_cast<std::size_t>(which)];
    // A second group of small values beside the first, each node's
    // summing to 0 (rows k and k + 3 lie on one node): the first group's
    // sum ungrouped.
    for (const int k : {1, 2, 3, -1, -2, -3}) {
      const Object small = c.type == 2   ? dbl(k * 0.5)
                           : c.type == 7 ? interval(k)
                           : c.type == 3 ? decimal(qor::zo::Decimal(std::int64_t{k}))
                                         : I(k);
      c.cells.push_back({1, small});
    }
    std::optional<Outcome> first;
    for (int run = 0; run < 20; ++run) {
      const Outcome got =
          SumOverDataNodes(c.type, c.cells, grouped, 3, run % 2 == 0 ? 1u : 8u,
                           "sums_arrival_" + std::to_string(which) + "_" + std::to_string(grouped) + "_" +
                               std::to_string(run));
      EXPECT_FALSE(got.raised) << c.what << (grouped ? ", grouped" : "") << ", run " << run << ": " << Show(got);
      if (!first) first = got;
      EXPECT_TRUE(got == *first) << c.what << (grouped ? ", grouped" : "") << ", run " << run << ": " << Show(got)
                                 << " vs " << Show(*first);
    }
    if (!c.total.empty() && grouped && first && !first->raised) {
      EXPECT_EQ(first->rows[0][1], c.total) << c.what;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(CasesAndGrouping, MergeOfPartialSums,
                         ::testing::Combine(::testing::Range(0, 5), ::testing::Bool()));


// Interval partial sums beyond 36,500 days pass from the data nodes to the
// merge as they are: over three data nodes (row r on node r % 3) a SUM of
// intervals gives what it gives on one, grouped and not, whether the
// group's total is back inside the interval range, beyond it (the interval
// range error on one node and on three), or beyond the int64 range (an
// overflow).
TEST(SumsOverDataNodes, IntervalPartialSumsBeyondTheIntervalRangeGiveWhatOneNodeGives) {
  constexpr std::int64_t kDays36500 = 3153600000000000;
  const auto interval = [](std::int64_t us) {
    Object o;
    o.SetInterval(qor::zo::Interval(us));
    return o;
  };
  struct Case {
    const char* what;
    std::vector<std::int64_t> days;  // multiples of 36,500 days, group 0
    std::size_t repeat;              // the rows repeated this often
    std::string total;               // group 0's sum ("" for an overflow, "range" for the range error)
  };
  const Case cases[] = {
      // Node partials +2, 0 and -2 times the limit.
      {"partials beyond the range, total back inside", {1, 1, -1, 1, -1, -1}, 1, "0"},
      {"partials and total beyond the range", {1, 1, 1, 1, -1, 1}, 1, "range"},
      {"partials beyond the range of both signs", {1, -1, 1, 1, -1, 1}, 2, "range"},
      // 3,000 times the limit passes INT64_MAX; each node's 1,000 does not.
      {"a total beyond the int64 range", {1, 1, 1}, 1000, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    ObjectCells cells;
    for (std::size_t k = 0; k < c.repeat; ++k) {
      for (const std::int64_t d : c.days) cells.push_back({0, interval(d * kDays36500)});
    }
    // A second group of small values, a null among them.
    for (const int k : {5, -2, 0, 7, -1, 3}) cells.push_back({1, k == 0 ? Null() : interval(k)});
    for (const bool grouped : {false, true}) {
      const Outcome one = SumOverDataNodes(7, cells, grouped, 1, 1, "sums_interval_" + std::to_string(n++));
      if (c.total.empty()) {
        EXPECT_TRUE(one.raised && one.code == kOverflow) << c.what << ": " << Show(one);
      } else if (c.total == "range") {
        EXPECT_TRUE(one.raised && one.code == 0x80006005u) << c.what << ": " << Show(one);
      } else if (grouped && !one.raised) {
        EXPECT_EQ(one.rows[0][1], c.total) << c.what;
      } else {
        EXPECT_FALSE(one.raised) << c.what << ": " << Show(one);
      }
      for (const std::uint32_t threads : {1u, 8u}) {
        const Outcome got =
            SumOverDataNodes(7, cells, grouped, 3, threads, "sums_interval_" + std::to_string(n++));
        EXPECT_TRUE(got == one) << c.what << (grouped ? ", grouped" : "") << ", threads " << threads << ": "
                                << Show(got) << " vs " << Show(one);
      }
    }
  }
}

// The exact model of SUM(b) and COUNT(*) over cells of type type (int64,
// double or Decimal), grouped by a or not: each group's exact total (a
// double's rounded once, a Decimal's cut once to six words), the overflow
// error exactly when one leaves its type's range.
Outcome ExactModel(int type, const ObjectCells& cells, bool grouped) {
  struct Total {
    bool any = false;
    __int128 integer = 0;
    sum_model::DoubleTotal doubles{false};
    qor::zo::ExactDecimalSum decimals{};
    std::int64_t rows = 0;
  };
  std::map<std::int64_t, Total> totals;
  if (!grouped) totals[0];
  for (const auto& [key, value] : cells) {
    Total& t = totals[grouped ? key : 0];
    ++t.rows;
    if (value.IsNull()) continue;
    t.any = true;
    if (type == 1) t.integer += value.GetInt64();
    if (type == 2) t.doubles.Add(value.GetDouble());
    if (type == 3) t.decimals.Add(value.GetDecimal());
  }
  Outcome out;
  for (const auto& [key, t] : totals) {
    Object total;
    if (t.any && type == 1) {
      if (t.integer < INT64_MIN || t.integer > INT64_MAX) return Outcome{true, kOverflow, {}, {}};
      total = I(static_cast<std::int64_t>(t.integer));
    } else if (t.any && type == 2) {
      bool overflow = false;
      total.SetDouble(t.doubles.Result(&overflow));
      if (overflow) return Outcome{true, kOverflow, {}, {}};
    } else if (t.any) {
      const tv_test::CaughtError caught = tv_test::Catch([&] { total.SetDecimal(t.decimals.Result()); });
      if (caught.raised) return Outcome{true, kOverflow, {}, {}};
    }
    std::vector<std::string> row;
    if (grouped) row.push_back(std::to_string(key));
    row.push_back(PreciseText(total));
    row.push_back(std::to_string(t.rows));
    out.rows.push_back(row);
  }
  std::sort(out.rows.begin(), out.rows.end());
  return out;
}

// Where the rows lie: on count data nodes, round-robin or in blocks.
struct Placement {
  std::size_t count;
  bool blocks;
  bool operator==(const Placement&) const = default;
};

// One table of the sums over data nodes.
struct NodesCase {
  const char* what;
  int type;
  ObjectCells cells;
};

std::vector<NodesCase> NodesCases() {
  const auto dbl = [](double v) {
    Object o;
    o.SetDouble(v);
    return o;
  };
  const auto decimal = [](const char* text) {
    Object o;
    o.SetDecimal(qor::zo::Decimal::FromString(text));
    return o;
  };
  const auto one_key = [](std::vector<Object> values) {
    ObjectCells cells;
    for (Object& v : values) cells.emplace_back(0, std::move(v));
    return cells;
  };
  std::vector<NodesCase> cases;
  std::vector<Object> spread{dbl(1e16)};
  for (int r = 1; r < 1023; ++r) spread.push_back(dbl(0.1));
  spread.push_back(dbl(-1e16));
  cases.push_back({"1e16, 0.1 on 1,022 rows, -1e16", 2, one_key(spread)});
  std::vector<Object> tenths;
  for (int r = 0; r < 15; ++r) tenths.push_back(dbl(r < 10 ? 0.1 : 0.2));
  cases.push_back({"0.1 ten times, 0.2 five times", 2, one_key(tenths)});
  cases.push_back({"1e16, 1, 1, 1, -1e16, 1",
                   2,
                   one_key({dbl(1e16), dbl(1), dbl(1), dbl(1), dbl(-1e16), dbl(1)})});
  cases.push_back({"decimals 1e40, 1e-40, -1e40, 0.1",
                   3,
                   one_key({decimal("1e40"), decimal("1e-40"), decimal("-1e40"), decimal("0.1")})});
  cases.push_back({"a 48-digit decimal, 0.5 three times", 3,
                   one_key({decimal("123456789012345678901234567890123456789012345678"), decimal("0.5"), decimal("0.5"),
                            decimal("0.5")})});
  cases.push_back({"int64 max, 1, -1, -max, 5",
                   1,
                   one_key({I(kMax64), I(1), I(-1), I(-kMax64), I(5)})});
  // Partials one value cannot hold: beyond the largest double, tenths a
  // node's rounding beside 1e17 would lose, int64 partials beyond the
  // range on every node.
  constexpr double kLargest = std::numeric_limits<double>::max();
  cases.push_back({"partials beyond the largest double", 2,
                   one_key({dbl(kLargest), dbl(-kLargest), dbl(0.5), dbl(kLargest), dbl(-0.5), dbl(kLargest),
                            dbl(-kLargest), dbl(-kLargest)})});
  cases.push_back({"tenths beside 1e17", 2,
                   one_key({dbl(1e17), dbl(0.1), dbl(0.1), dbl(-1e17), dbl(0.1), dbl(0.1), dbl(0.1)})});
  cases.push_back({"int64 max, max, -max, -max, 3", 1,
                   one_key({I(kMax64), I(kMax64), I(-kMax64), I(-kMax64), I(3), I(kMax64), I(-kMax64)})});
  // The tables of the test of one and three nodes, on four.
  constexpr std::int64_t kHalf = kMax64 / 2 + 1;
  cases.push_back({"an overflow in row order that the nodes' partial sums do not see",
                   1,
                   one_key({I(kHalf), I(kHalf), I(0), I(-kHalf), I(0), I(0)})});
  cases.push_back({"large values of both signs",
                   1,
                   one_key({I(kMax64), I(kMax64), I(kMax64), I(-kMax64), I(-kMax64), I(-kMax64), I(7)})});
  ObjectCells small;
  for (int r = 0; r < 600; ++r) small.push_back({r % 5, r % 11 == 0 ? Null() : I(r % 97 - 40)});
  cases.push_back({"small values in five groups", 1, small});
  return cases;
}

struct NodesParam {
  std::size_t c;  // the case
  Placement placement;
  Road road;
};

void PrintTo(const NodesParam& p, std::ostream* out) {
  *out << "case " << p.c << ", " << p.placement.count << " nodes" << (p.placement.blocks ? " in blocks" : "")
       << (p.road == Road::kWide ? "" : p.road == Road::kExactPass ? ", exact sums' pass" : ", row-order copies");
}

// The cases and their placements (built without the cases' values, before
// the tests run): the first cases on one node, and on three and four
// round-robin and in blocks; the others on four; each on every road of the
// exact sums.
std::vector<NodesParam> NodesParams() {
  constexpr std::size_t kCases = 12;
  constexpr std::size_t kOnEveryCount = 9;
  std::vector<NodesParam> params;
  for (const Road road : {Road::kWide, Road::kExactPass, Road::kRowCopies}) {
    for (std::size_t c = 0; c < kCases; ++c) {
      if (c < kOnEveryCount) params.push_back({c, {1, false}, road});
      for (const std::size_t count : {std::size_t{3}, std::size_t{4}}) {
        if (c >= kOnEveryCount && count != 4) continue;
        for (const bool blocks : {false, true}) params.push_back({c, {count, blocks}, road});
      }
    }
  }
  return params;
}

class ExactSumsOverDataNodes : public ::testing::TestWithParam<NodesParam> {};

// Sums that any order of addition but the exact one rounds or takes out of
// range, over 1, 3 and 4 data nodes, the rows round-robin and in blocks,
// grouped and not, the coordinator on one and eight threads, three runs of
// each over several nodes: every run gives the exact total (or the
// overflow error where it leaves the range).
TEST_P(ExactSumsOverDataNodes, GiveTheExactTotal) {
  const NodesCase c = NodesCases()[GetParam().c];
  const auto [count, blocks] = GetParam().placement;
  const sum_plan::OnRoad road(GetParam().road);
  static int n = 0;
  for (const bool grouped : {false, true}) {
    const Outcome expected = ExactModel(c.type, c.cells, grouped);
    for (const std::uint32_t threads : {1u, 8u}) {
      for (int run = 0; run < (count == 1 ? 1 : 3); ++run) {
        const Outcome got = SumOverDataNodes(c.type, c.cells, grouped, count, threads,
                                             "sums_exact_" + std::to_string(n++), blocks, true);
        EXPECT_TRUE(got == expected) << c.what << ", " << count << " nodes" << (blocks ? " in blocks" : "")
                                     << (grouped ? ", grouped" : "") << ", threads " << threads << ", run " << run
                                     << ": " << Show(got) << " vs " << Show(expected);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, ExactSumsOverDataNodes, ::testing::ValuesIn(NodesParams()),
                         [](const ::testing::TestParamInfo<NodesParam>& info) {
                           const Placement& p = info.param.placement;
                           return "case" + std::to_string(info.param.c) + "_nodes" + std::to_string(p.count) +
                                  (p.blocks ? "_blocks" : "") + sum_plan::RoadSuffix(info.param.road);
                         });

class ExactSumsBesideSets : public ::testing::TestWithParam<std::tuple<std::size_t, Road>> {};

// Beside a COUNT(DISTINCT b) or a MODE() WITHIN GROUP (ORDER BY b), a data
// node's first phase groups by b as well: SUM(b) and COUNT(*) still give
// the exact model's outcome on 1, 3 and 4 data nodes, round-robin and in
// blocks, grouped and not, on one and eight threads; the third aggregate
// gives what it gives on one node.
TEST_P(ExactSumsBesideSets, GiveTheExactTotal) {
  const NodesCase c = NodesCases()[std::get<0>(GetParam())];
  const sum_plan::OnRoad road(std::get<1>(GetParam()));
  const AggregationParam extras[] = {AggregationParam(1, agg_type::kCount, agg_kind::kDistinct, 0),
                                     AggregationParam(1, agg_type::kMode, agg_kind::kWithinGroup, 0)};
  static int n = 0;
  for (const AggregationParam& extra : extras) {
    for (const bool grouped : {false, true}) {
      const Outcome expected = ExactModel(c.type, c.cells, grouped);
      const Outcome one = SumOverDataNodes(c.type, c.cells, grouped, 1, 1, "sums_beside_" + std::to_string(n++),
                                           false, true, &extra);
      for (const Placement placement : {Placement{1, false}, Placement{3, false}, Placement{4, true}}) {
        for (const std::uint32_t threads : {1u, 8u}) {
          const Outcome got = SumOverDataNodes(c.type, c.cells, grouped, placement.count, threads,
                                               "sums_beside_" + std::to_string(n++), placement.blocks, true, &extra);
          const std::string where = std::string(c.what) + (extra.agg_kind == agg_kind::kDistinct ? ", distinct" : ", within group") +
                                    ", " + std::to_string(placement.count) + " nodes" +
                                    (placement.blocks ? " in blocks" : "") + (grouped ? ", grouped" : "") +
                                    ", threads " + std::to_string(threads) + ": " + Show(got) + " vs " + Show(expected);
          ASSERT_EQ(got.raised, expected.raised) << where;
          if (expected.raised) {
            EXPECT_EQ(got.code, expected.code) << where;
            continue;
          }
          ASSERT_EQ(got.rows.size(), expected.rows.size()) << where;
          ASSERT_EQ(one.rows.size(), expected.rows.size()) << where;
          for (std::size_t r = 0; r < got.rows.size(); ++r) {
            const std::vector<std::string> sums(got.rows[r].begin(), got.rows[r].end() - 1);
            EXPECT_EQ(sums, expected.rows[r]) << where;
            EXPECT_EQ(got.rows[r].back(), one.rows[r].back()) << where;
          }
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, ExactSumsBesideSets,
                         ::testing::Combine(::testing::Range(std::size_t{0}, NodesCases().size()),
                                            ::testing::Values(Road::kWide, Road::kExactPass)),
                         [](const ::testing::TestParamInfo<std::tuple<std::size_t, Road>>& info) {
                           return "case" + std::to_string(std::get<0>(info.param)) +
                                  sum_plan::RoadSuffix(std::get<1>(info.param));
                         });

// --- over star joins ---------------------------------------------------------

Outcome Aggregated(const std::function<std::shared_ptr<engine::NormalRelation>()>& run, std::size_t columns) {
  Outcome out;
  const tv_test::CaughtError caught = tv_test::Catch([&] {
    const auto result = run();
    const qor::allocator<void> alloc;
    for (std::uint64_t r = 0; r < result->GetNumAllocatedRows(); ++r) {
      std::vector<std::string> row;
      for (std::uint16_t c = 0; c < columns; ++c) row.push_back(Text(engine::GetValue(alloc, *result, c, r)));
      out.rows.push_back(row);
    }
  });
  if (caught.raised) return Outcome{true, static_cast<std::uint32_t>(caught.code), {}, caught.text};
  std::sort(out.rows.begin(), out.rows.end());
  return out;
}

std::shared_ptr<engine::NormalRelation> Materialized(const engine::Context& ctx, const engine::Relation& relation) {
  engine::ColumnDefinitions columns;
  for (std::uint16_t c = 0; c < relation.GetNumColumns(); ++c) {
    columns.emplace_back(qor::basic_string<char>(("c" + std::to_string(c)).c_str()), relation.GetDataType(c),
                         qor::basic_string<char>("m"));
  }
  auto table = std::make_shared<engine::NormalRelation>(
      engine::Definition(qor::basic_string<char>("m"), qor::basic_string<char>("m"), std::move(columns)));
  engine::Materialize(ctx, relation, table.get());
  return table;
}

// Fact f(k, v) of 2,000 rows, k = r % 11 (null where r % 13 == 0; key 10
// has no dimension row), joined with a dimension d(k, a, w, x) unique on k
// (keys 0 to 9; x is w times 2^960, exact): SUM, COUNT and SUMSQ of w,
// SUM of x, grouped by the dimension attribute a, by the fact key or not
// at all. The dimension's values: small
// attribute, by the fact key or not at all. The dimension's values: small
// (the rows are counted per fact key), large of both signs (every Sum is
// folded in row order), large of one sign (checked in any order), and
// max/2 + 1 beside -(max/2 + 1), whose running total overflows where two
// rows of the first follow one another.
TEST(SumsOverStarJoins, EveryRoadGivesTheMaterialisedJoinsOutcome) {
  const engine::Context ctx;
  std::vector<std::vector<Object>> facts;
  for (int r = 0; r < 2000; ++r) facts.push_back({r % 13 == 0 ? Null() : I(r % 11), I(r % 17)});
  const auto fact = tv_test::join_test::Table({{1}, {1}}, facts, "f");
  constexpr std::int64_t kHalf = kMax64 / 2 + 1;
  struct Values {
    const char* what;
    std::function<std::int64_t(int)> w;
  };
  const Values values[] = {
      {"small", [](int k) { return 100 + k; }},
      {"large of both signs", [](int k) { return (k % 2 == 0 ? 1 : -1) * (kMax64 / 1000 + k); }},
      {"large of one sign", [](int k) { return kMax64 / 1500 + k; }},
      {"max/2 + 1 and its negation", [](int k) { return k == 3   ? kHalf
                                                        : k == 4 ? -kHalf
                                                                 : k; }},
  };
  const engine::Expression v_small = expr_test::Op(13, {expr_test::Arg(0), expr_test::Lit(expr_test::Int(12))});
  const std::shared_ptr<const engine::Relation> selected = engine::Selection(ctx, fact, {}, v_small, {1});
  const std::vector<std::vector<std::uint16_t>> groupings = {{3}, {0}, {}};
  int served = 0;
  for (const Values& v : values) {
    std::vector<std::vector<Object>> dims;
    for (const int k : {3, 0, 1, 2, 9, 4, 5, 6, 7, 8}) {
      dims.push_back({I(k), I(k % 4), I(v.w(k)), tv_test::join_test::F(std::ldexp(static_cast<double>(v.w(k)), 960))});
    }
    const auto dimension = tv_test::join_test::Table({{1}, {1}, {1}, {2}}, dims, "d");
    for (const std::uint8_t type : {engine::kInnerJoin, engine::kLeftJoin}) {
      const engine::JoinParams on_key{tv_test::join_test::Param(type, {{0, 0}})};
      for (const auto& input : {std::shared_ptr<const engine::Relation>(fact), selected}) {
        // Columns: 0, 1 fact (k, v); 2 to 5 dimension (k, attribute, w, x).
        const auto joined = engine::Join(ctx, input, {dimension}, on_key);
        const auto stored = Materialized(ctx, *joined);
        for (const auto& by : groupings) {
          const qor::vector<std::uint16_t> group_by(by.begin(), by.end());
          for (const AggregationParams& list :
               {AggregationParams{AggregationParam(4, agg_type::kSum, agg_kind::kPlain, 0),
                                  AggregationParam(4, agg_type::kCount, agg_kind::kPlain, 0),
                                  AggregationParam(1, agg_type::kCount, agg_kind::kEveryRow, 0)},
                AggregationParams{AggregationParam(5, agg_type::kSum, agg_kind::kPlain, 0),
                                  AggregationParam(4, agg_type::kSumsq, agg_kind::kPlain, 0)}}) {
            const std::size_t columns = by.size() + list.size();
            const Outcome expected =
                Aggregated([&] { return engine::Aggregation(ctx, *stored, group_by, list, 2); }, columns);
            for (const std::uint32_t threads : {1u, 8u}) {
              const Outcome got = Aggregated(
                  [&] {
                    return engine::agg::AggregationWithGrain(tv_test::join_test::ContextOf(threads), *joined, group_by,
                                                             list, 2, 16);
                  },
                  columns);
              EXPECT_TRUE(got == expected)
                  << v.what << ", join " << int{type} << (input == selected ? ", selected" : "") << ", " << by.size()
                  << " keys, threads " << threads << ": " << Show(got) << " vs " << Show(expected);
            }
            served += expected.raised ? 0 : 1;
          }
        }
      }
    }
  }
  EXPECT_GT(served, 0);
}

}  // namespace
