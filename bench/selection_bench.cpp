// A selection a = 5 AND b < 1000 over a stored table of 10^7 rows in rows
// per second: a with 100 distinct values (1-byte node ids), b with 10,000
// (2-byte node ids), on 8 threads. The selection binds nothing, filters the
// AND (each comparison decided once per dictionary value and carried to the
// rows, the second only over the rows the first left TRUE or unknown), and
// builds the result relation over the TRUE rows. Beside it, a plain loop on
// the same 8 threads over the same node ids: every row's two node ids looked
// up in ready per-node-id bitmaps, ANDed and stored a word at a time, the
// limit of one pass over both columns. SELECTION_BENCH_ROWS overrides the
// row count.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include <oneapi/tbb/blocked_range.h>

#include "bench/node_id_columns.h"
#include "bench/run_times_reporter.h"
#include "engine/base/parallel.h"
#include "engine/base/tribool_bitmap.h"
#include "engine/exec/context.h"
#include "engine/expr/leaf_expr.h"
#include "engine/expr/logical_expr.h"
#include "engine/expr/projection_selection.h"
#include "engine/storage/normal_relation.h"

namespace {

namespace engine = qor::zo::engine;
using engine::Column;
using engine::NormalRelation;
using qor::zo::BaseDynamicBitmap;
using qor::zo::TriboolBitmap;

constexpr std::uint32_t kThreads = tv_bench::kFilterThreads;

std::uint64_t Rows() {
  const char* text = std::getenv("SELECTION_BENCH_ROWS");
  return text ? std::strtoull(text, nullptr, 10) : 10000000;
}

const std::shared_ptr<const NormalRelation>& GetTable() {
  static const std::shared_ptr<const NormalRelation> table = [] {
    const std::uint64_t rows = Rows();
    const auto same = [](std::uint64_t k) { return std::int64_t(k); };
    NormalRelation::Columns columns;
    columns.push_back(tv_bench::MakeColumn<std::int64_t>(1, rows, 100, same));
    columns.push_back(tv_bench::MakeColumn<std::int64_t>(1, rows, 10000, same));
    return std::make_shared<const NormalRelation>(nullptr, std::move(columns), nullptr);
  }();
  return table;
}

const engine::Context& GetContext() { return tv_bench::FilterContext(); }

using tv_bench::Int;

engine::Expression Compare(std::int32_t op, std::uint16_t arg, std::int64_t literal) {
  engine::ExpressionList operands;
  operands.push_back(engine::ArgumentExpr(arg));
  operands.push_back(engine::LiteralExpr(Int(literal)));
  return engine::CompositeExpr(op, std::move(operands));
}

void Report(benchmark::State& state) {
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(GetTable()->GetNumAllocatedRows()),
                                                benchmark::Counter::kIsIterationInvariantRate);
  state.counters["threads"] = kThreads;
}

void BM_Selection_AEqual5AndBLess1000(benchmark::State& state) {
  engine::ExpressionList both;
  both.push_back(Compare(7, 0, 5));
  both.push_back(Compare(13, 1, 1000));
  const engine::Expression predicate = engine::LogicalExpr(engine::LogicalOpType::And, std::move(both));
  const qor::vector<std::uint16_t> args{0, 1};
  const engine::RelationList none;
  std::uint64_t shown = 0;
  for (auto _ : state) {
    const auto selected = engine::Selection(GetContext(), GetTable(), none, predicate, args);
    const auto rows = selected->GetResultBitmap();
    shown = BaseDynamicBitmap::count(rows->data(), rows->size(), 1);
    benchmark::DoNotOptimize(shown);
  }
  state.counters["selected"] = static_cast<double>(shown);
  Report(state);
}


void BM_PlainLoop_AEqual5AndBLess1000(benchmark::State& state) {
  const BaseDynamicBitmap a_bits = tv_bench::DecidedNodeIds(*GetTable(), 0, 7, Int(5));
  const BaseDynamicBitmap b_bits = tv_bench::DecidedNodeIds(*GetTable(), 1, 13, Int(1000));
  const Column& a = *GetTable()->GetColumn(0);
  const Column& b = *GetTable()->GetColumn(1);
  const std::uint64_t rows = GetTable()->GetNumAllocatedRows();
  const std::uint64_t words = (rows + 63) / 64;
  BaseDynamicBitmap result(rows);
  std::uint64_t* out = result.data();
  for (auto _ : state) {
    qor::parallel_for(oneapi::tbb::blocked_range<std::uint64_t>(0, words, (words + kThreads - 1) / kThreads),
                      [&](const oneapi::tbb::blocked_range<std::uint64_t>& range) {
                        std::uint8_t a_buffer[64];
                        std::uint16_t b_buffer[64];
                        for (std::uint64_t w = range.begin(); w < range.end(); ++w) {
                          std::uint64_t first = w * 64;
                          const std::uint64_t count = std::min<std::uint64_t>(64, rows - first);
                          const auto* x = a.BlockReadNodeID<std::uint8_t>(count, &first, 1, a_buffer, nullptr).first;
                          const auto* y = b.BlockReadNodeID<std::uint16_t>(count, &first, 1, b_buffer, nullptr).first;
                          std::uint64_t t = 0;
                          for (std::uint64_t i = 0; i < count; ++i) {
                            t |= (std::uint64_t{a_bits.test(x[i])} & std::uint64_t{b_bits.test(y[i])}) << i;
                          }
                          out[w] = t;
                        }
                      });
    benchmark::DoNotOptimize(out);
  }
  state.counters["selected"] = static_cast<double>(BaseDynamicBitmap::count(result.data(), rows, 1));
  Report(state);
}

BENCHMARK(BM_Selection_AEqual5AndBLess1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainLoop_AEqual5AndBLess1000)->Unit(benchmark::kMillisecond)->UseRealTime();

class PairReporter : public tv_bench::RunTimesReporter {
 public:
  void PrintPairs() const {
    const int cores = tv_bench::UsableCores();
    const auto a = times_.find("BM_Selection_AEqual5AndBLess1000/real_time");
    const auto b = times_.find("BM_PlainLoop_AEqual5AndBLess1000/real_time");
    if (a == times_.end() || b == times_.end()) return;
    const double rows = static_cast<double>(GetTable()->GetNumAllocatedRows());
    std::printf("\nselection a = 5 AND b < 1000 over %.0f rows, %u threads, %d cores usable (of %u processors):\n",
                rows, kThreads, cores, std::thread::hardware_concurrency());
    std::printf("selection %8.2f ms (%.3g rows/s)  plain loop %8.2f ms (%.3g rows/s)  ratio %.2f\n", a->second * 1e3,
                rows / a->second, b->second * 1e3, rows / b->second, a->second / b->second);
  }
};

}  // namespace

int main(int argc, char** argv) {
  return tv_bench::RunAndPrintPairs<PairReporter>(argc, argv);
}
