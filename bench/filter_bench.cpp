// Column filters in rows per second over a stored table of 5*10^7 rows on 8
// threads: d = 5 (100 distinct values, 1-byte node ids), v < 5000 (10,000
// distinct, 2-byte node ids), s LIKE 's12%' (10,000 distinct texts) and
// d = 5 AND v < 5000 (two filters and the word-wise AND of their results,
// and the same predicate through the expression layer's composite filter).
// Each runs the per-value decision and the row pass; beside each, a plain
// loop over the same node ids on the same 8 threads that looks every row's
// node id up in a ready per-node-id bitmap and stores the result words: the
// limit of one pass over the column.
//
// The full scan runs the first three with the literal moved into a column
// of its own that holds it on every row (f = 5, t = 5000, p = 's12%'), so
// the predicate is evaluated row by row: d = f, v < t, s LIKE p. Its plain
// loop also reads the second column's node ids. The time ratios to the
// plain loops are printed after the table. FILTER_BENCH_ROWS overrides the
// row count.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <oneapi/tbb/blocked_range.h>

#include "bench/node_id_columns.h"
#include "bench/run_times_reporter.h"
#include "engine/base/parallel.h"
#include "engine/exec/context.h"
#include "engine/expr/composite_expr.h"
#include "engine/expr/leaf_expr.h"
#include "engine/expr/logical_expr.h"
#include "engine/filter/full_scan.h"
#include "engine/filter/node_id_to_result.h"
#include "engine/filter/result_bitmap.h"
#include "engine/storage/column.h"
#include "engine/storage/normal_relation.h"

namespace {

namespace engine = qor::zo::engine;
namespace filter = qor::zo::engine::filter;
using engine::Column;
using engine::NormalRelation;
using qor::zo::TriboolBitmap;

constexpr std::uint32_t kThreads = tv_bench::kFilterThreads;

std::uint64_t Rows() {
  const char* text = std::getenv("FILTER_BENCH_ROWS");
  return text ? std::strtoull(text, nullptr, 10) : 50000000;
}

using tv_bench::MakeColumn;

engine::String Text(std::uint64_t k) {
  char text[16];
  std::snprintf(text, sizeof text, "s%llu", static_cast<unsigned long long>(k));
  return engine::String(text);
}

// The columns: d, v, s, and the one-value columns f, t, p.
enum : std::uint16_t { kD, kV, kS, kF, kT, kP };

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
    columns.push_back(MakeColumn<engine::String>(0, rows, 10000, Text));
    columns.push_back(MakeColumn<std::int64_t>(1, rows, 1, [](std::uint64_t) { return std::int64_t(5); }));
    columns.push_back(MakeColumn<std::int64_t>(1, rows, 1, [](std::uint64_t) { return std::int64_t(5000); }));
    columns.push_back(MakeColumn<engine::String>(0, rows, 1, [](std::uint64_t) { return engine::String("s12%"); }));
    return Table{std::make_shared<NormalRelation>(nullptr, std::move(columns), nullptr), rows};
  }();
  return table;
}

const engine::Context& GetContext() { return tv_bench::FilterContext(); }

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

using tv_bench::Int;

