// Merge of a dictionary of 10^6 values into one of 10^6 (half of the source
// values already present), for 64-bit integers and 16-byte strings, beside
// the peer that adds the same source values one by one with Set. Report the
// ratio Set / Merge together with the core count.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <thread>
#include <vector>

#include "engine/storage/dictionary.h"

namespace {

using qor::zo::engine::Dictionary;
using qor::zo::engine::String;

constexpr std::int64_t kValues = 1'000'000;

// Target: the even numbers 0 .. 2n; source: the multiples of 4 up to 4n, so
// half of the source is present in the target.
std::int64_t TargetValue(std::int64_t i) { return (i * 7919 % kValues) * 2; }
std::int64_t SourceValue(std::int64_t i) { return (i * 104729 % kValues) * 4; }

String Text(std::int64_t v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "v%015lld", static_cast<long long>(v));
  return String(buffer, 16);
}

template <class T>
T Value(std::int64_t v) {
  if constexpr (std::is_same_v<T, String>) {
    return Text(v);
  } else {
    return v;
  }
}

template <class T>
Dictionary Build(std::int64_t (*value)(std::int64_t)) {
  Dictionary d(std::is_same_v<T, String> ? 0 : 1, {});
  for (std::int64_t i = 0; i < kValues; ++i) d.Set(Value<T>(value(i)));
  return d;
}

void Cores(benchmark::State& state) {
  state.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
}

template <class T>
void BM_Merge(benchmark::State& state) {
  const Dictionary target = Build<T>(&TargetValue);
  const Dictionary source = Build<T>(&SourceValue);
  std::vector<std::uint64_t> key_map(kValues);
  Dictionary into;
  for (auto _ : state) {
    state.PauseTiming();
    into = target.Clone();  // the last round's dictionary is freed here, untimed
    state.ResumeTiming();
    into.Merge(source, nullptr, key_map.data());
    benchmark::DoNotOptimize(key_map.data());
  }
  state.SetItemsProcessed(state.iterations() * kValues);
  Cores(state);
}

template <class T>
void BM_SetOneByOne(benchmark::State& state) {
  const Dictionary target = Build<T>(&TargetValue);
  std::vector<T> values;
  for (std::int64_t i = 0; i < kValues; ++i) values.push_back(Value<T>(SourceValue(i)));
  std::vector<std::uint64_t> key_map(kValues);
  Dictionary into;
  for (auto _ : state) {
    state.PauseTiming();
    into = target.Clone();
    state.ResumeTiming();
    for (std::int64_t i = 0; i < kValues; ++i) key_map[i] = into.Set(values[i]);
    benchmark::DoNotOptimize(key_map.data());
  }
  state.SetItemsProcessed(state.iterations() * kValues);
  Cores(state);
}

BENCHMARK(BM_Merge<std::int64_t>)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SetOneByOne<std::int64_t>)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Merge<String>)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SetOneByOne<String>)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
