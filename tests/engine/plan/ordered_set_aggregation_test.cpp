// GROUP BY with COUNT(DISTINCT x), MODE() and both percentiles WITHIN GROUP
// (ORDER BY x) through the Aggregation node over int64, Date and numeric
// text columns with nulls, on one and three in-process data nodes and with
// contexts of 1 and 8 threads, against a brute force over the inserted rows.
#include <gtest/gtest.h>

#include <bit>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/dist/result_access.h"
#include "engine/exec/context.h"
#include "engine/plan/aggregation_node.h"
#include "engine/plan/evaluate_plan.h"
#include "engine/storage/database.h"
#include "tests/doubles/plan_deployment.h"
#include "tests/engine/agg/ordered_set_test_util.h"
#include "tests/engine/plan/plan_test_util.h"

namespace {

using namespace tv_test;
using namespace qor::zo::engine;
using qor::zo::Date;

constexpr int kGroups = 9;  // group 8 holds only null arguments
// 100 rows for each group.
constexpr int kRows = 900;

// One row: group, then b (int64), d (Date, packed) and s (text), each maybe null.
struct Row3 {
  std::int64_t a;
  std::optional<std::int64_t> b;
  std::optional<std::int32_t> d;
  std::optional<std::string> s;
};

std::vector<Row3> MakeRows() {
  // The fixed seed gives the same rows in every run. Adding, removing or reordering a draw below
  // changes all later rows; the all-null group draws nothing.
  std::mt19937_64 rng(21);
  std::vector<Row3> rows;
  for (int r = 0; r < kRows; ++r) {
    Row3 row{static_cast<std::int64_t>(r % kGroups), {}, {}, {}};
    const bool all_null = row.a == kGroups - 1;
    // The cast comes before the subtraction because the generator is unsigned and would wrap below
    // 15. Values run from -15 to 15, few enough that a group of 100 rows has duplicates for MODE
    // and COUNT(DISTINCT).
    if (!all_null && rng() % 9 != 0) row.b = static_cast<std::int64_t>(rng() % 31) - 15;
    if (!all_null && rng() % 9 != 0) {
      row.d = std::bit_cast<std::int32_t>(Date(2020 + static_cast<int>(rng() % 3), 1 + static_cast<int>(rng() % 4), 1));
    }
    // Numbers from -9 to 30 as text, where text order and numeric order differ: "10" comes before
    // "9" as text. Each must parse as an integer, since the brute force reads them back for the
    // continuous percentile.
    if (!all_null && rng() % 9 != 0) row.s = std::to_string(static_cast<int>(rng() % 40) - 9);
    rows.push_back(row);
  }
  return rows;
}

// The type codes used here are 0 for text, 1 for int64, 3 for decimal and 4 for Date.
Definition Columns(const char* table, std::initializer_list<std::pair<const char*, int>> columns) {
  ColumnDefinitions list;
  for (const auto& [name, type] : columns) list.emplace_back(String(name), type, String(table));
  return Definition(String(table), String(table), std::move(list));
}

struct Query {
  std::uint16_t column;  // 1 b, 2 d, 3 s
  int type;
  std::int32_t order;
  double disc;
  double cont;  // < 0: no PERCENTILE_CONT
};

// The cells of every group (sorted by group), as texts.
std::map<std::int64_t, std::vector<std::string>> Evaluate(const std::vector<Row3>& rows, std::size_t count,
                                                          const std::string& name, std::uint32_t threads,
                                                          const Query& q) {
  ContextParam param;
  param.SetNumThreads(threads);
  tv_test::PlanDeployment deployment(count, name, param.ToContext());
  const std::uint32_t t = deployment.Create(Columns("t", {{"a", 1}, {"b", 1}, {"d", 4}, {"s", 0}}));
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const Row3& row = rows[r];
    Object d, s;
    if (row.d) d.SetDate(Date(*row.d));
    if (row.s) s.SetString(String(row.s->c_str()));
    // The r / 5 term spreads each group over the nodes. A group's rows are 9 apart, a multiple of
    // 3, so r * 7 alone would keep a whole group on one of three nodes. With it, rows 0, 9 and 27
    // of group 0 go to nodes 0, 1 and 2.
    deployment.Table((r * 7 + r / 5) % count, t).Insert(Row({Int(row.a), row.b ? Int(*row.b) : Null(), d, s}));
  }
  AggregationParams aggs;
  aggs.emplace_back(q.column, agg_type::kCount, agg_kind::kDistinct, q.type);
  aggs.emplace_back(q.column, agg_type::kMode, agg_kind::kWithinGroup, q.type);
  aggs.emplace_back(q.column, agg_type::kPercentileDisc, agg_kind::kWithinGroup, q.type);
  aggs.back().percentile = q.disc;
  if (q.cont >= 0) {
    aggs.emplace_back(q.column, agg_type::kPercentileCont, agg_kind::kWithinGroup, q.type);
    aggs.back().percentile = q.cont;
  }
  // Starts at 1 because the first aggregate, COUNT(DISTINCT), has no WITHIN GROUP order.
  for (std::size_t i = 1; i < aggs.size(); ++i) aggs[i].order_type = q.order;
  // One column per aggregate, in the order they were added. MODE and the discrete percentile
  // return a value of the argument's own type, the continuous one a decimal.
  Definition output = q.cont >= 0 ? Columns("g", {{"a", 1}, {"cd", 1}, {"mode", q.type}, {"disc", q.type}, {"cont", 3}})
                                  : Columns("g", {{"a", 1}, {"cd", 1}, {"mode", q.type}, {"disc", q.type}});
  const auto width = static_cast<std::uint16_t>(1 + aggs.size());
  const PlanTree plan(Vertex(std::make_unique<AggregationNode>(std::move(output), qor::vector<std::uint16_t>{0}, aggs),
                             Kids(Rel(t, Columns("t", {{"a", 1}, {"b", 1}, {"d", 4}, {"s", 0}})))));
  const FetchResult result = deployment.Fetched(deployment.Run(plan));
  std::map<std::int64_t, std::vector<std::string>> cells;
  for (std::uint64_t r = 0; r < result.GetNumRows(); ++r) {
    // The map sorts by group, so the order in which the nodes return groups doesn't matter.
    std::vector<std::string>& row = cells[result.Get(r, 0).GetInt64()];
    for (std::uint16_t c = 1; c < width; ++c) {
      const Object v = result.Get(r, c);
      row.push_back(v.IsNull() ? "NULL" : v.ToString().c_str());
    }
  }
  return cells;
}

