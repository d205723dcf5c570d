// parallel_sort against std::sort on 10^7 and 10^8 random 64-bit integers;
// the grain is the element count divided by the hardware thread count.
// The 10^8 case holds the input and one copy: about 1.6 GB.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include "engine/base/parallel_sort.h"

namespace {

const std::vector<std::uint64_t>& Input(std::size_t count) {
  static std::map<std::size_t, std::vector<std::uint64_t>> inputs;
  std::vector<std::uint64_t>& v = inputs[count];
  if (v.size() != count) {
    v.resize(count);
    std::mt19937_64 rng(1);
    for (auto& x : v) x = rng();
  }
  return v;
}

void BM_StdSort(benchmark::State& state) {
  const std::size_t count = static_cast<std::size_t>(state.range(0));
  const std::vector<std::uint64_t>& input = Input(count);
  std::vector<std::uint64_t> v;
  for (auto _ : state) {
    state.PauseTiming();
    v = input;
    state.ResumeTiming();
    std::sort(v.begin(), v.end());
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}

void BM_ParallelSort(benchmark::State& state) {
  const std::size_t count = static_cast<std::size_t>(state.range(0));
  const std::vector<std::uint64_t>& input = Input(count);
  const std::size_t threads = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t grain = std::max<std::size_t>(1, count / threads);
  std::vector<std::uint64_t> v;
  for (auto _ : state) {
    state.PauseTiming();
    v = input;
    state.ResumeTiming();
    qor::parallel_sort(v.begin(), v.end(), grain, std::less<std::uint64_t>());
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}

BENCHMARK(BM_StdSort)->Arg(10'000'000)->Arg(100'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParallelSort)->Arg(10'000'000)->Arg(100'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
