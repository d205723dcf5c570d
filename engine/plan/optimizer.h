#pragma once
// The plan optimizer: rewrites the plan of one query before it is
// evaluated, by a fixed sequence of 29 steps built from small passes. Each
// pass looks at one vertex and, when the vertex and those directly below it
// match its pattern, replaces them in place by an equivalent shape; a pass
// that declines leaves the tree untouched.
//
// A walk (Functions::Optimize) rebuilds the whole tree bottom-up from
// clones, offering every rebuilt vertex to the pass once, after its
// children; the rebuilt subtrees wait on a stack, so deep trees cost no call
// depth. A repeated step (Functions::OptimizeUpTo) walks again while a walk
// still changes the tree (plan-tree equality, node flags not compared), at
// most max(cutoff, 1) times, and compares nothing after its last allowed
// walk. The input tree is only read; an error in any pass ends the whole
// rewrite, and the trees built so far are dropped.
//
// A filter that tests delta-ness (IsDelta) reads the rows of the relation
// directly below it, which are a join's delta rows only while nothing
// between changes that relation: every step but the last (which only marks
// distribution styles) leaves the vertices from such a filter's input down
// to the first join, that join included, as they are written, and the
// filter itself never moves.
//
// Only the join side swap reads the relation statistics and the cost cache.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/plan/plan_tree.h"

namespace qor::zo::engine {

class Optimizer {
 public:
  using Pass = std::function<void(PlanNode*, bool)>;

  struct Step {
    const char* name;
    bool repeated;
    Pass pass;
  };

  // The statistics by relation id, taken over; the cost cache starts empty.
  Optimizer();
  explicit Optimizer(RelationStatisticsMap statistics);
  ~Optimizer();
  Optimizer(const Optimizer&) = delete;
  Optimizer& operator=(const Optimizer&) = delete;

  // The rewritten copy of plan; a plan without a root is returned as it is.
  PlanTree Optimize(const PlanTree& plan);

  // The 29 steps in order, bound to this optimizer.
  std::vector<Step> Steps();

  // A two-input join whose fact input is estimated much smaller than its
  // dimension becomes the join the other way round under a projection that
  // restores the column order.
  void SwapJoinSides(PlanNode* node, bool is_root);

  // How many walks the last Optimize made (for tests and benchmarks).
  std::uint32_t GetNumWalks() const;

  struct Functions {
    // One bottom-up walk; a vertex whose child count differs from its
    // node's operand count raises 0x9020FFFF.
    static PlanTree Optimize(const PlanTree& tree, const Pass& pass);
    static PlanTree OptimizeUpTo(std::int32_t cutoff, const PlanTree& tree, const Pass& pass);

    // Rename removal and distribution styles.
    static void RemoveRenameNode(PlanNode* node, bool is_root);
    static void SetDistStyleAll(PlanNode* node, bool is_root);
    // Selections.
    static void SeparateLogicalAnd(PlanNode* node, bool is_root);
    static void CombineLogicalAnd(PlanNode* node, bool is_root);
    static void PushSelectionNode(PlanNode* node, bool is_root);
    // Extensions.
    static void SimplifyExtention(PlanNode* node, bool is_root);
    static void SimplifyExtentionDistinct(PlanNode* node, bool is_root);
    static void CombineExtention(PlanNode* node, bool is_root);
    static void PushExtentionNode(PlanNode* node, bool is_root);
    // Joins.
    static void PushJoinNode(PlanNode* node, bool is_root);
    static void RemoveRightOuterFromStarSchema(PlanNode* node, bool is_root);
    static void RemoveRedundantRightOuter(PlanNode* node, bool is_root);
    // Star schemas.
    static void PopUpFactProjection(PlanNode* node, bool is_root);
    static void FoldStarSchema(PlanNode* node, bool is_root);
    static void PushJoinNodeToStarSchema(PlanNode* node, bool is_root);
    // Projections and aggregations.
    static void FoldMultipleProjection(PlanNode* node, bool is_root);
    static void CombineProjectionAndAggregation(PlanNode* node, bool is_root);
    static void ProjectCommonColumnsOfJoinAndAggregation(PlanNode* node, bool is_root);
    static void ProjectCommonColumnsOfJoinAndProjection(PlanNode* node, bool is_root);
    // Column reduction under sorting nodes; distinct subquery inputs.
    static void ReduceOrderedColumns(PlanNode* node, bool is_root);
    static void ReduceWindowOrderColumns(PlanNode* node, bool is_root);
    static void ReduceWindowOrderColumnsDistinct(PlanNode* node, bool is_root);
    static void DistinctWhereSubquery(PlanNode* node, bool is_root);
  };

 private:
  // An estimate of vertex's subtree through the cost cache.
  void Estimate(const PlanNode& vertex, CostRecord* output);

  struct State;
  std::unique_ptr<State> state_;
};

// While one lives on a thread, RewritePlanTree on that thread evaluates
// plans as they were written, with only the distribution styles set as the
// rewrite's last step sets them (tests compare answers with and without the
// rewrite).
class ScopedPlanRewriteSkip {
 public:
  ScopedPlanRewriteSkip();
  ~ScopedPlanRewriteSkip();
  ScopedPlanRewriteSkip(const ScopedPlanRewriteSkip&) = delete;
  ScopedPlanRewriteSkip& operator=(const ScopedPlanRewriteSkip&) = delete;
  static bool Active();

 private:
  bool previous_;
};

}  // namespace qor::zo::engine
