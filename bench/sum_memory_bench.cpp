// The memory of a grouped SUM beside the same query with COUNT(*): over a
// stored table of 10^7 rows (SUM_MEMORY_ROWS overrides them) of one
// in-process data node with 10^6 groups g = (r * 4099 + 12345) % 10^6, on 8
// threads (SUM_MEMORY_THREADS), each of
//   COUNT(*)                  g, count(*)
//   SUM(int64)                v = r * 7 % 100,000
//   SUM(double, grid)         x = (r * 3 % 10^6) / 4, a quarter grid
//   SUM(double, off grid)     y = 0.37 w + 0.1 (w = r * 7919 % 10^7), 10^7
//                             doubles on no common binary grid
//   SUM(Decimal, one scale)   m = (r * 7883 % 10^7 - 5,000,000) / 100
//   SUM(Decimal, mixed)       (r * 7883 % 20,001 - 10,000) * 10^(r * 13 % 37
//                             - 20): about 10^-20 to 10^20, 37 scales
//   variance(y)               Sum, Sumsq and Count of y, as a plan computes a
//                             variance
//   SUM(z), variance(z)       z = y * 2^(r * 31 % 200 - 100): doubles over
//                             about 200 binary orders
//   SUM(y, one 1e300)         y with row 0 holding 1e300
//   SUM(y, 1 in 400 far)      y with every 400th row times 10^k, k from -45
//                             to 45
// grouped by g as a plan through EvaluatePlan and Fetch, as a host request
// runs it (on a resource pool). The peak resident growth is that of the
// query alone: each query runs in a process of its own (this program run
// again with --query n), which loads g and the query's column, warms the
// thread pool with an ungrouped COUNT(*), resets the peak (5 into
// /proc/self/clear_refs) and reads VmHWM from /proc/self/status after the
// evaluation and after the fetch. A line per query gives the growth in bytes
// per group through the evaluation and through the fetch, each with its
// ratio to COUNT(*)'s of the same run, and the query's time.
//
//   sum_memory_bench [--query n]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/request_context.h"
#include "engine/agg/aggregation_param.h"
#include "engine/base/decimal.h"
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

const std::uint64_t kRows = EnvOr("SUM_MEMORY_ROWS", 10'000'000);
const auto kThreads = static_cast<std::uint32_t>(EnvOr("SUM_MEMORY_THREADS", 8));
constexpr std::uint64_t kGroups = 1'000'000;

enum Query {
  kCount,
  kSumInt,
  kSumGrid,
  kSumOffGrid,
  kSumDecimal,
  kSumMixed,
  kVarOffGrid,
  kSumSpread,
  kVarSpread,
  kSumOneFar,
  kSumFarRows,
  kQueries
};
const char* const kNames[] = {"COUNT(*)",
                              "SUM(int64)",
                              "SUM(double, grid)",
                              "SUM(double, off grid)",
                              "SUM(Decimal, one scale)",
                              "SUM(Decimal, mixed)",
                              "variance(y)",
                              "SUM(z)",
                              "variance(z)",
                              "SUM(y, one 1e300)",
                              "SUM(y, 1 in 400 far)"};
// The value type code of the query's column (COUNT(*) reads v's table).
int ValueType(int q) {
  if (q == kSumDecimal || q == kSumMixed) return 3;
  return q == kCount || q == kSumInt ? 1 : 2;
}
// Whether the query is a variance's Sum, Sumsq and Count.
bool Variance(int q) { return q == kVarOffGrid || q == kVarSpread; }

engine::Context MakeContext(qor::zo::ResourcePool* pool) { return bench::RequestContext(kThreads, pool); }

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM").
std::uint64_t StatusBytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::strtoull(line.c_str() + prefix.size(), nullptr, 10) * 1024;
  }
  return 0;
}

