// DISTINCT and WITHIN GROUP aggregates beside a plain standard-library
// computation of the same answer over the same value words:
// - COUNT(DISTINCT s) over 5*10^7 rows of 5,000 distinct strings (value
//   words are dictionary addresses): the per-row set insertion and the
//   COUNT cell, on one thread and split over the usable cores with the
//   partial sets merged, against std::unordered_set on one thread;
// - MODE and the median (PERCENTILE_CONT 0.5) per group over 10^7 rows of
//   int64 in 10,000 groups (100 distinct values each): the per-row count
//   maps and the result cells of every group, against copying each group's
//   values, std::sort and one scan for the mode and the median; and the
//   cells alone (from count maps built once) against the sorts and scans
//   alone (from values gathered once), with contexts of 1 and 8 threads.
// After the table each pair is printed with its ratio and the core count.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "bench/run_times_reporter.h"
#include "engine/agg/distinct_result.h"
#include "engine/agg/group_states.h"
#include "engine/agg/merge_visitor.h"
#include "engine/agg/within_group_result.h"
#include "engine/exec/context.h"
#include "engine/storage/column_definition.h"
#include "engine/storage/definition.h"
#include "engine/storage/normal_relation.h"

namespace {

namespace agg = qor::zo::engine::agg;
namespace agg_type = qor::zo::engine::agg_type;
using qor::zo::engine::AggregationParam;
using qor::zo::engine::ColumnDefinitionBuilder;
using qor::zo::engine::ColumnDefinitions;
using qor::zo::engine::Context;
using qor::zo::engine::ContextParam;
using qor::zo::engine::Definition;
using qor::zo::engine::NormalRelation;
using qor::zo::engine::String;

constexpr std::uint64_t kDistinctRows = 50'000'000;
constexpr std::uint64_t kDistinctValues = 5000;
constexpr std::uint64_t kGroupRows = 10'000'000;
constexpr std::uint64_t kGroups = 10'000;

std::unique_ptr<NormalRelation> ResultTable(int type) {
  ColumnDefinitions columns;
  columns.push_back(ColumnDefinitionBuilder().DataType(type).Build());
  return std::make_unique<NormalRelation>(Definition(String("r"), String("r"), std::move(columns)));
}

struct DistinctInput {
  std::vector<String> strings;
  std::vector<std::uint64_t> words;  // one per row: the address of its string
};

const DistinctInput& GetDistinctInput() {
  static const DistinctInput input = [] {
    DistinctInput in;
    in.strings.reserve(kDistinctValues);
    for (std::uint64_t i = 0; i < kDistinctValues; ++i) in.strings.emplace_back(("value-" + std::to_string(i)).c_str());
    std::mt19937_64 random(7);
    in.words.resize(kDistinctRows);
    for (auto& w : in.words) w = reinterpret_cast<std::uintptr_t>(&in.strings[random() % kDistinctValues]);
    return in;
  }();
  return input;
}

void CountCell(const qor::btree::btree_set& set, benchmark::State& state) {
  auto table = ResultTable(1);
  agg::AccumulateDistinct({agg_type::kCount, 0, 0, nullptr, &set, 0, table.get()});
  if (table->GetValue<std::int64_t>(0, 0) != static_cast<std::int64_t>(kDistinctValues)) state.SkipWithError("count");
}

void BM_CountDistinctSet(benchmark::State& state) {
  const auto& in = GetDistinctInput();
  for (auto _ : state) {
    qor::btree::btree_set set;
    for (const std::uint64_t w : in.words) set.insert_unique(w);
    CountCell(set, state);
  }
}

void BM_CountDistinctSetParallel(benchmark::State& state) {
  const auto& in = GetDistinctInput();
  const int threads = tv_bench::UsableCores();
  for (auto _ : state) {
    std::vector<qor::btree::btree_set> sets(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        const std::uint64_t begin = kDistinctRows * t / threads, end = kDistinctRows * (t + 1) / threads;
        for (std::uint64_t r = begin; r < end; ++r) sets[t].insert_unique(in.words[r]);
      });
    }
    for (auto& w : workers) w.join();
    for (int t = 1; t < threads; ++t) agg::MergeDistinctSet(sets[t], sets[0]);
    CountCell(sets[0], state);
  }
}

void BM_CountDistinctUnorderedSet(benchmark::State& state) {
  const auto& in = GetDistinctInput();
  for (auto _ : state) {
    std::unordered_set<std::uint64_t> set;
    for (const std::uint64_t w : in.words) set.insert(w);
    benchmark::DoNotOptimize(set.size());
    if (set.size() != kDistinctValues) state.SkipWithError("count");
  }
}

struct GroupInput {
  std::vector<std::uint32_t> groups;
  std::vector<std::int64_t> values;
};

const GroupInput& GetGroupInput() {
  static const GroupInput input = [] {
    GroupInput in;
    std::mt19937_64 random(9);
    in.groups.resize(kGroupRows);
    in.values.resize(kGroupRows);
    for (std::uint64_t r = 0; r < kGroupRows; ++r) {
      in.groups[r] = static_cast<std::uint32_t>(random() % kGroups);
      in.values[r] = static_cast<std::int64_t>(random() % 100) - 50;
    }
    return in;
  }();
  return input;
}

Context WithThreads(std::uint32_t threads) {
  ContextParam param;
  param.SetNumThreads(threads);
  return param.ToContext();
}

std::vector<agg::WithinGroupMap> CountMaps(const GroupInput& in) {
  std::vector<agg::WithinGroupMap> counts(kGroups);
  for (std::uint64_t r = 0; r < kGroupRows; ++r) ++counts[in.groups[r]][static_cast<std::uint64_t>(in.values[r])];
  return counts;
}

