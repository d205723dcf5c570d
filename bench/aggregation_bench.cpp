// Grouped aggregation over 5 * 10^7 rows of a stored table on 8 threads:
// GROUP BY k (1,000 groups) with SUM(v) and COUNT(v), and GROUP BY s (5,000
// strings) with MAX(v); then the shape of the queries benchmark's q2: k of
// 1,000 values (2-byte node ids), v of 100,000 values (4-byte node ids, k =
// r % 1000, v = r * 7 % 100000), SUM(v) and COUNT(*). Beside each, the
// limit: a hand-written aggregation into one plain array per thread over the
// same node ids (read straight from vectors, values through the dictionary's
// value table), arrays added up at the end. Report: rows per second of each
// and the ratio engine / limit.
#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/run_times_reporter.h"
#include "engine/agg/aggregation.h"
#include "engine/exec/context.h"
#include "engine/storage/column_definition.h"
#include "engine/storage/definition.h"
#include "engine/storage/normal_relation.h"

namespace {

using namespace qor::zo::engine;

// Measures the engine's grouped aggregation against hand-written threads that add into plain
// arrays. Shared and SharedWide each build a table once and keep the node ids they stored in it as
// vectors, so the limit can index its arrays by the ids the engine finds in its columns. Aggregate
// and BM_Q2SumCount call the engine's Aggregation, while LimitOver splits the rows among its
// threads and merges their arrays. Both sides use kThreads threads and a fixed number of
// iterations. That number is part of the benchmark names by which PairReporter matches the pairs.
constexpr std::uint64_t kRows = 50'000'000;
constexpr std::uint32_t kThreads = 8;
constexpr std::uint64_t kGroups = 1000;
constexpr std::uint64_t kStrings = 5000;
constexpr std::uint64_t kValues = 10000;

// Columns: 0 k (int64, 1,000 values), 1 s (string, 5,000 values), 2 v
// (int64, 10,000 values), no nulls; node ids kept beside for the limit.
struct Table {
  std::unique_ptr<NormalRelation> relation;
  // Two bytes per id suffice because the largest value count here, 10,000, is below 65,536.
  std::vector<std::uint16_t> k, s, v;
  std::vector<std::int64_t> value_of;  // v's value by node id
};

// The q2 shape: columns 0 k (int64, 1,000 values), 1 v (int64, 100,000
// values, 4-byte node ids), no nulls; node ids kept beside for the limit.
// The first rows hold each dictionary value once (node id = row), as the
// values are appended with them.
constexpr std::uint64_t kWideValues = 100000;
struct WideTable {
  std::unique_ptr<NormalRelation> relation;
  std::vector<std::uint16_t> k;
  std::vector<std::uint32_t> v;
  std::vector<std::int64_t> value_of;
};

const Table& Shared() {
  // Built on the first call and kept for the rest of the process. The benchmarks call this before
  // their timed loop, so the build is not measured.
  static std::unique_ptr<Table> table;
  if (table) return *table;
  table = std::make_unique<Table>();
  ColumnDefinitions columns;
  for (const int type : {1, 0, 1}) columns.push_back(ColumnDefinitionBuilder().DataType(type).NotNull(true).Build());
  table->relation = std::make_unique<NormalRelation>(Definition(String("t"), String("t"), std::move(columns)));
  std::mt19937_64 random(5);
  table->k.resize(kRows);
  table->s.resize(kRows);
  table->v.resize(kRows);
  const std::uint64_t keys[3] = {kGroups, kStrings, kValues};
  std::vector<std::uint16_t>* ids[3] = {&table->k, &table->s, &table->v};
  for (int c = 0; c < 3; ++c) {
    // The first keys[c] rows take the ids 0, 1, 2 and so on, the rest random ones. For the
    // strings, rows 0 to 4,999 hold ids 0 to 4,999 and random ids start at row 5,000. Appending
    // the distinct values in that order then gives value number i both row i and node id i.
    for (std::uint64_t r = 0; r < kRows; ++r)
      (*ids[c])[r] = static_cast<std::uint16_t>(r < keys[c] ? r : random() % keys[c]);
  }
  for (int c = 0; c < 3; ++c) {
    Column* column = table->relation->GetColumn(static_cast<std::uint16_t>(c));
    for (std::uint64_t key = 0; key < keys[c]; ++key) {
      if (c == 1) {
        char text[32];
        std::snprintf(text, sizeof text, "s%05llu", static_cast<unsigned long long>(key));
        column->AppendValue<String>(String(text));
      } else {
        // For v the value is three times its node id, so value_of[7] is 21. value_of is filled in
        // the same order as the dictionary, which lets the limit use a node id as its index.
        const auto value = static_cast<std::int64_t>(c == 2 ? key * 3 : key);
        column->AppendValue<std::int64_t>(value);
        if (c == 2) table->value_of.push_back(value);
      }
    }
    // The remaining rows are appended as bare node ids, which is possible only now that the
    // dictionary holds each value they refer to. Skipping keys[c] ids keeps the vector and the
    // column aligned: k gets 1,000 values and then 49,999,000 ids.
    column->AppendBlock<std::uint16_t>(kRows - keys[c], ids[c]->data() + keys[c], nullptr);
  }
  return *table;
}

const WideTable& SharedWide() {
  static std::unique_ptr<WideTable> table;
  if (table) return *table;
  table = std::make_unique<WideTable>();
  ColumnDefinitions columns;
  for (int c = 0; c < 2; ++c) columns.push_back(ColumnDefinitionBuilder().DataType(1).NotNull(true).Build());
  table->relation = std::make_unique<NormalRelation>(Definition(String("w"), String("w"), std::move(columns)));
  table->k.resize(kRows);
  table->v.resize(kRows);
  for (std::uint64_t r = 0; r < kRows; ++r) {
    // Needs no special case for the first rows: r % 1000 already yields 0 to 999 in order there.
    table->k[r] = static_cast<std::uint16_t>(r % kGroups);
    // 7 shares no factor with 100,000, so each further stretch of 100,000 rows visits each id
    // once, in steps of 7: row 100,000 gets id 0 and row 100,001 gets id 7. Ids reach 99,999, too
    // many for 16 bits.
    table->v[r] = static_cast<std::uint32_t>(r < kWideValues ? r : r * 7 % kWideValues);
  }
  Column* k = table->relation->GetColumn(0);
  for (std::uint64_t key = 0; key < kGroups; ++key) k->AppendValue<std::int64_t>(static_cast<std::int64_t>(key));
  k->AppendBlock<std::uint16_t>(kRows - kGroups, table->k.data() + kGroups, nullptr);
  Column* v = table->relation->GetColumn(1);
  for (std::uint64_t key = 0; key < kWideValues; ++key) {
    const auto value = static_cast<std::int64_t>(key * 11);
    v->AppendValue<std::int64_t>(value);
    table->value_of.push_back(value);
  }
  // The block's element type must match the vector's, here four bytes per id against two for k.
  v->AppendBlock<std::uint32_t>(kRows - kWideValues, table->v.data() + kWideValues, nullptr);
  return *table;
}

Context MakeContext() {
  ContextParam param;
  param.SetNumThreads(kThreads);
  return param.ToContext();
}

void Aggregate(benchmark::State& state, std::uint16_t key, std::initializer_list<std::uint8_t> functions) {
  const Table& table = Shared();
  const Context context = MakeContext();
  AggregationParams aggs;
  // The aggregated column is always 2, v; only the key column and the functions vary between the
  // callers.
  for (const std::uint8_t f : functions) aggs.emplace_back(2, f, agg_kind::kPlain, 0);
  std::uint64_t groups = 0;
  for (auto _ : state) {
    const auto result = Aggregation(context, *table.relation, {key}, aggs, 0);
    groups = result->GetNumAllocatedRows();
    benchmark::DoNotOptimize(groups);
  }
  state.counters["groups"] = static_cast<double>(groups);
  // The library multiplies this value by the number of iterations and divides by the elapsed time,
  // so it is given as the rows of one iteration.
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(kRows), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_GroupByKSumCount(benchmark::State& state) { Aggregate(state, 0, {agg_type::kSum, agg_type::kCount}); }

// SUM(v) and COUNT(*) by k over the q2 shape.
void BM_Q2SumCount(benchmark::State& state) {
  const WideTable& table = SharedWide();
  const Context context = MakeContext();
  // SUM reads v, column 1. The count names column 0, but kEveryRow makes it COUNT(*).
  const AggregationParams aggs{AggregationParam(1, agg_type::kSum, agg_kind::kPlain, 1),
                               AggregationParam(0, agg_type::kCount, agg_kind::kEveryRow, 1)};
  std::uint64_t groups = 0;
  for (auto _ : state) {
    const auto result = Aggregation(context, *table.relation, {0}, aggs, 0);
    groups = result->GetNumAllocatedRows();
    benchmark::DoNotOptimize(groups);
  }
  state.counters["groups"] = static_cast<double>(groups);
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(kRows), benchmark::Counter::kIsIterationInvariantRate);
}
void BM_GroupBySMax(benchmark::State& state) { Aggregate(state, 1, {agg_type::kMax}); }

// Per-thread arrays over the node ids; sum and count, or max.
template <bool kMax, class Ids>
void LimitOver(benchmark::State& state, const std::vector<std::uint16_t>& keys, std::uint64_t slots,
               const Ids& value_ids, const std::vector<std::int64_t>& value_of) {
  std::int64_t check = 0;
  for (auto _ : state) {
    // Each slot starts at the neutral value of its operation, INT64_MIN for the maximum and 0 for
    // the sum, so a group that a thread never meets does not disturb the merge. Each thread writes
    // only its own arrays and needs no lock.
    std::vector<std::vector<std::int64_t>> a(kThreads, std::vector<std::int64_t>(slots, kMax ? INT64_MIN : 0));
    std::vector<std::vector<std::int64_t>> n(kThreads, std::vector<std::int64_t>(slots, 0));
    std::vector<std::thread> workers;
    for (std::uint32_t t = 0; t < kThreads; ++t) {
      // t is captured by value because the loop changes it while the worker runs. The rest is
      // captured by reference and outlives the workers, which are joined below.
      workers.emplace_back([&, t] {
        // Multiplying before dividing makes the end of one thread's range the start of the next,
        // with no gap or overlap: thread 1 takes rows 6,250,000 up to 12,500,000.
        const std::uint64_t begin = kRows * t / kThreads, end = kRows * (t + 1) / kThreads;
        std::int64_t* acc = a[t].data();
        std::int64_t* count = n[t].data();
        const std::int64_t* values = value_of.data();
        for (std::uint64_t r = begin; r < end; ++r) {
          // Two loads per row, from row to node id and from node id to value, for either width of
          // id.
          const std::int64_t x = values[value_ids[r]];
          if constexpr (kMax) {
            acc[keys[r]] = std::max(acc[keys[r]], x);
          } else {
            acc[keys[r]] += x;
            ++count[keys[r]];
          }
        }
      });
    }
    // The merge may start only after the joins, which also make the workers' writes visible to
    // this thread.
    for (auto& w : workers) w.join();
    // Starts at 1 because thread 0's arrays receive the totals. For the maximum the counts in n
    // stay 0.
    for (std::uint32_t t = 1; t < kThreads; ++t) {
      for (std::uint64_t g = 0; g < slots; ++g) {
        a[0][g] = kMax ? std::max(a[0][g], a[t][g]) : a[0][g] + a[t][g];
        n[0][g] += n[t][g];
      }
    }
    check = a[0][0] + n[0][0];
    benchmark::DoNotOptimize(check);
  }
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(kRows), benchmark::Counter::kIsIterationInvariantRate);
}

