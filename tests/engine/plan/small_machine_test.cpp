// Plans over three in-process data nodes in a process that may run on one
// or two processors only (TV_TEST_PROCESSORS, applied before the parallel
// pool is first used, which sizes it once): with one processor there is no
// pool at all, with two a pool of one thread that blocking waits of the data
// nodes (a broadcast's commit, a full receive queue) can take up entirely.
// Every plan must finish, with the rows a brute-force answer gives.
#include <gtest/gtest.h>
#include <oneapi/tbb/info.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "bench/hold_to_cores.h"
#include "engine/agg/aggregation_param.h"
#include "engine/dist/partitioner.h"
#include "engine/dist/result_access.h"
#include "engine/exec/context.h"
#include "engine/exec/relation_fetch.h"
#include "engine/plan/aggregation_node.h"
#include "engine/plan/broadcasting_node.h"
#include "engine/plan/evaluate_plan.h"
#include "engine/plan/materialize_node.h"
#include "engine/plan/order_by_node.h"
#include "engine/plan/selection_node.h"
#include "engine/plan/top_node.h"
#include "engine/storage/database.h"
#include "engine/storage/normal_relation.h"
#include "engine/storage/relation_access.h"
#include "host/in_process_data_node.h"
#include "tests/doubles/plan_deployment.h"
#include "tests/engine/expr/expr_test_util.h"
#include "tests/engine/plan/plan_test_util.h"
#include "tests/engine/storage/normal_relation_test_util.h"

namespace {

using namespace tv_test;
using namespace qor::zo::engine;
using Row3 = std::tuple<std::int64_t, std::int64_t, std::int64_t>;
using Rows = std::vector<std::vector<std::int64_t>>;

// The processors asked for, or 0 when the process is left as it is.
int WantedProcessors() {
  const char* text = std::getenv("TV_TEST_PROCESSORS");
  return text != nullptr ? std::atoi(text) : 0;
}

// Keeps the first processors of the allowed set; threads started later
// (the pool's among them) inherit the mask.
const bool kLimited = WantedProcessors() > 0 && tv_bench::HoldToCores(WantedProcessors()) == WantedProcessors();

constexpr int kRows = 3000;
constexpr int kRounds = 3;
constexpr std::int32_t kIsLessThan = 13;

// Row r of t: a = r (unique), b = (r * 37) % 101, c = r % 7.
Row3 RowOf(int r) { return {r, (r * 37) % 101, r % 7}; }

// A coordinator and three data nodes whose databases carry its name; t is
// spread over the nodes unevenly (node 1 holds the most), u is replicated
// (every node holds all its rows): u's b has the mode 1000 + c in group c.
struct Cluster : PlanDeployment {
  Cluster() : PlanDeployment(3, "small_machine") {
    t = Run(PlanTree(Vertex(std::make_unique<CreateTableNode>(Named("t", {"a", "b", "c"})))));
    u = Run(PlanTree(Vertex(std::make_unique<CreateTableNode>(Named("u", {"a", "b", "c"}, Definition::kDistAll)))));
    for (int r = 0; r < kRows; ++r) {
      const auto [a, b, c] = RowOf(r);
      Table(r % 5 == 0 ? 0 : r % 5 < 4 ? 1 : 2, t).Insert(Row({Int(a), Int(b), Int(c)}));
      for (std::size_t n = 0; n < nodes.size(); ++n) {
        Table(n, u).Insert(Row({Int(a), Int(r % 3 == 0 ? 1000 + c : r), Int(c)}));
      }
    }
  }
  // The result rows, node after node.
  Rows Fetched(std::uint32_t id, std::uint16_t columns) {
    const FetchResult result = PlanDeployment::Fetched(id);
    Rows rows;
    for (std::uint64_t r = 0; r < result.GetNumRows(); ++r) {
      std::vector<std::int64_t> row;
      for (std::uint16_t c = 0; c < columns; ++c)
        row.push_back(result.Get(r, c).IsNull() ? -1 : result.Get(r, c).GetInt64());
      rows.push_back(std::move(row));
    }
    return rows;
  }
  std::unique_ptr<PlanNode> T() { return Rel(t, Named("t", {"a", "b", "c"})); }

