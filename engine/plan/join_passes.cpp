// Join passes: the cost-based side swap of a two-input join, pushing a
// join onto the dimension of the join below, and the removal of right-outer
// parts that a later condition makes pointless.
//
// The last two rest on conditions that reject the nulls of the rows an
// outer join adds (KeyConditionRejectsNulls): an outer join's rows reach
// the other join unchanged only then, and a later condition drops the rows
// an earlier right-outer part keeps only then.
#include <cstdlib>
#include <limits>

#include "engine/base/settings.h"
#include "engine/base/trail.h"
#include "engine/plan/join_node.h"
#include "engine/plan/optimizer.h"
#include "engine/plan/optimizer_support.h"
#include "engine/plan/projection_node.h"

namespace qor::zo::engine {

using namespace optimizer;

namespace {

// The distinct count of a column; a column beyond the record counts as
// absent (0 values).
std::uint64_t DistinctOf(const CostRecord& record, std::uint16_t column) {
  return column < record.columns.size() ? record.columns[column] : 0;
}

// The join of vertex rebuilt with other parameters over its children.
std::unique_ptr<PlanNode> WithParams(PlanNode& vertex, JoinParams params) {
  const auto& join = NodeOf<JoinNode>(vertex);
  auto rebuilt = std::make_unique<JoinNode>(Definition(vertex.GetDefinition()), Definition(*join.GetLeftDefinition()),
                                            qor::vector<Definition>(join.GetRightDefinitions()), std::move(params));
  return MakeVertex(std::move(rebuilt), TakeChildren(vertex));
}

}  // namespace

void Optimizer::SwapJoinSides(PlanNode* node, bool) {
  if (TypeOf(*node) != NodeType::kJoin) return;
  const auto& join = NodeOf<JoinNode>(*node);
  if (join.GetJoinParams().size() != 1) return;
  Definition output(node->GetDefinition());
  Definition fact(*join.GetLeftDefinition());
  Definition dimension(At(join.GetRightDefinitions(), 0));
  JoinParam param = join.GetJoinParams()[0];
  if (Child(*node, 1).GetDistStyle() == DistStyle::kAll) return;
  const std::uint64_t c = GetJoinSwapCoefficient();
  CostRecord fact_cost;
  CostRecord dimension_cost;
  Estimate(Child(*node, 0), &fact_cost);
  Estimate(Child(*node, 1), &dimension_cost);
  const std::uint64_t q = dimension_cost.rows / c + (dimension_cost.rows % c != 0 ? 1 : 0);
  if (q <= fact_cost.rows) return;
  if (param.join_type == kLeftJoin || param.join_type == kFullJoin) {
    std::uint64_t left = 0;
    std::uint64_t right = 0;
    for (const JoinColumnPair& pair : param.columns) {
      left += KeyBits(DistinctOf(fact_cost, pair.left_column));
      right += KeyBits(DistinctOf(dimension_cost, pair.right_column));
    }
    if (left <= right) return;
  }
  // The former dimension becomes the fact.
  std::swap(node->GetChildEntry(0), node->GetChildEntry(1));
  if (param.join_type == kLeftJoin) {
    param.join_type = kRightJoin;
  } else if (param.join_type == kRightJoin) {
    param.join_type = kLeftJoin;
  }
  for (JoinColumnPair& pair : param.columns) std::swap(pair.left_column, pair.right_column);
  std::swap(fact, dimension);
  const std::uint16_t g = fact.GetNumColumns();
  const std::uint16_t h = dimension.GetNumColumns();
  Definition concat = ConcatDefinitions(fact, dimension, SingletonAllocator());
  qor::vector<Definition> dimensions;
  dimensions.push_back(std::move(dimension));
  JoinParams params;
  params.push_back(std::move(param));
  auto swapped = MakeVertex(std::make_unique<JoinNode>(std::move(concat), std::move(fact), std::move(dimensions),
                                                       std::move(params)),
                            TakeChildren(*node));
  qor::vector<std::uint16_t> columns;
  for (std::uint32_t i = 0; i < h; ++i) columns.push_back(static_cast<std::uint16_t>(g + i));
  for (std::uint32_t i = 0; i < g; ++i) columns.push_back(static_cast<std::uint16_t>(i));
  Replace(node, MakeVertex(std::make_unique<ProjectionNode>(std::move(output), std::move(columns)),
                           std::move(swapped)));
}

// Join(Join(F, D), E) with E joined on D's columns by J's join type gives
// Join(F, Join(D, E)).
void Optimizer::Functions::PushJoinNode(PlanNode* node, bool) {
  try {
    if (TypeOf(*node) != NodeType::kJoin) return;
    PlanNode& lower = Child(*node, 0);
    if (TypeOf(lower) != NodeType::kJoin) return;
    const auto& upper_join = NodeOf<JoinNode>(*node);
    const auto& lower_join = NodeOf<JoinNode>(lower);
    if (upper_join.GetJoinParams().size() != 1 || lower_join.GetJoinParams().size() != 1) return;
    const JoinParam& p = lower_join.GetJoinParams()[0];
    JoinParam q = upper_join.GetJoinParams()[0];
    const Definition f(*lower_join.GetLeftDefinition());
    const Definition d(At(lower_join.GetRightDefinitions(), 0));
    const Definition e(At(upper_join.GetRightDefinitions(), 0));
    const std::uint16_t width = f.GetNumColumns();
    for (const JoinColumnPair& pair : q.columns) {
      if (pair.left_column < width) return;
    }
    if (q.join_type != p.join_type) return;
    // Regrouping outer joins keeps the rows they add only when both
    // conditions reject D's nulls.
    if (q.join_type != kInnerJoin && !(KeyConditionRejectsNulls(p) && KeyConditionRejectsNulls(q))) return;
    Child(lower, 1);
    Child(*node, 1);
    for (JoinColumnPair& pair : q.columns) pair.left_column = static_cast<std::uint16_t>(pair.left_column - width);
    JoinParams lower_params(lower_join.GetJoinParams());
    PlanNode::Children inner_children;
    inner_children.push_back(TakeChild(lower, 1));
    inner_children.push_back(TakeChild(*node, 1));
    JoinParams inner_params;
    inner_params.push_back(std::move(q));
    auto inner = MakeVertex(std::make_unique<JoinNode>(ConcatDefinitions(d, e, SingletonAllocator()), Definition(d),
                                                       qor::vector<Definition>{e}, std::move(inner_params)),
                            std::move(inner_children));
    qor::vector<Definition> outer_dimensions{inner->GetDefinition()};
    Definition outer_output = ConcatDefinitions(f, inner->GetDefinition(), SingletonAllocator());
    PlanNode::Children outer_children;
    outer_children.push_back(TakeChild(lower, 0));
    outer_children.push_back(std::move(inner));
    Replace(node, MakeVertex(std::make_unique<JoinNode>(std::move(outer_output), Definition(f),
                                                        std::move(outer_dimensions), std::move(lower_params)),
                             std::move(outer_children)));
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Optimizer::Functions::PushJoinNode");
  }
}

// Join(Join(F, ...), E Inner or Right on F's columns): the lower join's
// right-outer parts go, since the upper condition on F's columns drops the
// rows they add (their F columns are null).
void Optimizer::Functions::RemoveRightOuterFromStarSchema(PlanNode* node, bool) {
  try {
    if (TypeOf(*node) != NodeType::kJoin) return;
    PlanNode& lower = Child(*node, 0);
    if (TypeOf(lower) != NodeType::kJoin) return;
    const auto& upper_join = NodeOf<JoinNode>(*node);
    const auto& lower_join = NodeOf<JoinNode>(lower);
    const JoinParam& q = At(upper_join.GetJoinParams(), 0);
    for (const JoinColumnPair& pair : q.columns) {
      if (pair.left_column >= lower_join.GetLeftDefinition()->GetNumColumns()) return;
    }
    if (q.join_type == kLeftJoin || q.join_type == kFullJoin || !KeyConditionRejectsNulls(q)) return;
    JoinParams params(lower_join.GetJoinParams());
    for (JoinParam& param : params) param.join_type = static_cast<std::uint8_t>(param.join_type & ~2u);
    node->GetChildEntry(0) = WithParams(lower, std::move(params));
    Replace(node, WithParams(*node, JoinParams(upper_join.GetJoinParams())));
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Optimizer::Functions::RemoveRightOuterFromStarSchema");
  }
}

// A Right or Full condition followed in the same join by an Inner or Right
// one that rejects nulls loses its right-outer part.
void Optimizer::Functions::RemoveRedundantRightOuter(PlanNode* node, bool) {
  try {
    if (TypeOf(*node) != NodeType::kJoin) return;
    const auto& join = NodeOf<JoinNode>(*node);
    JoinParams params(join.GetJoinParams());
    for (std::size_t k = 0; k < params.size(); ++k) {
      if ((params[k].join_type & kLeftJoin) != 0 || !KeyConditionRejectsNulls(params[k])) continue;
      for (std::size_t j = 0; j < k; ++j) params[j].join_type = static_cast<std::uint8_t>(params[j].join_type & ~2u);
    }
    Replace(node, WithParams(*node, std::move(params)));
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Optimizer::Functions::RemoveRedundantRightOuter");
  }
}

}  // namespace qor::zo::engine
