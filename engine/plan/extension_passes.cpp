// Extension passes: dropping extension columns that only copy an input
// column (under a Projection or a DISTINCT Aggregation), merging stacked
// extensions, and moving an extension below a Projection or its
// single-input expressions into a star join's inputs.
//
// An expression moves into a join input that the join may extend with
// nulls only when it is null-strict there (null whenever the columns it
// reads are): computed before the join, its column reads null on the rows
// the join adds, which is then what the expression gives on them. Other
// expressions over such an input, a constant for one, stay above the join,
// and so does an expression that tests delta-ness.
#include <algorithm>
#include <set>
#include <vector>

#include "engine/base/trail.h"
#include "engine/expr/composite_expr.h"
#include "engine/expr/leaf_expr.h"
#include "engine/expr/logical_expr.h"
#include "engine/expr/subquery_expr.h"
#include "engine/plan/aggregation_node.h"
#include "engine/plan/extention_node.h"
#include "engine/plan/join_node.h"
#include "engine/plan/optimizer.h"
#include "engine/plan/optimizer_support.h"
#include "engine/plan/projection_node.h"

namespace qor::zo::engine {

using namespace optimizer;

namespace {

using Expressions = ExtentionNode::Expressions;
using ArgumentLists = ExtentionNode::ArgumentLists;

// A Subquery expression below the top of an expression.
bool HasNestedSubquery(const Expression& e, bool top = true) {
  // Only Composite and Logical expressions are searched. An expression that is itself a Subquery
  // gives false, since WithIndex can renumber it; the same Subquery as an operand of a Composite
  // gives true.
  switch (e.GetExprType()) {
    case ExprType::Subquery:
      return !top;
    case ExprType::Composite:
      for (const Expression& operand : e.As<CompositeExpr>().GetExprs()) {
        if (HasNestedSubquery(operand, false)) return true;
      }
      return false;
    case ExprType::Logical:
      for (const Expression& operand : e.As<LogicalExpr>().GetExprs()) {
        if (HasNestedSubquery(operand, false)) return true;
      }
      return false;
    default:
      return false;
  }
}

bool AnyNestedSubquery(const Expressions& expressions) {
  return std::any_of(expressions.begin(), expressions.end(), [](const Expression& e) { return HasNestedSubquery(e); });
}

Expression WithIndex(const Expression& e, std::int32_t index) {
  const auto& s = e.As<SubqueryExpr>();
  return Expression(SubqueryExpr(index, s.HasMultiRows(), s.GetScale(), s.GetPrecision()));
}

// The extension under node with its copying expressions dropped, and the
// map of its output columns to their places after that; false when no
// expression only copies a column.
bool SimplifyUnder(PlanNode& node, qor::vector<std::uint16_t>* map) {
  // Drops the plain Argument expressions of child 0, which must be an Extention vertex. node keeps
  // its old column numbers, so the caller must pass them through map afterwards. When the answer
  // is false the tree is unchanged.
  PlanNode& c = Child(node, 0);
  const auto& extention = NodeOf<ExtentionNode>(c);
  const Definition& d = c.GetDefinition();
  const std::size_t n = d.GetNumColumns();
  const std::size_t k = extention.GetExpressions().size();
  // Guards the subtraction below, which would wrap around for k above n, and the use of
  // GetArgs()[i] in the loop.
  if (k > n || extention.GetArgs().size() != k) ThrowSubscript();
  const std::size_t m = n - k;
  map->clear();
  for (std::size_t i = 0; i < n; ++i) map->push_back(static_cast<std::uint16_t>(i));
  Expressions kept;
  ArgumentLists kept_args;
  ColumnDefinitions columns;
  for (std::size_t i = 0; i < m; ++i) columns.push_back(d.GetColumnDefinition(static_cast<std::uint16_t>(i)));
  std::uint16_t v = static_cast<std::uint16_t>(m);
  bool dropped = false;
  // Example: an input of 3 columns with the expressions copy of column 1, a sum, copy of column 0
  // gives n = 6 and m = 3. The copies map to 1 and 0, the sum takes the first free place, 3, and
  // map ends as 0, 1, 2, 1, 3, 0.
  for (std::size_t i = 0; i < k; ++i) {
    const Expression& e = extention.GetExpressions()[i];
    if (e.GetExprType() == ExprType::Argument) {
      (*map)[m + i] = At(extention.GetArgs()[i], 0);
      dropped = true;
    } else {
      (*map)[m + i] = v++;
      kept.push_back(e);
      kept_args.push_back(extention.GetArgs()[i]);
      columns.push_back(d.GetColumnDefinition(static_cast<std::uint16_t>(m + i)));
    }
  }
  if (!dropped) return false;
  // Every expression was a plain Argument here, so none of them read a subquery input.
  if (kept.empty()) {
    // The input takes the extension's place; its subquery inputs go.
    PlanNode& input = Child(c, 0);
    auto copy = MakeVertex(input.GetNode()->Clone(), TakeChildren(input), input.GetNodeFlag());
    node.GetChildEntry(0) = std::move(copy);
  } else {
    // All subquery inputs move along even when expressions were dropped, so the indices in the
    // kept Subquery expressions stay right.
    auto rebuilt = std::make_unique<ExtentionNode>(MakeDefinition(d, std::move(columns), d.GetCompoundKeys()),
                                                   extention.GetNumSubqueries(), std::move(kept), std::move(kept_args));
    // The assignment ends the old extension vertex, so c, extention and d must not be used after
    // it.
    node.GetChildEntry(0) = MakeVertex(std::move(rebuilt), TakeChildren(c));
  }
  return true;
}

}  // namespace

void Optimizer::Functions::SimplifyExtention(PlanNode* node, bool) {
  try {
    if (TypeOf(*node) != NodeType::kProjection || node->GetNumChildren() == 0 ||
        !HasChildOfType(*node, 0, NodeType::kExtention))
      return;
    qor::vector<std::uint16_t> columns(NodeOf<ProjectionNode>(*node).GetColumns());
    qor::vector<std::uint16_t> map;
    // The checks come before SimplifyUnder, so a column number out of range throws while the tree
    // is still unchanged.
    for (const std::uint16_t c : columns) {
      if (c >= Child(*node, 0).GetDefinition().GetNumColumns()) ThrowSubscript();
    }
    if (!SimplifyUnder(*node, &map)) return;
    // With the map 0, 1, 2, 1, 3, 0 the projection list 4, 3 becomes 3, 1. The output columns stay
    // the same, so the old Definition is reused.
    for (std::uint16_t& c : columns) c = At(map, c);
    auto projection = std::make_unique<ProjectionNode>(Definition(node->GetDefinition()), std::move(columns));
    Replace(node, MakeVertex(std::move(projection), TakeChildren(*node)));
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Optimizer::Functions::SimplifyExtention");
  }
}

void Optimizer::Functions::SimplifyExtentionDistinct(PlanNode* node, bool) {
  try {
    if (TypeOf(*node) != NodeType::kAggregation || node->GetNumChildren() == 0 ||
        !HasChildOfType(*node, 0, NodeType::kExtention))
      return;
    const auto& aggregation = NodeOf<AggregationNode>(*node);
    // Only the group-by list is renumbered here, so a node with aggregates is left as it is.
    if (!aggregation.GetAggregates().empty()) return;
    qor::vector<std::uint16_t> group_by(aggregation.GetGroupBy());
    for (const std::uint16_t c : group_by) {
      if (c >= Child(*node, 0).GetDefinition().GetNumColumns()) ThrowSubscript();
    }
    qor::vector<std::uint16_t> map;
    if (!SimplifyUnder(*node, &map)) return;
    // Two group-by columns may become the same one: under the map 0, 1, 2, 1, 3, 0 both 1 and 3
    // become 1. The list keeps its length, so it still fits the unchanged Definition.
    for (std::uint16_t& c : group_by) c = At(map, c);
    auto rebuilt = std::make_unique<AggregationNode>(Definition(node->GetDefinition()), std::move(group_by),
                                                     AggregationParams());
    Replace(node, MakeVertex(std::move(rebuilt), TakeChildren(*node)));
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Optimizer::Functions::SimplifyExtentionDistinct");
  }
}

void Optimizer::Functions::CombineExtention(PlanNode* node, bool) {
  try {
    if (TypeOf(*node) != NodeType::kExtention || !HasChildOfType(*node, 0, NodeType::kExtention)) return;
    PlanNode& lower = Child(*node, 0);
    const auto& upper_extention = NodeOf<ExtentionNode>(*node);
    const auto& lower_extention = NodeOf<ExtentionNode>(lower);
    // f is the width of the lower extension's input. The merged node computes all expressions from
    // that input, so an upper expression that reads a lower result prevents the merge. With f = 4,
    // reading column 3 is possible and reading column 4 is not.
    const std::size_t f = Child(lower, 0).GetDefinition().GetNumColumns();
    for (const auto& list : upper_extention.GetArgs()) {
      for (const std::uint16_t a : list) {
        if (a >= f) return;
      }
    }
    // Subqueries nested in an expression would keep their old indices.
    if (AnyNestedSubquery(upper_extention.GetExpressions())) return;
    // The merged node has the lower subquery inputs first and the upper ones behind them. With two
    // lower ones, the upper index 0 becomes 2.
    const std::int32_t shift = lower_extention.GetNumSubqueries();
    // Lower expressions go first to keep the output order of input columns, lower results, upper
    // results. The upper Definition then still describes the merged node.
    Expressions expressions(lower_extention.GetExpressions());
    for (const Expression& e : upper_extention.GetExpressions()) {
      if (e.GetExprType() != ExprType::Subquery) {
        expressions.push_back(e);
        continue;
      }
      const std::int32_t index = e.As<SubqueryExpr>().GetIndex();
      if (index < 0 || index >= upper_extention.GetNumSubqueries()) ThrowSubscript();
      expressions.push_back(WithIndex(e, shift + index));
    }
    ArgumentLists args(lower_extention.GetArgs());
    for (const auto& list : upper_extention.GetArgs()) args.push_back(list);
    const std::size_t upper_subqueries = static_cast<std::uint32_t>(upper_extention.GetNumSubqueries());
    for (std::size_t i = 1; i <= upper_subqueries; ++i) Child(*node, i);
    PlanNode::Children children = TakeChildren(lower);
    for (std::size_t i = 1; i <= upper_subqueries; ++i) children.push_back(TakeChild(*node, i));
    auto merged = std::make_unique<ExtentionNode>(Definition(node->GetDefinition()),
                                                  upper_extention.GetNumSubqueries() + shift, std::move(expressions),
                                                  std::move(args));
    Replace(node, MakeVertex(std::move(merged), std::move(children)));
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Optimizer::Functions::CombineExtention");
  }
}

void Optimizer::Functions::PushExtentionNode(PlanNode* node, bool) {
  try {
    if (TypeOf(*node) != NodeType::kExtention) return;
    const auto& extention = NodeOf<ExtentionNode>(*node);
    PlanNode& c = Child(*node, 0);
    const Definition& d = node->GetDefinition();
    const std::size_t n = d.GetNumColumns();
    // These are copies because the code below changes and moves them; an early return then leaves
    // the node intact.
    Expressions expressions(extention.GetExpressions());
    ArgumentLists args(extention.GetArgs());
    const std::size_t k = expressions.size();
    if (k > n || args.size() != k) ThrowSubscript();
    const std::size_t m = n - k;
    std::vector<std::uint16_t> computed;  // D's columns of the expressions
    for (std::size_t i = 0; i < k; ++i) computed.push_back(static_cast<std::uint16_t>(m + i));
    const std::size_t subqueries = static_cast<std::uint32_t>(extention.GetNumSubqueries());
    for (std::size_t i = 1; i <= subqueries; ++i) Child(*node, i);

    if (TypeOf(c) == NodeType::kProjection) {
      const auto& p = NodeOf<ProjectionNode>(c).GetColumns();
      // Example: with the projection list 5, 2 over an input of 6 columns, an argument 1 becomes
      // 2. The pushed extension yields column 6 and the new projection list is 5, 2, 6, so the
      // output order does not change.
      for (auto& list : args) {
        for (std::uint16_t& a : list) a = At(p, a);
      }
      PlanNode& y = Child(c, 0);
      const Definition& yd = y.GetDefinition();
      const std::uint16_t ny = yd.GetNumColumns();
      ColumnDefinitions columns = ColumnsOf(yd);
      for (const std::uint16_t col : computed) columns.push_back(d.GetColumnDefinition(col));
      auto pushed = std::make_unique<ExtentionNode>(MakeDefinition(yd, std::move(columns), yd.GetCompoundKeys()),
                                                    extention.GetNumSubqueries(), std::move(expressions), std::move(args));
      PlanNode::Children children;
      children.push_back(TakeChild(c, 0));
      for (std::size_t i = 1; i <= subqueries; ++i) children.push_back(TakeChild(*node, i));
      qor::vector<std::uint16_t> list(p);
      for (std::size_t i = 0; i < k; ++i) list.push_back(static_cast<std::uint16_t>(ny + i));
      auto top = std::make_unique<ProjectionNode>(Definition(d), std::move(list));
      Replace(node, MakeVertex(std::move(top), MakeVertex(std::move(pushed), std::move(children))));
      return;
    }
    if (TypeOf(c) != NodeType::kJoin) return;
    // Subqueries nested in an expression would lose their inputs.
    if (AnyNestedSubquery(expressions)) return;
    // Each subquery input moves with the one expression that reads it.
    std::set<std::int32_t> indices;
    for (const Expression& e : expressions) {
      if (e.GetExprType() != ExprType::Subquery) continue;
      const std::int32_t index = e.As<SubqueryExpr>().GetIndex();
      if (index < 0 || static_cast<std::size_t>(index) >= subqueries) ThrowSubscript();
      // A subquery input can be moved out only once, so two expressions with the same index stop
      // the pass.
      if (!indices.insert(index).second) return;
    }
    const auto& join = NodeOf<JoinNode>(c);
    Definition fact(*join.GetLeftDefinition());
    qor::vector<Definition> dimensions(join.GetRightDefinitions());
    if (dimensions.size() != join.GetJoinParams().size()) ThrowSubscript();
    const Definition output(c.GetDefinition());
    // Input t owns the join columns from offsets[t] up to but not including offsets[t + 1]. Input
    // 0 is the fact side, and input t above 0 is dimensions[t - 1].
    const JoinLayout layout = LayoutOf(fact, dimensions);
    const std::size_t inputs = layout.NumInputs();
    // The column arithmetic below assumes that the join passes on every column of every input, so
    // the widths have to agree.
    if (m != layout.offsets.back()) ThrowSubscript();
    // D's columns per input in the order the rewritten join gives them.
    std::vector<std::vector<std::uint16_t>> per_input(inputs);
    for (std::size_t t = 0; t < inputs; ++t) {
      for (std::uint32_t col = layout.offsets[t]; col < layout.offsets[t + 1]; ++col) {
        per_input[t].push_back(static_cast<std::uint16_t>(col));
      }
    }
    std::vector<std::uint16_t> remaining_columns;
    Expressions remaining;
    ArgumentLists remaining_args;
    bool pushed_any = false;
    for (std::size_t i = 0; i < k; ++i) {
      std::set<std::size_t> sources;
      bool outside = false;
      // An expression that reads no column has no source and one that reads two inputs has two;
      // neither counts as single. An argument at or above m names a result of this same extension
      // and keeps the expression above the join.
      for (const std::uint16_t a : args[i]) {
        if (a >= m) {
          outside = true;
          break;
        }
        sources.insert(layout.InputOf(a));
      }
      const bool single = !outside && sources.size() == 1;
      const std::size_t t = single ? *sources.begin() : 0;
      if (!single || TestsDelta(expressions[i]) ||
          (NullExtends(join.GetJoinParams(), t) &&
           !IsNullStrict(expressions[i], ArgumentsIn(args[i], layout.offsets[t], layout.offsets[t + 1])))) {
        remaining.push_back(std::move(expressions[i]));
        remaining_args.push_back(std::move(args[i]));
        remaining_columns.push_back(computed[i]);
        continue;
      }
      // Turns join numbering into the input's own: with offsets 0, 4, 7 the argument 5 becomes 1.
      // The original offsets stay right after earlier pushes, because new columns go behind an
      // input's existing ones.
      for (std::uint16_t& a : args[i]) a = static_cast<std::uint16_t>(a - layout.offsets[t]);
      const ColumnDefinition& column = d.GetColumnDefinition(computed[i]);
      PlanNode& input = Child(c, t);
      const Definition& current = input.GetDefinition();
      ColumnDefinitions columns = ColumnsOf(current);
      columns.push_back(column);
      Expressions one;
      one.push_back(std::move(expressions[i]));
      ArgumentLists one_args;
      one_args.push_back(std::move(args[i]));
      // Each pushed expression gets an extension of its own; a second one for the same input goes
      // on top of the first.
      auto extended = std::make_unique<ExtentionNode>(MakeDefinition(current, std::move(columns), current.GetCompoundKeys()),
                                                      0, std::move(one), std::move(one_args));
      c.GetChildEntry(t) = MakeVertex(std::move(extended), TakeChild(c, t));
      // The join's own copy of the input's Definition must grow along with the input, as joined is
      // later put together from these copies.
      Definition& changed = t == 0 ? fact : dimensions[t - 1];
      ColumnDefinitions grown = ColumnsOf(changed);
      grown.push_back(column);
      changed = Definition(changed.GetName(), changed.GetOrgName(), std::move(grown), CompoundKeys(changed.GetCompoundKeys()),
                           changed.GetDistStyle());
      per_input[t].push_back(computed[i]);
      pushed_any = true;
    }
    if (!pushed_any) return;
    // identity gives, for each output place of the new tree, the old column found there; each of 0
    // to n - 1 occurs once. Example: offsets 0, 4, 7 with column 7 pushed into input 0 and column
    // 8 kept above give 0, 1, 2, 3, 7, 4, 5, 6, 8.
    std::vector<std::uint16_t> identity;
    for (const auto& list : per_input) identity.insert(identity.end(), list.begin(), list.end());
    identity.insert(identity.end(), remaining_columns.begin(), remaining_columns.end());
    Definition joined = ConcatDefinitions(fact, dimensions, SingletonAllocator());
    joined.SetName(output.GetName());
    joined.SetOrgName(output.GetOrgName());
    auto top = MakeVertex(std::make_unique<JoinNode>(Definition(joined), Definition(fact), std::move(dimensions),
                                                     JoinParams(join.GetJoinParams())),
                          TakeChildren(c));
    if (!remaining.empty()) {
      // In that example a kept expression that read column 5 now has to read place 6 of the
      // rewritten join.
      const auto position = [&](std::uint16_t column) {
        return static_cast<std::uint16_t>(std::find(identity.begin(), identity.end(), column) - identity.begin());
      };
      for (auto& list : remaining_args) {
        for (std::uint16_t& a : list) a = position(a);
      }
      PlanNode::Children children;
      children.push_back(std::move(top));
      // The kept subquery inputs are numbered anew, without gaps, in the order of their
      // expressions: indices 1 and 0 become 0 and 1, and the old children 2 and 1 become children
      // 1 and 2.
      std::int32_t j = 0;
      for (Expression& e : remaining) {
        if (e.GetExprType() != ExprType::Subquery) continue;
        const std::int32_t index = e.As<SubqueryExpr>().GetIndex();
        children.push_back(std::move(node->GetChildEntry(static_cast<std::size_t>(index) + 1)));
        e = WithIndex(e, j++);
      }
      ColumnDefinitions columns = ColumnsOf(joined);
      for (const std::uint16_t col : remaining_columns) columns.push_back(d.GetColumnDefinition(col));
      auto rest = std::make_unique<ExtentionNode>(MakeDefinition(joined, std::move(columns), joined.GetCompoundKeys()),
                                                  j, std::move(remaining), std::move(remaining_args));
      top = MakeVertex(std::move(rest), std::move(children));
    }
    // A single expression pushed into the last input leaves the order as it was, and then no
    // projection is needed.
    bool in_order = true;
    for (std::size_t i = 0; i < identity.size(); ++i) in_order = in_order && identity[i] == i;
    if (!in_order) {
      qor::vector<std::uint16_t> list;
      // This is the inverse of identity. For the example above the list is 0, 1, 2, 3, 5, 6, 7, 4,
      // 8, which brings back the old column order.
      for (std::size_t i = 0; i < n; ++i) {
        list.push_back(static_cast<std::uint16_t>(std::find(identity.begin(), identity.end(), i) - identity.begin()));
      }
      top = MakeVertex(std::make_unique<ProjectionNode>(Definition(d), std::move(list)), std::move(top));
    }
    Replace(node, std::move(top));
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Optimizer::Functions::PushExtentionNode");
  }
}

}  // namespace qor::zo::engine