  std::uint32_t t = 0;
  std::uint32_t u = 0;
};

Rows Sorted(Rows rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

Rows AllRows() {
  Rows rows;
  for (int r = 0; r < kRows; ++r) {
    const auto [a, b, c] = RowOf(r);
    rows.push_back({a, b, c});
  }
  return rows;
}

std::unique_ptr<PlanNode> Aggregate(Definition result, std::uint16_t key, AggregationParams aggregates,
                                    std::unique_ptr<PlanNode> input) {
  return Vertex(
      std::make_unique<AggregationNode>(std::move(result), qor::vector<std::uint16_t>{key}, std::move(aggregates)),
      Kids(std::move(input)));
}

// Runs each plan kRounds times: a hang shows on some round, not every one.
template <class Body>
void Rounds(const Body& body) {
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    body();
  }
}

TEST(SmallMachine, TheProcessRunsOnTheProcessorsAskedFor) {
  const int wanted = WantedProcessors();
  if (wanted <= 0) GTEST_SKIP() << "TV_TEST_PROCESSORS is not set";
  ASSERT_TRUE(kLimited);
  EXPECT_EQ(oneapi::tbb::info::default_concurrency(), wanted);
}

TEST(SmallMachine, Selection) {
  Cluster cluster;
  Rows expected;
  for (const auto& row : AllRows()) {
    if (row[1] < 30) expected.push_back(row);
  }
  Rounds([&] {
    const std::uint32_t id = cluster.Run(PlanTree(
        Vertex(std::make_unique<SelectionNode>(Named("s", {"a", "b", "c"}), 0,
                                               expr_test::Op(kIsLessThan, {expr_test::Arg(0), expr_test::Lit(Int(30))}),
                                               qor::vector<std::uint16_t>{1}),
               Kids(cluster.T()))));
    EXPECT_EQ(Sorted(cluster.Fetched(id, 3)), expected);
  });
}

TEST(SmallMachine, GroupedAggregationRedistributesThePartialRows) {
  Cluster cluster;
  std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> groups;
  for (const auto& row : AllRows()) {
    groups[row[2]].first += row[2];
    groups[row[2]].second += 1;
  }
  Rows expected;
  for (const auto& [c, sc] : groups) expected.push_back({c, sc.first, sc.second});
  Rounds([&] {
    // SUM(c), COUNT(c) GROUP BY c.
    const std::uint32_t id =
        cluster.Run(PlanTree(Aggregate(Named("g", {"c", "s", "n"}), 2,
                                       {AggregationParam(2, agg_type::kSum, agg_kind::kPlain, 0),
                                        AggregationParam(2, agg_type::kCount, agg_kind::kPlain, 0)},
                                       cluster.T())));
    EXPECT_EQ(Sorted(cluster.Fetched(id, 3)), expected);
  });
}

TEST(SmallMachine, OrderedSetAggregationOverAReplicatedTableMergesWithoutRedistribution) {
  Cluster cluster;
  Rows expected;
  for (std::int64_t c = 0; c < 7; ++c) expected.push_back({c, 1000 + c});
  Rounds([&] {
    // MODE() WITHIN GROUP (ORDER BY b) GROUP BY c over u, on every node.
    const std::uint32_t id =
        cluster.Run(PlanTree(Aggregate(Named("m", {"c", "mode"}, Definition::kDistAll), 2,
                                       {AggregationParam(1, agg_type::kMode, agg_kind::kWithinGroup, 0)},
                                       Rel(cluster.u, Named("u", {"a", "b", "c"}, Definition::kDistAll)))));
    for (std::size_t n = 0; n < cluster.nodes.size(); ++n) EXPECT_EQ(cluster.nodes[n]->GetNumRows(id), 7u) << n;
  });
  // Every node holds the whole answer; the fetch reads it from each.
  const std::uint32_t id =
      cluster.Run(PlanTree(Aggregate(Named("m", {"c", "mode"}, Definition::kDistAll), 2,
                                     {AggregationParam(1, agg_type::kMode, agg_kind::kWithinGroup, 0)},
                                     Rel(cluster.u, Named("u", {"a", "b", "c"}, Definition::kDistAll)))));
  Rows fetched = Sorted(cluster.Fetched(id, 2));
  fetched.erase(std::unique(fetched.begin(), fetched.end()), fetched.end());
  EXPECT_EQ(fetched, expected);
}

TEST(SmallMachine, DistinctCount) {
  Cluster cluster;
  std::map<std::int64_t, std::set<std::int64_t>> values;
  for (const auto& row : AllRows()) values[row[2]].insert(row[1] % 40);
  Rows expected;
  for (const auto& [c, distinct] : values) expected.push_back({c, static_cast<std::int64_t>(distinct.size())});
  // b % 40 through a table of its own: d(a = c, b = b % 40).
  const std::uint32_t d = cluster.Run(PlanTree(Vertex(std::make_unique<CreateTableNode>(Named("d", {"a", "b"})))));
  for (int r = 0; r < kRows; ++r) {
    const auto [a, b, c] = RowOf(r);
    cluster.Table(static_cast<std::size_t>(r % 3), d).Insert(Row({Int(c), Int(b % 40)}));
  }
  Rounds([&] {
    // COUNT(DISTINCT b) GROUP BY a.
    const std::uint32_t id = cluster.Run(
        PlanTree(Aggregate(Named("n", {"a", "n"}), 0, {AggregationParam(1, agg_type::kCount, agg_kind::kDistinct, 0)},
                           Rel(d, Named("d", {"a", "b"})))));
    EXPECT_EQ(Sorted(cluster.Fetched(id, 2)), expected);
  });
}

// ORDER BY b DESC, a: a is unique, so the order is fixed.
Rows OrderedRows() {
  Rows rows = AllRows();
  std::sort(rows.begin(), rows.end(),
            [](const auto& x, const auto& y) { return x[1] != y[1] ? x[1] > y[1] : x[0] < y[0]; });
  return rows;
}

std::unique_ptr<PlanNode> OrderOf(Cluster& cluster) {
  OrderParams keys(2);
  keys[0].column = 1;
  keys[0].order_type = 1;
  keys[1].column = 0;
  keys[1].order_type = 0;
  return Vertex(std::make_unique<OrderByNode>(Named("o", {"a", "b", "c"}), std::move(keys)), Kids(cluster.T()));
}

TEST(SmallMachine, OrderByGathersAndSorts) {
  Cluster cluster;
  const Rows expected = OrderedRows();
  Rounds([&] { EXPECT_EQ(cluster.Fetched(cluster.Run(PlanTree(OrderOf(cluster))), 3), expected); });
}

TEST(SmallMachine, TopOfAnOrder) {
  Cluster cluster;
  const Rows all = OrderedRows();
  const Rows expected(all.begin(), all.begin() + 25);
  Rounds([&] {
    const std::uint32_t id = cluster.Run(
        PlanTree(Vertex(std::make_unique<TopNode>(25, Named("k", {"a", "b", "c"})), Kids(OrderOf(cluster)))));
    EXPECT_EQ(cluster.Fetched(id, 3), expected);
  });
}

TEST(SmallMachine, BroadcastByHashKey) {
  Cluster cluster;
  Rounds([&] {
    const std::uint32_t id = cluster.Run(PlanTree(Vertex(
        std::make_unique<BroadcastingNode>(
            Named("h", {"a", "b", "c"}), Partitioner(HashKeyPartitioner(qor::vector<std::uint16_t>{2})), kNoRelationId),
        Kids(cluster.T()))));
    EXPECT_EQ(Sorted(cluster.Fetched(id, 3)), AllRows());
    // Each key's rows reached one node.
    std::map<std::int64_t, std::size_t> node_of;
    std::uint64_t total = 0;
    for (std::size_t n = 0; n < cluster.nodes.size(); ++n) {
      const auto relation = cluster.nodes[n]->GetDatabase()->GetConstRelation(id);
      ASSERT_NE(relation, nullptr);
      const FetchResult rows = qor::zo::engine::Fetch(cluster.ctx, *relation, 0, kRows);
      total += rows.GetNumRows();
      for (std::uint64_t r = 0; r < rows.GetNumRows(); ++r) {
        const auto [it, fresh] = node_of.emplace(rows.Get(r, 2).GetInt64(), n);
        EXPECT_EQ(it->second, n);
      }
    }
    EXPECT_EQ(total, static_cast<std::uint64_t>(kRows));
  });
}

TEST(SmallMachine, MaterializeAProjection) {
  Cluster cluster;
  Rows expected;
  for (const auto& row : AllRows()) expected.push_back({row[2], row[0]});
  Rounds([&] {
    const std::uint32_t id = cluster.Run(PlanTree(Vertex(std::make_unique<MaterializeNode>(Named("p", {"c", "a"})),
                                                         Kids(Proj({2, 0}, Named("p", {"c", "a"}), cluster.T())))));
    EXPECT_EQ(Sorted(cluster.Fetched(id, 2)), Sorted(expected));
    for (std::size_t n = 0; n < cluster.nodes.size(); ++n) {
      EXPECT_TRUE(
          std::dynamic_pointer_cast<const NormalRelation>(cluster.nodes[n]->GetDatabase()->GetConstRelation(id)))
          << n;
    }
  });
}

}  // namespace