// The plain pass: each 64-row word's node ids read in place, one bit test
// per row, whole words stored, on the same threads. With a second column
// (B not void) its node ids are read too and a row holds only where that
// column's node id is 0 (its one value).
template <class A, class B = void>
void PlainLoop(std::uint16_t a, const qor::zo::BaseDynamicBitmap& by_node_id, TriboolBitmap* result,
               std::uint16_t b = 0) {
  const Column& left = *GetTable().relation->GetColumn(a);
  const Column& right = *GetTable().relation->GetColumn(b);
  const std::uint64_t rows = GetTable().rows;
  const std::uint64_t* bits = by_node_id.data();
  std::uint64_t* out_true = result->TrueRows().data();
  std::uint64_t* out_not_false = result->NotFalseRows().data();
  const std::uint64_t words = (rows + 63) / 64;
  qor::parallel_for(oneapi::tbb::blocked_range<std::uint64_t>(0, words, (words + kThreads - 1) / kThreads),
                    [&](const oneapi::tbb::blocked_range<std::uint64_t>& range) {
                      A buffer[64];
                      std::conditional_t<std::is_void_v<B>, std::uint8_t, B> second[64];
                      for (std::uint64_t w = range.begin(); w < range.end(); ++w) {
                        std::uint64_t first = w * 64;
                        const std::uint64_t count = std::min<std::uint64_t>(64, rows - first);
                        const A* ids = left.BlockReadNodeID<A>(count, &first, 1, buffer, nullptr).first;
                        std::uint64_t t = 0;
                        if constexpr (std::is_void_v<B>) {
                          for (std::uint64_t i = 0; i < count; ++i) {
                            const std::uint64_t v = ids[i];
                            t |= ((bits[v >> 6] >> (v & 63)) & 1) << i;
                          }
                        } else {
                          const B* others = right.BlockReadNodeID<B>(count, &first, 1, second, nullptr).first;
                          for (std::uint64_t i = 0; i < count; ++i) {
                            const std::uint64_t v = ids[i];
                            t |= ((bits[v >> 6] >> (v & 63)) & std::uint64_t{others[i] == 0}) << i;
                          }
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
    Filter(kD, 7, Int(5), &result);
    benchmark::DoNotOptimize(result.TrueRows().data());
  }
  Report(state);
}

void BM_Filter_VLess5000(benchmark::State& state) {
  TriboolBitmap result(GetTable().rows);
  for (auto _ : state) {
    Filter(kV, 13, Int(5000), &result);
    benchmark::DoNotOptimize(result.TrueRows().data());
  }
  Report(state);
}

void BM_Filter_DEqual5AndVLess5000(benchmark::State& state) {
  TriboolBitmap left(GetTable().rows);
  TriboolBitmap right(GetTable().rows);
  for (auto _ : state) {
    Filter(kD, 7, Int(5), &left);
    Filter(kV, 13, Int(5000), &right);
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
    Filter(kS, 27, pattern, &result);
    benchmark::DoNotOptimize(result.TrueRows().data());
  }
  Report(state);
}
BENCHMARK(BM_Filter_SLike)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

// The per-node-id TRUE bits of column c under a node-id predicate.
qor::zo::BaseDynamicBitmap Decided(std::uint16_t column, std::int32_t op, const engine::Object& literal) {
  return tv_bench::DecidedNodeIds(*GetTable().relation, column, op, literal);
}

void BM_PlainLoop_DEqual5(benchmark::State& state) {
  const auto bits = Decided(kD, 7, Int(5));
  TriboolBitmap result(GetTable().rows);
  for (auto _ : state) PlainLoop<std::uint8_t>(kD, bits, &result);
  Report(state);
}

void BM_PlainLoop_VLess5000(benchmark::State& state) {
  const auto bits = Decided(kV, 13, Int(5000));
  TriboolBitmap result(GetTable().rows);
  for (auto _ : state) PlainLoop<std::uint16_t>(kV, bits, &result);
  Report(state);
}

void BM_PlainLoop_DEqual5AndVLess5000(benchmark::State& state) {
  const auto d = Decided(kD, 7, Int(5));
  const auto v = Decided(kV, 13, Int(5000));
  TriboolBitmap left(GetTable().rows);
  TriboolBitmap right(GetTable().rows);
  for (auto _ : state) {
    PlainLoop<std::uint8_t>(kD, d, &left);
    PlainLoop<std::uint16_t>(kV, v, &right);
    left.TrueRows().and_(right.TrueRows(), kThreads);
    left.NotFalseRows().and_(right.NotFalseRows(), kThreads);
  }
  Report(state);
}

// d = 5 AND v < 5000 as a predicate expression, filtered over the table.
void BM_Composite_DEqual5AndVLess5000(benchmark::State& state) {
  const auto compare = [](std::int32_t op, std::uint16_t arg, std::int64_t literal) {
    engine::ExpressionList operands;
    operands.push_back(engine::ArgumentExpr(arg));
    operands.push_back(engine::LiteralExpr(Int(literal)));
    return engine::Expression(engine::CompositeExpr(op, std::move(operands)));
  };
  engine::ExpressionList both;
  both.push_back(compare(7, kD, 5));
  both.push_back(compare(13, kV, 5000));
  const engine::Expression predicate = engine::LogicalExpr(engine::LogicalOpType::And, std::move(both));
  const qor::vector<std::uint16_t> args{kD, kV};
  TriboolBitmap result(GetTable().rows);
  for (auto _ : state) {
    result.Clear();  // the filters expect FALSE rows
    predicate.Filter(GetContext(), GetTable().relation, args, nullptr, &result);
    benchmark::DoNotOptimize(result.TrueRows().data());
  }
  Report(state);
}

// d = f, v < t, s LIKE p through the full scan.
void FullScan(std::uint16_t a, std::uint16_t b, std::int32_t op, TriboolBitmap* result) {
  const qor::vector<std::uint16_t> ids = {a, b};
  const engine::ResultFormat format;
  filter::FullScan<NormalRelation>(GetContext(), *GetTable().relation, ids, op, format, nullptr, result).Execute();
}

void BM_FullScan_DEqualF(benchmark::State& state) {
  TriboolBitmap result(GetTable().rows);
  for (auto _ : state) FullScan(kD, kF, 7, &result);
  Report(state);
}
void BM_PlainLoop_DEqualF(benchmark::State& state) {
  const auto bits = Decided(kD, 7, Int(5));
  TriboolBitmap result(GetTable().rows);
  for (auto _ : state) PlainLoop<std::uint8_t, std::uint8_t>(kD, bits, &result, kF);
  Report(state);
}
void BM_FullScan_VLessT(benchmark::State& state) {
  TriboolBitmap result(GetTable().rows);
  for (auto _ : state) FullScan(kV, kT, 13, &result);
  Report(state);
}
void BM_PlainLoop_VLessT(benchmark::State& state) {
  const auto bits = Decided(kV, 13, Int(5000));
  TriboolBitmap result(GetTable().rows);
  for (auto _ : state) PlainLoop<std::uint16_t, std::uint8_t>(kV, bits, &result, kT);
  Report(state);
}
void BM_FullScan_SLikeP(benchmark::State& state) {
  TriboolBitmap result(GetTable().rows);
  for (auto _ : state) FullScan(kS, kP, 27, &result);
  Report(state);
}
void BM_PlainLoop_SLikeP(benchmark::State& state) {
  engine::Object pattern;
  pattern.SetString(engine::Object::String("s12%"));
  const auto bits = Decided(kS, 27, pattern);
  TriboolBitmap result(GetTable().rows);
  for (auto _ : state) PlainLoop<std::uint16_t, std::uint8_t>(kS, bits, &result, kP);
  Report(state);
}
void BM_PlainLoop_SLike(benchmark::State& state) {
  engine::Object pattern;
  pattern.SetString(engine::Object::String("s12%"));
  const auto bits = Decided(kS, 27, pattern);
  TriboolBitmap result(GetTable().rows);
  for (auto _ : state) PlainLoop<std::uint16_t>(kS, bits, &result);
  Report(state);
}

BENCHMARK(BM_Filter_DEqual5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainLoop_DEqual5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Filter_VLess5000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainLoop_VLess5000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Filter_DEqual5AndVLess5000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainLoop_DEqual5AndVLess5000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainLoop_SLike)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Composite_DEqual5AndVLess5000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FullScan_DEqualF)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainLoop_DEqualF)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FullScan_VLessT)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainLoop_VLessT)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FullScan_SLikeP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainLoop_SLikeP)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each filter's time over its plain loop's.
class PairReporter : public tv_bench::RunTimesReporter {
 public:
  void PrintPairs() const {
    std::printf("\nFilter vs plain pass, %llu rows, %u threads, %d cores usable (of %u processors):\n",
                static_cast<unsigned long long>(GetTable().rows), kThreads, tv_bench::UsableCores(),
                std::thread::hardware_concurrency());
    const std::pair<const char*, const char*> pairs[] = {
        {"BM_Filter_DEqual5", "BM_PlainLoop_DEqual5"},
        {"BM_Filter_VLess5000", "BM_PlainLoop_VLess5000"},
        {"BM_Filter_SLike", "BM_PlainLoop_SLike"},
        {"BM_Filter_DEqual5AndVLess5000", "BM_PlainLoop_DEqual5AndVLess5000"},
        {"BM_Composite_DEqual5AndVLess5000", "BM_PlainLoop_DEqual5AndVLess5000"},
        {"BM_FullScan_DEqualF", "BM_PlainLoop_DEqualF"},
        {"BM_FullScan_VLessT", "BM_PlainLoop_VLessT"},
        {"BM_FullScan_SLikeP", "BM_PlainLoop_SLikeP"},
    };
    const double rows = static_cast<double>(GetTable().rows);
    for (const auto& [mine, peer] : pairs) {
      const auto a = times_.find(std::string(mine) + "/real_time");
      const auto b = times_.find(std::string(peer) + "/real_time");
      if (a == times_.end() || b == times_.end()) continue;
      std::printf("%-30s %9.1f Mrows/s  plain %9.1f Mrows/s  time ratio %.2f\n", mine, rows / a->second / 1e6,
                  rows / b->second / 1e6, a->second / b->second);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  return tv_bench::RunAndPrintPairs<PairReporter>(argc, argv);
}
