// Building an expression column's result cache (the distinct argument
// tuples) over 10^7 rows of a stored table with two argument columns and 10,
// 10^4 or 10^6 distinct tuples, on 1 and 8 threads; beside it the same
// distinct count with a plain std::unordered_map over the packed node ids
// read straight from the columns (one map per thread, merged). Report:
// rows per second of each, and the ratio cache / baseline at equal threads.
// Then the block read of an expression column (a + b over the same table,
// complete) beside the block read of the stored column a, in blocks of 64
// consecutive rows on one thread.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/exec/context.h"
#include "engine/expr/composite_expr.h"
#include "engine/expr/expr_column.h"
#include "engine/expr/expr_relation.h"
#include "engine/expr/leaf_expr.h"
#include "engine/keys/result_cache.h"
#include "engine/storage/column_definition.h"
#include "engine/storage/definition.h"
#include "engine/storage/normal_relation.h"

namespace {

using qor::zo::engine::Column;
using qor::zo::engine::ColumnDefinitionBuilder;
using qor::zo::engine::ColumnDefinitions;
using qor::zo::engine::Context;
using qor::zo::engine::ContextParam;
using qor::zo::engine::Definition;
using qor::zo::engine::NormalRelation;

// Times work over tables that are built once per distinct count and kept for later benchmarks.
// SharedTable makes the stored table together with plain vectors of its node ids; BM_CacheBuild
// counts tuples from the former, BM_UnorderedMapBaseline from the latter. SharedExprColumn lays an
// expression column over the same table, and ReadBlocks is the one loop both block-read benchmarks
// run, so they differ only in the read they pass in. All of this setup happens before a timed loop
// starts.
constexpr std::uint64_t kRows = 10'000'000;

// Column a holds ids 0..d-1 at random, column b = a mod 97: d tuples.
struct Table {
  std::unique_ptr<NormalRelation> relation;
  std::vector<std::uint32_t> a, b;
};

// distinct must lie between 1 and kRows: 0 would be a divisor below, and more than kRows would
// make the remaining row count wrap. The map has no lock; callers here fetch the table before
// starting threads.
const Table& SharedTable(std::uint64_t distinct) {
  static std::map<std::uint64_t, std::unique_ptr<Table>> tables;
  auto& slot = tables[distinct];
  if (slot) return *slot;
  slot = std::make_unique<Table>();
  ColumnDefinitions columns;
  for (int i = 0; i < 2; ++i) columns.push_back(ColumnDefinitionBuilder().DataType(1).NotNull(true).Build());
  slot->relation = std::make_unique<NormalRelation>(Definition(qor::zo::engine::String("t"), qor::zo::engine::String("t"), std::move(columns)));
  std::mt19937_64 random(11);
  slot->a.resize(kRows);
  slot->b.resize(kRows);
  for (std::uint64_t r = 0; r < kRows; ++r) {
    // The first rows hold each id once and in order, so all d ids occur however the draws fall. b
    // follows from a (a = 100 gives b = 3), which keeps the tuples at d.
    slot->a[r] = static_cast<std::uint32_t>(r < distinct ? r : random() % distinct);
    slot->b[r] = slot->a[r] % 97;
  }
  for (int c = 0; c < 2; ++c) {
    Column* column = slot->relation->GetColumn(static_cast<std::uint16_t>(c));
    // For d = 10,000 column b gets 97 single values and then a block of 9,999,903 rows; for d = 10
    // both columns have 10 keys.
    const std::uint64_t keys = c == 0 ? distinct : std::min<std::uint64_t>(distinct, 97);
    for (std::uint64_t k = 0; k < keys; ++k) column->AppendValue<std::int64_t>(static_cast<std::int64_t>(k));
    const auto& ids = c == 0 ? slot->a : slot->b;
    // The first rows' ids equal their values' keys already.
    column->AppendBlock<std::uint32_t>(kRows - keys, ids.data() + keys, nullptr);
  }
  return *slot;
}

Context MakeContext(std::uint32_t threads) {
  ContextParam param;
  param.SetNumThreads(threads);
  return param.ToContext();
}

void BM_CacheBuild(benchmark::State& state) {
  const Table& table = SharedTable(static_cast<std::uint64_t>(state.range(0)));
  const Context context = MakeContext(static_cast<std::uint32_t>(state.range(1)));
  const qor::vector<std::uint16_t> args{0, 1};
  // Planned once outside the loop, so the time covers building and releasing the cache but not the
  // planning.
  const auto plan = qor::zo::engine::MakeKeyPlan(context, *table.relation, args, nullptr);
  std::uint64_t size = 0;
  for (auto _ : state) {
    auto cache = qor::zo::engine::BuildResultCache(context, *table.relation, args, plan, nullptr);
    size = cache->Size();
    benchmark::DoNotOptimize(size);
  }
  state.counters["distinct"] = static_cast<double>(size);
  state.counters["kind"] = plan.kind;
  // The library multiplies this by the iterations and divides by the elapsed time: three passes in
  // 1.5 s show as 2 * 10^7 rows/s.
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(kRows), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_UnorderedMapBaseline(benchmark::State& state) {
  const Table& table = SharedTable(static_cast<std::uint64_t>(state.range(0)));
  const std::uint64_t threads = static_cast<std::uint64_t>(state.range(1));
  std::uint64_t size = 0;
  for (auto _ : state) {
    // One map per thread, all made before a worker starts, so the outer vector does not move under
    // the workers and no map needs a lock.
    std::vector<std::unordered_map<std::uint64_t, std::uint64_t>> maps(threads);
    std::vector<std::thread> workers;
    for (std::uint64_t t = 0; t < threads; ++t) {
      // t is captured by value because the loop goes on changing it.
      workers.emplace_back([&, t] {
        // Multiplying before dividing leaves no gap or overlap between neighbours; of 8 workers,
        // worker 1 takes rows 1,250,000 to 2,499,999.
        const std::uint64_t begin = kRows * t / threads, end = kRows * (t + 1) / threads;
        for (std::uint64_t r = begin; r < end; ++r) {
          // a fills the low 32 bits and b the high 32, so (100, 3) becomes 3 * 2^32 + 100 and
          // different tuples get different keys. emplace leaves a key that is already there alone.
          maps[t].emplace(std::uint64_t{table.a[r]} | (std::uint64_t{table.b[r]} << 32), ~std::uint64_t{0});
        }
      });
    }
    for (auto& w : workers) w.join();
    // insert skips keys maps[0] already has, so a tuple seen by several workers counts once. The
    // merge runs on the calling thread and is part of the time.
    for (std::uint64_t t = 1; t < threads; ++t) maps[0].insert(maps[t].begin(), maps[t].end());
    size = maps[0].size();
    benchmark::DoNotOptimize(size);
  }
  state.counters["distinct"] = static_cast<double>(size);
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(kRows), benchmark::Counter::kIsIterationInvariantRate);
}

const qor::zo::engine::ExprColumn& SharedExprColumn(std::uint64_t distinct) {
  static std::map<std::uint64_t, std::unique_ptr<qor::zo::engine::ExprRelation>> columns;
  auto& slot = columns[distinct];
  if (!slot) {
    const Table& table = SharedTable(distinct);
    // The deleter does nothing because SharedTable's unique_ptr owns the relation; a default one
    // would delete it a second time.
    const std::shared_ptr<const qor::zo::engine::Relation> source(table.relation.get(), [](const void*) {});
    qor::zo::engine::ExpressionList operands;
    operands.push_back(qor::zo::engine::ArgumentExpr(0));
    operands.push_back(qor::zo::engine::ArgumentExpr(1));
    qor::vector<std::unique_ptr<qor::zo::engine::ExprColumn>> list;
    list.push_back(std::make_unique<qor::zo::engine::ExprColumn>(
        MakeContext(8), source, qor::zo::engine::CompositeExpr(1, std::move(operands)),
        qor::vector<std::uint16_t>{0, 1}));
    slot = std::make_unique<qor::zo::engine::ExprRelation>(std::move(list));
    // The result is dropped: the call stands in the one-time setup so that any work it sets off
    // falls outside the timed reads.
    slot->GetDictionary(0);
  }
  return *slot->GetColumn(0);
}

template <class Read>
void ReadBlocks(benchmark::State& state, const Read& read) {
  std::uint64_t sum = 0;
  for (auto _ : state) {
    // 64 divides kRows exactly (156,250 blocks), so no tail is left out; with another row count,
    // rows/s could include rows that were not read.
    for (std::uint64_t r = 0; r + 64 <= kRows; r += 64) {
      std::uint64_t rows[64];
      for (std::uint64_t i = 0; i < 64; ++i) rows[i] = r + i;
      std::uint32_t ids[64];
      std::uint64_t nulls = 0;
      const auto [p, n] = read(rows, ids, &nulls);
      // The ids are taken through the returned pointer, which need not be the buffer passed in.
      // The sum reaches DoNotOptimize, which keeps the compiler from dropping the reads.
      sum += p[63] + (n != nullptr ? n[0] : 0);
    }
  }
  benchmark::DoNotOptimize(sum);
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(kRows), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ExprColumnBlockRead(benchmark::State& state) {
  const auto& column = SharedExprColumn(static_cast<std::uint64_t>(state.range(0)));
  state.counters["mode"] = column.GetCompressMode();
  ReadBlocks(state, [&](const std::uint64_t* rows, std::uint32_t* ids, std::uint64_t* nulls) {
    return column.BlockReadNodeID<std::uint32_t>(64, rows, qor::zo::engine::kSequential, ids, nulls);
  });
}

void BM_PlainColumnBlockRead(benchmark::State& state) {
  const Table& table = SharedTable(static_cast<std::uint64_t>(state.range(0)));
  const Column& column = *table.relation->GetColumn(0);
  ReadBlocks(state, [&](const std::uint64_t* rows, std::uint32_t* ids, std::uint64_t* nulls) {
    // Read at the column's own width, widened into the same buffer.
    switch (column.GetCompressMode()) {
      case 0: {
        std::uint8_t narrow[64];
        const auto [p, n] = column.BlockReadNodeID<std::uint8_t>(64, rows, 1, narrow, nulls);
        // Widened before narrow goes out of scope, since p may point into it. This copy is part of
        // the measured time.
        for (int i = 0; i < 64; ++i) ids[i] = p[i];
        // The pair type is spelt out because all returns of the lambda must deduce to one type.
        return std::pair<const std::uint32_t*, const std::uint64_t*>(ids, n);
      }
      case 1: {
        std::uint16_t narrow[64];
        const auto [p, n] = column.BlockReadNodeID<std::uint16_t>(64, rows, 1, narrow, nulls);
        for (int i = 0; i < 64; ++i) ids[i] = p[i];
        return std::pair<const std::uint32_t*, const std::uint64_t*>(ids, n);
      }
      default:
        return column.BlockReadNodeID<std::uint32_t>(64, rows, 1, ids, nulls);
    }
  });
}

void ReadArgs(benchmark::internal::Benchmark* b) {
  for (std::int64_t d : {10, 10'000, 1'000'000}) b->Arg(d);
  b->ArgNames({"distinct"})->Unit(benchmark::kMillisecond)->Iterations(3);
}
BENCHMARK(BM_ExprColumnBlockRead)->Apply(ReadArgs);
BENCHMARK(BM_PlainColumnBlockRead)->Apply(ReadArgs);

void Args(benchmark::internal::Benchmark* b) {
  for (std::int64_t d : {10, 10'000, 1'000'000}) {
    for (std::int64_t t : {1, 8}) b->Args({d, t});
  }
  // Rates need wall-clock time here, as the calling thread's CPU time would leave out the workers'
  // share; the single-threaded reads above do without it.
  b->ArgNames({"distinct", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
}

BENCHMARK(BM_CacheBuild)->Apply(Args);
BENCHMARK(BM_UnorderedMapBaseline)->Apply(Args);

}  // namespace

BENCHMARK_MAIN();
