// Projection and aggregation passes: folding stacked projections, an
// aggregation reading through a projection, and narrowing every join input
// to the columns a projection or aggregation over the join and the join
// itself use.
#include <algorithm>

#include "engine/base/trail.h"
#include "engine/plan/aggregation_node.h"
#include "engine/plan/join_node.h"
#include "engine/plan/optimizer.h"
#include "engine/plan/optimizer_support.h"
#include "engine/plan/projection_node.h"

namespace qor::zo::engine {

using namespace optimizer;

// Reads the outer ids through the inner list, so output i becomes q[p[i]]: an outer {2, 0} over an
// inner {5, 2, 7} folds to {7, 5}. The outer definition stays, since it describes what the parent
// sees. One call folds one pair, so a longer stack needs the pass again.
void Optimizer::Functions::FoldMultipleProjection(PlanNode* node, bool) {
  try {
    if (TypeOf(*node) != NodeType::kProjection || !HasChildOfType(*node, 0, NodeType::kProjection)) return;
    PlanNode& inner = Child(*node, 0);
    const auto& q = NodeOf<ProjectionNode>(inner).GetColumns();
    qor::vector<std::uint16_t> p(NodeOf<ProjectionNode>(*node).GetColumns());
    for (std::uint16_t& c : p) c = At(q, c);
    auto folded = std::make_unique<ProjectionNode>(Definition(node->GetDefinition()), std::move(p));
    // q lies inside inner, which hangs below node, so the ids are resolved before node is
    // replaced.
    Replace(node, MakeVertex(std::move(folded), TakeChildren(inner)));
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Optimizer::Functions::FoldMultipleProjection");
  }
}

void Optimizer::Functions::CombineProjectionAndAggregation(PlanNode* node, bool) {
  try {
    if (TypeOf(*node) != NodeType::kAggregation || !HasChildOfType(*node, 0, NodeType::kProjection)) return;
    PlanNode& inner = Child(*node, 0);
    const auto& aggregation = NodeOf<AggregationNode>(*node);
    const auto& p = NodeOf<ProjectionNode>(inner).GetColumns();
    qor::vector<std::uint16_t> group_by(aggregation.GetGroupBy());
    AggregationParams aggregates(aggregation.GetAggregates());
    // Grouping and aggregate columns are both ids in the projection's output, so both go through
    // p: with p = {4, 1, 6}, grouping column 2 becomes input column 6.
    for (std::uint16_t& g : group_by) g = At(p, g);
    for (AggregationParam& a : aggregates) a.agg_column = At(p, a.agg_column);
    auto combined = std::make_unique<AggregationNode>(Definition(node->GetDefinition()), std::move(group_by),
                                                      std::move(aggregates), 0);
    Replace(node, MakeVertex(std::move(combined), TakeChildren(inner), 0));
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Optimizer::Functions::CombineProjectionAndAggregation");
  }
}

namespace {

using Used = qor::vector<std::uint16_t>;

// Keeps used sorted and free of duplicates, which the binary search in PositionIn relies on:
// adding 3 to {1, 4} gives {1, 3, 4}, and adding 4 again changes nothing.
void AddUsed(Used& used, std::uint16_t column) {
  const auto it = std::lower_bound(used.begin(), used.end(), column);
  if (it == used.end() || *it != column) used.insert(it, column);
}

// A column's new number is its index in the sorted list, 1 for column 3 in {1, 3, 4}. The column
// must be in the list: for an absent one the search yields the place where it would go, without an
// error.
std::uint16_t PositionIn(const Used& used, std::uint16_t column) {
  return static_cast<std::uint16_t>(std::lower_bound(used.begin(), used.end(), column) - used.begin());
}

// The narrowing of a join below a Projection or an Aggregation: top lists
// the join output columns the top node reads (renumbered in place).
class JoinNarrowing {
 public:
  // Starts the used lists with the join's own key columns, which matching needs even when the top
  // node does not read them. Slot 0 belongs to the left input, slot i + 1 to dimension i. The
  // calls then go in order: Use for the columns read above, Finish, Renumber, Build. The object
  // keeps references into the join vertex, which must therefore live until Build returns.
  explicit JoinNarrowing(const PlanNode& join_vertex)
      : join_(NodeOf<JoinNode>(join_vertex)),
        dimensions_(join_.GetRightDefinitions()),
        params_(join_.GetJoinParams()),
        layout_(LayoutOf(*join_.GetLeftDefinition(), dimensions_)),
        used_(dimensions_.size() + 1) {
    // The loop indexes dimensions_ and used_ by positions in params_, so the sizes have to agree
    // first.
    if (params_.size() != dimensions_.size()) ThrowSubscript();
    for (std::size_t i = 0; i < params_.size(); ++i) {
      for (const JoinColumnPair& pair : params_[i].columns) {
        if (pair.left_column >= join_.GetLeftDefinition()->GetNumColumns() ||
            pair.right_column >= dimensions_[i].GetNumColumns()) {
          ThrowSubscript();
        }
        AddUsed(used_[0], pair.left_column);
        AddUsed(used_[i + 1], pair.right_column);
      }
    }
  }

