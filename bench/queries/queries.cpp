// The engine end to end beside DuckDB (bench/peers/duckdb, compared by
// bench/compare-duckdb.sh): generates the table f of N rows and the
// dimension tables dk and dv, bulk-loads them into stored tables of one
// in-process data node and runs its queries (query_plans.h: q1 to q12,
// a1 to a12, j1 to j4, w1 to w6, r1 to r6, d1 to d5, s1 to s5, s1u to s4u and v1) as plan trees through EvaluatePlan and Fetch
// (every result row fetched), each once to warm up and then 5 times. Every answer is checked
// against values computed from the
// generator. A wrong answer or an error fails the run (exit status 1) and
// prints "n/a" instead of a time for that query; the other queries still run.
//
//   queries [N] [threads]      (defaults 50000000 and 8)
//
// Standard output: "q<n>\t<ms>" (the median) per query, "j1\t<ms>" to
// "j4\t<ms>" after the join queries, "w<n>\t<ms>" after q12, then "a1\t<ms>"
// to "a11\t<ms>", then "r1\t<ms>" to "r6\t<ms>", then "d1\t<ms>" to
// "d5\t<ms>", then "s1\t<ms>" to "s5\t<ms>", then "v1\t<ms>", in query order,
// "<name>\tn/a" for a query this build cannot plan, then "load\t<ms>". Queries 1 to 8 are followed by the same query in
// a poor shape (query_plans.h) as written ("p<n>w", the rewrite skipped) and
// as optimized ("p<n>"). Progress goes to standard error.
//
// For profiling, QUERIES_ONLY (e.g. "2,4,a3") runs only the named queries
// (q<n> by its number, a<n>, j<n>, w<n>, r<n>, d<n>, s<n> and v<n> by their names) and QUERIES_RUNS sets the number of
// measured runs (default 5). QUERIES_READY names a file that is created once
// the table is loaded and the answers computed, half a second before the
// first query, so that a profiler attached then sees the queries alone.
// QUERIES_ROW_COPIES_MB sets "In-MemoryRowOrderMaxMB" (0: no row-order
// copies, every sum gathers by node id as before them).
// QUERIES_FASTEST=1 prints the fastest measured run instead of the median,
// which a busy host disturbs least, for comparing two builds.
// QUERIES_PER_VALUE=1 has the range filters decide every dictionary value
// by itself (filter::ScopedPerValueRanges), for comparing with the search
// of the dictionary's order.
//
// After a1, a2, a6, r1 to r6, w5 and w6 come their plain-loop models
// (query_models.h), timed as the queries are, in the same process and on
// the same threads: "a1.read\t<ms>" and so on; after each window query
// (q10 to q12, w1 to w6, d5) its sort model (query_plans.h: the engine's ORDER
// BY of the query made whole, with nothing read through it; a count(*) over
// the ORDER BY would not make the order at all), "q10.sort\t<ms>" and so on, then its
// window model, the query's own WindowOrder node over its own ORDER BY made
// whole by the same engine calls ("q10.window\t<ms>"): the window model
// less the sort model is the WindowOrder node's time alone, without the
// aggregate the query puts over it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/queries/query_answers.h"
#include "bench/queries/query_models.h"
#include "bench/queries/query_plans.h"
#include "bench/queries/query_table.h"
#include "bench/sort_every_row.h"
#include "engine/base/host_services.h"
#include "engine/base/resource_pool.h"
#include "engine/base/settings.h"
#include "engine/dist/result_access.h"
#include "engine/exec/context.h"
#include "engine/filter/node_id_to_result.h"
#include "engine/plan/catalogue_nodes.h"
#include "engine/plan/evaluate_plan.h"
#include "engine/plan/optimizer.h"
#include "engine/plan/order_by_node.h"
#include "engine/plan/window_order_node.h"
#include "engine/sort/order_by.h"
#include "engine/storage/database.h"
#include "engine/storage/normal_relation.h"
#include "engine/storage/ordered_relation.h"
#include "engine/storage/row_order_values.h"
#include "engine/window/window_order.h"
#include "host/host_context.h"
#include "host/in_process_data_node.h"
#include "support/exception/exception.h"

