// Reads of a dictionary's value array by key, in nanoseconds per key
// (per_key), on one thread: At at random keys and in key order, the
// handle's ValueAt at random keys, At of a text dictionary at random keys,
// Find in key order over a dense array and over 2^26 keys of an array that
// holds 2^20 keys and one far above them. BM_RawWalkRandom reads the same
// random keys through the page table by hand, the peer of BM_AtRandom in the
// same binary. Compare two builds by running them alternately on one core
// (taskset -c N).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "engine/storage/dictionary.h"
#include "engine/storage/paged_array.h"
#include "engine/storage/value_type.h"
#include "support/allocator/heap.h"

namespace {

using qor::zo::PagedArray;
using qor::zo::engine::Dictionary;
using qor::zo::engine::String;

constexpr std::uint64_t kDenseKeys = std::uint64_t{1} << 24;
constexpr std::uint64_t kTextKeys = std::uint64_t{1} << 21;
constexpr std::uint64_t kPicks = std::uint64_t{1} << 22;
constexpr std::uint64_t kWalkedKeys = std::uint64_t{1} << 26;
constexpr std::uint64_t kNearKeys = std::uint64_t{1} << 20;
constexpr std::uint64_t kFarKey = 0xFFFFFFFFull;

void ReportPerKey(benchmark::State& state, std::uint64_t keys) {
  state.counters["per_key"] = benchmark::Counter(static_cast<double>(keys) * static_cast<double>(state.iterations()),
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

std::vector<std::uint64_t> RandomKeys(std::uint64_t bound) {
  std::mt19937_64 random(42);
  std::vector<std::uint64_t> keys(kPicks);
  for (auto& k : keys) k = random() % bound;
  return keys;
}

PagedArray<std::int64_t> Int64Array(std::uint64_t keys) {
  PagedArray<std::int64_t> array(16384, qor::allocator<std::int64_t>(qor::heap::SingletonHeap()));
  for (std::uint64_t k = 0; k < keys; ++k) {
    array.Set(k >> array.Shift(), k & array.Mask(), static_cast<std::int64_t>(k * 7919));
  }
  return array;
}

const PagedArray<std::int64_t>& DenseArray() {
  static const PagedArray<std::int64_t> array = Int64Array(kDenseKeys);
  return array;
}

const std::vector<std::uint64_t>& DensePicks() {
  static const std::vector<std::uint64_t> picks = RandomKeys(kDenseKeys);
  return picks;
}

// Times the sum of read(k) over keys.
template <class Read>
void TimeReads(benchmark::State& state, const std::vector<std::uint64_t>& keys, const Read& read) {
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (const std::uint64_t k : keys) sum += read(k);
    benchmark::DoNotOptimize(sum);
  }
  ReportPerKey(state, keys.size());
}

// Times the sum of read(k) over the keys 0 to n - 1.
template <class Read>
void TimeKeyOrder(benchmark::State& state, std::uint64_t n, const Read& read) {
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (std::uint64_t k = 0; k < n; ++k) sum += read(k);
    benchmark::DoNotOptimize(sum);
  }
  ReportPerKey(state, n);
}

// The value of key through Find, 0 for a key without storage.
std::uint64_t Found(const PagedArray<std::int64_t>& array, std::uint64_t key) {
  const std::int64_t* v = array.Find(key);
  return v == nullptr ? 0 : static_cast<std::uint64_t>(*v);
}

void BM_RawWalkRandom(benchmark::State& state) {
  const PagedArray<std::int64_t>& array = DenseArray();
  const auto* pages = array.Pages().data();
  const std::uint32_t shift = array.Shift();
  const std::uint32_t mask = array.Mask();
  TimeReads(state, DensePicks(), [&](std::uint64_t k) { return pages[k >> shift].data()[k & mask]; });
}

void BM_AtRandom(benchmark::State& state) {
  const PagedArray<std::int64_t>& array = DenseArray();
  TimeReads(state, DensePicks(), [&](std::uint64_t k) { return *array.At(k); });
}

void BM_AtKeyOrder(benchmark::State& state) {
  const PagedArray<std::int64_t>& array = DenseArray();
  TimeKeyOrder(state, kDenseKeys, [&](std::uint64_t k) { return *array.At(k); });
}

void BM_ValueAtRandom(benchmark::State& state) {
  static const Dictionary dictionary = [] {
    std::vector<std::uint64_t> values(kDenseKeys);
    for (std::uint64_t k = 0; k < kDenseKeys; ++k) values[k] = k * 7919;
    std::vector<std::uint64_t> ids(kDenseKeys);
    Dictionary d(1, {});
    d.BulkLoad<std::int64_t>(kDenseKeys, values.data(), nullptr, 1, ids.data());
    return d;
  }();
  TimeReads(state, DensePicks(), [&](std::uint64_t k) { return *dictionary.ValueAt<std::int64_t>(k); });
}

void BM_TextAtRandom(benchmark::State& state) {
  static const Dictionary dictionary = [] {
    Dictionary d(0, {});
    char buffer[32];
    for (std::uint64_t k = 0; k < kTextKeys; ++k) {
      std::snprintf(buffer, sizeof buffer, "t%011llu", static_cast<unsigned long long>(k));
      d.Set(String(buffer));
    }
    return d;
  }();
  static const std::vector<std::uint64_t> picks = RandomKeys(kTextKeys);
  const PagedArray<String>& values = dictionary.GetPagedArray<String>();
  TimeReads(state, picks, [&](std::uint64_t k) { return static_cast<unsigned char>(values.At(k)->back()); });
}

void BM_FindKeyOrder(benchmark::State& state) {
  const PagedArray<std::int64_t>& array = DenseArray();
  TimeKeyOrder(state, kDenseKeys, [&](std::uint64_t k) { return Found(array, k); });
}

void BM_FindOneFarKey(benchmark::State& state) {
  static const PagedArray<std::int64_t> array = [] {
    PagedArray<std::int64_t> a = Int64Array(kNearKeys);
    a.Set(kFarKey >> a.Shift(), kFarKey & a.Mask(), std::int64_t{-1});
    return a;
  }();
  TimeKeyOrder(state, kWalkedKeys, [&](std::uint64_t k) { return Found(array, k); });
}

}  // namespace

BENCHMARK(BM_RawWalkRandom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AtRandom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AtKeyOrder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValueAtRandom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextAtRandom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindKeyOrder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindOneFarKey)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
