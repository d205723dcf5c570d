// The overhead of evaluating a plan: a one-node plan (a Relation leaf) over
// 0, 1, 4 and 16 in-process data nodes, to be read as ratios against the
// 0-node figure of the same run; and one plan-cache hit (hash and compare of
// a two-vertex subtree) against evaluating that subtree's leaf anew.
#include <benchmark/benchmark.h>

#include <memory>
#include <thread>

#include "engine/exec/context.h"
#include "engine/plan/evaluate_plan.h"
#include "engine/plan/projection_node.h"
#include "engine/plan/relation_nodes.h"
#include "engine/storage/column_definition.h"
#include "engine/storage/database.h"
#include "host/in_process_data_node.h"

namespace {

using namespace qor::zo::engine;
using String = qor::basic_string<char>;

Definition Table() {
  ColumnDefinitions columns;
  columns.emplace_back(String("a"), 1, String("t"));
  columns.emplace_back(String("b"), 1, String("t"));
  return Definition(String("t"), String("t"), std::move(columns));
}

std::unique_ptr<PlanNode> Leaf(std::uint32_t id) {
  return std::make_unique<PlanNode>(std::make_unique<RelationNode>(id, Table()), PlanNode::Children());
}

std::unique_ptr<PlanNode> Projected(std::uint32_t id) {
  PlanNode::Children input;
  input.push_back(Leaf(id));
  return std::make_unique<PlanNode>(std::make_unique<ProjectionNode>(Table(), qor::vector<std::uint16_t>{1, 0}),
                                    std::move(input));
}

void Cores(benchmark::State& state) {
  state.counters["cores"] = benchmark::Counter(std::thread::hardware_concurrency(), benchmark::Counter::kAvgThreads);
}

void BM_EvaluateOneNodePlan(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  Database db("bench_eval", "");
  const std::uint32_t id = db.RegisterRelation(Table(), std::make_shared<NormalRelation>(Table()));
  auto nodes = tv::host::MakeDataNodes(count, "bench_eval");
  for (auto& node : nodes) node->GetDatabase()->SetRelation(id, Table(), std::make_shared<NormalRelation>(Table()));
  const Connections connections = tv::host::Connect(nodes);
  const PlanTree plan(Leaf(id));
  const Context ctx;
  for (auto _ : state) {
    std::uint32_t result = 0;
    benchmark::DoNotOptimize(EvaluatePlan(ctx, connections, plan, RetainedIds(), &db, &result, nullptr));
  }
  state.SetItemsProcessed(state.iterations());
  Cores(state);
}
BENCHMARK(BM_EvaluateOneNodePlan)->Arg(0)->Arg(1)->Arg(4)->Arg(16)->UseRealTime();

PlanCache MakeCache(const Context& ctx) {
  return PlanCache(8, PlanNodeHash(), PlanNodeEqual(),
                   qor::allocator<std::pair<const PlanNode* const, std::uint32_t>>(ctx.GetAllocator()));
}

// A hit: an equal subtree (another vertex) is in the cache.
void BM_PlanCacheHit(benchmark::State& state) {
  Database db("bench_cache", "");
  const Context ctx;
  const auto cached = Projected(3);
  const auto probe = Projected(3);
  PlanCache cache = MakeCache(ctx);
  cache.emplace(cached.get(), 42u);
  RelationStack stack{qor::allocator<std::uint32_t>(ctx.GetAllocator())};
  BaseNode::Operands operands{qor::allocator<std::uint32_t>(ctx.GetAllocator())};
  for (auto _ : state) {
    stack.push_back(3);
    benchmark::DoNotOptimize(probe->Evaluate(ctx, &db, &stack, &cache, &operands));
    stack.clear();
  }
  state.SetItemsProcessed(state.iterations());
  Cores(state);
}
BENCHMARK(BM_PlanCacheHit);

// The peer: a miss of a leaf, whose node is evaluated and entered.
void BM_PlanCacheMissLeaf(benchmark::State& state) {
  Database db("bench_miss", "");
  const Context ctx;
  const auto leaf = Leaf(3);
  RelationStack stack{qor::allocator<std::uint32_t>(ctx.GetAllocator())};
  BaseNode::Operands operands{qor::allocator<std::uint32_t>(ctx.GetAllocator())};
  for (auto _ : state) {
    PlanCache cache = MakeCache(ctx);
    benchmark::DoNotOptimize(leaf->Evaluate(ctx, &db, &stack, &cache, &operands));
    stack.clear();
  }
  state.SetItemsProcessed(state.iterations());
  Cores(state);
}
BENCHMARK(BM_PlanCacheMissLeaf);

}  // namespace

BENCHMARK_MAIN();