namespace {

namespace engine = qor::zo::engine;
using Clock = std::chrono::steady_clock;

// The benchmark's settings, and "In-MemoryRowOrderMaxMB" from
// QUERIES_ROW_COPIES_MB where that is set (0: the sums gather, as without
// row-order copies, for comparing the two).
class Settings final : public qor::zo::system::SystemProperty {
 public:
  void GetProperty(const char* key, std::uint64_t size, char* buffer) override {
    const char* copies = std::getenv("QUERIES_ROW_COPIES_MB");
    if (copies != nullptr && key != nullptr && buffer != nullptr && size != 0 &&
        std::strcmp(key, "In-MemoryRowOrderMaxMB") == 0) {
      std::snprintf(buffer, size, "%s", copies);
      return;
    }
    base_.GetProperty(key, size, buffer);
  }
  void GetProperty(const char* key, char* buffer) override {
    GetProperty(key, std::uint64_t{buffer != nullptr ? std::strlen(buffer) : 0}, buffer);
  }
  void GetProperty(const char* key, unsigned long long size, char* buffer) override {
    GetProperty(key, std::uint64_t{size}, buffer);
  }

 private:
  bench_settings::SortEveryRow base_;
};

// The measured runs per query (QUERIES_RUNS, default 5).
int Runs() {
  const char* text = std::getenv("QUERIES_RUNS");
  const int runs = text != nullptr ? std::atoi(text) : 0;
  return runs > 0 && runs <= 10000 ? runs : 5;
}

// The printed name of query q: q<n>, a<n> for kAQueryBase + n, j<n> for
// kJQueryBase + n, w<n> for kWQueryBase + n.
std::string Name(int q) {
  // --- query v1: v<n> for kVQueryBase + n ---
  if (q > tv::queries::kVQueryBase) return "v" + std::to_string(q - tv::queries::kVQueryBase);
  // --- end of query v1 ---
  // --- queries s1 to s5: s<n> for kSQueryBase + n ---
  if (q > tv::queries::kSQueryBase + 5) return "s" + std::to_string(q - tv::queries::kSQueryBase - 5) + "u";
  if (q > tv::queries::kSQueryBase) return "s" + std::to_string(q - tv::queries::kSQueryBase);
  // --- end of queries s1 to s5 ---
  // --- queries d1 to d5: d<n> for kDQueryBase + n ---
  if (q > tv::queries::kDQueryBase) return "d" + std::to_string(q - tv::queries::kDQueryBase);
  // --- end of queries d1 to d5 ---
  // --- queries q9b to q9d: q9b for kQ9QueryBase + 1 ---
  if (q > tv::queries::kQ9QueryBase) return "q9" + std::string(1, static_cast<char>('a' + q - tv::queries::kQ9QueryBase));
  // --- end of queries q9b to q9d ---
  // --- queries r1 to r6: r<n> for kRQueryBase + n ---
  if (q > tv::queries::kRQueryBase) return "r" + std::to_string(q - tv::queries::kRQueryBase);
  // --- end of queries r1 to r6 ---
  // --- queries w1 to w4: w<n> for kWQueryBase + n ---
  if (q > tv::queries::kWQueryBase) return "w" + std::to_string(q - tv::queries::kWQueryBase);
  // --- end of queries w1 to w4 ---
  if (q > tv::queries::kJQueryBase) return "j" + std::to_string(q - tv::queries::kJQueryBase);
  return q > tv::queries::kAQueryBase ? "a" + std::to_string(q - tv::queries::kAQueryBase) : "q" + std::to_string(q);
}

// True when QUERIES_ONLY is unset or lists query q (q<n> as its number n).
bool Selected(int q) {
  const char* text = std::getenv("QUERIES_ONLY");
  if (text == nullptr || *text == '\0') return true;
  const std::string list = std::string(",") + text + ",";
  const std::string name = q > tv::queries::kAQueryBase ? Name(q) : std::to_string(q);
  return list.find("," + name + ",") != std::string::npos;
}

// The queries in their printed order.
std::vector<int> QueryList() {
  std::vector<int> list;
  for (int q = 1; q <= tv::queries::kQueryCount; ++q) {
    list.push_back(q);
    // --- queries j1 to j4, after the join queries ---
    if (q == 8) {
      for (int n = 1; n <= tv::queries::kJQueryCount; ++n) list.push_back(tv::queries::kJQueryBase + n);
    }
    // --- end of queries j1 to j4 ---
    // --- queries q9b to q9d, after q9 ---
    if (q == 9) {
      for (int n = 1; n <= tv::queries::kQ9QueryCount; ++n) list.push_back(tv::queries::kQ9QueryBase + n);
    }
    // --- end of queries q9b to q9d ---
  }
  // --- queries w1 to w4 ---
  for (int n = 1; n <= tv::queries::kWQueryCount; ++n) list.push_back(tv::queries::kWQueryBase + n);
  // --- end of queries w1 to w4 ---
  // --- queries a1 to a10 ---
  for (int n = 1; n <= tv::queries::kAQueryCount; ++n) list.push_back(tv::queries::kAQueryBase + n);
  // --- end of queries a1 to a10 ---
  // --- queries r1 to r6 ---
  for (int n = 1; n <= tv::queries::kRQueryCount; ++n) list.push_back(tv::queries::kRQueryBase + n);
  // --- end of queries r1 to r6 ---
  // --- queries d1 to d5 ---
  for (int n = 1; n <= tv::queries::kDQueryCount; ++n) list.push_back(tv::queries::kDQueryBase + n);
  // --- end of queries d1 to d5 ---
  // --- queries s1 to s5 ---
  for (int n = 1; n <= tv::queries::kSQueryCount; ++n) list.push_back(tv::queries::kSQueryBase + n);
  // --- end of queries s1 to s5 ---
  // --- query v1 ---
  for (int n = 1; n <= tv::queries::kVQueryCount; ++n) list.push_back(tv::queries::kVQueryBase + n);
  // --- end of query v1 ---
  return list;
}

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool ParseCount(const char* text, std::uint64_t* out) {
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (end == text || *end != '\0' || text[0] == '-' || value == 0) return false;
  *out = value;
  return true;
}

engine::Context MakeContext(std::uint32_t threads, qor::zo::ResourcePool* pool) {
  engine::ContextParam param;
  param.SetNumThreads(threads);
  param.SetResourcePool(pool);
  return engine::Context(param);
}

// The plan evaluated and every row of its result fetched.
engine::FetchResult Run(const engine::Context& ctx, const engine::Connections& connections,
                        const engine::PlanTree& plan, engine::Database* db) {
  std::uint32_t result = 0;
  std::uint64_t rows = 0;
  const Clock::time_point start = Clock::now();
  const engine::ResultSetHandles handles =
      engine::EvaluatePlan(ctx, connections, plan, engine::RetainedIds(), db, &result, &rows);
  const double evaluated = MillisecondsSince(start);
  engine::FetchResult fetched = engine::Fetch(ctx, db, result, connections, handles, 0, rows);
  if (std::getenv("QUERIES_SPLIT") != nullptr)
    std::fprintf(stderr, "queries: evaluated in %.1f ms, fetched in %.1f ms\n", evaluated,
                 MillisecondsSince(start) - evaluated);
  return fetched;
}

// The median of the measured times (QUERIES_FASTEST: the fastest).
double Pick(std::vector<double>& times) {
  if (std::getenv("QUERIES_FASTEST") != nullptr) return *std::min_element(times.begin(), times.end());
  std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
  return times[times.size() / 2];
}

// run() once to warm up, then timed Runs() times: the time Pick gives.
template <class Run>
double TimeRuns(const Run& run) {
  std::vector<double> times;
  for (int r = 0; r <= Runs(); ++r) {
    const Clock::time_point start = Clock::now();
    run();
    if (r > 0) times.push_back(MillisecondsSince(start));
  }
  return Pick(times);
}

// The models of query q (a1, a2 and a6 have some), timed and printed.
void MeasureModels(int q, std::uint32_t threads, const engine::NormalRelation& f) {
  for (const tv::queries::Model model : tv::queries::kModels) {
    const char* name = tv::queries::ModelName(model);
    if (Name(q) != std::string(name, 2)) continue;
    volatile std::uint64_t sink = 0;
    const double ms = TimeRuns([&] { sink = sink + tv::queries::RunModel(model, f, threads); });
    std::fprintf(stderr, "queries: %s %.1f ms\n", name, ms);
    std::printf("%s\t%.1f\n", name, ms);
    std::fflush(stdout);
  }
}

// Runs() + 1 requests as a host makes them, each on its own pool (whose
// end drops the request's result relations), the first to warm up:
// run(ctx) gives the request's time, or nothing for a wrong answer. The
// time Pick gives of the measured ones, or nothing (after saying why,
// under name) when a request raised an error or gave a wrong answer.
// With first, the warm-up request's time goes there.
template <class Request>
std::optional<double> TimeRequests(const std::string& name, std::uint32_t threads, const Request& run,
                                   double* first = nullptr) {
  try {
    std::vector<double> times;
    for (int r = 0; r <= Runs(); ++r) {
      const std::unique_ptr<qor::zo::ResourcePool> pool = tv::host::CreateResourcePool();
      const engine::Context ctx = MakeContext(threads, pool.get());
      const std::optional<double> ms = run(ctx);
      if (!ms) return std::nullopt;
      if (r > 0) times.push_back(*ms);
      if (r == 0 && first != nullptr) *first = *ms;
    }
    return Pick(times);
  } catch (const qor::zo::Exception& e) {
    std::fprintf(stderr, "queries: %s: error 0x%08X: %s\n", name.c_str(), static_cast<unsigned>(e.GetErrorCode()),
                 e.what());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "queries: %s: %s\n", name.c_str(), e.what());
  }
  return std::nullopt;
}