void ModeMedianCells(const std::vector<agg::WithinGroupMap>& counts, const Context& ctx) {
  AggregationParam mode(1, agg_type::kMode, 3, 1), median(1, agg_type::kPercentileCont, 3, 1);
  median.percentile = 0.5;
  auto modes = ResultTable(1);
  auto medians = ResultTable(3);
  for (std::uint64_t g = 0; g < kGroups; ++g) {
    agg::AccumulateWithinGroup({agg_type::kMode, 1, 0, &ctx, &counts[g], 0, modes.get(), &mode});
    agg::AccumulateWithinGroup({agg_type::kPercentileCont, 1, 0, &ctx, &counts[g], 0, medians.get(), &median});
  }
  benchmark::DoNotOptimize(modes->GetNumAllocatedRows() + medians->GetNumAllocatedRows());
}

// The whole road: count maps from the rows, then both cells per group.
void BM_ModeMedianWithinGroup(benchmark::State& state) {
  const auto& in = GetGroupInput();
  const Context ctx = WithThreads(static_cast<std::uint32_t>(state.range(0)));
  for (auto _ : state) ModeMedianCells(CountMaps(in), ctx);
}

// The cells alone, from count maps built once.
void BM_ModeMedianCells(benchmark::State& state) {
  static const std::vector<agg::WithinGroupMap> counts = CountMaps(GetGroupInput());
  const Context ctx = WithThreads(static_cast<std::uint32_t>(state.range(0)));
  for (auto _ : state) ModeMedianCells(counts, ctx);
}

std::vector<std::vector<std::int64_t>> GroupValues(const GroupInput& in) {
  std::vector<std::vector<std::int64_t>> values(kGroups);
  for (std::uint64_t r = 0; r < kGroupRows; ++r) values[in.groups[r]].push_back(in.values[r]);
  return values;
}

// Sorts each group's values, then one scan for the mode, and the median.
void SortModeMedian(std::vector<std::vector<std::int64_t>>& values) {
  std::vector<std::int64_t> modes(kGroups);
  std::vector<double> medians(kGroups);
  for (std::uint64_t g = 0; g < kGroups; ++g) {
    auto& v = values[g];
    std::sort(v.begin(), v.end());
    std::size_t best = 0;
    for (std::size_t i = 0, j; i < v.size(); i = j) {
      for (j = i; j < v.size() && v[j] == v[i]; ++j) {
      }
      if (j - i > best) best = j - i, modes[g] = v[i];
    }
    const std::size_t n = v.size();
    medians[g] = n % 2 ? double(v[n / 2]) : (double(v[n / 2 - 1]) + double(v[n / 2])) / 2;
  }
  benchmark::DoNotOptimize(modes.data());
  benchmark::DoNotOptimize(medians.data());
}

void BM_ModeMedianSort(benchmark::State& state) {
  const auto& in = GetGroupInput();
  for (auto _ : state) {
    auto values = GroupValues(in);
    SortModeMedian(values);
  }
}

// The sorts and scans alone, over a copy of values gathered once.
void BM_ModeMedianSortCells(benchmark::State& state) {
  static const auto gathered = GroupValues(GetGroupInput());
  for (auto _ : state) {
    auto values = gathered;
    SortModeMedian(values);
  }
}

BENCHMARK(BM_CountDistinctSet)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
BENCHMARK(BM_CountDistinctSetParallel)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
BENCHMARK(BM_CountDistinctUnorderedSet)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
BENCHMARK(BM_ModeMedianWithinGroup)
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3);
BENCHMARK(BM_ModeMedianCells)
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3);
BENCHMARK(BM_ModeMedianSort)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
BENCHMARK(BM_ModeMedianSortCells)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);

class PairReporter : public tv_bench::RunTimesReporter {
 public:
  void PrintPairs() const {
    std::printf("\nDISTINCT and WITHIN GROUP vs standard library, %d cores usable (of %u processors):\n",
                tv_bench::UsableCores(), std::thread::hardware_concurrency());
    auto pair = [&](const char* what, const char* a, const char* b, double rows) {
      const auto x = times_.find(std::string(a) + "/iterations:1/repeats:3/real_time");
      const auto y = times_.find(std::string(b) + "/iterations:1/repeats:3/real_time");
      if (x == times_.end() || y == times_.end()) return;
      std::printf("%-34s %9.1f ms (%6.1f Mrows/s)  baseline %9.1f ms  ratio %.2f\n", what, x->second * 1e3,
                  rows / x->second / 1e6, y->second * 1e3, x->second / y->second);
    };
    pair("COUNT(DISTINCT s), one thread", "BM_CountDistinctSet", "BM_CountDistinctUnorderedSet", kDistinctRows);
    pair("COUNT(DISTINCT s), all cores", "BM_CountDistinctSetParallel", "BM_CountDistinctUnorderedSet", kDistinctRows);
    pair("MODE and median per group, 1 thread", "BM_ModeMedianWithinGroup/1", "BM_ModeMedianSort", kGroupRows);
    pair("MODE and median per group, 8 threads", "BM_ModeMedianWithinGroup/8", "BM_ModeMedianSort", kGroupRows);
    pair("  cells from counts, 1 thread", "BM_ModeMedianCells/1", "BM_ModeMedianSortCells", kGroupRows);
    pair("  cells from counts, 8 threads", "BM_ModeMedianCells/8", "BM_ModeMedianSortCells", kGroupRows);
  }
};

}  // namespace

int main(int argc, char** argv) {
  return tv_bench::RunAndPrintPairs<PairReporter>(argc, argv);
}
