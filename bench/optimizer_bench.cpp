// Optimize alone: plans of 10, 100 and 1,000 vertices (a chain of
// selections, projections and renames over a table, the shape a front end
// that does not rewrite gives) and star joins of 1 to 16 dimensions, with
// the cutoff at 1, 20 and 63. The peer in the same run is 29 deep copies of
// the same tree, the least the step sequence can cost (every walk rebuilds
// the whole tree). EvaluatePlan's overhead for a one-node plan is
// BM_EvaluateOneNodePlan in plan_evaluation_bench.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>

#include "engine/base/host_services.h"
#include "engine/expr/composite_expr.h"
#include "engine/expr/leaf_expr.h"
#include "engine/plan/join_node.h"
#include "engine/plan/optimizer.h"
#include "engine/plan/projection_node.h"
#include "engine/plan/relation_nodes.h"
#include "engine/plan/selection_node.h"
#include "engine/storage/column_definition.h"
#include "engine/storage/definition.h"
#include "support/allocator/heap.h"

namespace {

namespace engine = qor::zo::engine;
using engine::Definition;
using engine::PlanNode;
using engine::PlanTree;
using Node = std::unique_ptr<PlanNode>;

// Only the cutoff is set.
class Settings : public qor::zo::system::SystemProperty {
 public:
  // Decimal text such as "20", since the property interface hands out strings; Run fills it before
  // installing the object.
  std::string cutoff;
  // Copies the value cut to size - 1 characters and always terminated: "63" into a buffer of 2
  // bytes gives "6". A key other than the cutoff reads as an empty string.
  void GetProperty(const char* key, std::uint64_t size, char* buffer) override {
    // Zero has to return here, or size - 1 below would wrap to a huge length.
    if (buffer == nullptr || size == 0) return;
    const std::string value = std::strcmp(key, "In-MemoryOptimizationCutoff") == 0 ? cutoff : "";
    const std::size_t n = std::min<std::size_t>(value.size(), size - 1);
    std::memcpy(buffer, value.data(), n);
    buffer[n] = '\0';
  }
  // With no size given nothing is written and the buffer keeps its content. The typed zero
  // matters: a plain 0 would convert equally well to both sized overloads and be ambiguous.
  void GetProperty(const char* key, char* buffer) override { GetProperty(key, std::uint64_t{0}, buffer); }
  // A distinct overload where std::uint64_t is unsigned long. The conversion selects the other
  // overload; passing size unchanged would call this one again without end.
  void GetProperty(const char* key, unsigned long long size, char* buffer) override {
    GetProperty(key, std::uint64_t{size}, buffer);
  }
};

// Names the columns c0 to c(n-1), all of type 1, so different tables share column names and differ
// only in the table name.
Definition Columns(const char* name, int n) {
  engine::ColumnDefinitions list;
  for (int i = 0; i < n; ++i) {
    list.emplace_back(qor::basic_string<char>(("c" + std::to_string(i)).c_str()), 1, qor::basic_string<char>(name));
  }
  return Definition(qor::basic_string<char>(name), qor::basic_string<char>(name), std::move(list));
}

// Puts one vertex on top of child and takes ownership of both. The list is filled by push_back
// because a unique_ptr can't be copied out of an initializer list.
Node One(std::unique_ptr<engine::BaseNode> node, Node child) {
  PlanNode::Children c;
  c.push_back(std::move(child));
  return std::make_unique<PlanNode>(std::move(node), std::move(c));
}

// Relation, then selections, projections of every column and renames in
// turn up to n vertices.
PlanTree Chain(int n) {
  const Definition d = Columns("f", 4);
  Node plan = std::make_unique<PlanNode>(std::make_unique<engine::RelationNode>(1, Definition(d)), PlanNode::Children());
  // Starts at 1 because the relation is already the first vertex: n = 10 adds three projections
  // (1, 4, 7), three renames (2, 5, 8) and three selections (3, 6, 9).
  for (int i = 1; i < n; ++i) {
    switch (i % 3) {
      case 0: {
        engine::ExpressionList operands;
        operands.push_back(engine::Expression(engine::ArgumentExpr(0)));
        engine::Object five;
        five.SetInt64(5);
        operands.push_back(engine::Expression(engine::LiteralExpr(five)));
        engine::Expression filter(engine::CompositeExpr(19, std::move(operands)));
        // The column i % 4 stays within the four of d and changes between selections: 3, 2, 1, 0
        // for i = 3, 6, 9, 12.
        plan = One(std::make_unique<engine::SelectionNode>(Definition(d), 0, std::move(filter),
                                                           qor::vector<std::uint16_t>{static_cast<std::uint16_t>(i % 4)}),
                   std::move(plan));
        break;
      }
      case 1:
        // Keeps all four columns in order, so d still describes the output and can serve every
        // vertex of the chain.
        plan = One(std::make_unique<engine::ProjectionNode>(Definition(d), qor::vector<std::uint16_t>{0, 1, 2, 3}),
                   std::move(plan));
        break;
      default:
        plan = One(std::make_unique<engine::RenameNode>(Definition(d)), std::move(plan));
    }
  }
  return PlanTree(std::move(plan));
}

// The fact table gets one column per dimension to join on plus one spare. Entry i of params and of
// dims and child i + 1 belong to the same dimension, so the three lists must grow together.
PlanTree Star(int dimensions) {
  const Definition fact = Columns("f", dimensions + 1);
  qor::vector<Definition> dims;
  engine::JoinParams params;
  PlanNode::Children children;
  children.push_back(std::make_unique<PlanNode>(std::make_unique<engine::RelationNode>(1, Definition(fact)),
                                                PlanNode::Children()));
  for (int i = 0; i < dimensions; ++i) {
    const Definition d = Columns(("d" + std::to_string(i)).c_str(), 2);
    // The fact table has relation id 1, so dimensions start at 2 and ids stay distinct.
    children.push_back(std::make_unique<PlanNode>(
        std::make_unique<engine::RelationNode>(static_cast<std::uint32_t>(2 + i), Definition(d)), PlanNode::Children()));
    engine::JoinParam p;
    p.join_type = engine::kInnerJoin;
    p.columns.push_back({static_cast<std::uint16_t>(i), 0});
    params.push_back(std::move(p));
    dims.push_back(d);
  }
  // Must come before the return statement, which moves dims away.
  Definition out = engine::ConcatDefinitions(fact, dims, qor::allocator<char>(qor::heap::SingletonHeap()));
  return PlanTree(std::make_unique<PlanNode>(
      std::make_unique<engine::JoinNode>(std::move(out), Definition(fact), std::move(dims), std::move(params)),
      std::move(children)));
}

// Argument 1 of the benchmark is the cutoff; argument 0, the plan size, was already used by the
// caller, which builds the plan outside the timed loop.
void Run(benchmark::State& state, const PlanTree& plan) {
  Settings settings;
  settings.cutoff = std::to_string(state.range(1));
  qor::zo::system::SystemProperty* previous = qor::zo::system::g_system_property;
  qor::zo::system::g_system_property = &settings;
  std::uint32_t walks = 0;
  for (auto _ : state) {
    // A new optimizer per iteration carries nothing over from the last one. Destroying it and the
    // resulting tree is part of the measured time.
    engine::Optimizer optimizer;
    PlanTree out = optimizer.Optimize(plan);
    benchmark::DoNotOptimize(out.GetRoot());
    walks = optimizer.GetNumWalks();
  }
  // settings lives on this stack frame, so the global pointer must not keep its address after the
  // return.
  qor::zo::system::g_system_property = previous;
  // The count from the last iteration, not a sum over iterations.
  state.counters["walks"] = walks;
}

void BM_OptimizeChain(benchmark::State& state) { Run(state, Chain(static_cast<int>(state.range(0)))); }
void BM_OptimizeStar(benchmark::State& state) { Run(state, Star(static_cast<int>(state.range(0)))); }

// The peer: 29 deep copies of the same tree.
void Copies(benchmark::State& state, const PlanTree& plan) {
  for (auto _ : state) {
    for (int i = 0; i < 29; ++i) {
      // Each copy is freed before the next is made, so the time covers 29 copies and 29
      // destructions with one extra tree alive at a time.
      PlanTree copy(plan);
      benchmark::DoNotOptimize(copy.GetRoot());
    }
  }
}
void BM_CopyChain29(benchmark::State& state) { Copies(state, Chain(static_cast<int>(state.range(0)))); }
void BM_CopyStar29(benchmark::State& state) { Copies(state, Star(static_cast<int>(state.range(0)))); }

// Nine runs, named by size and then cutoff. The sizes must match those of BM_CopyChain29 for each
// run to have its peer, which takes no cutoff.
BENCHMARK(BM_OptimizeChain)->ArgsProduct({{10, 100, 1000}, {1, 20, 63}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopyChain29)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OptimizeStar)->ArgsProduct({{1, 2, 4, 8, 16}, {1, 20, 63}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopyStar29)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Unit(benchmark::kMicrosecond);

}  // namespace

// Stays outside the unnamed namespace because it defines main, which must be the global function.
BENCHMARK_MAIN();
