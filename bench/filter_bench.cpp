// Column filters in rows per second over a stored table of 5*10^7 rows on 8
// threads: d = 5 (100 distinct values, 1-byte node ids), v < 5000 (10,000
// distinct, 2-byte node ids), s LIKE 's12%' (10,000 distinct texts) and
// d = 5 AND v < 5000 (two filters and the word-wise AND of their results).
// Each runs the per-value decision and the row pass; beside each, a plain
// loop over the same node ids on the same 8 threads that looks every row's
// node id up in a ready per-node-id bitmap and stores the result words: the
// limit of one pass over the column. FILTER_BENCH_ROWS overrides the row
// count.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <oneapi/tbb/blocked_range.h>

#include "engine/base/parallel.h"
#include "engine/filter/node_id_to_result.h"
#include "engine/filter/result_bitmap.h"
#include "engine/plan/context.h"
#include "engine/storage/column.h"
#include "engine/storage/normal_relation.h"

namespace {

namespace engine = qor::zo::engine;
namespace filter = qor::zo::engine::filter;
using engine::Column;
using engine::NormalRelation;
using qor::zo::TriboolBitmap;

constexpr std::uint32_t kThreads = 8;

std::uint64_t Rows() {
  const char* text = std::getenv("FILTER_BENCH_ROWS");
  return text ? std::strtoull(text, nullptr, 10) : 50000000;
}

// A column of rows node ids drawn from distinct values made by value(k).
template <class T, class Value>
std::shared_ptr<Column> MakeColumn(int type, std::uint64_t rows, std::uint64_t distinct, Value value) {
  auto dictionary = std::make_shared<engine::Dictionary>(type, nullptr);
  std::vector<std::uint64_t> ids(distinct);
  for (std::uint64_t k = 0; k < distinct; ++k) ids[k] = dictionary->Set(T(value(k)));
  auto column = std::make_shared<Column>(type, false, false, 0, -1, nullptr);
  column->ReferDictionary(dictionary);
  std::uint64_t x = 88172645463325252ull;
  for (std::uint64_t r = rows; r-- > 0;) {  // the last row first: one growth of the array
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    column->SetNodeID(r, ids[x % distinct]);
  }
  return column;
}

struct Table {
  std::shared_ptr<NormalRelation> relation;
  std::uint64_t rows;
};

const Table& GetTable() {
  static const Table table = [] {
    const std::uint64_t rows = Rows();
    NormalRelation::Columns columns;
    columns.push_back(MakeColumn<std::int64_t>(1, rows, 100, [](std::uint64_t k) { return std::int64_t(k); }));
    columns.push_back(MakeColumn<std::int64_t>(1, rows, 10000, [](std::uint64_t k) { return std::int64_t(k); }));
    columns.push_back(MakeColumn<engine::String>(0, rows, 10000, [](std::uint64_t k) {
      char text[16];
      std::snprintf(text, sizeof text, "s%llu", static_cast<unsigned long long>(k));
      return engine::String(text);
    }));
    return Table{std::make_shared<NormalRelation>(nullptr, std::move(columns), nullptr), rows};
  }();
  return table;
}

const engine::Context& GetContext() {
  static const engine::Context context = [] {
    engine::ContextParam param;
    param.SetNumThreads(kThreads);
    return engine::Context(param);
  }();
  return context;
}

// One column predicate through the filter: per-value decision, row pass.
void Filter(std::uint16_t column, std::int32_t op, const engine::Object& literal, TriboolBitmap* result) {
  const Table& table = GetTable();
  qor::vector<engine::ObjectRef> literals;
  literals.emplace_back(literal);
  TriboolBitmap by_node_id;
  std::uint64_t unknown = 0;
  const engine::ResultFormat format;
  const filter::MatcherFlag flag =
      filter::MakeNodeIdToResult(GetContext(), *table.relation, column, literals, op, format, &by_node_id, &unknown)
          .Execute();
  filter::MakeResultBitmap<NormalRelation>(GetContext(), *table.relation, column, flag, unknown, &by_node_id,
                                           nullptr, nullptr, result)
      .Execute();
}

engine::Object Int(std::int64_t v) {
  engine::Object o;
  o.SetInt64(v);
  return o;
}

// The plain pass: each 64-row word's node ids read in place, one bit test
// per row, whole words stored, on the same threads.
template <class W>
void PlainLoop(const Column& column, const qor::zo::BaseDynamicBitmap& by_node_id, TriboolBitmap* result) {
  const std::uint64_t rows = GetTable().rows;
  const std::uint64_t* bits = by_node_id.data();
  std::uint64_t* out_true = result->TrueRows().data();
  std::uint64_t* out_not_false = result->NotFalseRows().data();
  const std::uint64_t words = (rows + 63) / 64;
  qor::parallel_for(oneapi::tbb::blocked_range<std::uint64_t>(0, words, (words + kThreads - 1) / kThreads),
                    [&](const oneapi::tbb::blocked_range<std::uint64_t>& range) {
                      W buffer[64];
                      for (std::uint64_t w = range.begin(); w < range.end(); ++w) {
                        std::uint64_t first = w * 64;
                        const std::uint64_t count = std::min<std::uint64_t>(64, rows - first);
                        const W* ids = column.BlockReadNodeID<W>(count, &first, 1, buffer, nullptr).first;
                        std::uint64_t t = 0;
                        for (std::uint64_t i = 0; i < count; ++i) {
                          const std::uint64_t v = ids[i];
                          t |= ((bits[v >> 6] >> (v & 63)) & 1) << i;
                        }
                        out_true[w] = t;
                        out_not_false[w] = t;
                      }
                    });
}

void Report(benchmark::State& state) {
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(GetTable().rows), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["threads"] = kThreads;
}

void BM_Filter_DEqual5(benchmark::State& state) {
  TriboolBitmap result(GetTable().rows);
  for (auto _ : state) {
    Filter(0, 7, Int(5), &result);
    benchmark::DoNotOptimize(result.TrueRows().data());
  }
  Report(state);
}

void BM_Filter_VLess5000(benchmark::State& state) {
  TriboolBitmap result(GetTable().rows);
  for (auto _ : state) {
    Filter(1, 13, Int(5000), &result);
    benchmark::DoNotOptimize(result.TrueRows().data());
  }
  Report(state);
}

void BM_Filter_DEqual5AndVLess5000(benchmark::State& state) {
  TriboolBitmap left(GetTable().rows);
  TriboolBitmap right(GetTable().rows);
  for (auto _ : state) {
    Filter(0, 7, Int(5), &left);
    Filter(1, 13, Int(5000), &right);
    left.TrueRows().and_(right.TrueRows(), kThreads);
    left.NotFalseRows().and_(right.NotFalseRows(), kThreads);
    benchmark::DoNotOptimize(left.TrueRows().data());
  }
  Report(state);
}

#if __has_include("engine/expr/select_match.h")
void BM_Filter_SLike(benchmark::State& state) {
  TriboolBitmap result(GetTable().rows);
  engine::Object pattern;
  pattern.SetString(engine::Object::String("s12%"));
  for (auto _ : state) {
    Filter(2, 27, pattern, &result);
    benchmark::DoNotOptimize(result.TrueRows().data());
  }
  Report(state);
}
BENCHMARK(BM_Filter_SLike)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

// The per-node-id bitmap of column c under a node-id predicate.
qor::zo::BaseDynamicBitmap Decided(std::uint16_t column, std::int32_t op, std::int64_t literal) {
  const Table& table = GetTable();
  qor::vector<engine::ObjectRef> literals;
  const engine::Object o = Int(literal);
  literals.emplace_back(o);
  TriboolBitmap by_node_id;
  std::uint64_t unknown = 0;
  const engine::ResultFormat format;
  filter::MakeNodeIdToResult(GetContext(), *table.relation, column, literals, op, format, &by_node_id, &unknown)
      .Execute();
  return by_node_id.TrueRows();
}

void BM_PlainLoop_DEqual5(benchmark::State& state) {
  const auto bits = Decided(0, 7, 5);
  TriboolBitmap result(GetTable().rows);
  for (auto _ : state) PlainLoop<std::uint8_t>(*GetTable().relation->GetColumn(0), bits, &result);
  Report(state);
}

void BM_PlainLoop_VLess5000(benchmark::State& state) {
  const auto bits = Decided(1, 13, 5000);
  TriboolBitmap result(GetTable().rows);
  for (auto _ : state) PlainLoop<std::uint16_t>(*GetTable().relation->GetColumn(1), bits, &result);
  Report(state);
}

void BM_PlainLoop_DEqual5AndVLess5000(benchmark::State& state) {
  const auto d = Decided(0, 7, 5);
  const auto v = Decided(1, 13, 5000);
  TriboolBitmap left(GetTable().rows);
  TriboolBitmap right(GetTable().rows);
  for (auto _ : state) {
    PlainLoop<std::uint8_t>(*GetTable().relation->GetColumn(0), d, &left);
    PlainLoop<std::uint16_t>(*GetTable().relation->GetColumn(1), v, &right);
    left.TrueRows().and_(right.TrueRows(), kThreads);
    left.NotFalseRows().and_(right.NotFalseRows(), kThreads);
  }
  Report(state);
}

BENCHMARK(BM_Filter_DEqual5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainLoop_DEqual5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Filter_VLess5000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainLoop_VLess5000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Filter_DEqual5AndVLess5000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainLoop_DEqual5AndVLess5000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
