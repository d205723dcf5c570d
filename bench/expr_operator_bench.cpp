// Cost of one operator call. CallOperator runs over operands whose values
// are already cached (dispatch, type tests, conversion and the operation);
// Evaluate builds the operand Thunks too, as a computed column does per
// distinct argument tuple. The floor is the same checked operation on plain
// values, measured in the same run: read the figures as ratios against it.
#include <benchmark/benchmark.h>

#include <thread>

#include "engine/exec/context.h"
#include "engine/expr/composite_expr.h"
#include "engine/expr/leaf_expr.h"
#include "engine/expr/operator_table.h"

namespace {

using namespace qor::zo::engine;

Object Value(int kind, std::int64_t v) {
  Object o;
  switch (kind) {
    case 1: o.SetInt64(v); break;
    case 2: o.SetDouble(static_cast<double>(v) + 0.5); break;
    case 3: o.SetDecimal(qor::zo::Decimal(v)); break;
    default: o.SetString(Object::String(std::to_string(v).c_str())); break;
  }
  return o;
}

void Cores(benchmark::State& state) {
  state.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
}

// range(0): operator code; range(1): value kind (0 text, 1 int64, 2 double, 3 Decimal).
void BM_CallOperator(benchmark::State& state) {
  const Context ctx;
  const int code = static_cast<int>(state.range(0));
  const Expression a = LiteralExpr(Value(static_cast<int>(state.range(1)), 123456));
  const Expression b = LiteralExpr(Value(static_cast<int>(state.range(1)), 654321));
  ThunkList operands;
  operands.emplace_back(&ctx, &a, nullptr);
  operands.emplace_back(&ctx, &b, nullptr);
  for (const Thunk& t : operands) t.GetValue();
  const ResultFormat format;
  for (auto _ : state) benchmark::DoNotOptimize(expr::CallOperator(ctx, code, operands, format));
  state.SetItemsProcessed(state.iterations());
  Cores(state);
}
BENCHMARK(BM_CallOperator)
    ->ArgNames({"code", "type"})
    ->Args({1, 1})
    ->Args({1, 2})
    ->Args({1, 3})
    ->Args({3, 1})
    ->Args({7, 1})
    ->Args({7, 2})
    ->Args({13, 0})
    ->Args({13, 3});

void BM_CompositeEvaluate(benchmark::State& state) {
  const Context ctx;
  ExpressionList operands;
  operands.push_back(ArgumentExpr(0));
  operands.push_back(LiteralExpr(Value(1, 5)));
  const Expression node = CompositeExpr(static_cast<int>(state.range(0)), std::move(operands));
  ArgumentValues args;
  args.push_back(Value(1, 123456));
  for (auto _ : state) benchmark::DoNotOptimize(node.Evaluate(ctx, args));
  state.SetItemsProcessed(state.iterations());
  Cores(state);
}
BENCHMARK(BM_CompositeEvaluate)->ArgName("code")->Arg(1)->Arg(7);

// The floor: a checked int64 addition and a comparison on plain values.
void BM_PlainCheckedAdd(benchmark::State& state) {
  std::int64_t a = 123456, b = 654321;
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    std::int64_t r;
    const bool overflow = __builtin_add_overflow(a, b, &r);
    benchmark::DoNotOptimize(overflow);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
  Cores(state);
}
BENCHMARK(BM_PlainCheckedAdd);

}  // namespace

BENCHMARK_MAIN();
