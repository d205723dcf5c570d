// The engine's parallel helpers against TBB's, on the same data in one run,
// with the process held to 8 cores (fewer when it has fewer):
// - parallel_sort against tbb::parallel_sort on 10^7 and 10^8 random 64-bit
//   integers, grain n / cores (as the bulk load sizes it); std::sort as the
//   serial reference;
// - the bulk load's row sort: the positions of the rows that are not null,
//   ordered indirectly by their string values;
// - parallel_for over 10^7 trivial iterations against tbb::parallel_for with
//   the same range (grain n / 64 with TBB's default partitioner, and grain
//   1000 with its simple partitioner, which splits to the grain as ours does).
// - the ORDER BY word sort: RadixSortBits of 10^7 and 5*10^7 words, each a
//   27-bit key of random ranks above a 26-bit position (the packed ranks of
//   a two-column ORDER BY), against tbb::parallel_sort of the same words.
// After the table, every pair is printed as project time, peer time and
// their ratio (the medians when run with repetitions). The 10^8 case holds the input and one copy: about 1.6 GB.
#include <benchmark/benchmark.h>

#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_sort.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/hold_to_cores.h"
#include "bench/run_times_reporter.h"
#include "engine/base/parallel.h"
#include "engine/base/parallel_sort.h"
#include "engine/base/radix_sort.h"
#include "support/allocator/heap.h"