  // Splits a join output column into an input and a column of that input: with offsets {0, 3, 7},
  // column 5 is column 2 of input 1.
  void Use(std::uint16_t column) {
    const std::size_t input = layout_.InputOf(column);
    if (input >= layout_.NumInputs()) ThrowSubscript();
    AddUsed(used_[input], static_cast<std::uint16_t>(column - layout_.offsets[input]));
  }

  // Running totals give the first new output column of each input: used lists of 2, 1 and 3
  // columns give {0, 2, 3, 6}. A later Use that adds a column would make these totals stale.
  void Finish() {
    renumbered_.assign(1, 0);
    for (const Used& u : used_) renumbered_.push_back(static_cast<std::uint32_t>(renumbered_.back() + u.size()));
  }

  // Adds the column's position in its input's used list to that input's new start. The column must
  // have gone through Use before Finish, or the position means nothing.
  std::uint16_t Renumber(std::uint16_t column) const {
    const std::size_t input = layout_.InputOf(column);
    return static_cast<std::uint16_t>(renumbered_[input] +
                                      PositionIn(used_[input], static_cast<std::uint16_t>(column - layout_.offsets[input])));
  }

  // The join over a projection above each input, in place of join_vertex.
  std::unique_ptr<PlanNode> Build(PlanNode& join_vertex) const {
    JoinParams params(params_);
    for (std::size_t i = 0; i < params.size(); ++i) {
      for (JoinColumnPair& pair : params[i].columns) {
        // Key pairs count columns within an input, not in the join output, so they take the bare
        // position without renumbered_. Left columns refer to the left input for whichever
        // dimension is being matched.
        pair.left_column = PositionIn(used_[0], pair.left_column);
        pair.right_column = PositionIn(used_[i + 1], pair.right_column);
      }
    }
    Definition fact = Narrowed(*join_.GetLeftDefinition(), used_[0]);
    qor::vector<Definition> dimensions;
    for (std::size_t i = 0; i < dimensions_.size(); ++i) dimensions.push_back(Narrowed(dimensions_[i], used_[i + 1]));
    PlanNode::Children children;
    // The definitions are copied here because the joined definition and the new join node still
    // need them below.
    children.push_back(MakeVertex(std::make_unique<ProjectionNode>(Definition(fact), Used(used_[0])),
                                  TakeChild(join_vertex, 0)));
    for (std::size_t i = 0; i < dimensions.size(); ++i) {
      children.push_back(MakeVertex(std::make_unique<ProjectionNode>(Definition(dimensions[i]), Used(used_[i + 1])),
                                    TakeChild(join_vertex, i + 1)));
    }
    Definition output = ConcatDefinitions(fact, dimensions, SingletonAllocator());
    output.SetName(join_vertex.GetDefinition().GetName());
    output.SetOrgName(join_vertex.GetDefinition().GetOrgName());
    return MakeVertex(std::make_unique<JoinNode>(std::move(output), std::move(fact), std::move(dimensions),
                                                 std::move(params)),
                      std::move(children));
  }

