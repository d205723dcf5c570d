// ORDER BY over a stored table of 5*10^7 rows on 8 threads, one int64
// column v of 10^7 distinct random values:
// - ORDER BY v DESC LIMIT 10: the ordered relation's first 10 rows, as a
//   TOP over it reads them; beside it std::partial_sort of the same 5*10^7
//   values for their first 10 (one thread), and a plain pass summing the
//   column's node ids on the same threads (the memory it must read);
// - the full ORDER BY v DESC: the whole row order; beside it std::sort of
//   the same 5*10^7 values (one thread).
// - a full ORDER BY v DESC canceled part-way: the order is made on its
//   first read on a thread of its own, the host cancels the request after
//   10%, 40% or 70% of one full order's time, and the time from the cancel
//   to the error reaching the reader is measured; the request has a
//   resource pool, and the bytes a full order leaves on the request's heap
//   are reported beside it (order_bytes, with 8 * rows for the row order).
// After the table every pair is printed with its ratio (the medians when
// run with repetitions). ORDER_BENCH_ROWS overrides the row count;
// "MaxSortTuple" is raised to 99,999,999 for the run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "bench/hold_to_cores.h"
#include "bench/run_times_reporter.h"
#include "bench/sort_every_row.h"
#include "engine/base/host_services.h"
#include "engine/base/parallel.h"
#include "engine/base/resource_pool.h"
#include "engine/exec/context.h"
#include "engine/sort/order_by.h"
#include "engine/storage/column.h"
#include "engine/storage/normal_relation.h"
#include "engine/storage/top_relation.h"
#include "host/host_context.h"
#include "support/allocator/heap.h"