// Bulk-loads slot(r) of every row into column c and appends the node ids.
template <class T, class Slot>
void Load(engine::NormalRelation* table, std::uint16_t c, const Slot& slot) {
  std::vector<std::uint64_t> slots(kRows), node_ids(kRows);
  for (std::uint64_t r = 0; r < kRows; ++r) slots[r] = slot(r);
  table->BulkLoad<T>(c, kRows, slots.data(), nullptr, static_cast<std::int32_t>(kThreads), node_ids.data());
  engine::Column* column = table->GetColumn(c);
  column->BatchAppendStart(kRows, table->GetNumKeys(c) - 1);
  for (std::uint64_t r = 0; r < kRows; ++r) column->BatchAppend(r, node_ids[r]);
  column->BatchAppendEnd(kRows);
}

// 10^e for e = -20 to 16.
qor::zo::Decimal PowerOfTen(int e) {
  std::string text = e >= 0 ? "1" + std::string(static_cast<std::size_t>(e), '0')
                            : "0." + std::string(static_cast<std::size_t>(-e - 1), '0') + "1";
  return qor::zo::Decimal(text.c_str());
}

// y of row r: 10^7 doubles on no common binary grid.
double OffGrid(std::uint64_t r) { return 0.37 * static_cast<double>(r * 7919 % 10000000) + 0.1; }

void LoadValues(int q, engine::NormalRelation* table) {
  const auto bits = [](double v) {
    std::uint64_t out = 0;
    std::memcpy(&out, &v, sizeof out);
    return out;
  };
  switch (q) {
    case kSumGrid:
      Load<double>(table, 1, [&](std::uint64_t r) { return bits(static_cast<double>(r * 3 % 1000000) / 4); });
      break;
    case kSumOffGrid:
    case kVarOffGrid:
      Load<double>(table, 1, [&](std::uint64_t r) { return bits(OffGrid(r)); });
      break;
    case kSumSpread:
    case kVarSpread:
      Load<double>(table, 1,
                   [&](std::uint64_t r) { return bits(std::ldexp(OffGrid(r), static_cast<int>(r * 31 % 200) - 100)); });
      break;
    case kSumOneFar:
      Load<double>(table, 1, [&](std::uint64_t r) { return bits(r == 0 ? 1e300 : OffGrid(r)); });
      break;
    case kSumFarRows:
      Load<double>(table, 1, [&](std::uint64_t r) {
        return bits(r % 400 == 7 ? OffGrid(r) * std::pow(10.0, static_cast<double>(r / 400 * 13 % 91) - 45)
                                 : OffGrid(r));
      });
      break;
    case kSumDecimal: {
      // One Decimal per hundredth j = r * 7883 % 10^7 that a row takes.
      const qor::zo::Decimal hundredth = qor::zo::Decimal::kOne / qor::zo::Decimal(100);
      std::vector<qor::zo::Decimal> values(std::min<std::uint64_t>(kRows, 10000000));
      for (std::uint64_t j = 0; j < values.size(); ++j) {
        values[j] = qor::zo::Decimal(static_cast<std::int64_t>(j) - 5000000) * hundredth;
      }
      Load<qor::zo::Decimal>(table, 1, [&](std::uint64_t r) {
        return reinterpret_cast<std::uint64_t>(&values[r * 7883 % 10000000 % values.size()]);
      });
      break;
    }
    case kSumMixed: {
      // One Decimal per (digits, scale) pair.
      std::vector<qor::zo::Decimal> powers;
      for (int e = -20; e <= 16; ++e) powers.push_back(PowerOfTen(e));
      std::vector<qor::zo::Decimal> values(20001 * 37);
      for (std::size_t a = 0; a < 20001; ++a) {
        for (std::size_t e = 0; e < 37; ++e) {
          values[a * 37 + e] = qor::zo::Decimal(static_cast<std::int64_t>(a) - 10000) * powers[e];
        }
      }
      Load<qor::zo::Decimal>(table, 1, [&](std::uint64_t r) {
        return reinterpret_cast<std::uint64_t>(&values[r * 7883 % 20001 * 37 + r * 13 % 37]);
      });
      break;
    }
    default: Load<std::int64_t>(table, 1, [](std::uint64_t r) { return r * 7 % 100000; }); break;
  }
}

engine::Definition TableDefinition(int q) {
  engine::ColumnDefinitions columns;
  const engine::String name("t");
  columns.emplace_back(engine::String("g"), 1, name);
  columns.emplace_back(engine::String("value"), ValueType(q), name);
  return engine::Definition(name, name, std::move(columns));
}

