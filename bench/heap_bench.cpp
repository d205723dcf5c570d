// Allocate/free pairs on one heap shared by 1, 8 and 16 threads, against
// TBB's scalable_malloc/scalable_free (the peer) and glibc's malloc/free
// doing the same work in the same run. After the usual output a table gives
// each case's time per pair and the ratios heap/scalable and heap/glibc,
// with the machine's core count.
//
// Each thread keeps a window of live blocks and replaces the oldest one per
// iteration (one free, one allocation), so the heap always holds blocks and
// frees do not simply undo the last allocation. Sizes run from 16 B to
// 64 KiB (and, as a second case, to 64 B), every power-of-two band equally
// likely (small blocks dominate, as in containers), from a fixed table so
// every side sees the same sequence. The three sides of one case run next
// to each other, so drift in the machine's load touches them alike.
#include <benchmark/benchmark.h>
#include <oneapi/tbb/scalable_allocator.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "support/allocator/heap.h"

namespace {

constexpr std::size_t kWindow = 64;
constexpr std::size_t kSizeCount = 1 << 14;  // power of two: index by mask

// Sizes from 16 B up to largest bytes, every power-of-two band equally likely.
std::vector<std::size_t> Sizes(std::size_t largest) {
  std::mt19937 random(42);
  const int top = static_cast<int>(std::bit_width(largest)) - 2;  // the last band ends at largest
  std::uniform_int_distribution<int> band(4, top);
  std::vector<std::size_t> table(kSizeCount);
  for (std::size_t& bytes : table) {
    const int b = band(random);
    bytes = std::uniform_int_distribution<std::size_t>(std::size_t{1} << b, std::size_t{1} << (b + 1))(random);
  }
  return table;
}

void* SharedHeap() {
  static void* const heap = qor::heap::Create(0, 0x10000, 0);
  return heap;
}

struct HeapOps {
  static void* Allocate(std::size_t bytes) { return qor::heap::Allocate(SharedHeap(), bytes); }
  static void Free(void* block, std::size_t bytes) { qor::heap::Deallocate(SharedHeap(), block, bytes); }
};

struct ScalableOps {
  static void* Allocate(std::size_t bytes) { return scalable_malloc(bytes); }
  static void Free(void* block, std::size_t) { scalable_free(block); }
};

struct MallocOps {
  static void* Allocate(std::size_t bytes) { return std::malloc(bytes); }
  static void Free(void* block, std::size_t) { std::free(block); }
};

template <class Ops>
void AllocateFreePairs(benchmark::State& state, std::size_t largest) {
  const std::vector<std::size_t> sizes = Sizes(largest);
  std::size_t next = static_cast<std::size_t>(state.thread_index()) * 997;
  void* window[kWindow];
  std::size_t window_bytes[kWindow];
  for (std::size_t i = 0; i < kWindow; ++i) {
    window_bytes[i] = sizes[next++ & (kSizeCount - 1)];
    window[i] = Ops::Allocate(window_bytes[i]);
  }
  std::size_t slot = 0;
  for (auto _ : state) {
    Ops::Free(window[slot], window_bytes[slot]);
    const std::size_t bytes = sizes[next++ & (kSizeCount - 1)];
    void* block = Ops::Allocate(bytes);
    if (block == nullptr) {
      state.SkipWithError("allocation failed");
      break;
    }
    *static_cast<char*>(block) = 1;  // touch it, as a caller would
    benchmark::DoNotOptimize(block);
    window[slot] = block;
    window_bytes[slot] = bytes;
    slot = (slot + 1) % kWindow;
  }
  for (std::size_t i = 0; i < kWindow; ++i) Ops::Free(window[i], window_bytes[i]);
  state.SetItemsProcessed(state.iterations());
}

enum Side { kHeap, kScalable, kMalloc, kSides };
constexpr const char* kSideNames[kSides] = {"Heap", "Scalable", "Malloc"};
// Largest block: 64 KiB for the general mix, 64 B for the small blocks where
// the per-block bookkeeping weighs most.
constexpr std::size_t kLargest[] = {65536, 64};
constexpr int kThreads[] = {1, 8, 16};

using Case = std::tuple<std::size_t, int>;  // largest block, threads

// Prints the usual output and keeps each case's real time per pair (the
// median when repetitions are asked for).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Aggregate && !median) continue;
      const auto side = sides_.find(run.run_name.function_name);
      if (side == sides_.end()) continue;
      const Case key{side->second.second, static_cast<int>(run.threads)};
      double& slot = times_[key][side->second.first];
      if (median || slot == 0) slot = run.GetAdjustedRealTime();
    }
  }

  void Register(const std::string& name, Side side, std::size_t largest) { sides_[name] = {side, largest}; }

  void PrintRatios() const {
    std::printf("\nPairs on one shared heap, %u cores; ns per free+allocate pair\n",
                std::thread::hardware_concurrency());
    std::printf("%-8s %-7s %10s %10s %10s %14s %12s\n", "largest", "threads", "heap", "scalable", "glibc",
                "heap/scalable", "heap/glibc");
    for (const auto& [key, time] : times_) {
      if (time[kHeap] == 0 || time[kScalable] == 0 || time[kMalloc] == 0) continue;
      std::printf("%-8zu %-7d %10.1f %10.1f %10.1f %14.2f %12.2f\n", std::get<0>(key), std::get<1>(key), time[kHeap],
                  time[kScalable], time[kMalloc], time[kHeap] / time[kScalable], time[kHeap] / time[kMalloc]);
    }
  }

 private:
  std::map<std::string, std::pair<Side, std::size_t>> sides_;
  std::map<Case, double[kSides]> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  using Function = void (*)(benchmark::State&, std::size_t);
  constexpr Function kFunctions[kSides] = {AllocateFreePairs<HeapOps>, AllocateFreePairs<ScalableOps>,
                                           AllocateFreePairs<MallocOps>};
  for (std::size_t largest : kLargest) {
    for (int threads : kThreads) {
      for (int side = 0; side < kSides; ++side) {
        const std::string name = std::string("BM_") + kSideNames[side] + "/" + std::to_string(largest);
        reporter.Register(name, static_cast<Side>(side), largest);
        benchmark::RegisterBenchmark(name.c_str(), kFunctions[side], largest)
            ->Threads(threads)
            ->UseRealTime()
            ->Unit(benchmark::kNanosecond);
      }
    }
  }
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
