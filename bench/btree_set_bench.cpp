// The B-tree set of 64-bit keys against std::set and against a sorted
// std::vector (push_back, std::sort, std::unique), single-threaded, on the
// same keys in one run:
// - inserting 10^6 and 10^7 random 64-bit keys into an empty structure
//   (for the vector: appending them all, then sort and unique);
// - 10^6 finds in a structure of 10^6 or 10^7 keys, half of them present
//   (for the vector: std::binary_search).
// After the table every pair is printed as the set's time, the peer's time
// and their ratio (the medians when run with repetitions), with the number
// of processors the process may use.
#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/run_times_reporter.h"
#include "engine/agg/btree_set.h"

namespace {

// Compares the project's B-tree set with two standard ways of keeping unique sorted keys, first
// while filling them and then while searching. Keys and Probes generate their random input once
// per size and keep it, so the competitors work on identical data. The insert benchmarks build a
// new structure in each iteration; the find benchmarks build one beforehand and time only the
// lookups, through Finds. PairReporter sets the tree's time against each rival's at both sizes.
constexpr std::int64_t kFinds = 1'000'000;

const std::vector<std::uint64_t>& Keys(std::size_t count) {
  static std::map<std::size_t, std::vector<std::uint64_t>> inputs;
  std::vector<std::uint64_t>& v = inputs[count];
  // A new map entry is an empty vector, so it is filled on first use. std::map does not move its
  // elements, so references handed out earlier stay valid when another size is added. Keys may
  // repeat; each structure drops duplicates itself.
  if (v.size() != count) {
    v.resize(count);
    std::mt19937_64 rng(count);
    for (auto& x : v) x = rng();
  }
  return v;
}

// Half the probes are keys of the structure, half random (absent).
const std::vector<std::uint64_t>& Probes(std::size_t count) {
  static std::map<std::size_t, std::vector<std::uint64_t>> probes;
  std::vector<std::uint64_t>& p = probes[count];
  if (p.empty()) {
    const std::vector<std::uint64_t>& keys = Keys(count);
    std::mt19937_64 rng(99);
    // Odd positions pick a stored key and even ones a fresh 64-bit number, 500,000 of each. With
    // 10^7 keys among 2^64 values, a fresh number is practically never a stored one.
    for (std::int64_t i = 0; i < kFinds; ++i) p.push_back(i % 2 ? keys[rng() % count] : rng());
  }
  return p;
}

void BM_BTreeInsert(benchmark::State& state) {
  const auto& keys = Keys(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    qor::btree::btree_set set;
    for (std::uint64_t k : keys) set.insert_unique(k);
    benchmark::DoNotOptimize(set.size());
    state.PauseTiming();
    {
      // Moves the keys into an object that dies at the inner brace, so the tree is torn down while
      // the clock is stopped.
      qor::btree::btree_set gone(std::move(set));
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StdSetInsert(benchmark::State& state) {
  const auto& keys = Keys(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    // Held by pointer so that the delete, which frees the nodes one by one, can fall into the
    // pause.
    auto* set = new std::set<std::uint64_t>;
    for (std::uint64_t k : keys) set->insert(k);
    benchmark::DoNotOptimize(set->size());
    state.PauseTiming();
    delete set;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_SortUniqueInsert(benchmark::State& state) {
  const auto& keys = Keys(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::vector<std::uint64_t> v;
    // No reserve, so the vector's repeated growth is part of the measured time.
    for (std::uint64_t k : keys) v.push_back(k);
    std::sort(v.begin(), v.end());
    // std::unique removes only neighbouring duplicates, hence the sort before it: 5, 3, 5 becomes
    // 3, 5, 5, then 3, 5 once the tail is erased.
    v.erase(std::unique(v.begin(), v.end()), v.end());
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

template <class Find>
void Finds(benchmark::State& state, Find find) {
  const auto& probes = Probes(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::uint64_t found = 0;
    // Adds 1 for each hit. The total is consumed afterwards, so the lookups cannot be optimised
    // away.
    for (std::uint64_t p : probes) found += find(p);
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * kFinds);
}

void BM_BTreeFind(benchmark::State& state) {
  qor::btree::btree_set set;
  for (std::uint64_t k : Keys(static_cast<std::size_t>(state.range(0)))) set.insert_unique(k);
  // Taken after the last insertion and reused for each probe, as the set no longer changes.
  const auto end = set.end();
  Finds(state, [&](std::uint64_t p) { return !(set.find(p) == end); });
}

void BM_StdSetFind(benchmark::State& state) {
  const auto& keys = Keys(static_cast<std::size_t>(state.range(0)));
  const std::set<std::uint64_t> set(keys.begin(), keys.end());
  Finds(state, [&](std::uint64_t p) { return set.find(p) != set.end(); });
}

void BM_SortedVectorFind(benchmark::State& state) {
  // Works on a copy: sorting the cached keys in place would hand the other benchmarks sorted
  // input.
  std::vector<std::uint64_t> v = Keys(static_cast<std::size_t>(state.range(0)));
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  Finds(state, [&](std::uint64_t p) { return std::binary_search(v.begin(), v.end(), p); });
}

// Each Arg becomes part of the name, as in "BM_BTreeInsert/1000000/real_time", the form that
// PrintPairs builds from its own list of sizes.
BENCHMARK(BM_BTreeInsert)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StdSetInsert)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SortUniqueInsert)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BTreeFind)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StdSetFind)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SortedVectorFind)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

class PairReporter : public tv_bench::RunTimesReporter {
 public:
  void PrintPairs() const {
    const int cores = tv_bench::UsableCores();
    std::printf("\nB-tree set vs peer, one thread, %d cores usable (of %u processors):\n", cores,
                std::thread::hardware_concurrency());
    for (const char* n : {"1000000", "10000000"}) {
      const std::string suffix = std::string("/") + n + "/real_time";
      // Each tree time appears twice, once against each rival.
      const std::pair<const char*, const char*> pairs[] = {
          {"BM_BTreeInsert", "BM_StdSetInsert"},
          {"BM_BTreeInsert", "BM_SortUniqueInsert"},
          {"BM_BTreeFind", "BM_StdSetFind"},
          {"BM_BTreeFind", "BM_SortedVectorFind"},
      };
      for (const auto& [mine, peer] : pairs) {
        const auto a = times_.find(mine + suffix);
        const auto b = times_.find(peer + suffix);
        if (a == times_.end() || b == times_.end()) continue;
        // A ratio below 1 means the tree was faster: 50 ms against 100 ms prints 0.50.
        std::printf("%-16s vs %-20s n=%-9s %10.2f ms  peer %10.2f ms  ratio %.2f\n", mine, peer, n, a->second * 1e3,
                    b->second * 1e3, a->second / b->second);
      }
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  return tv_bench::RunAndPrintPairs<PairReporter>(argc, argv);
}