engine::PlanTree Plan(int q, std::uint32_t table, bool grouped) {
  engine::ColumnDefinitions columns;
  const engine::String name("r");
  if (grouped) columns.emplace_back(engine::String("g"), 1, name);
  engine::AggregationParams aggregates;
  if (q == kCount) {
    aggregates.emplace_back(0, engine::agg_type::kCount, engine::agg_kind::kEveryRow, 1);
  } else {
    aggregates.emplace_back(1, engine::agg_type::kSum, engine::agg_kind::kPlain, ValueType(q));
  }
  if (Variance(q)) {
    aggregates.emplace_back(1, engine::agg_type::kSumsq, engine::agg_kind::kPlain, ValueType(q));
    aggregates.emplace_back(1, engine::agg_type::kCount, engine::agg_kind::kPlain, ValueType(q));
  }
  for (std::size_t a = 0; a < aggregates.size(); ++a) {
    const bool counted = aggregates[a].agg_type == engine::agg_type::kCount;
    columns.emplace_back(engine::String(("a" + std::to_string(a)).c_str()), counted ? 1 : ValueType(q), name);
  }
  engine::PlanNode::Children children;
  children.push_back(std::make_unique<engine::PlanNode>(
      std::make_unique<engine::RelationNode>(table, TableDefinition(q)), engine::PlanNode::Children()));
  return engine::PlanTree(std::make_unique<engine::PlanNode>(
      std::make_unique<engine::AggregationNode>(engine::Definition(name, name, std::move(columns)),
                                                grouped ? qor::vector<std::uint16_t>{0} : qor::vector<std::uint16_t>{},
                                                std::move(aggregates)),
      std::move(children)));
}

