// Dictionary bulk load and lookup, in rows per second: 10^7 rows at
// cardinalities 10, 10^4 and 10^6, for 64-bit integers and 16-byte strings,
// and for Decimals of two decimals up to 10^7 distinct ones.
// BM_BulkLoadWithNulls loads 10^7 rows of which a share is null and, in the
// same run, its peer: the same non-null rows alone without a null bitmap;
// it reports both times, their ratio (1.0 is the bound) and the core count.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "engine/storage/dictionary.h"
#include "engine/storage/value_type.h"

namespace {

using qor::zo::Decimal;
using qor::zo::engine::Dictionary;
using qor::zo::engine::String;
using qor::zo::engine::ValueTraits;

constexpr std::uint64_t kRows = 10'000'000;

// The fixed seed makes every call with the same cardinality return the same sequence, so runs are
// repeatable. cardinality must not be zero, as it is the divisor.
std::vector<std::uint64_t> Picks(std::uint64_t cardinality) {
  std::mt19937_64 random(42);
  std::vector<std::uint64_t> picks(kRows);
  for (auto& p : picks) p = random() % cardinality;
  return picks;
}

std::vector<String> Texts(std::uint64_t cardinality) {
  std::vector<String> texts;
  texts.reserve(cardinality);
  char buffer[32];
  for (std::uint64_t i = 0; i < cardinality; ++i) {
    // The multiplier scatters the order while the prime modulus keeps the values distinct for
    // every i below 1000000007. For example, i = 1 gives 2654435761 % 1000000007 = 654435747 and
    // the text "v000000654435747". A remainder has at most 10 digits, so padding to 15 always
    // yields the 16 characters taken below.
    std::snprintf(buffer, sizeof buffer, "v%015llu", static_cast<unsigned long long>(i * 2654435761u % 1000000007));
    texts.emplace_back(buffer, 16);
  }
  return texts;
}

// hardware_concurrency() may return 0 when the count is unknown; the floor of 1 keeps the thread
// count valid.
std::uint32_t Threads() { return std::max(1u, std::thread::hardware_concurrency()); }

// Times bulk loads of kRows rows, whose slots are values, into new
// dictionaries of T.
template <class T>
void TimeBulkLoads(benchmark::State& state, const std::vector<std::uint64_t>& values) {
  // One bit per row, rounded up to whole 64-bit words; all zero means that no row is null.
  const std::vector<std::uint64_t> nulls((kRows + 63) / 64, 0);
  std::vector<std::uint64_t> ids(kRows);
  for (auto _ : state) {
    // Each iteration starts from an empty dictionary, and its construction and destruction are
    // part of the measured time. Only the ids buffer is reused.
    Dictionary d(ValueTraits<T>::kCode, {});
    d.BulkLoad<T>(kRows, values.data(), nulls.data(), Threads(), ids.data());
    benchmark::DoNotOptimize(ids.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
}

// The slots of kRows rows that pick values of pool at random (by address).
template <class T>
std::vector<std::uint64_t> SlotsOfPicks(const std::vector<T>& pool) {
  const std::vector<std::uint64_t> picks = Picks(pool.size());
  std::vector<std::uint64_t> values(kRows);
  // The slots point into pool, so the caller must keep pool alive and unresized for as long as the
  // slots are read.
  for (std::uint64_t r = 0; r < kRows; ++r) values[r] = reinterpret_cast<std::uintptr_t>(&pool[picks[r]]);
  return values;
}

void BM_BulkLoadInt64(benchmark::State& state) {
  const auto cardinality = static_cast<std::uint64_t>(state.range(0));
  std::vector<std::uint64_t> values = Picks(cardinality);
  // The mapping is one-to-one, so the cardinality is kept. Pick 0 wraps around in unsigned
  // arithmetic to the bit pattern of -1000, and pick 1 becomes 6919.
  for (auto& v : values) v = v * 7919 - 1000;
  TimeBulkLoads<std::int64_t>(state, values);
}

void BM_BulkLoadDecimal(benchmark::State& state) {
  const auto cardinality = static_cast<std::uint64_t>(state.range(0));
  std::vector<Decimal> decimals;
  decimals.reserve(cardinality);
  for (std::uint64_t i = 0; i < cardinality; ++i) {
    // Dividing by 100 gives two decimals: i = 1 becomes 6544357.47.
    decimals.push_back(Decimal(static_cast<std::int64_t>(i * 2654435761u % 1000000007)) / Decimal(100));
  }
  TimeBulkLoads<Decimal>(state, SlotsOfPicks(decimals));
}

void BM_BulkLoadString16(benchmark::State& state) {
  const std::vector<String> texts = Texts(static_cast<std::uint64_t>(state.range(0)));
  TimeBulkLoads<String>(state, SlotsOfPicks(texts));
}

void BM_FindInt64(benchmark::State& state) {
  const auto cardinality = static_cast<std::uint64_t>(state.range(0));
  Dictionary d(1, {});
  // Filled before timing starts with the same formula as the lookups below, so every Find hits.
  // Change both together.
  for (std::uint64_t i = 0; i < cardinality; ++i) d.Set(static_cast<std::int64_t>(i * 7919 - 1000));
  const std::vector<std::uint64_t> picks = Picks(cardinality);
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (std::uint64_t p : picks) sum += d.Find(static_cast<std::int64_t>(p * 7919 - 1000));
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
}

void BM_FindString16(benchmark::State& state) {
  const auto cardinality = static_cast<std::uint64_t>(state.range(0));
  const std::vector<String> texts = Texts(cardinality);
  Dictionary d(0, {});
  for (const String& s : texts) d.Set(s);
  const std::vector<std::uint64_t> picks = Picks(cardinality);
  for (auto _ : state) {
    std::uint64_t sum = 0;
    // Summing the results keeps each lookup's result in use.
    for (std::uint64_t p : picks) sum += d.Find(texts[p]);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
}

void BM_BulkLoadWithNulls(benchmark::State& state) {
  const auto null_percent = static_cast<std::uint64_t>(state.range(0));
  const std::vector<std::uint64_t> picks = Picks(1'000'000);
  std::vector<std::uint64_t> values(kRows), nulls((kRows + 63) / 64, 0), packed;
  std::mt19937_64 random(7);
  for (std::uint64_t r = 0; r < kRows; ++r) {
    values[r] = picks[r] * 7919 - 1000;
    // A null row keeps its value in its slot and is marked only by its bit: row 70 sets bit 6 of
    // word 1. Other rows are also appended to packed, in the same order, for the peer.
    if (random() % 100 < null_percent) {
      nulls[r / 64] |= std::uint64_t{1} << (r % 64);
    } else {
      packed.push_back(values[r]);
    }
  }
  std::vector<std::uint64_t> ids(kRows);
  double project = 0;
  double peer = 0;
  for (auto _ : state) {
    using Clock = std::chrono::steady_clock;
    const auto t0 = Clock::now();
    {
      // The inner scope destroys the dictionary before the next clock reading, so both intervals
      // include teardown and the two dictionaries never coexist.
      Dictionary d(1, {});
      d.BulkLoad<std::int64_t>(kRows, values.data(), nulls.data(), Threads(), ids.data());
    }
    const auto t1 = Clock::now();
    {
      Dictionary d(1, {});
      // packed holds at most kRows values, so the ids buffer is large enough to be reused here.
      d.BulkLoad<std::int64_t>(packed.size(), packed.data(), nullptr, Threads(), ids.data());
    }
    const auto t2 = Clock::now();
    project += std::chrono::duration<double, std::milli>(t1 - t0).count();
    peer += std::chrono::duration<double, std::milli>(t2 - t1).count();
    benchmark::DoNotOptimize(ids.data());
  }
  // The benchmark's own time covers both loads together, so the separate means are reported as
  // counters. A ratio of 1.2 means the load with nulls took 20% longer than its peer.
  const auto n = static_cast<double>(state.iterations());
  state.counters["with_nulls_ms"] = project / n;
  state.counters["non_null_only_ms"] = peer / n;
  state.counters["ratio"] = project / peer;
  state.counters["cores"] = Threads();
}

// Wall time is used because the bulk loads are given several threads, whose work the main thread's
// CPU time would miss. The macro starts without an arrow and ends in an open chain, so further
// calls can follow it.
#define TV_CARDINALITIES Arg(10)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime()
BENCHMARK(BM_BulkLoadInt64)->TV_CARDINALITIES;
BENCHMARK(BM_BulkLoadString16)->TV_CARDINALITIES;
// The extra argument draws 10^7 rows at random from 10^7 decimals; with repeats, about 6.3 million
// distinct ones are actually loaded.
BENCHMARK(BM_BulkLoadDecimal)->TV_CARDINALITIES->Arg(10'000'000);
BENCHMARK(BM_FindInt64)->TV_CARDINALITIES;
// These arguments are null percentages, not cardinalities.
BENCHMARK(BM_BulkLoadWithNulls)->Arg(10)->Arg(50)->Arg(90)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FindString16)->TV_CARDINALITIES;

}  // namespace

BENCHMARK_MAIN();
