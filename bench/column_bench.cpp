// Column block reads and null counts, in rows per second: Column::
// BlockReadNodeID at each node-id width over 2^24 rows in blocks of 64,
// contiguous and by row id, on 1 and 16 threads (each thread scans its own
// share), and by rows in random order on 1 and 8 threads; BaseDynamicBitmap::count over 2^30 bits with 1 and 16 workers;
// Column::AppendValue one int64 row at a time (a dictionary lookup and a
// row's changes), over 2^16 distinct values and over a new value per row.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "engine/base/dynamic_bitmap.h"
#include "engine/storage/column.h"

namespace {

using qor::zo::BaseDynamicBitmap;
using qor::zo::engine::Column;

constexpr std::uint64_t kRows = std::uint64_t{1} << 24;
constexpr std::uint64_t kBlock = 64;

// A column of kRows random node ids of width W, every 10th row null.
template <class W>
const Column& SharedColumn() {
  static const std::unique_ptr<Column> column = [] {
    auto c = std::make_unique<Column>(1, false, false, 0, -1, nullptr);
    std::mt19937_64 random(7);
    std::vector<W> ids(1 << 16);
    std::vector<std::uint64_t> nulls(ids.size() / 64);
    for (std::uint64_t done = 0; done < kRows; done += ids.size()) {
      for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<W>(random() | 1);
      for (auto& w : nulls) w = 0;
      for (std::size_t i = 0; i < ids.size(); i += 10) {
        ids[i] = 0;
        nulls[i / 64] |= std::uint64_t{1} << (i % 64);
      }
      c->AppendBlock<W>(ids.size(), ids.data(), nulls.data());
    }
    return c;
  }();
  return *column;
}

// Rows of this thread's share: [begin, end).
std::pair<std::uint64_t, std::uint64_t> Share(const benchmark::State& state) {
  const std::uint64_t per = kRows / static_cast<std::uint64_t>(state.threads());
  const std::uint64_t begin = per * static_cast<std::uint64_t>(state.thread_index());
  return {begin, begin + per};
}

template <class W>
void BM_BlockReadContiguous(benchmark::State& state) {
  const Column& column = SharedColumn<W>();
  const auto [begin, end] = Share(state);
  W ids[kBlock];
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (std::uint64_t r = begin; r < end; r += kBlock) {
      std::uint64_t words[1] = {0};
      const auto [p, n] = column.BlockReadNodeID<W>(kBlock, &r, 1, ids, words);
      for (std::uint64_t i = 0; i < kBlock; ++i) sum += p[i];
      sum += n[0];
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * (end - begin)));
}

template <class W>
void BM_BlockReadRowIds(benchmark::State& state) {
  const Column& column = SharedColumn<W>();
  const auto [begin, end] = Share(state);
  // Every other row, so the by-row-id path is taken with real gathers.
  std::vector<std::uint64_t> rows;
  for (std::uint64_t r = begin; r < end; r += 2) rows.push_back(r);
  W ids[kBlock];
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i + kBlock <= rows.size(); i += kBlock) {
      std::uint64_t words[1] = {0};
      const auto [p, n] = column.BlockReadNodeID<W>(kBlock, rows.data() + i, 0, ids, words);
      for (std::uint64_t k = 0; k < kBlock; ++k) sum += p[k];
      sum += n[0];
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows.size()));
}

// Rows in random order over the whole column, 1,024 to a read: the gather
// an ORDER BY's reader makes of a column it is not sorted by.
template <class W>
void BM_BlockReadRandomRows(benchmark::State& state) {
  const Column& column = SharedColumn<W>();
  const auto [begin, end] = Share(state);
  std::vector<std::uint64_t> rows;
  std::mt19937_64 random(11 + static_cast<std::uint64_t>(state.thread_index()));
  for (std::uint64_t r = begin; r < end; ++r) rows.push_back(random() % kRows);
  constexpr std::uint64_t kGather = 1024;
  std::vector<W> ids(kGather);
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i + kGather <= rows.size(); i += kGather) {
      std::uint64_t words[kGather / 64] = {};
      const auto [p, n] = column.BlockReadNodeID<W>(kGather, rows.data() + i, 0, ids.data(), words);
      for (std::uint64_t k = 0; k < kGather; ++k) sum += p[k];
      sum += n[0];
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows.size()));
}

#define TV_COLUMN_BENCH(W)                                                               \
  BENCHMARK_TEMPLATE(BM_BlockReadContiguous, W)->Threads(1)->Threads(16)->UseRealTime(); \
  BENCHMARK_TEMPLATE(BM_BlockReadRowIds, W)->Threads(1)->Threads(16)->UseRealTime();             \
  BENCHMARK_TEMPLATE(BM_BlockReadRandomRows, W)->Threads(1)->Threads(8)->UseRealTime();
TV_COLUMN_BENCH(std::uint8_t)
TV_COLUMN_BENCH(std::uint16_t)
TV_COLUMN_BENCH(std::uint32_t)
TV_COLUMN_BENCH(std::uint64_t)
#undef TV_COLUMN_BENCH

void BM_BitmapCount(benchmark::State& state) {
  static const BaseDynamicBitmap bitmap = [] {
    BaseDynamicBitmap b(std::uint64_t{1} << 30, false);
    std::mt19937_64 random(3);
    for (std::uint64_t w = 0; w < b.word_count(); ++w) b.data()[w] = random();
    return b;
  }();
  const auto workers = static_cast<std::int32_t>(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(BaseDynamicBitmap::count(bitmap.data(), bitmap.size(), workers));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * bitmap.size()));
}
BENCHMARK(BM_BitmapCount)->Arg(1)->Arg(16)->UseRealTime()->Unit(benchmark::kMillisecond);

// Appends 2^20 int64 rows one at a time to a new column, drawing the values
// from state.range(0) distinct ones.
void BM_AppendValues(benchmark::State& state) {
  constexpr std::uint64_t kAppended = std::uint64_t{1} << 20;
  const auto distinct = static_cast<std::uint64_t>(state.range(0));
  std::vector<std::int64_t> values(kAppended);
  std::mt19937_64 random(11);
  for (auto& v : values) v = static_cast<std::int64_t>(random() % distinct);
  for (auto _ : state) {
    Column column(1, false, false, 0, -1, nullptr);
    for (const std::int64_t v : values) column.AppendValue<std::int64_t>(v);
    benchmark::DoNotOptimize(column.GetNumRows());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kAppended));
}
BENCHMARK(BM_AppendValues)->Arg(1 << 16)->Arg(1 << 30)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