namespace {

constexpr int kCores = 8;

std::size_t Cores() { return static_cast<std::size_t>(std::max(1, oneapi::tbb::info::default_concurrency())); }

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

template <class Sort>
void SortKeys(benchmark::State& state, Sort sort) {
  const std::size_t count = static_cast<std::size_t>(state.range(0));
  const std::vector<std::uint64_t>& input = Input(count);
  std::vector<std::uint64_t> v;
  for (auto _ : state) {
    state.PauseTiming();
    v = input;
    state.ResumeTiming();
    sort(v);
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}

void BM_StdSort(benchmark::State& state) {
  SortKeys(state, [](std::vector<std::uint64_t>& v) { std::sort(v.begin(), v.end()); });
}

void BM_ParallelSort(benchmark::State& state) {
  SortKeys(state, [](std::vector<std::uint64_t>& v) {
    qor::parallel_sort(v.begin(), v.end(), std::max<std::size_t>(1, v.size() / Cores()),
                       std::less<std::uint64_t>());
  });
}

void BM_TbbParallelSort(benchmark::State& state) {
  SortKeys(state, [](std::vector<std::uint64_t>& v) { oneapi::tbb::parallel_sort(v.begin(), v.end()); });
}

// Packed ranks above positions, as the ORDER BY sorts them.
const std::vector<std::uint64_t>& PackedWords(std::size_t count) {
  static std::map<std::size_t, std::vector<std::uint64_t>> inputs;
  std::vector<std::uint64_t>& v = inputs[count];
  if (v.size() != count) {
    v.resize(count);
    std::mt19937_64 rng(5);
    for (std::size_t i = 0; i < count; ++i) v[i] = ((rng() & ((std::uint64_t{1} << 27) - 1)) << 26) | i;
  }
  return v;
}

template <class Sort>
void SortPacked(benchmark::State& state, Sort sort) {
  const std::size_t count = static_cast<std::size_t>(state.range(0));
  const std::vector<std::uint64_t>& input = PackedWords(count);
  std::vector<std::uint64_t> v;
  std::vector<std::uint64_t> scratch(count);
  for (auto _ : state) {
    state.PauseTiming();
    v = input;
    state.ResumeTiming();
    sort(v, scratch);
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}

void BM_RadixSortBits(benchmark::State& state) {
  SortPacked(state, [](std::vector<std::uint64_t>& v, std::vector<std::uint64_t>& scratch) {
    qor::zo::RadixSortBits(v.data(), scratch.data(), v.size(), 26, 53, static_cast<std::uint32_t>(Cores()),
                           qor::heap::SingletonHeap(), [] {});
  });
}

void BM_TbbSortPacked(benchmark::State& state) {
  SortPacked(state, [](std::vector<std::uint64_t>& v, std::vector<std::uint64_t>&) {
    oneapi::tbb::parallel_sort(v.begin(), v.end());
  });
}

// The bulk load's rows: each slot holds the address of its string value; one
// row in a hundred is null.
struct Rows {
  std::vector<std::string> texts;
  std::vector<std::uint64_t> values;
  std::vector<std::uint64_t> nulls;
};

const Rows& RowInput() {
  static const Rows rows = [] {
    constexpr std::size_t kRows = 10'000'000;
    Rows r;
    r.texts.resize(kRows);
    r.values.resize(kRows);
    r.nulls.assign((kRows + 63) / 64, 0);
    std::mt19937_64 rng(3);
    for (std::size_t i = 0; i < kRows; ++i) {
      std::string& s = r.texts[i];
      s.resize(4 + rng() % 29);  // 4..32 bytes, short and heap-held strings
      for (char& ch : s) ch = static_cast<char>('a' + rng() % 26);
      r.values[i] = reinterpret_cast<std::uintptr_t>(&s);
      if (rng() % 100 == 0) r.nulls[i >> 6] |= std::uint64_t{1} << (i & 63);
    }
    return r;
  }();
  return rows;
}

// The bulk load sorts the positions of the rows that are not null.
struct RowLess {
  const std::uint64_t* values;
  static std::string_view Text(std::uint64_t slot) noexcept {
    return *reinterpret_cast<const std::string*>(static_cast<std::uintptr_t>(slot));
  }
  bool operator()(std::uint64_t a, std::uint64_t b) const noexcept { return Text(values[a]) < Text(values[b]); }
};

template <class Sort>
void SortRows(benchmark::State& state, Sort sort) {
  const Rows& rows = RowInput();
  const RowLess less{rows.values.data()};
  std::vector<std::uint64_t> order;
  for (auto _ : state) {
    state.PauseTiming();
    order.clear();
    for (std::size_t i = 0; i < rows.values.size(); ++i) {
      if (((rows.nulls[i >> 6] >> (i & 63)) & 1) == 0) order.push_back(i);
    }
    state.ResumeTiming();
    sort(order, less);
    benchmark::DoNotOptimize(order.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * order.size()));
}

void BM_RowSortParallelSort(benchmark::State& state) {
  SortRows(state, [](std::vector<std::uint64_t>& order, const RowLess& less) {
    qor::parallel_sort(order.begin(), order.end(), std::max<std::size_t>(1, (order.size() + Cores() - 1) / Cores()),
                       less);
  });
}

void BM_RowSortTbbParallelSort(benchmark::State& state) {
  SortRows(state, [](std::vector<std::uint64_t>& order, const RowLess& less) {
    oneapi::tbb::parallel_sort(order.begin(), order.end(), less);
  });
}

constexpr std::size_t kLoop = 10'000'000;

template <class Loop>
void RunLoop(benchmark::State& state, Loop loop) {
  static std::vector<std::uint32_t> cells(kLoop);
  const auto grain = static_cast<std::size_t>(state.range(0));
  const oneapi::tbb::blocked_range<std::size_t> range(0, kLoop, grain);
  const auto body = [](const oneapi::tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) cells[i] += static_cast<std::uint32_t>(i);
  };
  for (auto _ : state) {
    loop(range, body);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kLoop));
}

void BM_ParallelFor(benchmark::State& state) {
  RunLoop(state, [](const auto& range, const auto& body) { qor::parallel_for(range, body); });
}

void BM_TbbParallelFor(benchmark::State& state) {
  RunLoop(state, [](const auto& range, const auto& body) {
    if (range.grainsize() >= 10'000) {
      oneapi::tbb::parallel_for(range, body);
    } else {
      oneapi::tbb::parallel_for(range, body, oneapi::tbb::simple_partitioner());
    }
  });
}

BENCHMARK(BM_StdSort)->Arg(10'000'000)->Arg(100'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParallelSort)->Arg(10'000'000)->Arg(100'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TbbParallelSort)->Arg(10'000'000)->Arg(100'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RadixSortBits)->Arg(10'000'000)->Arg(50'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TbbSortPacked)->Arg(10'000'000)->Arg(50'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RowSortParallelSort)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RowSortTbbParallelSort)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParallelFor)->Arg(kLoop / 64)->Arg(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_TbbParallelFor)->Arg(kLoop / 64)->Arg(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

class PairReporter : public tv_bench::RunTimesReporter {
 public:
  void PrintPairs(int cores) const {
    std::printf("\nproject vs peer, %d cores (of %u processors):\n", cores, std::thread::hardware_concurrency());
    const std::vector<Pair> pairs = {
        {"BM_ParallelSort/10000000/real_time", "BM_TbbParallelSort/10000000/real_time"},
        {"BM_ParallelSort/100000000/real_time", "BM_TbbParallelSort/100000000/real_time"},
        {"BM_RowSortParallelSort/real_time", "BM_RowSortTbbParallelSort/real_time"},
        {"BM_RadixSortBits/10000000/real_time", "BM_TbbSortPacked/10000000/real_time"},
        {"BM_RadixSortBits/50000000/real_time", "BM_TbbSortPacked/50000000/real_time"},
        {"BM_ParallelFor/156250/real_time", "BM_TbbParallelFor/156250/real_time"},
        {"BM_ParallelFor/1000/real_time", "BM_TbbParallelFor/1000/real_time"},
    };
    PrintPairTimes(pairs, 40);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int cores = tv_bench::HoldToCores(kCores);
  return tv_bench::RunAndPrintPairs<PairReporter>(argc, argv, cores);
}