// The plan's time (TimeRequests), every result row fetched and checked.
// answers: null for a model, whose answer is not checked. first: as
// TimeRequests takes it.
std::optional<double> Measure(int q, std::uint32_t threads, const engine::Connections& connections,
                              const engine::PlanTree& plan, const tv::queries::Answers* answers, engine::Database* db,
                              double* first = nullptr) {
  return TimeRequests(Name(q), threads, [&](const engine::Context& ctx) -> std::optional<double> {
    const Clock::time_point start = Clock::now();
    // The fetched rows live on the request's heap.
    const engine::FetchResult result = Run(ctx, connections, plan, db);
    const double ms = MillisecondsSince(start);
    if (const std::string wrong = answers != nullptr ? tv::queries::Check(q, *answers, result) : std::string();
        !wrong.empty()) {
      std::fprintf(stderr, "queries: %s: wrong answer: %s\n", Name(q).c_str(), wrong.c_str());
      return std::nullopt;
    }
    return ms;
  }, first);
}

// Whether query q's first run in the process is printed beside its time:
// the sums over columns of many distinct values, whose first run makes the
// row-order copy of the column's values that the later runs read.
bool PrintsFirstRun(const std::string& name) {
  for (const char* sum : {"a11", "a12", "d1", "d2", "d3", "s1", "s2", "s3", "s4", "s1u", "s2u", "s3u", "s4u"}) {
    if (name == sum) return true;
  }
  return false;
}