template <bool kMax>
void Limit(benchmark::State& state) {
  const Table& table = Shared();
  // The number of slots has to exceed the largest key id, as LimitOver indexes without a check:
  // 5,000 for s and 1,000 for k.
  LimitOver<kMax>(state, kMax ? table.s : table.k, kMax ? kStrings : kGroups, table.v, table.value_of);
}

void BM_LimitKSumCount(benchmark::State& state) { Limit<false>(state); }
void BM_LimitSMax(benchmark::State& state) { Limit<true>(state); }
void BM_LimitQ2SumCount(benchmark::State& state) {
  const WideTable& table = SharedWide();
  LimitOver<false>(state, table.k, kGroups, table.v, table.value_of);
}

// A fixed iteration count adds "/iterations:3" to the name. PrintPairs spells that out, so the two
// must change together or the pairs vanish from the report.
BENCHMARK(BM_GroupByKSumCount)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LimitKSumCount)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_GroupBySMax)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LimitSMax)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Q2SumCount)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LimitQ2SumCount)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

class PairReporter : public tv_bench::RunTimesReporter {
 public:
  void PrintPairs() const {
    const int cores = tv_bench::UsableCores();
    std::printf("\nAggregation vs per-thread arrays, %u threads, %d cores usable (of %u processors):\n", kThreads,
                cores, std::thread::hardware_concurrency());
    const std::pair<const char*, const char*> pairs[] = {{"BM_GroupByKSumCount", "BM_LimitKSumCount"},
                                                         {"BM_GroupBySMax", "BM_LimitSMax"},
                                                         {"BM_Q2SumCount", "BM_LimitQ2SumCount"}};
    for (const auto& [mine, limit] : pairs) {
      const auto a = times_.find(std::string(mine) + "/iterations:3/real_time");
      const auto b = times_.find(std::string(limit) + "/iterations:3/real_time");
      if (a == times_.end() || b == times_.end()) continue;
      // Rates are printed for both sides, but the ratio is of times: 2.00 means the engine takes
      // twice as long as the limit. 5 * 10^7 rows in 0.25 s are 200 Mrows/s.
      std::printf("%-20s %8.1f Mrows/s   limit %8.1f Mrows/s   time ratio %.2f\n", mine, kRows / a->second / 1e6,
                  kRows / b->second / 1e6, a->second / b->second);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  return tv_bench::RunAndPrintPairs<PairReporter>(argc, argv);
}
