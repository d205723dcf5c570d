// parallel_sort against std::sort on 10^7 random 64-bit integers; the grain
// is the element count divided by the hardware thread count.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "engine/base/parallel_sort.h"

namespace {

constexpr std::size_t kCount = 10'000'000;

const std::vector<std::uint64_t>& Input() {
  static const std::vector<std::uint64_t> input = [] {
    std::vector<std::uint64_t> v(kCount);
    std::mt19937_64 rng(1);
    for (auto& x : v) x = rng();
    return v;
  }();
  return input;
}

void BM_StdSort(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::uint64_t> v = Input();
    state.ResumeTiming();
    std::sort(v.begin(), v.end());
    benchmark::DoNotOptimize(v.data());
  }
}

void BM_ParallelSort(benchmark::State& state) {
  const std::size_t threads = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t grain = std::max<std::size_t>(1, kCount / threads);
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::uint64_t> v = Input();
    state.ResumeTiming();
    qor::parallel_sort(v.begin(), v.end(), grain, std::less<std::uint64_t>());
    benchmark::DoNotOptimize(v.data());
  }
}

BENCHMARK(BM_StdSort)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParallelSort)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
