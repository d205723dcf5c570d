// The exact double accumulator against a plain double loop over the same
// values in the same run: sums and sums of squares of 2^20 fractional
// values (cents up to 1,000, as a money column holds), anchored as the
// aggregation and the windows anchor them, rounded once at the end or
// every four values (a running window total over peer groups of four).
// Each benchmark reports ns per value; BM_PlainLoop is the limit a
// rounding-per-addition loop sets.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "engine/base/exact_double_sum.h"

namespace {

using qor::zo::ExactDoubleSum;

constexpr std::size_t kValues = std::size_t{1} << 20;

const std::vector<double>& Values() {
  static const std::vector<double> values = [] {
    std::vector<double> v(kValues);
    std::uint64_t state = 20261231;
    for (double& x : v) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      x = static_cast<double>((state >> 33) % 100000) / 100.0;
    }
    return v;
  }();
  return values;
}

// range(0): 1 squares; range(1): round every that many values (0: once).
void BM_ExactSum(benchmark::State& state) {
  const std::vector<double>& values = Values();
  const bool squares = state.range(0) != 0;
  const auto every = static_cast<std::size_t>(state.range(1));
  for (auto _ : state) {
    ExactDoubleSum sum;
    sum.Anchor(squares ? 1e6 : 1e3, kValues);
    double results = 0;
    bool overflow = false;
    for (std::size_t i = 0; i < kValues; ++i) {
      squares ? sum.AddSquare(values[i]) : sum.Add(values[i]);
      if (every != 0 && i % every == every - 1) results += sum.Result(&overflow);
    }
    results += sum.Result(&overflow);
    benchmark::DoNotOptimize(results);
  }
  state.counters["ns/value"] =
      benchmark::Counter(static_cast<double>(kValues) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_PlainLoop(benchmark::State& state) {
  const std::vector<double>& values = Values();
  const bool squares = state.range(0) != 0;
  for (auto _ : state) {
    double sum = 0;
    for (const double v : values) sum += squares ? v * v : v;
    benchmark::DoNotOptimize(sum);
  }
  state.counters["ns/value"] =
      benchmark::Counter(static_cast<double>(kValues) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_ExactSum)->ArgsProduct({{0, 1}, {0, 4}})->ArgNames({"squares", "round_every"});
BENCHMARK(BM_PlainLoop)->Arg(0)->Arg(1)->ArgName("squares");

}  // namespace

BENCHMARK_MAIN();
