// The window functions over a stored table of 10^7 rows already in window
// order, on 8 threads: CreateWindowAggRelation for one function of each
// family with 1, 10^3 and 10^6 partitions (ORDER BY column o, four rows per
// peer group; argument v), and WindowOrder with 1 and 4 descriptors (the
// node ids of the partition and ORDER BY columns read as well). Beside each,
// a hand-written loop on one thread computes the same column from plain
// arrays into a plain vector: the limit. After the table every pair is
// printed with its ratio, and the rows per second of each run are in the
// table's counters. WINDOW_BENCH_ROWS overrides the row count;
// WINDOW_BENCH_SPREAD=1 gives v a value of its own per row in random row
// order (as many values as rows: their table leaves the caches) instead of
// 100,000 values.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/hold_to_cores.h"
#include "bench/run_times_reporter.h"
#include "engine/base/decimal.h"
#include "engine/exec/context.h"
#include "engine/storage/column_definition.h"
#include "engine/storage/definition.h"
#include "engine/storage/normal_relation.h"
#include "engine/storage/relation_access.h"
#include "engine/window/window_agg.h"
#include "engine/window/window_order.h"

namespace {

namespace engine = qor::zo::engine;
using qor::zo::Decimal;
constexpr int kCores = 8;

std::uint64_t Rows() {
  const char* text = std::getenv("WINDOW_BENCH_ROWS");
  return text ? std::strtoull(text, nullptr, 10) : 10'000'000;
}

// The table's columns: p (partition), o (ORDER BY, four rows per peer
// group within a partition), v (argument).
enum : std::uint16_t { kP, kO, kV };

// The same three columns twice: the relation for the engine, the plain arrays for PlainColumn.
// Both must hold equal values row by row, or the pairs would compare different work.
struct Table {
  std::shared_ptr<engine::NormalRelation> relation;
  std::vector<std::int64_t> p, o, v;
};

// The partition size is rounded up: 10^7 rows in 1000 partitions are 10,000 rows each, so row
// 25,000 is in partition 2. When the division leaves a remainder the last partition is shorter,
// and there may be fewer partitions than asked: 10 rows in 6 give 5 of two rows.
std::int64_t PartitionOf(std::uint64_t r, std::uint64_t rows, std::uint64_t partitions) {
  return static_cast<std::int64_t>(r / ((rows + partitions - 1) / partitions));
}

// Builds the table for a partition count once and keeps it until exit; a set relation marks the
// entry as filled. References into a std::map stay valid when other counts are added, so callers
// may hold the result.
const Table& GetTable(std::uint64_t partitions) {
  static std::map<std::uint64_t, Table> tables;
  Table& t = tables[partitions];
  if (t.relation) return t;
  const std::uint64_t rows = Rows();
  t.p.resize(rows);
  t.o.resize(rows);
  t.v.resize(rows);
  std::uint64_t start = 0;
  for (std::uint64_t r = 0; r < rows; ++r) {
    t.p[r] = PartitionOf(r, rows, partitions);
    // start is the first row of the current partition, so o begins again at 0 in each one. A
    // partition of ten rows gets 0 0 0 0 1 1 1 1 2 2, its last peer group being short.
    if (r > 0 && t.p[r] != t.p[r - 1]) start = r;
    t.o[r] = static_cast<std::int64_t>((r - start) / 4);
    // 7 shares no factor with 100,000, so each run of 100,000 rows takes every value from 0 to
    // 99,999 once.
    t.v[r] = static_cast<std::int64_t>(r * 7 % 100000);
  }
  // Only the presence of the variable counts; setting it to 0 turns the spread on too.
  if (std::getenv("WINDOW_BENCH_SPREAD") != nullptr) {
    for (std::uint64_t r = 0; r < rows; ++r) t.v[r] = static_cast<std::int64_t>(r);
    // The fixed seed gives the same row order in every run and for every partition count.
    std::mt19937_64 random(3);
    std::shuffle(t.v.begin(), t.v.end(), random);
  }
  engine::ColumnDefinitions columns;
  for (const char* name : {"p", "o", "v"}) columns.emplace_back(engine::String(name), 1);
  t.relation = std::make_shared<engine::NormalRelation>(
      engine::Definition(engine::String("t"), engine::String("t"), std::move(columns)));
  // In the order of kP, kO, kV: the loop uses c both as an index here and as the relation's column
  // number.
  const std::vector<std::int64_t>* data[] = {&t.p, &t.o, &t.v};
  std::vector<std::uint64_t> node_ids(rows);
  for (std::uint16_t c = 0; c < 3; ++c) {
    const std::vector<std::int64_t>& values = *data[c];
    // node_ids receives one id per row, which the append loop below stores as that row's cell. The
    // key count passed to BatchAppendStart is read after this load, so the load has to come first.
    t.relation->BulkLoad<std::int64_t>(c, rows, reinterpret_cast<const std::uint64_t*>(values.data()), nullptr,
                                       kCores, node_ids.data());
    engine::Column* column = t.relation->GetColumn(c);
    column->BatchAppendStart(rows, t.relation->GetNumKeys(c) - 1);
    for (std::uint64_t r = 0; r < rows; ++r) column->BatchAppend(r, node_ids[r]);
    column->BatchAppendEnd(rows);
  }
  return t;
}

const engine::Context& GetContext() {
  static const engine::Context context = [] {
    engine::ContextParam param;
    param.SetNumThreads(kCores);
    return engine::Context(param);
  }();
  return context;
}

// code selects the function twice, in WindowAggParam for the engine and in PlainColumn for the
// loop, so a new entry needs a branch in PlainColumn as well.
struct Function {
  const char* name;
  std::uint8_t code;
  int result_type;
  bool ordered;  // ORDER BY o
  // 0 means no parameter: ParamOf then passes a default Object.
  double parameter;
};

// One function of each family.
const Function kFunctions[] = {
    {"Sum", 0, 1, true, 0},     {"Count", 1, 1, true, 0},     {"Max", 2, 1, true, 0},
    {"Avg", 5, 2, true, 0},     {"Sumsq", 6, 1, true, 0},     {"VarSamp", 7, 2, true, 0},
    {"PercentileDisc", 13, 1, true, 0.5}, {"Rank", 15, 1, true, 0}, {"CumeDist", 19, 3, true, 0},
    {"LastValue", 21, 1, false, 0}, {"Lag", 24, 1, true, 0},
};

engine::WindowAggParam ParamOf(const Function& f) {
  engine::OrderParams order;
  if (f.ordered) order.push_back(engine::OrderParam{kO, 0, 0});
  engine::Object parameter;
  if (f.parameter != 0) parameter.SetDouble(f.parameter);
  return engine::WindowAggParam(engine::ColumnDefinition(engine::String(f.name), f.result_type), kV,
                                engine::kNoArgument, engine::kNoArgument, f.code, 0, false, std::move(parameter),
                                qor::vector<std::uint16_t>{kP}, std::move(order));
}

// Reads the node ids of p and o row by row, keyed by column number. BM_Window does this outside
// its timed loop, while WindowOrder is handed only the relation.
engine::NodeIdMap KeysOf(const engine::Relation& relation) {
  engine::NodeIdMap map;
  for (const std::uint16_t c : {kP, kO}) {
    engine::NodeIds keys(relation.GetNumAllocatedRows());
    for (std::uint64_t r = 0; r < keys.size(); ++r) keys[r] = engine::GetNodeIDCheckNull(relation, c, r);
    map.emplace(c, std::move(keys));
  }
  return map;
}

const std::uint64_t kPartitionCounts[] = {1, 1000, 1000000};

void BM_Window(benchmark::State& state) {
  const Function& f = kFunctions[state.range(0)];
  const Table& table = GetTable(static_cast<std::uint64_t>(state.range(1)));
  // Kept across calls, because the library may run the benchmark function several times while it
  // settles the iteration count.
  static std::map<std::uint64_t, engine::NodeIdMap> maps;
  auto it = maps.find(static_cast<std::uint64_t>(state.range(1)));
  if (it == maps.end()) it = maps.emplace(state.range(1), KeysOf(*table.relation)).first;
  const engine::WindowAggParam param = ParamOf(f);
  for (auto _ : state) {
    state.PauseTiming();
    // The call below consumes its map, so each iteration needs a fresh copy; the pause keeps the
    // copying out of the measured time.
    engine::NodeIdMap copy = it->second;
    state.ResumeTiming();
    benchmark::DoNotOptimize(
        engine::window_agg::CreateWindowAggRelation(GetContext(), *table.relation, std::move(copy), param));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * Rows()));
  state.SetLabel(f.name);
}

