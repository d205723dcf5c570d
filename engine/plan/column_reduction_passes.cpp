// Column reduction under sorting nodes (an ORDER BY or a chain of window
// orderings carries only the columns something above still reads), and
// distinct subquery inputs of selections.
#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "engine/base/trail.h"
#include "engine/expr/composite_expr.h"
#include "engine/expr/logical_expr.h"
#include "engine/expr/subquery_expr.h"
#include "engine/plan/aggregation_node.h"
#include "engine/plan/optimizer.h"
#include "engine/plan/optimizer_support.h"
#include "engine/plan/order_by_node.h"
#include "engine/plan/projection_node.h"
#include "engine/plan/selection_node.h"
#include "engine/plan/window_order_node.h"

namespace qor::zo::engine {

using namespace optimizer;

// Projection(L) over OrderBy(items) over base gives Projection(identity)
// over OrderBy(items as positions in L') over Projection(L') over base,
// where L' is L followed by the key columns L lacks.
void Optimizer::Functions::ReduceOrderedColumns(PlanNode* node, bool) {
  try {
    if (TypeOf(*node) != NodeType::kProjection) return;
    const std::uint8_t flag_p = node->GetNodeFlag();
    PlanNode& order = Child(*node, 0);
    if (TypeOf(order) != NodeType::kOrderBy) return;
    const std::uint8_t flag_o = order.GetNodeFlag();
    // The definitions, the list and the sort items are copied up front, because the old vertices
    // are taken apart below and discarded by Replace.
    const Definition base(Child(order, 0).GetDefinition());
    qor::vector<std::uint16_t> list(NodeOf<ProjectionNode>(*node).GetColumns());
    const std::size_t n = list.size();
    OrderParams items(NodeOf<OrderByNode>(order).GetOrderParams());
    const Definition projection(node->GetDefinition());
    ColumnDefinitions columns = ColumnsOf(projection);
    // With L = [2, 5] and sort keys 7 and 2, key 7 is missing, so the list becomes [2, 5, 7] and
    // the key becomes position 2; key 2 is found at position 0. The search runs over the growing
    // list, so a key named twice is added once. The list and columns grow together, which keeps
    // columns[i] the description of list[i].
    for (OrderParam& item : items) {
      std::size_t k = 0;
      while (k < list.size() && list[k] != item.column) ++k;
      if (k == list.size()) {
        // The key must be a column of the sort's input; this is checked before its definition is
        // read.
        if (item.column >= base.GetNumColumns()) ThrowSubscript();
        list.push_back(item.column);
        columns.push_back(base.GetColumnDefinition(item.column));
      }
      item.column = static_cast<std::uint16_t>(k);
    }
    // Sorting does not change the layout, so the lower projection and the new sort share this
    // definition.
    const Definition middle = MakeDefinition(base, std::move(columns));
    // The input moves from the old sort to the new projection. Both lower vertices take the old
    // sort's flag, and only the top keeps the projection's.
    auto lower = MakeVertex(std::make_unique<ProjectionNode>(Definition(middle), std::move(list)), TakeChildren(order),
                            flag_o);
    auto sorted = MakeVertex(std::make_unique<OrderByNode>(Definition(middle), std::move(items)), std::move(lower), flag_o);
    // Only the first n positions are listed, which drops the key columns added for sorting: in the
    // example above [0, 1] remains, and the result has its former columns and order.
    qor::vector<std::uint16_t> identity;
    for (std::size_t i = 0; i < n; ++i) identity.push_back(static_cast<std::uint16_t>(i));
    Replace(node, MakeVertex(std::make_unique<ProjectionNode>(Definition(projection), std::move(identity)),
                             std::move(sorted), flag_p));
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Optimizer::Functions::ReduceOrderedColumns");
  }
}

namespace {

// Accepts a window ordering directly below the node, or below exactly one ORDER BY. A plain ORDER
// BY without a window ordering beneath it is refused, so Build can count on a chain that is not
// empty.
bool TopsWindowChain(const PlanNode& node) {
  const PlanNode& c = Child(node, 0);
  if (TypeOf(c) == NodeType::kWindowOrder) return true;
  return TypeOf(c) == NodeType::kOrderBy && TypeOf(Child(c, 0)) == NodeType::kWindowOrder;
}

// The chain below a Projection or a DISTINCT Aggregation, reduced to the
// input columns it uses; used starts with the top node's columns. Returns
// false (and changes nothing) when every input column is used; else top
// gives the renumbered top list and the new chain to put under the top.
class WindowChainReduction {
 public:
  explicit WindowChainReduction(std::set<std::uint16_t> used) : used_(std::move(used)) {}