// The time (TimeRequests) of the engine's ORDER BY of input by items made
// whole, with nothing read through it.
std::optional<double> MeasureSort(std::uint32_t threads, const std::shared_ptr<const engine::Relation>& input,
                                  const engine::OrderParams& items) {
  return TimeRequests("sort model", threads, [&](const engine::Context& ctx) -> std::optional<double> {
    const Clock::time_point start = Clock::now();
    const std::shared_ptr<const engine::Relation> sorted = engine::OrderBy(ctx, input, items);
    const auto& ordered = dynamic_cast<const engine::OrderedRelation&>(*sorted);
    if (ordered.RowOrder().size() != input->GetNumAllocatedRows()) throw std::runtime_error("short order");
    return MillisecondsSince(start);
  });
}

// The time (TimeRequests) of plan's WindowOrder node over the ORDER BY
// under it, both made whole by the engine's own calls over input, with
// nothing read through them; no time when plan has no such pair.
std::optional<double> MeasureWindow(std::uint32_t threads, const std::shared_ptr<const engine::Relation>& input,
                                    const engine::PlanNode& plan) {
  const engine::WindowOrderNode* window = nullptr;
  const engine::OrderByNode* order = nullptr;
  for (const engine::PlanNode& vertex : plan) {
    const auto* w = dynamic_cast<const engine::WindowOrderNode*>(vertex.GetNode());
    if (w == nullptr || vertex.GetNumChildren() != 1) continue;
    window = w;
    order = dynamic_cast<const engine::OrderByNode*>(vertex.GetChild(0).GetNode());
  }
  if (window == nullptr || order == nullptr) return std::nullopt;
  return TimeRequests("window model", threads, [&](const engine::Context& ctx) -> std::optional<double> {
    const Clock::time_point start = Clock::now();
    const std::shared_ptr<const engine::Relation> sorted = engine::OrderBy(ctx, input, order->GetOrderParams());
    const std::shared_ptr<const engine::Relation> result = engine::WindowOrder(ctx, sorted, window->GetParams());
    if (!result || result->GetNumAllocatedRows() != input->GetNumAllocatedRows()) throw std::runtime_error("short");
    return MillisecondsSince(start);
  });
}