// The same column by a plain loop over the arrays.
std::vector<std::int64_t> PlainColumn(const Function& f, const Table& t) {
  const std::uint64_t n = t.v.size();
  std::vector<std::int64_t> out(n);
  std::uint64_t b = 0;
  while (b < n) {
    // [b, e) is one partition; equal p values are adjacent because the table is already in window
    // order.
    std::uint64_t e = b + 1;
    while (e < n && t.p[e] == t.p[b]) ++e;
    if (f.code == 21) {
      std::fill(out.begin() + static_cast<std::ptrdiff_t>(b), out.begin() + static_cast<std::ptrdiff_t>(e), t.v[e - 1]);
    } else if (f.code == 24) {
      // The first row of a partition has no row before it and gets 0.
      out[b] = 0;
      for (std::uint64_t i = b + 1; i < e; ++i) out[i] = t.v[i - 1];
    } else if (f.code == 14) {
      for (std::uint64_t i = b; i < e; ++i) out[i] = static_cast<std::int64_t>(i - b + 1);
    } else if (f.code == 13) {
      // The lower median of o, which needs no sort because o ascends within a partition: ten rows
      // pick offset 4, four rows offset 1.
      std::fill(out.begin() + static_cast<std::ptrdiff_t>(b), out.begin() + static_cast<std::ptrdiff_t>(e),
                t.o[b + (e - b - 1) / 2]);
    } else {
      // Running totals from the start of the partition to the end of the current peer group [s,
      // i). Ten rows give Count 4, 8, 10 and Rank 1, 5, 9 for the three groups.
      std::int64_t total = 0, count = 0, best = 0;
      double sum = 0, squares = 0;
      std::uint64_t s = b;
      // i goes one past the last row so that the final peer group is written too. Testing i == e
      // first keeps t.o[e] from being read, which for the last partition would be past the end.
      for (std::uint64_t i = b; i <= e; ++i) {
        if (i == e || t.o[i] != t.o[s]) {
          std::int64_t value = 0;
          switch (f.code) {
            case 0: value = total; break;
            case 1: value = count; break;
            case 2: value = best; break;
            case 5: value = static_cast<std::int64_t>(sum / static_cast<double>(count)); break;
            case 7:
              // Sample variance from the sum and the sum of squares; a single row gives 0 instead
              // of dividing by zero. For 0, 7, 14, 21 it is (686 - 42 * 42 / 4) / 3 = 81.67,
              // stored as 81.
              value = count > 1 ? static_cast<std::int64_t>((squares - sum * sum / static_cast<double>(count)) /
                                                            static_cast<double>(count - 1))
                                : 0;
              break;
            case 15: value = static_cast<std::int64_t>(s - b + 1); break;
            case 19:
              // Rows up to the end of the peer group over rows of the partition: 0.4, 0.8 and 1
              // for ten rows.
              value = static_cast<std::int64_t>(Decimal::RoundToDigits(
                  Decimal(static_cast<std::int64_t>(i - b)) / Decimal(static_cast<std::int64_t>(e - b)), 15).GetCount());
              break;
            default: value = total; break;
          }
          // All peers share one value. It is written before row i is added below, since row i
          // already belongs to the next group.
          std::fill(out.begin() + static_cast<std::ptrdiff_t>(s), out.begin() + static_cast<std::ptrdiff_t>(i), value);
          s = i;
          if (i == e) break;
        }
        const std::int64_t v = t.v[i];
        total += f.code == 6 ? v * v : v;
        ++count;
        best = std::max(best, v);
        sum += static_cast<double>(v);
        squares += static_cast<double>(v) * static_cast<double>(v);
      }
    }
    b = e;
  }
  return out;
}