// One query in this process: "<evaluation growth> <fetch growth> <ms>
// <rows>" on standard output.
int RunOne(int q) {
  std::shared_ptr<engine::Database> db = engine::Database::CreateDatabaseIfNotExists("sum_memory", "", 0);
  const auto nodes = tv::host::MakeDataNodes(1, "sum_memory");
  const engine::Connections connections = tv::host::Connect(nodes);
  std::uint32_t table = 0;
  engine::EvaluatePlan(
      MakeContext(nullptr), connections,
      engine::PlanTree(std::make_unique<engine::PlanNode>(std::make_unique<engine::CreateTableNode>(TableDefinition(q)),
                                                          engine::PlanNode::Children())),
      engine::RetainedIds(), db.get(), &table, nullptr);
  {
    auto stored = std::dynamic_pointer_cast<engine::NormalRelation>(nodes[0]->GetDatabase()->GetRelation(table));
    Load<std::int64_t>(stored.get(), 0, [](std::uint64_t r) { return (r * 4099 + 12345) % kGroups; });
    LoadValues(q, stored.get());
  }
  const auto run = [&](bool grouped, std::uint64_t* evaluated, std::uint64_t* ms) {
    const std::unique_ptr<qor::zo::ResourcePool> pool = tv::host::CreateResourcePool();
    const engine::Context ctx = MakeContext(pool.get());
    const Clock::time_point start = Clock::now();
    std::uint32_t result = 0;
    std::uint64_t rows = 0;
    const engine::PlanTree plan = Plan(q, table, grouped);
    const engine::ResultSetHandles handles =
        engine::EvaluatePlan(ctx, connections, plan, engine::RetainedIds(), db.get(), &result, &rows);
    if (evaluated != nullptr) *evaluated = StatusBytes("VmHWM");
    const engine::FetchResult fetched = engine::Fetch(ctx, db.get(), result, connections, handles, 0, rows);
    if (ms != nullptr) {
      *ms = static_cast<std::uint64_t>(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return fetched.GetNumRows();
  };
  run(false, nullptr, nullptr);  // the thread pool and the request heaps started
  const std::uint64_t before = StatusBytes("VmRSS");
  if (std::ofstream clear("/proc/self/clear_refs"); !(clear << "5" << std::flush)) {
    std::fprintf(stderr, "sum_memory_bench: cannot reset the peak through /proc/self/clear_refs\n");
    return 1;
  }
  std::uint64_t evaluated = 0, ms = 0;
  const std::uint64_t rows = run(true, &evaluated, &ms);
  const std::uint64_t fetched = StatusBytes("VmHWM");
  std::printf("%llu %llu %llu %llu\n", static_cast<unsigned long long>(evaluated - before),
              static_cast<unsigned long long>(fetched - before), static_cast<unsigned long long>(ms),
              static_cast<unsigned long long>(rows));
  engine::Database::DropDatabase("sum_memory");
  return 0;
}

struct Growth {
  double evaluated = 0;  // bytes per group
  double fetched = 0;
  unsigned long long ms = 0;
  bool ok = false;
};

// Query q in a process of its own.
Growth Measure(const std::string& self, int q) {
  Growth g;
  const std::string command = "'" + self + "' --query " + std::to_string(q);
  std::FILE* child = popen(command.c_str(), "r");
  if (child == nullptr) return g;
  unsigned long long evaluated = 0, fetched = 0, rows = 0;
  const int read = std::fscanf(child, "%llu %llu %llu %llu", &evaluated, &fetched, &g.ms, &rows);
  const int status = pclose(child);
  const std::uint64_t groups = std::min(kRows, kGroups);
  g.ok = read == 4 && status == 0 && rows == groups;
  g.evaluated = static_cast<double>(evaluated) / static_cast<double>(groups);
  g.fetched = static_cast<double>(fetched) / static_cast<double>(groups);
  return g;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 3 && std::strcmp(argv[1], "--query") == 0) {
      const int q = std::atoi(argv[2]);
      return q >= 0 && q < kQueries ? RunOne(q) : 2;
    }
    if (argc != 1) {
      std::fprintf(stderr, "usage: sum_memory_bench [--query 0 to %d]\n", kQueries - 1);
      return 2;
    }
  } catch (const qor::zo::Exception& e) {
    std::fprintf(stderr, "sum_memory_bench: error 0x%08X: %s\n", static_cast<unsigned>(e.GetErrorCode()), e.what());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sum_memory_bench: %s\n", e.what());
    return 1;
  }
  char self[4096] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 1;
  std::printf("sum_memory_bench: %llu rows, %llu groups, %u threads, %u hardware threads\n",
              static_cast<unsigned long long>(kRows), static_cast<unsigned long long>(std::min(kRows, kGroups)),
              kThreads, std::thread::hardware_concurrency());
  std::printf("%-24s %16s %12s %16s %12s %8s\n", "query", "evaluate B/group", "/ COUNT(*)", "+ fetch B/group",
              "/ COUNT(*)", "ms");
  Growth growths[kQueries];
  const Growth& count = growths[kCount];
  int status = 0;
  for (int q = 0; q < kQueries; ++q) {
    const Growth g = Measure(self, q);
    growths[q] = g;
    if (!g.ok) {
      std::printf("%-24s %16s\n", kNames[q], "n/a");
      status = 1;
      continue;
    }
    const auto ratio = [&](double value, double base) {
      char text[32] = "n/a";
      if (count.ok && base > 0) std::snprintf(text, sizeof text, "%.2f", value / base);
      return std::string(text);
    };
    std::printf("%-24s %16.0f %12s %16.0f %12s %8llu\n", kNames[q], g.evaluated,
                ratio(g.evaluated, count.evaluated).c_str(), g.fetched, ratio(g.fetched, count.fetched).c_str(), g.ms);
    std::fflush(stdout);
  }
  // The far values' cost: each such SUM(y) over SUM(y) without them.
  const Growth& plain = growths[kSumOffGrid];
  for (const int q : {kSumOneFar, kSumFarRows}) {
    const Growth& g = growths[q];
    if (!g.ok || !plain.ok || plain.evaluated <= 0 || plain.ms == 0) continue;
    std::printf("%s / SUM(double, off grid): evaluate %.2f, + fetch %.2f, ms %.2f\n", kNames[q],
                g.evaluated / plain.evaluated, g.fetched / plain.fetched,
                static_cast<double>(g.ms) / static_cast<double>(plain.ms));
  }
  return status;
}
