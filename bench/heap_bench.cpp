// Allocate/free pairs on one heap shared by 1, 4 and 16 threads, against
// plain malloc/free doing the same work.
//
// Each thread keeps a window of live blocks and replaces the oldest one per
// iteration (one free, one allocation), so the heap always holds blocks and
// frees do not simply undo the last allocation. Sizes run from 16 B to
// 64 KiB (and, as a second case, to 64 B), every power-of-two band equally
// likely (small blocks dominate, as in containers), from a fixed table so
// both sides see the same sequence.
#include <benchmark/benchmark.h>

#include <bit>
#include <cstdlib>
#include <random>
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

struct MallocOps {
  static void* Allocate(std::size_t bytes) { return std::malloc(bytes); }
  static void Free(void* block, std::size_t) { std::free(block); }
};

template <class Ops>
void AllocateFreePairs(benchmark::State& state) {
  const std::vector<std::size_t> sizes = Sizes(static_cast<std::size_t>(state.range(0)));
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

void BM_SharedHeap(benchmark::State& state) { AllocateFreePairs<HeapOps>(state); }
void BM_Malloc(benchmark::State& state) { AllocateFreePairs<MallocOps>(state); }

// Argument: the largest block, 64 KiB for the general mix, 64 B for the
// small blocks where the per-block bookkeeping weighs most.
BENCHMARK(BM_SharedHeap)->Arg(65536)->Arg(64)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();
BENCHMARK(BM_Malloc)->Arg(65536)->Arg(64)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
