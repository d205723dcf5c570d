// TO_CHAR of timestamps through the dispatcher beside strftime of the same
// values; report the ratio of the two rates.
#include <benchmark/benchmark.h>

#include <ctime>
#include <thread>
#include <vector>

#include "engine/exec/context.h"
#include "engine/expr/leaf_expr.h"
#include "engine/expr/operator_table.h"
#include "engine/expr/thunk.h"

namespace {

using qor::zo::Timestamp;
using qor::zo::engine::Object;

std::vector<Timestamp> Values() {
  std::vector<Timestamp> out;
  // Each field cycles at its own period and the day stops at 28, so every date exists in its
  // month: i = 30 gives 2020-07-03 06:30:30.
  for (int i = 0; i < 1024; ++i) out.emplace_back(1990 + i % 40, 1 + i % 12, 1 + i % 28, i % 24, i % 60, (i * 7) % 60, 0);
  return out;
}

void BM_ToCharTimestamp(benchmark::State& state) {
  const qor::zo::engine::Context ctx;
  const auto values = Values();
  // The literals are built before the timed loop, so a timed step is the operand list plus the
  // call. The operands point into this vector, so it must not grow once the loop runs.
  std::vector<qor::zo::engine::Expression> exprs;
  for (const Timestamp& t : values) {
    Object o;
    o.SetTimestamp(t);
    exprs.emplace_back(qor::zo::engine::LiteralExpr(o));
  }
  const qor::zo::engine::ResultFormat format;
  std::size_t i = 0;
  for (auto _ : state) {
    qor::zo::engine::ThunkList operands;
    operands.emplace_back(&ctx, &exprs[i++ % exprs.size()], nullptr);
    benchmark::DoNotOptimize(qor::zo::engine::expr::CallOperator(ctx, 104, operands, format));
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["cores"] = std::thread::hardware_concurrency();
}
BENCHMARK(BM_ToCharTimestamp);

void BM_StrftimePeer(benchmark::State& state) {
  const auto values = Values();
  char buffer[64];
  std::size_t i = 0;
  for (auto _ : state) {
    const Timestamp& t = values[i++ % values.size()];
    // Zeroing leaves the weekday and the day of the year at 0; the format below reads neither.
    std::tm tm{};
    tm.tm_year = t.GetYear() - 1900;
    tm.tm_mon = t.GetMonth() - 1;
    tm.tm_mday = t.GetDay();
    tm.tm_hour = t.GetHour();
    tm.tm_min = t.GetMinute();
    // Microseconds since the start of the minute, cut to whole seconds: 30,500,000 gives 30.
    tm.tm_sec = t.GetMicrosecondOfMinute() / 1000000;
    benchmark::DoNotOptimize(std::strftime(buffer, sizeof buffer, "%Y/%m/%d %H:%M:%S", &tm));
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["cores"] = std::thread::hardware_concurrency();
}
BENCHMARK(BM_StrftimePeer);

}  // namespace
BENCHMARK_MAIN();