  // Walks down through adjacent window orderings and ORDER BYs, adding each column they read to
  // used_, and stops at the first vertex of another type, which becomes the base. It only reads
  // the tree, so the caller can still give up when it returns false. The pointers in chain_ refer
  // to the live tree and hold only until that tree is replaced.
  bool Plan(PlanNode& top) {
    PlanNode* cur = &Child(top, 0);
    while (cur->GetNumChildren() > 0) {
      const NodeType type = TypeOf(*cur);
      if (type == NodeType::kWindowOrder) {
        for (const WindowAggParam& p : NodeOf<WindowOrderNode>(*cur).GetParams()) {
          for (const std::uint16_t c : {p.arg1_column, p.arg2_column, p.arg3_column}) {
            // kNoArgument marks an absent argument and is not a column; counted as used, it could
            // keep a column nobody reads.
            if (c != kNoArgument) used_.insert(c);
          }
          for (const std::uint16_t c : p.partition_columns) used_.insert(c);
          for (const OrderParam& o : p.order_params) used_.insert(o.column);
        }
      } else if (type == NodeType::kOrderBy) {
        // The keys of an ORDER BY inside the chain are used as well.
        for (const OrderParam& o : NodeOf<OrderByNode>(*cur).GetOrderParams()) used_.insert(o.column);
      } else {
        break;
      }
      chain_.push_back(cur);
      cur = &Child(*cur, 0);
    }
    base_ = cur;
    const Definition& base = base_->GetDefinition();
    // The renumbering rests on this width: in every vertex of the chain, positions below a_ are
    // the base's columns, and those from a_ on are window results appended after them.
    a_ = base.GetNumColumns();
    // With a_ = 6 and used columns {1, 4, 7}, kept_ maps 1 to 0 and 4 to 1, count_ ends at 2, and
    // 7 is passed over as a window result. The set is sorted, so kept columns stay in their old
    // relative order.
    for (const std::uint16_t v : used_) {
      if (v >= a_) continue;
      kept_[v] = count_;
      kept_list_.push_back(v);
      kept_columns_.push_back(base.GetColumnDefinition(v));
      ++count_;
    }
    return count_ != a_;
  }

  // Input columns by the map, result columns of the chain moved down by
  // the dropped input columns.
  std::uint16_t Renumber(std::uint16_t column) const {
    // With a_ = 6 and count_ = 2, window result 7 moves to 3 and input column 4 to 1. Input column
    // 3 was not kept, and asking for it throws rather than giving a wrong position.
    if (column >= a_) return static_cast<std::uint16_t>(column - a_ + count_);
    const auto it = kept_.find(column);
    if (it == kept_.end()) ThrowSubscript();
    return it->second;
  }

