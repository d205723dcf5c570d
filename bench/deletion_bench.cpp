// Deletion of d = 5 over a stored table of 5 * 10^7 rows (d with 100
// distinct values, 1-byte node ids) on 8 threads, beside the Selection of
// the same predicate over the same table: the rows that stay visible built
// as a bitmap (the relation is left as it was, so every run does the same
// work) against the selected relation built over the TRUE rows. A run is
// the mean of 20 evaluations.
// DELETION_BENCH_ROWS overrides the row count. Each runs 3 times; the
// report gives the median time of each, the ratio of the medians and the
// spread (fastest and slowest run) of both.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "bench/node_id_columns.h"
#include "bench/spread_reporter.h"
#include "engine/exec/context.h"
#include "engine/expr/composite_expr.h"
#include "engine/expr/deletion.h"
#include "engine/expr/leaf_expr.h"
#include "engine/expr/projection_selection.h"
#include "engine/storage/normal_relation.h"

namespace {

namespace engine = qor::zo::engine;
using qor::zo::BaseDynamicBitmap;

constexpr std::uint32_t kThreads = tv_bench::kFilterThreads;
constexpr int kRepetitions = 3;
constexpr int kIterations = 20;  // a run of a few ms is too short alone

std::uint64_t Rows() {
  const char* text = std::getenv("DELETION_BENCH_ROWS");
  return text ? std::strtoull(text, nullptr, 10) : 50'000'000;
}

const std::shared_ptr<const engine::NormalRelation>& GetTable() {
  static const std::shared_ptr<const engine::NormalRelation> table = [] {
    engine::NormalRelation::Columns columns;
    columns.push_back(tv_bench::MakeColumn<std::int64_t>(1, Rows(), 100, [](std::uint64_t k) { return k; }));
    return std::make_shared<const engine::NormalRelation>(nullptr, std::move(columns), nullptr);
  }();
  return table;
}

engine::Expression DEquals5() {
  engine::ExpressionList operands;
  operands.push_back(engine::ArgumentExpr(0));
  operands.push_back(engine::LiteralExpr(tv_bench::Int(5)));
  return engine::CompositeExpr(7, std::move(operands));
}

void BM_Deletion(benchmark::State& state) {
  const engine::Expression predicate = DEquals5();
  const qor::vector<std::uint16_t> args{0};
  const std::shared_ptr<const engine::Relation> table = GetTable();
  std::uint64_t hidden = 0;
  for (auto _ : state) {
    const auto rows = engine::detail::Deletion(tv_bench::FilterContext(), table, predicate, args);
    hidden = rows->size() - BaseDynamicBitmap::count(rows->data(), rows->size(), 1);
    benchmark::DoNotOptimize(hidden);
  }
  state.counters["hidden"] = static_cast<double>(hidden);
}

void BM_Selection(benchmark::State& state) {
  const engine::Expression predicate = DEquals5();
  const qor::vector<std::uint16_t> args{0};
  const engine::RelationList none;
  std::uint64_t shown = 0;
  for (auto _ : state) {
    const auto selected = engine::Selection(tv_bench::FilterContext(), GetTable(), none, predicate, args);
    const auto rows = selected->GetResultBitmap();
    shown = BaseDynamicBitmap::count(rows->data(), rows->size(), 1);
    benchmark::DoNotOptimize(shown);
  }
  state.counters["selected"] = static_cast<double>(shown);
}

#define TV_DELETION_BENCH(NAME) \
  BENCHMARK(NAME)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kIterations)->Repetitions(kRepetitions);
TV_DELETION_BENCH(BM_Deletion)
TV_DELETION_BENCH(BM_Selection)

}  // namespace

int main(int argc, char** argv) {
  return tv_bench::RunAndPrintSpread(argc, argv, "Deletion d = 5 beside Selection d = 5", kThreads, kRepetitions,
                                     {{"BM_Deletion", "BM_Selection"}});
}