void BM_Loop(benchmark::State& state) {
  const Function& f = kFunctions[state.range(0)];
  const Table& table = GetTable(static_cast<std::uint64_t>(state.range(1)));
  // The time includes allocating and zeroing the result vector in PlainColumn.
  for (auto _ : state) benchmark::DoNotOptimize(PlainColumn(f, table).data());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * Rows()));
  state.SetLabel(f.name);
}

// WindowOrder with descriptors 0 .. k-1 of RowNumber, Sum, Lag, Count.
engine::WindowAggParams Descriptors(int k) {
  // The list must stay the same as the one in BM_WindowOrderLoop, and k may be at most 4. Index 10
  // of kFunctions is Lag.
  const Function functions[] = {{"RowNumber", 14, 1, true, 0}, kFunctions[0], kFunctions[10], kFunctions[1]};
  engine::WindowAggParams params;
  for (int i = 0; i < k; ++i) params.push_back(ParamOf(functions[i]));
  return params;
}

void BM_WindowOrder(benchmark::State& state) {
  const Table& table = GetTable(static_cast<std::uint64_t>(state.range(1)));
  const engine::WindowAggParams params = Descriptors(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(engine::WindowOrder(GetContext(), table.relation, params));
  // Rows are counted once whatever the number of descriptors, so the rate is table rows per
  // second, not column values per second.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * Rows()));
}

void BM_WindowOrderLoop(benchmark::State& state) {
  const Table& table = GetTable(static_cast<std::uint64_t>(state.range(1)));
  const Function functions[] = {{"RowNumber", 14, 1, true, 0}, kFunctions[0], kFunctions[10], kFunctions[1]};
  for (auto _ : state) {
    for (int i = 0; i < state.range(0); ++i) benchmark::DoNotOptimize(PlainColumn(functions[i], table).data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * Rows()));
}

// 11 functions by 3 partition counts, 33 runs. The first argument is the index into kFunctions and
// the second the partition count; PrintPairs builds its run names in that order.
void FunctionArgs(benchmark::internal::Benchmark* b) {
  for (std::size_t f = 0; f < std::size(kFunctions); ++f) {
    for (const std::uint64_t p : kPartitionCounts) b->Args({static_cast<std::int64_t>(f), static_cast<std::int64_t>(p)});
  }
}

void OrderArgs(benchmark::internal::Benchmark* b) {
  for (const int k : {1, 4}) {
    for (const std::uint64_t p : kPartitionCounts) b->Args({k, static_cast<std::int64_t>(p)});
  }
}

// The engine works on several threads, so wall time is measured instead of the main thread's CPU
// time. UseRealTime also adds the "/real_time" suffix that PrintPairs looks up.
BENCHMARK(BM_Window)->Apply(FunctionArgs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Loop)->Apply(FunctionArgs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WindowOrder)->Apply(OrderArgs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WindowOrderLoop)->Apply(OrderArgs)->Unit(benchmark::kMillisecond)->UseRealTime();

class PairReporter : public tv_bench::RunTimesReporter {
 public:
  void PrintPairs(int cores) const {
    std::printf("\nproject vs a plain loop on one thread, %d cores (of %u processors), %llu rows:\n", cores,
                std::thread::hardware_concurrency(), static_cast<unsigned long long>(Rows()));
    std::vector<std::string> names;
    for (std::size_t f = 0; f < std::size(kFunctions); ++f) {
      for (const std::uint64_t p : kPartitionCounts) {
        names.push_back(std::to_string(f) + "/" + std::to_string(p));
      }
    }
    std::vector<std::string> project, peer;
    for (const std::string& n : names) {
      // These strings must equal the registered run names, for example BM_Window/7/1000/real_time
      // for Rank with 1000 partitions.
      project.push_back("BM_Window/" + n + "/real_time");
      peer.push_back("BM_Loop/" + n + "/real_time");
    }
    for (const int k : {1, 4}) {
      for (const std::uint64_t p : kPartitionCounts) {
        const std::string n = std::to_string(k) + "/" + std::to_string(p);
        project.push_back("BM_WindowOrder/" + n + "/real_time");
        peer.push_back("BM_WindowOrderLoop/" + n + "/real_time");
      }
    }
    std::vector<Pair> pairs;
    // Entry i of both lists names the same case. The c_str() pointers are taken only after both
    // lists are complete, since growing them could invalidate the pointers.
    for (std::size_t i = 0; i < project.size(); ++i) pairs.push_back({project[i].c_str(), peer[i].c_str()});
    PrintPairTimes(pairs, 34);
    std::printf("(BM_Window/<function>/<partitions>: 0 Sum, 1 Count, 2 Max, 3 Avg, 4 Sumsq, 5 VarSamp,\n"
                " 6 PercentileDisc, 7 Rank, 8 CumeDist, 9 LastValue, 10 Lag; BM_WindowOrder/<descriptors>/<partitions>)\n");
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Called before the benchmarks run, so that both sides of each pair run under the same limit.
  const int cores = tv_bench::HoldToCores(kCores);
  return tv_bench::RunAndPrintPairs<PairReporter>(argc, argv, cores);
}