  // Call it once, after Plan has returned true: it takes the base away from the lowest vertex. The
  // old vertices are still read while the new chain grows, so the caller may replace the top only
  // after this returns.
  std::unique_ptr<PlanNode> Build(std::uint8_t flag) const {
    PlanNode& lowest = *chain_.back();
    auto current = MakeVertex(std::make_unique<ProjectionNode>(MakeDefinition(base_->GetDefinition(), kept_columns_),
                                                               kept_list_),
                              TakeChildren(lowest), flag);
    // The chain was collected from the top down, so it is walked backwards to put each new vertex
    // on the one already built.
    for (auto it = chain_.rbegin(); it != chain_.rend(); ++it) {
      const PlanNode& vertex = **it;
      if (TypeOf(vertex) == NodeType::kWindowOrder) {
        const Definition& old = vertex.GetDefinition();
        ColumnDefinitions columns;
        // Kept input columns come first in map order, the same order as kept_list_, followed by
        // all the window results. Renumber assumes this layout: with a_ = 6, count_ = 2 and an old
        // width of 8, old columns 6 and 7 land at 2 and 3.
        for (const auto& [v, position] : kept_) columns.push_back(old.GetColumnDefinition(v));
        for (std::uint32_t c = a_; c < old.GetNumColumns(); ++c) {
          columns.push_back(old.GetColumnDefinition(static_cast<std::uint16_t>(c)));
        }
        WindowAggParams params(NodeOf<WindowOrderNode>(vertex).GetParams());
        // Each position the window reads is renumbered, and these are the same fields that Plan
        // gathered. A column field handled in only one of the two places would throw in Renumber
        // or point at the wrong column.
        for (WindowAggParam& p : params) {
          for (std::uint16_t* c : {&p.arg1_column, &p.arg2_column, &p.arg3_column}) {
            if (*c != kNoArgument) *c = Renumber(*c);
          }
          for (std::uint16_t& c : p.partition_columns) c = Renumber(c);
          for (OrderParam& o : p.order_params) o.column = Renumber(o.column);
        }
        current = MakeVertex(std::make_unique<WindowOrderNode>(MakeDefinition(old, std::move(columns)), std::move(params)),
                             std::move(current), flag);
      } else {
        OrderParams items(NodeOf<OrderByNode>(vertex).GetOrderParams());
        for (OrderParam& o : items) o.column = Renumber(o.column);
        // An ORDER BY has the layout of the vertex beneath it. The copy is a statement of its own
        // because current is moved in the next call, where the order of the arguments is
        // unspecified.
        Definition definition(current->GetDefinition());
        current = MakeVertex(std::make_unique<OrderByNode>(std::move(definition), std::move(items)), std::move(current),
                             flag);
      }
    }
    return current;
  }

