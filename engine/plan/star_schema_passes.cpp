// Star-schema passes: lifting a projection out of a join's fact input,
// folding a join on the fact columns of a lower join into it, and pushing a
// join on one dimension's columns down onto that dimension.
#include <algorithm>

#include "engine/base/trail.h"
#include "engine/plan/join_node.h"
#include "engine/plan/optimizer.h"
#include "engine/plan/optimizer_support.h"
#include "engine/plan/projection_node.h"

namespace qor::zo::engine {

using namespace optimizer;

// Join(Projection(X), D1..Dn) gives Projection(Join(X, D1..Dn)).
void Optimizer::Functions::PopUpFactProjection(PlanNode* node, bool) {
  // The join conditions' left columns number the projection's output, so they are renumbered to
  // X's columns, and the projection's list is extended to let the dimension columns through.
  try {
    if (TypeOf(*node) != NodeType::kJoin || !HasChildOfType(*node, 0, NodeType::kProjection)) return;
    PlanNode& projection = Child(*node, 0);
    const auto& join = NodeOf<JoinNode>(*node);
    qor::vector<std::uint16_t> p(NodeOf<ProjectionNode>(projection).GetColumns());
    const Definition x(Child(projection, 0).GetDefinition());
    JoinParams params(join.GetJoinParams());
    for (JoinParam& param : params) {
      // Projection output column c is X's column p[c]: with p = {3, 1}, a pair on left column 0
      // now reads column 3 of X.
      for (JoinColumnPair& pair : param.columns) pair.left_column = At(p, pair.left_column);
    }
    const qor::vector<Definition>& dimensions = join.GetRightDefinitions();
    Definition output(node->GetDefinition());
    auto rebuilt = std::make_unique<JoinNode>(ConcatDefinitions(x, dimensions, SingletonAllocator()), Definition(x),
                                              qor::vector<Definition>(dimensions), std::move(params));
    // This puts X in the projection's place, so what is needed from the projection, p and x, was
    // copied above and projection is not used again.
    node->GetChildEntry(0) = TakeChild(projection, 0);
    auto lifted = MakeVertex(std::move(rebuilt), TakeChildren(*node));
    const std::uint16_t e = x.GetNumColumns();
    // The dimension columns follow X's in the rebuilt join. With X five columns wide, p = {3, 1}
    // and three dimension columns, the output has five columns and p grows to {3, 1, 5, 6, 7}.
    for (std::uint32_t i = 0; p.size() < output.GetNumColumns(); ++i) p.push_back(static_cast<std::uint16_t>(e + i));
    Replace(node, MakeVertex(std::make_unique<ProjectionNode>(std::move(output), std::move(p)), std::move(lifted)));
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Optimizer::Functions::PopUpFactProjection");
  }
}

// Join_N(Join_J(F, D1..Dk), E1, E2..Em) with E1 on F's columns gives
// Join_N(Join_J(F, D1..Dk, E1), E2..Em), or Join_J(F, D1..Dk, E1) alone.
void Optimizer::Functions::FoldStarSchema(PlanNode* node, bool) {
  try {
    if (TypeOf(*node) != NodeType::kJoin || !HasChildOfType(*node, 0, NodeType::kJoin)) return;
    PlanNode& lower = Child(*node, 0);
    const auto& upper_join = NodeOf<JoinNode>(*node);
    const auto& lower_join = NodeOf<JoinNode>(lower);
    const JoinParam& q = At(upper_join.GetJoinParams(), 0);
    // The lower join's output begins with F's columns, so a number below F's width names the same
    // column in both joins and q can move without renumbering. A single pair on a dimension column
    // keeps the joins apart.
    for (const JoinColumnPair& pair : q.columns) {
      if (pair.left_column >= lower_join.GetLeftDefinition()->GetNumColumns()) return;
    }
    // In one join, a condition without a left-outer part drops the rows that
    // earlier right-outer parts add: as over the lower join's result, only
    // when it rejects F's nulls.
    const auto right_outer = [](const JoinParam& p) { return (p.join_type & kRightJoin) != 0; };
    if ((q.join_type & kLeftJoin) == 0 && !KeyConditionRejectsNulls(q) &&
        std::any_of(lower_join.GetJoinParams().begin(), lower_join.GetJoinParams().end(), right_outer)) {
      return;
    }
    Child(*node, 1);
    JoinParams lower_params(lower_join.GetJoinParams());
    qor::vector<Definition> lower_dimensions(lower_join.GetRightDefinitions());
    const Definition fact(*lower_join.GetLeftDefinition());
    JoinParams upper_params(upper_join.GetJoinParams());
    qor::vector<Definition> upper_dimensions(upper_join.GetRightDefinitions());
    const Definition upper_fact(*upper_join.GetLeftDefinition());
    Definition upper_output(node->GetDefinition());
    // Condition, dimension and child of E1 are each appended last, which keeps the three lists in
    // step. It also keeps column positions: with F three wide, D1 two and E1 two, E1 holds columns
    // 5 and 6 before and after, so the remaining upper conditions need no new numbers.
    lower_params.push_back(q);
    lower_dimensions.push_back(At(upper_dimensions, 0));
    upper_params.erase(upper_params.begin());
    upper_dimensions.erase(upper_dimensions.begin());
    PlanNode::Children lower_children = TakeChildren(lower);
    lower_children.push_back(TakeChild(*node, 1));
    Definition s = ConcatDefinitions(fact, lower_dimensions, SingletonAllocator());
    s.SetName(upper_fact.GetName());
    s.SetOrgName(upper_fact.GetOrgName());
    auto folded = MakeVertex(std::make_unique<JoinNode>(Definition(s), Definition(fact), std::move(lower_dimensions),
                                                        std::move(lower_params)),
                             std::move(lower_children));
    if (upper_params.empty()) {
      Replace(node, std::move(folded));
      return;
    }
    PlanNode::Children upper_children;
    upper_children.push_back(std::move(folded));
    for (std::size_t i = 2; i < node->GetNumChildren(); ++i) upper_children.push_back(TakeChild(*node, i));
    Definition output = ConcatDefinitions(s, upper_dimensions, SingletonAllocator());
    output.SetName(upper_output.GetName());
    output.SetOrgName(upper_output.GetOrgName());
    Replace(node, MakeVertex(std::make_unique<JoinNode>(std::move(output), std::move(s), std::move(upper_dimensions),
                                                        std::move(upper_params)),
                             std::move(upper_children)));
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Optimizer::Functions::FoldStarSchema");
  }
}

// Join_N(Join_J(F, D1..DK), E) with E joined on the columns of Dx by the
// type of every condition of J gives Projection(Join_J(F, .., Join(Dx, E),
// ..)).
void Optimizer::Functions::PushJoinNodeToStarSchema(PlanNode* node, bool) {
  // E is joined to Dx and the result takes Dx's slot, which puts E's columns in the middle; the
  // projection on top restores the old order. Until the first TakeChild the tree is unchanged, as
  // q is a copy.
  try {
    if (TypeOf(*node) != NodeType::kJoin || !HasChildOfType(*node, 0, NodeType::kJoin)) return;
    PlanNode& lower = Child(*node, 0);
    const auto& upper_join = NodeOf<JoinNode>(*node);
    const auto& lower_join = NodeOf<JoinNode>(lower);
    if (upper_join.GetJoinParams().size() != 1 || lower_join.GetJoinParams().size() < 2) return;
    JoinParam q = upper_join.GetJoinParams()[0];
    if (q.join_type == kRightJoin || q.join_type == kFullJoin) return;
    const Definition fact(*lower_join.GetLeftDefinition());
    for (const JoinColumnPair& pair : q.columns) {
      if (pair.left_column < fact.GetNumColumns()) return;
    }
    // Mixed types would change the rows: with J left-outer and q inner, the upper join drops fact
    // rows without a match in Dx, while a join pushed below J would keep them with nulls.
    for (const JoinParam& p : lower_join.GetJoinParams()) {
      if (p.join_type != q.join_type) return;
    }
    // A condition that keeps Dx's null rows, or with pairs in two
    // dimensions, stays.
    if (!KeyConditionRejectsNulls(q)) return;
    qor::vector<Definition> dimensions(lower_join.GetRightDefinitions());
    if (dimensions.size() != lower_join.GetJoinParams().size()) ThrowSubscript();
    const JoinLayout layout = LayoutOf(fact, dimensions);
    const std::size_t x = layout.InputOf(q.columns[0].left_column);
    if (x >= layout.NumInputs()) ThrowSubscript();
    // Input 0 is F, so x is at least 1 here. With F three columns wide, D1 two and D2 four, the
    // offsets are 0, 3, 5, 9; a pair on column 4 gives x = 1 and becomes column 1 of D1.
    for (JoinColumnPair& pair : q.columns) {
      if (layout.InputOf(pair.left_column) != x) return;
      pair.left_column = static_cast<std::uint16_t>(pair.left_column - layout.offsets[x]);
    }
    const Definition e(At(upper_join.GetRightDefinitions(), 0));
    const std::uint16_t e_width = e.GetNumColumns();
    Child(*node, 1);
    Child(lower, x);
    qor::vector<std::uint16_t> columns;
    std::uint32_t position = 0;
    // columns[i] is the place in the new join of old output column i. In the same example with E
    // two wide, the new order is F, D1, E, D2: F and D1 keep 0 to 4, D2 skips E and gets 7 to 10,
    // and E, last in the old output, gets 5 and 6 from the loop after this.
    for (std::size_t t = 0; t < layout.NumInputs(); ++t) {
      for (std::uint32_t c = layout.offsets[t]; c < layout.offsets[t + 1]; ++c) {
        columns.push_back(static_cast<std::uint16_t>(position++));
      }
      if (t == x) position += e_width;
    }
    for (std::uint32_t c = 0; c < e_width; ++c) columns.push_back(static_cast<std::uint16_t>(layout.offsets[x + 1] + c));
    // dx refers into dimensions, so the inner join must be built before that entry is overwritten
    // with the joined definition.
    const Definition& dx = dimensions[x - 1];
    JoinParams inner_params;
    inner_params.push_back(std::move(q));
    PlanNode::Children inner_children;
    inner_children.push_back(TakeChild(lower, x));
    inner_children.push_back(TakeChild(*node, 1));
    auto inner = MakeVertex(std::make_unique<JoinNode>(ConcatDefinitions(dx, e, SingletonAllocator()), Definition(dx),
                                                       qor::vector<Definition>{e}, std::move(inner_params)),
                            std::move(inner_children));
    dimensions[x - 1] = inner->GetDefinition();
    lower.GetChildEntry(x) = std::move(inner);
    Definition output(node->GetDefinition());
    // J's conditions are copied as they are: F is unchanged and Dx's columns still come first in
    // the joined dimension, so their numbers hold.
    auto rebuilt = MakeVertex(std::make_unique<JoinNode>(ConcatDefinitions(fact, dimensions, SingletonAllocator()),
                                                         Definition(fact), std::move(dimensions),
                                                         JoinParams(lower_join.GetJoinParams())),
                              TakeChildren(lower));
    Replace(node, MakeVertex(std::make_unique<ProjectionNode>(std::move(output), std::move(columns)),
                             std::move(rebuilt)));
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Optimizer::Functions::PushJoinNodeToStarSchema");
  }
}

}  // namespace qor::zo::engine
