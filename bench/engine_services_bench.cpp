// The thread grant under contention and the text form of result sets.
// Grant: construct/destroy per iteration on 1 and 64 threads; the
// 64-thread figure is read as a ratio against the single thread.
// Text form: rows per second of an integer/text/double result, as a ratio
// against copying the same rows' values (the physical floor).
#include <benchmark/benchmark.h>

#include <thread>

#include "engine/base/cpu_resource.h"
#include "engine/exec/fetch_result.h"

namespace {

using namespace qor::zo::engine;

void BM_GrantConstructDestroy(benchmark::State& state) {
  for (auto _ : state) {
    qor::zo::CalculateCpuResource grant(4);
    benchmark::DoNotOptimize(grant.GetNumThreads());
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["cores"] = benchmark::Counter(std::thread::hardware_concurrency(), benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_GrantConstructDestroy)->Threads(1)->Threads(64)->UseRealTime();

FetchResult MakeRows(std::uint64_t rows) {
  const std::int32_t types[] = {1, 0, 2};
  FetchResult r(3, types);
  r.ResizeRows(rows);
  for (std::uint64_t i = 0; i < rows; ++i) {
    r.Set(i, 0, static_cast<std::int64_t>(i * 7919));
    if (i % 10 != 0) r.Set(i, 1, qor::basic_string<char>("value-") + std::to_string(i).c_str());
    r.Set(i, 2, static_cast<double>(i) / 8.0);
  }
  return r;
}

void BM_TextForm(benchmark::State& state) {
  const FetchResult rows = MakeRows(static_cast<std::uint64_t>(state.range(0)));
  FetchResultHelper::TextOption option;
  option.column_separator_ = ",";
  option.row_separator_ = "\n";
  option.quote_ = "'";
  option.null_str_ = "NULL";
  for (auto _ : state) benchmark::DoNotOptimize(FetchResultHelper::ToString(rows, option));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TextForm)->Arg(100000);

void BM_CopyRows(benchmark::State& state) {
  const FetchResult rows = MakeRows(static_cast<std::uint64_t>(state.range(0)));
  for (auto _ : state) {
    FetchResult copy;
    copy.Append(rows);
    benchmark::DoNotOptimize(copy.GetNumRows());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CopyRows)->Arg(100000);

}  // namespace

BENCHMARK_MAIN();
