// A grouped double SUM over in-process data nodes whose first phases split
// their exact partials: 10^7 rows (SPLIT_PARTIALS_ROWS overrides them),
// row r on node r % 3 (SPLIT_PARTIALS_NODES), 10^6 groups
// g = (r * 4099 + 12345) % 10^6, y = 0.37 w + 0.1 (w = r * 7919 % 10^7),
// doubles on no common binary grid, 8 threads (SPLIT_PARTIALS_THREADS),
// SUM(y) GROUP BY g as a plan through EvaluatePlan and Fetch. Each run
// takes the first phases' exact sums on the wide road (the general
// aggregation's integers and side sums) and on ExactSums' pass over the
// rows (agg::ScopedExactSumsPass), alternately, and checks that both give
// the same rows; the line gives each road's median time and their ratio.
//
//   split_partials_bench [runs]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/request_context.h"
#include "engine/agg/aggregation_driver.h"
#include "engine/agg/aggregation_param.h"
#include "engine/base/resource_pool.h"
#include "engine/dist/result_access.h"
#include "engine/exec/context.h"
#include "engine/plan/aggregation_node.h"
#include "engine/plan/catalogue_nodes.h"
#include "engine/plan/evaluate_plan.h"
#include "engine/plan/relation_nodes.h"
#include "engine/storage/column.h"
#include "engine/storage/column_definition.h"
#include "engine/storage/database.h"
#include "engine/storage/normal_relation.h"
#include "host/host_context.h"
#include "host/in_process_data_node.h"
#include "support/exception/exception.h"

