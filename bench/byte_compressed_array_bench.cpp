// The node-id array per element width (1, 2, 4 and 8 bytes): appending node
// ids in blocks of 4,096 until the array holds 2^24 of them, and reading
// elements at pseudo-random positions of a filled array of 2^24.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "engine/base/byte_compressed_array.h"

namespace {

constexpr std::size_t kCount = std::size_t{1} << 24;
constexpr std::size_t kBlock = 4096;

// A block of node ids whose largest needs the full width of T.
template <class T>
std::vector<T> Block() {
  std::vector<T> block(kBlock);
  std::mt19937_64 rng(7);
  for (auto& x : block) x = static_cast<T>(rng());
  block[0] = static_cast<T>(~T{0});
  return block;
}

template <class T>
void BM_Append(benchmark::State& state) {
  const std::vector<T> block = Block<T>();
  for (auto _ : state) {
    qor::zo::ByteCompressedArray array;
    for (std::size_t n = 0; n < kCount; n += kBlock) array.append(kBlock, block.data());
    benchmark::DoNotOptimize(array.element_address(0));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kCount));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kCount * sizeof(T)));
}

template <class T>
void BM_RandomRead(benchmark::State& state) {
  const std::vector<T> block = Block<T>();
  qor::zo::ByteCompressedArray array;
  for (std::size_t n = 0; n < kCount; n += kBlock) array.append(kBlock, block.data());
  constexpr std::size_t kReads = 1 << 20;
  std::uint64_t x = 88172645463325252ull;
  std::uint64_t sum = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < kReads; ++i) {
      // xorshift64: positions spread over the whole array.
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      sum += array.get(x & (kCount - 1));
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kReads));
}

BENCHMARK(BM_Append<std::uint8_t>)->Name("BM_Append/width:1")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Append<std::uint16_t>)->Name("BM_Append/width:2")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Append<std::uint32_t>)->Name("BM_Append/width:4")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Append<std::uint64_t>)->Name("BM_Append/width:8")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RandomRead<std::uint8_t>)->Name("BM_RandomRead/width:1");
BENCHMARK(BM_RandomRead<std::uint16_t>)->Name("BM_RandomRead/width:2");
BENCHMARK(BM_RandomRead<std::uint32_t>)->Name("BM_RandomRead/width:4");
BENCHMARK(BM_RandomRead<std::uint64_t>)->Name("BM_RandomRead/width:8");

}  // namespace

BENCHMARK_MAIN();
