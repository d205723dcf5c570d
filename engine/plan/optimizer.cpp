#include "engine/plan/optimizer.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/base/error_codes.h"
#include "engine/base/settings.h"
#include "engine/base/trail.h"
#include "engine/plan/optimizer_support.h"
#include "support/allocator/heap.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {

struct Optimizer::State {
  RelationStatisticsMap statistics;
  CostMemo cost_cache;
  std::uint32_t walks = 0;
};

Optimizer::Optimizer() : state_(std::make_unique<State>()) {}

Optimizer::Optimizer(RelationStatisticsMap statistics) : state_(std::make_unique<State>()) {
  state_->statistics = std::move(statistics);
}

Optimizer::~Optimizer() = default;

std::uint32_t Optimizer::GetNumWalks() const { return state_->walks; }

void Optimizer::Estimate(const PlanNode& vertex, CostRecord* output) {
  vertex.EstimateCost(state_->statistics, &state_->cost_cache, output);
}

namespace {

using Pass = Optimizer::Pass;
using F = Optimizer::Functions;

// Every pass applied to the same vertex in turn, each seeing what the one
// before left.
Pass Combined(std::vector<void (*)(PlanNode*, bool)> passes) {
  return [passes = std::move(passes)](PlanNode* node, bool is_root) {
    for (auto* pass : passes) pass(node, is_root);
  };
}

// Counts the walks of the current Optimize call.
thread_local std::uint32_t* walk_counter = nullptr;

// The walk in progress on this thread: the tree it walks, the vertex of it
// whose rebuilt copy the pass is offered now and, found on the first
// question, the vertices that a delta test reads as they are written
// (sorted).
struct Walk {
  const PlanTree* tree = nullptr;
  const PlanNode* offered = nullptr;
  bool searched = false;
  std::vector<const PlanNode*, qor::allocator<const PlanNode*>> kept{
      qor::allocator<const PlanNode*>(qor::heap::SingletonHeap())};
};
thread_local Walk* walk_in_progress = nullptr;

// Makes walk the one in progress for a scope.
class WalkScope {
 public:
  explicit WalkScope(Walk* walk) : previous_(walk_in_progress) { walk_in_progress = walk; }
  ~WalkScope() { walk_in_progress = previous_; }
  WalkScope(const WalkScope&) = delete;
  WalkScope& operator=(const WalkScope&) = delete;

 private:
  Walk* previous_;
};

// Whether the offered vertex is one that a delta test reads as written:
// below a filter or computed column that tests delta-ness, the vertices
// down its input (child 0 of child 0 ...) to the first join, that join
// included. The test reads the rows of that join as it is written, and
// what it selects changes with any rewrite between: a change of the join's
// type, sides or grouping, or a node that changes the relation's kind
// (an Extention, an OrderBy) moved or dropped.
bool ReadByDeltaTest(Walk& walk) {
  if (!walk.searched) {
    walk.searched = true;
    for (const PlanNode& vertex : *walk.tree) {
      if (!optimizer::TestsDelta(vertex)) continue;
      for (const PlanNode* v = &vertex;
           v->GetNumChildren() != 0 && (v == &vertex || optimizer::TypeOf(*v) != NodeType::kJoin);) {
        v = &optimizer::Child(*v, 0);
        walk.kept.push_back(v);
      }
    }
    std::sort(walk.kept.begin(), walk.kept.end());
  }
  return std::binary_search(walk.kept.begin(), walk.kept.end(), walk.offered);
}

// pass, except on the vertices a delta test reads as written.
Pass KeepingDeltaInputs(Pass pass) {
  return [pass = std::move(pass)](PlanNode* node, bool is_root) {
    if (walk_in_progress == nullptr || !ReadByDeltaTest(*walk_in_progress)) pass(node, is_root);
  };
}

// Rebuilt vertices waiting for their parent, on the singleton heap.
using RebuildStack = std::vector<std::unique_ptr<PlanNode>, qor::allocator<std::unique_ptr<PlanNode>>>;

}  // namespace

