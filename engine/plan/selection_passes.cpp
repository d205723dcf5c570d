// Selection passes: splitting a conjunction into stacked selections,
// moving a selection one level down (below a Projection, an Extention, an
// OrderBy or into a star join's input), and merging stacked selections.
//
// A filter moves into a star join's input only when it rejects that input's
// nulls (it is never TRUE where every column it reads there is null): the
// rows a join extends with nulls on that side then fail it anyway, so the
// outer parts that keep them go (Left becomes Inner, Full becomes Right or
// Left) and filtering the input before the join drops nothing else. Any
// other filter stays above the join. A filter that tests delta-ness stays
// where it is: what it selects depends on the relation directly below it.
#include <set>

#include "engine/base/trail.h"
#include "engine/expr/logical_expr.h"
#include "engine/expr/remap.h"
#include "engine/plan/extention_node.h"
#include "engine/plan/join_node.h"
#include "engine/plan/optimizer.h"
#include "engine/plan/optimizer_support.h"
#include "engine/plan/projection_node.h"
#include "engine/plan/selection_node.h"

namespace qor::zo::engine {

using namespace optimizer;

namespace {

// The selection's input followed by its subquery inputs (children 1 to
// count of from).
PlanNode::Children WithSubqueries(std::unique_ptr<PlanNode> input, PlanNode& from, std::size_t count) {
  // The input must come first: a selection expects its filtered relation at child 0 and its
  // subqueries from child 1. A count of 0 leaves just the input.
  PlanNode::Children children;
  children.push_back(std::move(input));
  for (std::size_t i = 1; i <= count; ++i) children.push_back(TakeChild(from, i));
  return children;
}

}  // namespace

// Builds one selection per operand from the bottom up, so for And(a, b, c) the selection for a
// sits directly on the input and c ends on top. An operand that is itself an And stays whole until
// the pass meets its new selection. The stacked nodes all carry the old node's definition, as
// filtering does not change the columns.
void Optimizer::Functions::SeparateLogicalAnd(PlanNode* node, bool) {
  try {
    if (TypeOf(*node) != NodeType::kSelection) return;
    const auto& selection = NodeOf<SelectionNode>(*node);
    // The new selections are built with a subquery count of 0, so a filter that has subqueries is
    // left whole.
    if (selection.GetNumSubqueries() != 0) return;
    const Expression& filter = selection.GetExpression();
    if (filter.GetExprType() != ExprType::Logical || filter.As<LogicalExpr>().GetOpType() != LogicalOpType::And) return;
    const qor::vector<std::uint16_t>& args = selection.GetArgs();
    const Definition& definition = node->GetDefinition();
    Child(*node, 0);
    std::unique_ptr<PlanNode> current = TakeChild(*node, 0);
    for (const Expression& operand : filter.As<LogicalExpr>().GetExprs()) {
      // Each operand gets its own list of the columns it reads. PushSelectionNode decides by that
      // list, so a shared one would hold back an operand because of columns that only its
      // neighbours read.
      qor::vector<std::uint16_t> own;
      Expression rebuilt = RemapArguments(operand, args, own);
      current = MakeVertex(std::make_unique<SelectionNode>(Definition(definition), 0, std::move(rebuilt), std::move(own)),
                           std::move(current));
    }
    // Replacing comes last because filter, args and definition refer into the node being replaced.
    Replace(node, std::move(current));
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Optimizer::Functions::SeparateLogicalAnd");
  }
}

// Puts the lower filter's operands before the upper filter, so the stack made by
// SeparateLogicalAnd comes back in its old operand order. Merging c over And(a, b) gives And(a, b,
// c), not a nested And. The upper filter goes in as a single operand, even if it is an And.
void Optimizer::Functions::CombineLogicalAnd(PlanNode* node, bool) {
  try {
    if (TypeOf(*node) != NodeType::kSelection || !HasChildOfType(*node, 0, NodeType::kSelection)) return;
    PlanNode& lower = Child(*node, 0);
    const auto& upper_selection = NodeOf<SelectionNode>(*node);
    const auto& lower_selection = NodeOf<SelectionNode>(lower);
    if (upper_selection.GetNumSubqueries() != 0 || lower_selection.GetNumSubqueries() != 0) return;
    // The list starts with the upper arguments because the upper expression is reused unchanged
    // and finds its columns by position in this list; the lower expression is rewritten to fit it.
    qor::vector<std::uint16_t> args(upper_selection.GetArgs());
    Expression rebuilt = RemapArguments(lower_selection.GetExpression(), lower_selection.GetArgs(), args);
    ExpressionList operands;
    if (rebuilt.GetExprType() == ExprType::Logical && rebuilt.As<LogicalExpr>().GetOpType() == LogicalOpType::And) {
      for (const Expression& e : rebuilt.As<LogicalExpr>().GetExprs()) operands.push_back(e);
    } else {
      operands.push_back(std::move(rebuilt));
    }
    operands.push_back(upper_selection.GetExpression());
    Expression combined(LogicalExpr(LogicalOpType::And, std::move(operands)));
    auto merged = std::make_unique<SelectionNode>(Definition(node->GetDefinition()), 0, std::move(combined),
                                                  std::move(args));
    Replace(node, MakeVertex(std::move(merged), TakeChildren(lower)));
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Optimizer::Functions::CombineLogicalAnd");
  }
}

// Moves the selection below its child and rebuilds that child on top, one level per call. Every
// early return stands before the first TakeChild; returning after it would leave the tree without
// that subtree. Subquery inputs travel along with the selection.
void Optimizer::Functions::PushSelectionNode(PlanNode* node, bool) {
  try {
    if (TypeOf(*node) != NodeType::kSelection) return;
    const auto& selection = NodeOf<SelectionNode>(*node);
    const std::uint32_t n_s = selection.GetNumSubqueries();
    const Expression& filter = selection.GetExpression();
    if (TestsDelta(filter)) return;
    qor::vector<std::uint16_t> args(selection.GetArgs());
    PlanNode& c = Child(*node, 0);
    for (std::size_t i = 1; i <= n_s; ++i) Child(*node, i);
    // The expression is copied as it is, since it names columns by position in the argument list;
    // moving the filter means rewriting that list alone.
    const auto new_selection = [&](const Definition& definition, qor::vector<std::uint16_t> columns) {
      return std::make_unique<SelectionNode>(Definition(definition), n_s, Expression(filter), std::move(columns));
    };
    switch (TypeOf(c)) {
      case NodeType::kProjection: {
        const auto& p = NodeOf<ProjectionNode>(c).GetColumns();
        // Arguments are ids in the projection's output and become ids in its input: with p = {4,
        // 2}, argument 1 turns into column 2.
        for (std::uint16_t& a : args) a = At(p, a);
        PlanNode& x = Child(c, 0);
        auto pushed = MakeVertex(new_selection(x.GetDefinition(), std::move(args)),
                                 WithSubqueries(TakeChild(c, 0), *node, n_s));
        auto projection = std::make_unique<ProjectionNode>(Definition(c.GetDefinition()), qor::vector<std::uint16_t>(p));
        Replace(node, MakeVertex(std::move(projection), std::move(pushed)));
        return;
      }
      case NodeType::kExtention: {
        const auto& extention = NodeOf<ExtentionNode>(c);
        const std::size_t k = extention.GetExpressions().size();
        const std::size_t width = c.GetDefinition().GetNumColumns();
        if (k > width) ThrowSubscript();
        // The computed columns are the last k, so those below m come straight from the input and
        // keep their numbers. With width 5 and k = 2, a filter on columns 0 and 2 moves down,
        // while one that reads column 3 stays.
        const std::size_t m = width - k;
        for (const std::uint16_t a : args) {
          if (a >= m) return;
        }
        PlanNode& x = Child(c, 0);
        auto pushed = MakeVertex(new_selection(x.GetDefinition(), std::move(args)),
                                 WithSubqueries(TakeChild(c, 0), *node, n_s));
        auto rebuilt = std::make_unique<ExtentionNode>(Definition(c.GetDefinition()), extention.GetNumSubqueries(),
                                                       ExtentionNode::Expressions(extention.GetExpressions()),
                                                       ExtentionNode::ArgumentLists(extention.GetArgs()));
        PlanNode::Children children = TakeChildren(c);
        // Slot 0 receives the pushed selection, and the other children of the Extention keep their
        // places.
        children[0] = std::move(pushed);
        Replace(node, MakeVertex(std::move(rebuilt), std::move(children)));
        return;
      }
      case NodeType::kJoin: {
        const auto& join = NodeOf<JoinNode>(c);
        const qor::vector<Definition>& dimensions = join.GetRightDefinitions();
        if (dimensions.size() != join.GetJoinParams().size()) ThrowSubscript();
        const JoinLayout layout = LayoutOf(*join.GetLeftDefinition(), dimensions);
        std::set<std::size_t> inputs;
        for (const std::uint16_t a : args) {
          if (a >= c.GetDefinition().GetNumColumns() || a >= layout.offsets.back()) return;
          inputs.insert(layout.InputOf(a));
        }
        // A filter reading columns of two inputs cannot be decided before the join, and one
        // reading no column belongs to no input; both stay above.
        if (inputs.size() != 1) return;
        const std::size_t t = *inputs.begin();
        if (!RejectsNulls(filter, ArgumentsIn(args, layout.offsets[t], layout.offsets[t + 1]))) return;
        JoinParams params(join.GetJoinParams());
        if (t == 0) {
          // A filter on the left input fails the rows that a join extends with nulls on that side,
          // so bit 2 is cleared in every join: type 3 becomes 1.
          for (JoinParam& p : params) p.join_type = static_cast<std::uint8_t>(p.join_type & ~2u);
        } else {
          params[t - 1].join_type = static_cast<std::uint8_t>(params[t - 1].join_type & ~1u);
          // For dimension t, its own join loses bit 1. Later joins lose bit 2, since the rows it
          // keeps have nulls in all earlier inputs, t included. With t = 1, types {3, 3} become
          // {2, 1}; joins before t - 1 are untouched.
          for (std::size_t i = t; i < params.size(); ++i) {
            params[i].join_type = static_cast<std::uint8_t>(params[i].join_type & ~2u);
          }
        }
        // Arguments become columns of the chosen input: with offsets {0, 3, 7} and t = 1, {4, 5}
        // becomes {1, 2}.
        for (std::uint16_t& a : args) a = static_cast<std::uint16_t>(a - layout.offsets[t]);
        PlanNode& input = Child(c, t);
        auto pushed = MakeVertex(new_selection(input.GetDefinition(), std::move(args)),
                                 WithSubqueries(TakeChild(c, t), *node, n_s));
        // The join keeps its output and input definitions, as filtering an input changes no
        // columns; they are copied because the old join goes away with node.
        auto rebuilt = std::make_unique<JoinNode>(Definition(c.GetDefinition()), Definition(*join.GetLeftDefinition()),
                                                  qor::vector<Definition>(dimensions), std::move(params));
        PlanNode::Children children = TakeChildren(c);
        children[t] = std::move(pushed);
        Replace(node, MakeVertex(std::move(rebuilt), std::move(children)));
        return;
      }
      case NodeType::kOrderBy: {
        PlanNode& x = Child(c, 0);
        auto pushed = MakeVertex(new_selection(x.GetDefinition(), std::move(args)),
                                 WithSubqueries(TakeChild(c, 0), *node, n_s));
        // Sorting does not renumber columns, so the arguments stay as they are and the OrderBy
        // vertex is reused with a new child.
        c.GetChildEntry(0) = std::move(pushed);
        // c hangs below node, so it is moved into an object of its own before node is replaced by
        // it.
        auto moved = std::make_unique<PlanNode>(std::move(c));
        Replace(node, std::move(moved));
        return;
      }
      default:
        return;
    }
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Optimizer::Functions::PushSelectionNode");
  }
}

}  // namespace qor::zo::engine