int Main(std::uint64_t rows, std::uint32_t threads) {
  std::shared_ptr<engine::Database> db = engine::Database::CreateDatabaseIfNotExists("queries", "", 0);
  const auto nodes = tv::host::MakeDataNodes(1, "queries");
  const engine::Connections connections = tv::host::Connect(nodes);

  const auto create = [&](const engine::Definition& definition) {
    std::uint32_t id = 0;
    const engine::Context ctx = MakeContext(threads, nullptr);
    engine::EvaluatePlan(ctx, connections,
                         engine::PlanTree(std::make_unique<engine::PlanNode>(
                             std::make_unique<engine::CreateTableNode>(definition), engine::PlanNode::Children())),
                         engine::RetainedIds(), db.get(), &id, nullptr);
    return id;
  };
  tv::queries::TableIds tables;
  tables.f = create(tv::queries::TableDefinition());
  tables.dk = create(tv::queries::DkDefinition());
  tables.dv = create(tv::queries::DvDefinition());
  tables.dks = create(tv::queries::DksDefinition());
  tables.dk2 = create(tv::queries::Dk2Definition());
  const auto stored_table = [&](std::uint32_t id) {
    return std::dynamic_pointer_cast<engine::NormalRelation>(nodes[0]->GetDatabase()->GetRelation(id));
  };
  auto stored = stored_table(tables.f);

  std::fprintf(stderr, "queries: loading %llu rows on %u threads\n", static_cast<unsigned long long>(rows), threads);
  const Clock::time_point start = Clock::now();
  tv::queries::BulkLoadTable(MakeContext(threads, nullptr), rows, stored.get());
  tv::queries::BulkLoadDk(MakeContext(threads, nullptr), stored_table(tables.dk).get());
  tv::queries::BulkLoadDv(MakeContext(threads, nullptr), stored_table(tables.dv).get());
  tv::queries::BulkLoadDks(MakeContext(threads, nullptr), stored_table(tables.dks).get());
  tv::queries::BulkLoadDk2(MakeContext(threads, nullptr), stored_table(tables.dk2).get());
  const double load_ms = MillisecondsSince(start);

  std::fprintf(stderr, "queries: computing the expected answers\n");
  const tv::queries::Answers answers = tv::queries::ComputeAnswers(rows);
  if (const char* ready = std::getenv("QUERIES_READY"); ready != nullptr && *ready != '\0') {
    if (std::FILE* f = std::fopen(ready, "w")) std::fclose(f);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }

  int status = 0;
  for (const int q : QueryList()) {
    if (!Selected(q)) continue;
    const std::string name = Name(q);
    std::unique_ptr<engine::PlanNode> root = tv::queries::MakeQueryPlan(q, tables);
    if (!root) {
      std::fprintf(stderr, "queries: %s has no plan\n", name.c_str());
      std::printf("%s\tn/a\n", name.c_str());
      std::fflush(stdout);
      continue;
    }
    // name and the time, or n/a (failing the run).
    const auto report = [&](const std::string& line, const std::optional<double>& ms) {
      if (ms) {
        std::fprintf(stderr, "queries: %s %.1f ms\n", line.c_str(), *ms);
        std::printf("%s\t%.1f\n", line.c_str(), *ms);
      } else {
        status = 1;
        std::printf("%s\tn/a\n", line.c_str());
      }
      std::fflush(stdout);
    };
    double first = 0;
    const std::optional<double> ms =
        Measure(q, threads, connections, engine::PlanTree(std::move(root)), &answers, db.get(), &first);
    report(name, ms);
    if (ms && PrintsFirstRun(name)) report(name + ".first", first);
    MeasureModels(q, threads, *stored);
    // A window query's sort model ("w2.sort"), timed as the query is.
    if (const engine::OrderParams order = tv::queries::SortModelOrder(q); !order.empty()) {
      report(name + ".sort", MeasureSort(threads, stored, order));
      report(name + ".window", MeasureWindow(threads, stored, *tv::queries::MakeQueryPlan(q, tables)));
    }
    // The same query written poorly, evaluated as written (pNw) and as
    // optimized (pN), the two side by side.
    if (std::unique_ptr<engine::PlanNode> poor = tv::queries::MakePoorQueryPlan(q, tables)) {
      const engine::PlanTree plan(std::move(poor));
      std::optional<double> written;
      {
        const engine::ScopedPlanRewriteSkip skip;
        written = Measure(q, threads, connections, plan, &answers, db.get());
      }
      const std::optional<double> optimized = Measure(q, threads, connections, plan, &answers, db.get());
      if (!written || !optimized) status = 1;
      const auto print = [](const char* name, int n, const std::optional<double>& t) {
        if (t) {
          std::printf("%s%d%s\t%.1f\n", "p", n, name, *t);
        } else {
          std::printf("%s%d%s\tn/a\n", "p", n, name);
        }
      };
      print("w", q, written);
      print("", q, optimized);
      std::fflush(stdout);
    }
  }
  // The row-order copies the sums made, beside the table's size without
  // them.
  const std::uint64_t copies = engine::RowOrderValues::LiveBytes();
  std::fprintf(stderr, "queries: row-order copies %.1f MiB beside the table's %.1f MiB (cap %u MiB)\n",
               static_cast<double>(copies) / (1 << 20), static_cast<double>(stored->BytesUsed() - copies) / (1 << 20),
               engine::GetRowOrderMaxMB());
  std::printf("load\t%.1f\n", load_ms);
  engine::Database::DropDatabase("queries");
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t rows = 50000000;
  std::uint64_t threads = 8;
  if (argc > 3 || (argc > 1 && !ParseCount(argv[1], &rows)) || (argc > 2 && !ParseCount(argv[2], &threads)) ||
      threads > 1024) {
    std::fprintf(stderr, "usage: queries [rows >= 1] [threads 1 to 1024]\n");
    return 2;
  }
  static Settings settings;
  qor::zo::system::g_system_property = &settings;
  std::optional<engine::filter::ScopedPerValueRanges> per_value;
  if (const char* text = std::getenv("QUERIES_PER_VALUE"); text != nullptr && std::strcmp(text, "1") == 0) {
    per_value.emplace();
  }
  try {
    return Main(rows, static_cast<std::uint32_t>(threads));
  } catch (const qor::zo::Exception& e) {
    std::fprintf(stderr, "queries: error 0x%08X: %s\n", static_cast<unsigned>(e.GetErrorCode()), e.what());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "queries: %s\n", e.what());
    return 1;
  }
}