namespace {

namespace engine = qor::zo::engine;
constexpr int kCores = 8;
constexpr std::uint64_t kDistinct = 10'000'000;

std::uint64_t Rows() {
  const char* text = std::getenv("ORDER_BENCH_ROWS");
  return text ? std::strtoull(text, nullptr, 10) : 50'000'000;
}

struct Table {
  std::shared_ptr<engine::NormalRelation> relation;
  std::vector<std::int64_t> values;  // v of every row, for the peers
};

const Table& GetTable() {
  static const Table table = [] {
    const std::uint64_t rows = Rows();
    auto dictionary = std::make_shared<engine::Dictionary>(1, nullptr);
    std::vector<std::uint64_t> ids(kDistinct);
    std::vector<std::int64_t> pool(kDistinct);
    std::uint64_t x = 88172645463325252ull;
    auto next = [&x] {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      return x;
    };
    for (std::uint64_t k = 0; k < kDistinct; ++k) {
      pool[k] = static_cast<std::int64_t>(next() >> 1);
      ids[k] = dictionary->Set(pool[k]);
    }
    auto column = std::make_shared<engine::Column>(1, false, false, 0, -1, nullptr);
    column->ReferDictionary(dictionary);
    Table t;
    t.values.resize(rows);
    for (std::uint64_t r = rows; r-- > 0;) {  // the last row first: one growth of the array
      const std::uint64_t k = next() % kDistinct;
      column->SetNodeID(r, ids[k]);
      t.values[r] = pool[k];
    }
    engine::NormalRelation::Columns columns;
    columns.push_back(column);
    t.relation = std::make_shared<engine::NormalRelation>(nullptr, std::move(columns), nullptr);
    return t;
  }();
  return table;
}

const engine::Context& GetContext() {
  static const engine::Context context = [] {
    engine::ContextParam param;
    param.SetNumThreads(kCores);
    return engine::Context(param);
  }();
  return context;
}

const engine::OrderParams kByVDesc{engine::OrderParam{0, 0, 1}};

void BM_OrderByTop10(benchmark::State& state) {
  const Table& table = GetTable();
  for (auto _ : state) {
    const auto ordered = engine::OrderBy(GetContext(), table.relation, kByVDesc);
    static_cast<const engine::OrderedRelation&>(*ordered).PrepareFirstRows(10);
    const engine::TopRelation top(ordered, 10);
    std::uint64_t rows[10];
    std::uint64_t buffer[10];
    for (std::uint64_t i = 0; i < 10; ++i) rows[i] = i;
    benchmark::DoNotOptimize(top.Translate(0, 10, rows, engine::kRandom, nullptr, nullptr, buffer));
  }
}

void BM_StdPartialSortTop10(benchmark::State& state) {
  const Table& table = GetTable();
  std::vector<std::int64_t> v;
  for (auto _ : state) {
    state.PauseTiming();
    v = table.values;
    state.ResumeTiming();
    std::partial_sort(v.begin(), v.begin() + 10, v.end(), std::greater<>());
    benchmark::DoNotOptimize(v.data());
  }
}

void BM_NodeIdPass(benchmark::State& state) {
  const Table& table = GetTable();
  const engine::Column& column = *table.relation->GetColumn(0);
  const std::uint64_t rows = table.values.size();
  if (column.GetCompressMode() != 2) state.SkipWithError("the node ids are not 4 bytes wide");
  for (auto _ : state) {
    const std::uint64_t sum = qor::parallel_reduce(
        oneapi::tbb::blocked_range<std::uint64_t>(0, rows, (rows + kCores - 1) / kCores), std::uint64_t{0},
        [&](const oneapi::tbb::blocked_range<std::uint64_t>& range, std::uint64_t) {
          const std::uint64_t first = range.begin();
          std::uint32_t scratch[1];
          const std::uint32_t* ids =
              column.BlockReadNodeID<std::uint32_t>(range.size(), &first, engine::kSequential, scratch, nullptr).first;
          std::uint64_t s = 0;
          for (std::uint64_t i = 0; i < range.size(); ++i) s += ids[i];
          return s;
        },
        [](std::uint64_t a, std::uint64_t b) { return a + b; });
    benchmark::DoNotOptimize(sum);
  }
}

void BM_OrderByFull(benchmark::State& state) {
  const Table& table = GetTable();
  for (auto _ : state) {
    const auto ordered = engine::OrderBy(GetContext(), table.relation, kByVDesc);
    benchmark::DoNotOptimize(static_cast<const engine::OrderedRelation&>(*ordered).RowOrder().data());
  }
}

void BM_StdSort(benchmark::State& state) {
  const Table& table = GetTable();
  std::vector<std::int64_t> v;
  for (auto _ : state) {
    state.PauseTiming();
    v = table.values;
    state.ResumeTiming();
    std::sort(v.begin(), v.end(), std::greater<>());
    benchmark::DoNotOptimize(v.data());
  }
}

using Clock = std::chrono::steady_clock;

// A request of its own: kCores threads and a resource pool.
struct Request {
  Request() {
    param.SetNumThreads(kCores);
    param.SetResourcePool(&pool);
  }
  qor::zo::ResourcePool pool;
  engine::ContextParam param;
};

// One full order on a request of its own: its time, and the bytes it left
// on the request's heap (the calling thread's heap of the pool).
struct FullOrder {
  double seconds = 0;
  std::size_t bytes = 0;
};

const FullOrder& MeasureFullOrder() {
  static const FullOrder full = [] {
    Request request;
    const engine::Context ctx(request.param);
    void* heap = ctx.GetHeap().get();
    const std::size_t before = qor::heap::AllocatedBytes(heap);
    const auto start = Clock::now();
    const auto ordered = engine::OrderBy(ctx, GetTable().relation, kByVDesc);
    benchmark::DoNotOptimize(static_cast<const engine::OrderedRelation&>(*ordered).RowOrder().data());
    FullOrder f;
    f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    f.bytes = qor::heap::AllocatedBytes(heap) - before;
    return f;
  }();
  return full;
}

void BM_OrderByCancel(benchmark::State& state) {
  const Table& table = GetTable();
  const FullOrder& full = MeasureFullOrder();
  const auto delay = std::chrono::duration<double>(full.seconds * static_cast<double>(state.range(0)) / 100.0);
  for (auto _ : state) {
    Request request;
    engine::Context ctx(request.param);
    const auto ordered = engine::OrderBy(ctx, table.relation, kByVDesc);
    std::atomic<bool> failed{false};
    Clock::time_point failed_at;
    std::thread reader([&] {
      try {
        benchmark::DoNotOptimize(static_cast<const engine::OrderedRelation&>(*ordered).RowOrder().data());
      } catch (const qor::zo::Exception&) {
        failed_at = Clock::now();
        failed = true;
      }
    });
    std::this_thread::sleep_for(delay);
    const Clock::time_point canceled_at = Clock::now();
    tv::host::Cancel(ctx);
    reader.join();
    if (!failed) {
      state.SkipWithError("the order was made before the cancel");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(failed_at - canceled_at).count());
  }
  state.counters["full_order_ms"] = full.seconds * 1e3;
  state.counters["order_bytes"] = static_cast<double>(full.bytes);
  state.counters["row_order_bytes"] = static_cast<double>(8 * Rows());
}

BENCHMARK(BM_OrderByTop10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StdPartialSortTop10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NodeIdPass)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OrderByFull)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StdSort)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OrderByCancel)->Arg(10)->Arg(40)->Arg(70)->Unit(benchmark::kMillisecond)->UseManualTime();

class PairReporter : public tv_bench::RunTimesReporter {
 public:
  void PrintPairs(int cores) const {
    std::printf("\nproject vs peer, %d cores (of %u processors), %llu rows:\n", cores,
                std::thread::hardware_concurrency(), static_cast<unsigned long long>(Rows()));
    const std::vector<Pair> pairs = {
        {"BM_OrderByTop10/real_time", "BM_StdPartialSortTop10/real_time"},
        {"BM_OrderByTop10/real_time", "BM_NodeIdPass/real_time"},
        {"BM_OrderByFull/real_time", "BM_StdSort/real_time"},
        {"BM_OrderByCancel/10/manual_time", "BM_OrderByFull/real_time"},
        {"BM_OrderByCancel/40/manual_time", "BM_OrderByFull/real_time"},
        {"BM_OrderByCancel/70/manual_time", "BM_OrderByFull/real_time"},
    };
    PrintPairTimes(pairs, 30);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int cores = tv_bench::HoldToCores(kCores);
  static bench_settings::SortEveryRow settings;
  qor::zo::system::g_system_property = &settings;
  return tv_bench::RunAndPrintPairs<PairReporter>(argc, argv, cores);
}