template <class Plain>
std::map<std::int64_t, std::vector<std::string>> BruteForce(const std::vector<Row3>& rows, const Query& q,
                                                            std::optional<Plain> Row3::*field) {
  std::map<std::int64_t, std::vector<Plain>> groups;
  for (const Row3& row : rows) {
    // The entry is made before the null test. Group 8 thus stays in the result with an empty list
    // and is expected to give a count of 0 and NULL for the rest.
    auto& values = groups[row.a];
    if (row.*field) values.push_back(*(row.*field));
  }
  // Formats through the same Object type as the engine's cells, so that both sides are compared as
  // equally formatted text.
  auto text = [&](const std::optional<Plain>& v) -> std::string {
    if (!v) return "NULL";
    Object o;
    if constexpr (std::is_same_v<Plain, std::string>) {
      o.SetString(String(v->c_str()));
    } else if (q.type == 4) {
      o.SetDate(Date(static_cast<std::int32_t>(*v)));
    } else {
      o.SetInt64(*v);
    }
    return o.ToString().c_str();
  };
  std::map<std::int64_t, std::vector<std::string>> cells;
  for (const auto& [group, values] : groups) {
    const std::vector<Plain> in_order = InOrder(values, q.order);
    std::vector<std::string>& row = cells[group];
    row.push_back(std::to_string(std::set<Plain>(values.begin(), values.end()).size()));
    row.push_back(text(ModeOf(in_order)));
    row.push_back(text(DiscreteOf(in_order, q.disc)));
    if (q.cont >= 0) {
      std::vector<std::int64_t> numbers;
      for (const Plain& v : in_order) {
        // Must be decided at compile time: stoll takes only the text, and a string can't be pushed
        // as a number.
        if constexpr (std::is_same_v<Plain, std::string>) {
          numbers.push_back(std::stoll(v));
        } else {
          numbers.push_back(v);
        }
      }
      const auto cont = ContinuousOf(numbers, q.cont);
      Object o;
      if (cont) o.SetDecimal(*cont);
      row.push_back(cont ? o.ToString().c_str() : "NULL");
    }
  }
  return cells;
}

TEST(OrderedSetAggregation, EqualsBruteForceOnOneAndThreeDataNodes) {
  const std::vector<Row3> rows = MakeRows();
  struct Case {
    const char* name;
    Query query;
  };
  // The date case sets cont to -1, which drops PERCENTILE_CONT from both the plan and the brute
  // force.
  const Case cases[] = {
      {"int64 ascending", {1, 1, 0, 0.25, 0.5}},
      {"int64 descending", {1, 1, 1, 0.7, 0.35}},
      {"date", {2, 4, 1, 0.5, -1}},
      {"numeric text", {3, 0, 0, 0.75, 0.45}},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The member pointer selects the plain type, and every branch yields the same map of texts, so
    // the three can share one expression.
    const auto expected = c.query.column == 1   ? BruteForce(rows, c.query, &Row3::b)
                          : c.query.column == 2 ? BruteForce(rows, c.query, &Row3::d)
                                                : BruteForce(rows, c.query, &Row3::s);
    // Makes sure the group with only nulls is among the expected ones.
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(kGroups));
    for (const std::size_t nodes : {1u, 3u}) {
      for (const std::uint32_t threads : {1u, 8u}) {
        SCOPED_TRACE(testing::Message() << nodes << " data nodes, " << threads << " threads");
        // The expected cells are computed once per case and must hold for all four pairs of node
        // and thread counts. The running number gives each deployment its own name.
        EXPECT_EQ(Evaluate(rows, nodes, "os_agg_" + std::to_string(run++), threads, c.query), expected);
      }
    }
  }
}

}  // namespace