 private:
  std::set<std::uint16_t> used_;
  std::vector<PlanNode*> chain_;
  PlanNode* base_ = nullptr;
  std::uint16_t a_ = 0;
  std::uint16_t count_ = 0;
  std::map<std::uint16_t, std::uint16_t> kept_;
  qor::vector<std::uint16_t> kept_list_;
  ColumnDefinitions kept_columns_;
};

}  // namespace

void Optimizer::Functions::ReduceWindowOrderColumns(PlanNode* node, bool) {
  try {
    if (TypeOf(*node) != NodeType::kProjection || !TopsWindowChain(*node)) return;
    // The top's flag goes to every rebuilt vertex; the flags the chain's vertices had are not
    // carried over.
    const std::uint8_t flag = node->GetNodeFlag();
    qor::vector<std::uint16_t> columns(NodeOf<ProjectionNode>(*node).GetColumns());
    WindowChainReduction reduction(std::set<std::uint16_t>(columns.begin(), columns.end()));
    if (!reduction.Plan(*node)) return;
    // Only the positions read from below change. The output keeps its definition, so vertices
    // above this one need no renumbering.
    for (std::uint16_t& c : columns) c = reduction.Renumber(c);
    auto chain = reduction.Build(flag);
    Replace(node, MakeVertex(std::make_unique<ProjectionNode>(Definition(node->GetDefinition()), std::move(columns)),
                             std::move(chain), flag));
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Optimizer::Functions::ReduceWindowOrderColumns");
  }
}

void Optimizer::Functions::ReduceWindowOrderColumnsDistinct(PlanNode* node, bool) {
  try {
    if (TypeOf(*node) != NodeType::kAggregation || !TopsWindowChain(*node)) return;
    const auto& aggregation = NodeOf<AggregationNode>(*node);
    // Only a pure grouping qualifies. Aggregate descriptors read argument columns too, and the set
    // of used columns below starts from the grouping list alone.
    if (!aggregation.GetAggregates().empty()) return;
    const std::uint8_t flag = node->GetNodeFlag();
    qor::vector<std::uint16_t> group_by(aggregation.GetGroupBy());
    WindowChainReduction reduction(std::set<std::uint16_t>(group_by.begin(), group_by.end()));
    if (!reduction.Plan(*node)) return;
    for (std::uint16_t& c : group_by) c = reduction.Renumber(c);
    auto chain = reduction.Build(flag);
    // The three-argument constructor makes this a phase 0 node.
    Replace(node, MakeVertex(std::make_unique<AggregationNode>(Definition(node->GetDefinition()), std::move(group_by),
                                                               AggregationParams()),
                             std::move(chain), flag));
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Optimizer::Functions::ReduceWindowOrderColumnsDistinct");
  }
}

// Every subquery input of a selection is made distinct (an aggregation
// grouping all its columns, flag 1).
namespace {

// Marks in read the subquery inputs that a scalar placeholder of e reads.
void MarkScalarReads(const Expression& e, std::vector<bool>& read) {
  switch (e.GetExprType()) {
    case ExprType::Subquery: {
      const auto& s = e.As<SubqueryExpr>();
      const std::int32_t index = s.GetIndex();
      // Marks only inputs whose placeholder is not a multi-row one. Index 0 stands for the first
      // subquery, which is child 1 of the selection; an index outside the vector is ignored.
      if (!s.HasMultiRows() && index >= 0 && static_cast<std::size_t>(index) < read.size()) read[index] = true;
      return;
    }
    case ExprType::Composite:
      // A placeholder may sit deep inside an expression, so composite and logical operands are
      // searched recursively; other expression types end the search.
      for (const Expression& operand : e.As<CompositeExpr>().GetExprs()) MarkScalarReads(operand, read);
      return;
    case ExprType::Logical:
      for (const Expression& operand : e.As<LogicalExpr>().GetExprs()) MarkScalarReads(operand, read);
      return;
    default:
      return;
  }
}

}  // namespace

// A subquery input that a scalar placeholder reads keeps its rows: made
// distinct, rows that repeat one value would hide the error a scalar
// subquery of more than one row raises.
void Optimizer::Functions::DistinctWhereSubquery(PlanNode* node, bool) {
  try {
    if (TypeOf(*node) != NodeType::kSelection) return;
    const auto& selection = NodeOf<SelectionNode>(*node);
    const std::uint32_t m = selection.GetNumSubqueries();
    if (m == 0) return;
    Child(*node, 1);
    // Child 0 is the input being filtered and children 1 to m are the subqueries, so at least m +
    // 1 children are needed.
    if (node->GetNumChildren() < std::size_t{m} + 1) ThrowSubscript();
    std::vector<bool> scalar(m, false);
    MarkScalarReads(selection.GetExpression(), scalar);
    // When each subquery is read as a scalar there is nothing to wrap. Such early returns must
    // stay above TakeChildren, which empties the node.
    if (std::find(scalar.begin(), scalar.end(), false) == scalar.end()) return;
    PlanNode::Children children = TakeChildren(*node);
    for (std::size_t i = 1; i <= m; ++i) {
      // The vector counts from 0 and the children from 1: with m = 2 and scalar = {true, false},
      // child 1 is left alone and child 2 is wrapped.
      if (scalar[i - 1]) continue;
      // Copied before the child is moved into the new vertex. Grouping by every column without
      // aggregates gives one output column per input column, so the same definition describes the
      // result.
      const Definition definition(children[i]->GetDefinition());
      qor::vector<std::uint16_t> group_by;
      for (std::uint16_t c = 0; c < definition.GetNumColumns(); ++c) group_by.push_back(c);
      children[i] = MakeVertex(std::make_unique<AggregationNode>(Definition(definition), std::move(group_by),
                                                                 AggregationParams()),
                               std::move(children[i]), 1);
    }
    // The expression and arguments are copied, because selection refers to the node that Replace
    // is about to overwrite.
    auto rebuilt = std::make_unique<SelectionNode>(Definition(node->GetDefinition()), m,
                                                   Expression(selection.GetExpression()),
                                                   qor::vector<std::uint16_t>(selection.GetArgs()));
    Replace(node, MakeVertex(std::move(rebuilt), std::move(children), 0));
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Optimizer::Functions::DistinctWhereSubquery");
  }
}

}  // namespace qor::zo::engine