namespace {

namespace engine = qor::zo::engine;
using Clock = std::chrono::steady_clock;
using bench::EnvOr;

// Loads one table across several in-process nodes, runs the same grouped sum along two roads by
// turns, and compares times and results. Run creates the table through a plan, fills each node's
// part directly with Load, then times a lambda that evaluates Plan and fetches the rows. The table
// id written by the create step ties these stages together: it finds the stored relations and goes
// into the plan. The sizes are read from the environment before main starts.
const std::uint64_t kRows = EnvOr("SPLIT_PARTIALS_ROWS", 10'000'000);
// At least 1, because this is also the step of Load's row loop, which would not advance at 0.
const std::uint64_t kNodes = std::max<std::uint64_t>(1, EnvOr("SPLIT_PARTIALS_NODES", 3));
const auto kThreads = static_cast<std::uint32_t>(EnvOr("SPLIT_PARTIALS_THREADS", 8));
constexpr std::uint64_t kGroups = 1'000'000;

engine::Context MakeContext(qor::zo::ResourcePool* pool) { return bench::RequestContext(kThreads, pool); }

// Bulk-loads slot(r) of node's rows (r % kNodes == node) into column c.
template <class T, class Slot>
void Load(engine::NormalRelation* table, std::uint16_t c, std::uint64_t node, const Slot& slot) {
  std::vector<std::uint64_t> slots;
  // Node 1 of 3 takes rows 1, 4, 7 and so on. Both columns are loaded by this same walk, so
  // position i of g and of y belong to one row.
  for (std::uint64_t r = node; r < kRows; r += kNodes) slots.push_back(slot(r));
  const std::uint64_t n = slots.size();
  std::vector<std::uint64_t> node_ids(n);
  table->BulkLoad<T>(c, n, slots.data(), nullptr, static_cast<std::int32_t>(kThreads), node_ids.data());
  engine::Column* column = table->GetColumn(c);
  // Comes after BulkLoad, because the key count must include the loaded keys and the loop below
  // needs the ids written to node_ids.
  column->BatchAppendStart(n, table->GetNumKeys(c) - 1);
  for (std::uint64_t r = 0; r < n; ++r) column->BatchAppend(r, node_ids[r]);
  column->BatchAppendEnd(n);
}

// Used by both the create step and the plan's leaf, so the two descriptions of the table stay the
// same.
engine::Definition TableDefinition() {
  engine::ColumnDefinitions columns;
  const engine::String name("t");
  columns.emplace_back(engine::String("g"), 1, name);
  columns.emplace_back(engine::String("y"), 2, name);
  return engine::Definition(name, name, std::move(columns));
}

// The result has g in column 0 and the sum in column 1, the order and types in which Run reads the
// fetched rows.
engine::PlanTree Plan(std::uint32_t table) {
  engine::ColumnDefinitions columns;
  const engine::String name("r");
  columns.emplace_back(engine::String("g"), 1, name);
  columns.emplace_back(engine::String("s"), 2, name);
  engine::PlanNode::Children children;
  children.push_back(std::make_unique<engine::PlanNode>(
      std::make_unique<engine::RelationNode>(table, TableDefinition()), engine::PlanNode::Children()));
  return engine::PlanTree(std::make_unique<engine::PlanNode>(
      std::make_unique<engine::AggregationNode>(
          engine::Definition(name, name, std::move(columns), engine::Definition::kDistEven),
          qor::vector<std::uint16_t>{0},
          engine::AggregationParams{engine::AggregationParam(1, engine::agg_type::kSum, engine::agg_kind::kPlain, 2)}),
      std::move(children)));
}

// Sorts its own copy. An even count gives the upper of the two middle values.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

int Run(int runs) {
  std::shared_ptr<engine::Database> db = engine::Database::CreateDatabaseIfNotExists("split_partials", "", 0);
  const auto nodes = tv::host::MakeDataNodes(kNodes, "split_partials");
  const engine::Connections connections = tv::host::Connect(nodes);
  std::uint32_t table = 0;
  engine::EvaluatePlan(MakeContext(nullptr), connections,
                       engine::PlanTree(std::make_unique<engine::PlanNode>(
                           std::make_unique<engine::CreateTableNode>(TableDefinition()), engine::PlanNode::Children())),
                       engine::RetainedIds(), db.get(), &table, nullptr);
  // Carries doubles into Load's 64-bit slots and makes the later comparison exact: std::to_string
  // of a double prints six decimals and would hide a difference in the last bits.
  const auto bits = [](double v) {
    std::uint64_t out = 0;
    std::memcpy(&out, &v, sizeof out);
    return out;
  };
  for (std::uint64_t node = 0; node < kNodes; ++node) {
    auto stored = std::dynamic_pointer_cast<engine::NormalRelation>(nodes[node]->GetDatabase()->GetRelation(table));
    // 4099 shares no factor with 10^6, so 10^6 consecutive rows hit each group once. Rows of one
    // group lie 10^6 apart and 10^6 % 3 = 1, so on three nodes they rotate: g = 12345 has rows 0,
    // 10^6 and 2 * 10^6 on nodes 0, 1 and 2. With the default sizes each group's sum thus needs
    // partials from all nodes.
    Load<std::int64_t>(stored.get(), 0, node, [](std::uint64_t r) { return (r * 4099 + 12345) % kGroups; });
    Load<double>(stored.get(), 1, node,
                 [&](std::uint64_t r) { return bits(0.37 * static_cast<double>(r * 7919 % 10000000) + 0.1); });
  }
  const std::unique_ptr<qor::zo::ResourcePool> pool = tv::host::CreateResourcePool();
  const engine::Context ctx = MakeContext(pool.get());
  const engine::PlanTree plan = Plan(table);
  // The fetched rows as "g bits" texts, sorted, and the milliseconds.
  const auto query = [&](std::vector<std::string>* rows) {
    const Clock::time_point start = Clock::now();
    std::uint32_t result = 0;
    std::uint64_t count = 0;
    const engine::ResultSetHandles handles =
        engine::EvaluatePlan(ctx, connections, plan, engine::RetainedIds(), db.get(), &result, &count);
    const engine::FetchResult fetched = engine::Fetch(ctx, db.get(), result, connections, handles, 0, count);
    // Taken before the texts are built, so evaluation and fetch are timed and the checking is not.
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (rows != nullptr) {
      rows->clear();
      for (std::uint64_t r = 0; r < fetched.GetNumRows(); ++r) {
        rows->push_back(std::to_string(fetched.Get(r, 0).GetInt64()) + " " +
                        std::to_string(bits(fetched.Get(r, 1).GetDouble())));
      }
      // The plan states no order, so the rows are sorted before two runs are compared; text order
      // serves as well as numeric.
      std::sort(rows->begin(), rows->end());
    }
    return ms;
  };
  query(nullptr);  // the thread pool and the request heaps started
  std::vector<double> wide, pass;
  std::vector<std::string> wide_rows, pass_rows;
  for (int i = 0; i < runs; ++i) {
    // Only the first turn keeps its rows; later turns are timed but not compared.
    wide.push_back(query(i == 0 ? &wide_rows : nullptr));
    // Stays in force to the end of the loop body, so it covers the second query alone and the next
    // turn starts on the wide road again.
    const engine::agg::ScopedExactSumsPass old_road;
    pass.push_back(query(i == 0 ? &pass_rows : nullptr));
  }
  // The size check catches two roads that agree on a wrong number of rows, such as none.
  const bool same = wide_rows == pass_rows && wide_rows.size() == std::min(kRows, kGroups);
  const double w = Median(wide);
  const double p = Median(pass);
  std::printf(
      "split_partials_bench: %llu rows, %llu groups, %llu data nodes, %u threads, %u hardware threads, %d runs\n",
      static_cast<unsigned long long>(kRows), static_cast<unsigned long long>(std::min(kRows, kGroups)),
      static_cast<unsigned long long>(kNodes), kThreads, std::thread::hardware_concurrency(), runs);
  std::printf("SUM(y) GROUP BY g: wide road %.1f ms, ExactSums' pass %.1f ms, pass / wide %.2fx, rows %s\n", w, p,
              w > 0 ? p / w : 0.0, same ? "equal" : "DIFFER");
  engine::Database::DropDatabase("split_partials");
  return same ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // atoi gives 0 for text that is no number, and max raises that to 1, so each road runs at
    // least once.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    return Run(runs);
  } catch (const qor::zo::Exception& e) {
    std::fprintf(stderr, "split_partials_bench: error 0x%08X: %s\n", static_cast<unsigned>(e.GetErrorCode()), e.what());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "split_partials_bench: %s\n", e.what());
  }
  // An exception gives the same exit code as differing rows; the message on stderr tells them
  // apart.
  return 1;
}