std::vector<Optimizer::Step> Optimizer::Steps() {
  const Pass star = Combined({&F::PopUpFactProjection, &F::FoldMultipleProjection, &F::FoldStarSchema,
                              &F::PushJoinNodeToStarSchema});
  const Pass push = Combined({&F::PushSelectionNode, &F::PushExtentionNode});
  const Pass merge = Combined({&F::CombineLogicalAnd, &F::CombineExtention});
  const Pass swap = [this](PlanNode* node, bool is_root) { SwapJoinSides(node, is_root); };
  std::vector<Step> steps = {
      {"RemoveRenameNode", false, &F::RemoveRenameNode},
      {"SimplifyExtention", false, &F::SimplifyExtention},
      {"SimplifyExtentionDistinct", false, &F::SimplifyExtentionDistinct},
      {"ReduceOrderedColumns", false, &F::ReduceOrderedColumns},
      {"ReduceWindowOrderColumns", false, &F::ReduceWindowOrderColumns},
      {"ReduceWindowOrderColumnsDistinct", false, &F::ReduceWindowOrderColumnsDistinct},
      {"CombineProjectionAndAggregation", false, &F::CombineProjectionAndAggregation},
      {"SeparateLogicalAnd", true, &F::SeparateLogicalAnd},
      {"PushJoinNode", true, &F::PushJoinNode},
      {"SwapJoinSides", false, swap},
      {"PopUpFactProjection", false, &F::PopUpFactProjection},
      {"FoldMultipleProjection", false, &F::FoldMultipleProjection},
      {"RemoveRightOuterFromStarSchema", false, &F::RemoveRightOuterFromStarSchema},
      {"StarSchema", true, star},
      {"PopUpFactProjection", false, &F::PopUpFactProjection},
      {"FoldMultipleProjection", false, &F::FoldMultipleProjection},
      {"CombineProjectionAndAggregation", false, &F::CombineProjectionAndAggregation},
      {"Push", true, push},
      {"FoldMultipleProjection", false, &F::FoldMultipleProjection},
      {"Merge", true, merge},
      {"FoldMultipleProjection", false, &F::FoldMultipleProjection},
      {"StarSchema", true, star},
      {"RemoveRedundantRightOuter", false, &F::RemoveRedundantRightOuter},
      {"ProjectCommonColumnsOfJoinAndAggregation", true, &F::ProjectCommonColumnsOfJoinAndAggregation},
      {"FoldMultipleProjection", false, &F::FoldMultipleProjection},
      {"ProjectCommonColumnsOfJoinAndProjection", true, &F::ProjectCommonColumnsOfJoinAndProjection},
      {"FoldMultipleProjection", false, &F::FoldMultipleProjection},
      {"DistinctWhereSubquery", false, &F::DistinctWhereSubquery},
      {"SetDistStyleAll", false, &F::SetDistStyleAll},
  };
  // Every step but the one that only marks distribution styles leaves what
  // a delta test reads as it is written.
  for (Step& step : steps) {
    if (std::strcmp(step.name, "SetDistStyleAll") != 0) step.pass = KeepingDeltaInputs(std::move(step.pass));
  }
  return steps;
}

PlanTree Optimizer::Optimize(const PlanTree& plan) {
  try {
    state_->walks = 0;
    // Estimates are kept by vertex address, valid within one call only.
    state_->cost_cache.clear();
    if (plan.GetRoot() == nullptr) return PlanTree();
    PlanTree current(plan);
    const std::int32_t cutoff = static_cast<std::int32_t>(GetOptimizationCutoff());
    std::uint32_t* const outer = walk_counter;
    walk_counter = &state_->walks;
    try {
      for (const Step& step : Steps()) {
        current = step.repeated ? Functions::OptimizeUpTo(cutoff, current, step.pass)
                                : Functions::Optimize(current, step.pass);
      }
    } catch (...) {
      walk_counter = outer;
      throw;
    }
    walk_counter = outer;
    return current;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Optimizer::Optimize");
  }
}

PlanTree Optimizer::Functions::Optimize(const PlanTree& tree, const Pass& pass) {
  try {
    if (walk_counter != nullptr) ++*walk_counter;
    if (tree.GetRoot() == nullptr) return PlanTree();
    RebuildStack stack{qor::allocator<std::unique_ptr<PlanNode>>(qor::heap::SingletonHeap())};
    Walk walk;
    walk.tree = &tree;
    const WalkScope scope(&walk);
    for (const PlanNode& vertex : tree) {
      std::unique_ptr<BaseNode> clone = vertex.GetNode()->Clone();
      clone->SetNodeFlag(vertex.GetNodeFlag());
      CheckChildCount(*clone, vertex.GetNumChildren());
      const auto k = static_cast<std::size_t>(clone->GetNumOperands());
      if (k > stack.size()) throw Exception(error::kBadState, "plan vertex has fewer children than operands.");
      PlanNode::Children children(k);
      for (std::size_t i = k; i > 0; --i) {
        children[i - 1] = std::move(stack.back());
        stack.pop_back();
      }
      auto rebuilt = std::make_unique<PlanNode>(std::move(clone), std::move(children));
      walk.offered = &vertex;
      pass(rebuilt.get(), vertex.GetParent() == nullptr);
      stack.push_back(std::move(rebuilt));
    }
    return PlanTree(std::move(stack.back()));
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Optimizer::Functions::Optimize");
  }
}

PlanTree Optimizer::Functions::OptimizeUpTo(std::int32_t cutoff, const PlanTree& tree, const Pass& pass) {
  try {
    std::int32_t n = cutoff < 1 ? 1 : cutoff;
    PlanTree current(tree);
    for (;;) {
      PlanTree previous(std::move(current));
      current = Optimize(previous, pass);
      if (--n == 0) break;
      if (current == previous) break;
    }
    return current;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Optimizer::Functions::OptimizeUpTo");
  }
}

namespace {
thread_local bool skip_rewrite = false;
}  // namespace

ScopedPlanRewriteSkip::ScopedPlanRewriteSkip() : previous_(skip_rewrite) { skip_rewrite = true; }
ScopedPlanRewriteSkip::~ScopedPlanRewriteSkip() { skip_rewrite = previous_; }
bool ScopedPlanRewriteSkip::Active() { return skip_rewrite; }

}  // namespace qor::zo::engine