 private:
  static Definition Narrowed(const Definition& definition, const Used& used) {
    ColumnDefinitions columns;
    // Taking the columns in the order of used makes definition column i describe output i of the
    // projection built from the same list.
    for (std::uint16_t c : used) columns.push_back(definition.GetColumnDefinition(c));
    return MakeDefinition(definition, std::move(columns), definition.GetCompoundKeys());
  }

  // The members below are initialised from join_ and from one another, so their order of
  // declaration matters.
  const JoinNode& join_;
  const qor::vector<Definition>& dimensions_;
  const JoinParams& params_;
  JoinLayout layout_;
  std::vector<Used> used_;
  std::vector<std::uint32_t> renumbered_;
};

}  // namespace

void Optimizer::Functions::ProjectCommonColumnsOfJoinAndAggregation(PlanNode* node, bool) {
  try {
    if (TypeOf(*node) != NodeType::kAggregation || !HasChildOfType(*node, 0, NodeType::kJoin)) return;
    PlanNode& join = Child(*node, 0);
    const auto& aggregation = NodeOf<AggregationNode>(*node);
    qor::vector<std::uint16_t> group_by(aggregation.GetGroupBy());
    AggregationParams aggregates(aggregation.GetAggregates());
    JoinNarrowing narrowing(join);
    // Columns are gathered in one round and renumbered in a second, because a new number depends
    // on how many columns of the earlier inputs are used.
    for (std::uint16_t g : group_by) narrowing.Use(g);
    for (const AggregationParam& a : aggregates) narrowing.Use(a.agg_column);
    narrowing.Finish();
    for (std::uint16_t& g : group_by) g = narrowing.Renumber(g);
    for (AggregationParam& a : aggregates) a.agg_column = narrowing.Renumber(a.agg_column);
    // The assignment lets go of the old join vertex that narrowing refers to, so no call on
    // narrowing should follow it.
    node->GetChildEntry(0) = narrowing.Build(join);
    auto top = std::make_unique<AggregationNode>(Definition(node->GetDefinition()), std::move(group_by),
                                                 std::move(aggregates), 0);
    Replace(node, MakeVertex(std::move(top), TakeChildren(*node)));
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Optimizer::Functions::ProjectCommonColumnsOfJoinAndAggregation");
  }
}

// The top projection stays, as it still sets the order, keeps repeats and drops key columns that
// only the join needs. Build puts a projection over the inputs even when it drops nothing, so
// running the pass again stacks another layer, which FoldMultipleProjection can fold.
void Optimizer::Functions::ProjectCommonColumnsOfJoinAndProjection(PlanNode* node, bool) {
  try {
    if (TypeOf(*node) != NodeType::kProjection || !HasChildOfType(*node, 0, NodeType::kJoin)) return;
    PlanNode& join = Child(*node, 0);
    qor::vector<std::uint16_t> columns(NodeOf<ProjectionNode>(*node).GetColumns());
    JoinNarrowing narrowing(join);
    for (std::uint16_t c : columns) narrowing.Use(c);
    narrowing.Finish();
    // With offsets {0, 3, 7} and a key pair of left column 2 and right column 0, columns {5, 0, 5}
    // give used lists {0, 2} and {0, 2}, starts {0, 2, 4}, and new ids {3, 0, 3}.
    for (std::uint16_t& c : columns) c = narrowing.Renumber(c);
    node->GetChildEntry(0) = narrowing.Build(join);
    auto top = std::make_unique<ProjectionNode>(Definition(node->GetDefinition()), std::move(columns));
    Replace(node, MakeVertex(std::move(top), TakeChildren(*node)));
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Optimizer::Functions::ProjectCommonColumnsOfJoinAndProjection");
  }
}

}  // namespace qor::zo::engine
