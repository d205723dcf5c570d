/*
 * Builds small plan trees by hand, runs one optimizer pass over them and turns the result into a
 * short string that a test can compare. Builder calls nest from the leaves outwards: each takes
 * ownership of its inputs, derives its output definition from theirs and returns a new owning
 * node. Walk then hands the finished root to the optimizer, checks the parent links of what comes
 * back and returns its shape. Columns are referred to by position throughout, so the order in
 * which a builder lists its output columns decides the numbers its parent must use.
 */
#pragma once
// Builders of hand-made plans for the optimizer tests and a compact text
// of a plan's shape:
//   R<id>  P[cols]  S{args}<n>  A[group|aggregate columns]  O[columns]
//   W[descriptor columns]  E{args;...}<n>  J[type:pairs;...]  N (rename)
// children in parentheses, node flags as "!flag" when not 0.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/expr/composite_expr.h"
#include "engine/expr/leaf_expr.h"
#include "engine/expr/logical_expr.h"
#include "engine/expr/subquery_expr.h"
#include "engine/plan/aggregation_node.h"
#include "engine/plan/extention_node.h"
#include "engine/plan/join_node.h"
#include "engine/plan/optimizer.h"
#include "engine/plan/order_by_node.h"
#include "engine/plan/projection_node.h"
#include "engine/plan/relation_nodes.h"
#include "engine/plan/selection_node.h"
#include "engine/plan/window_order_node.h"
#include "support/allocator/heap.h"
#include "tests/engine/plan/plan_test_util.h"

namespace tv_opt {

namespace engine = qor::zo::engine;
using engine::Definition;
using engine::Expression;
using engine::PlanNode;
using engine::PlanTree;
using Node = std::unique_ptr<PlanNode>;
using Columns = std::vector<std::uint16_t>;

inline qor::vector<std::uint16_t> Q(const Columns& c) { return qor::vector<std::uint16_t>(c.begin(), c.end()); }

// n integer columns of table name: name.c0 .. name.c<n-1>.
inline Definition Cols(const std::string& name, int n, int style = Definition::kDistEven) {
  engine::ColumnDefinitions list;
  for (int i = 0; i < n; ++i) {
    list.emplace_back(qor::basic_string<char>((name + ".c" + std::to_string(i)).c_str()), 1,
                      qor::basic_string<char>(name.c_str()));
  }
  return Definition(qor::basic_string<char>(name.c_str()), qor::basic_string<char>(name.c_str()), std::move(list), style);
}

// Copies the chosen columns in the order of c, so {2,0} puts column 2 first, and a repeated id
// yields a repeated column. The distribution style of d is not passed on; the result gets the
// constructor's default.
inline Definition Picked(const Definition& d, const Columns& c) {
  engine::ColumnDefinitions list;
  for (auto i : c) list.push_back(d.GetColumnDefinition(i));
  return Definition(d.GetName(), d.GetOrgName(), std::move(list));
}

// The table name comes from the id: Leaf(3, 2) is relation 3 over table t3, printed as R3.
inline Node Leaf(std::uint32_t id, int columns, int style = Definition::kDistEven) {
  return tv_test::Rel(id, Cols("t" + std::to_string(id), columns, style));
}

// Wraps a node that has a single child. The child is pushed rather than listed in braces because a
// unique_ptr cannot be copied out of an initializer list.
inline Node One(std::unique_ptr<engine::BaseNode> node, Node child, std::uint8_t flag = 0) {
  PlanNode::Children c;
  c.push_back(std::move(child));
  return std::make_unique<PlanNode>(std::move(node), std::move(c), flag);
}

inline Node Proj(const Columns& c, Node input, std::uint8_t flag = 0) {
  // The definition must be taken before the return statement moves input away; the other builders
  // keep the same order.
  Definition d = Picked(input->GetDefinition(), c);
  return One(std::make_unique<engine::ProjectionNode>(std::move(d), Q(c)), std::move(input), flag);
}

// Changes the name on a copy, leaving the input's own definition alone. The new name does not show
// in the shape, which prints just N.
inline Node Rename(Node input) {
  Definition d(input->GetDefinition());
  d.SetName(qor::basic_string<char>("renamed"));
  return One(std::make_unique<engine::RenameNode>(std::move(d)), std::move(input));
}

inline Expression Arg(std::uint16_t id) { return Expression(engine::ArgumentExpr(id)); }
inline Expression Lit(std::int64_t v) {
  engine::Object o;
  o.SetInt64(v);
  return Expression(engine::LiteralExpr(std::move(o)));
}
// Operands keep their order, so Gt(0, 5) becomes code 19 over Arg(0), then Lit(5).
inline Expression Op(std::int32_t code, std::vector<Expression> operands) {
  engine::ExpressionList list(operands.begin(), operands.end());
  return Expression(engine::CompositeExpr(code, std::move(list)));
}
inline Expression Logic(engine::LogicalOpType type, std::vector<Expression> operands) {
  engine::ExpressionList list(operands.begin(), operands.end());
  return Expression(engine::LogicalExpr(type, std::move(list)));
}
inline Expression And(std::vector<Expression> o) { return Logic(engine::LogicalOpType::And, std::move(o)); }
inline Expression Not(Expression e) { return Logic(engine::LogicalOpType::Not, {std::move(e)}); }
inline Expression Gt(std::uint16_t a, std::int64_t v) { return Op(19, {Arg(a), Lit(v)}); }
inline Expression IsNull(std::uint16_t a) { return Op(26, {Arg(a)}); }
inline Expression Subq(std::int32_t index) { return Expression(engine::SubqueryExpr(index, false, 0, 0)); }

// The input is child 0 and the subqueries follow it in the given order. Shape prints args but not
// the filter, so a pass that rewrites only the filter leaves the text unchanged.
inline Node Sel(Expression filter, const Columns& args, Node input, std::vector<Node> subqueries = {}) {
  PlanNode::Children c;
  Definition d(input->GetDefinition());
  c.push_back(std::move(input));
  for (auto& s : subqueries) c.push_back(std::move(s));
  // Every child except the input counts as a subquery: an input with two subqueries makes three
  // children and n = 2, printed as <2>.
  const auto n = static_cast<std::uint32_t>(c.size() - 1);
  return std::make_unique<PlanNode>(std::make_unique<engine::SelectionNode>(std::move(d), n, std::move(filter), Q(args)),
                                    std::move(c));
}

// One computed column: its expression and the argument columns stored beside it at the same
// position in the node.
struct ExtItem {
  Expression expr;
  Columns args;
};

// Keeps all input columns at their positions and appends one column per item. With three input
// columns and two items, x0 is column 3 and x1 is column 4.
inline Node Ext(std::vector<ExtItem> items, Node input, std::vector<Node> subqueries = {}) {
  engine::ColumnDefinitions list;
  const Definition& in = input->GetDefinition();
  for (std::uint16_t i = 0; i < in.GetNumColumns(); ++i) list.push_back(in.GetColumnDefinition(i));
  engine::ExtentionNode::Expressions exprs;
  engine::ExtentionNode::ArgumentLists args;
  for (std::size_t i = 0; i < items.size(); ++i) {
    list.emplace_back(qor::basic_string<char>(("x" + std::to_string(i)).c_str()), 1, qor::basic_string<char>("x"));
    exprs.push_back(items[i].expr);
    args.push_back(Q(items[i].args));
  }
  PlanNode::Children c;
  Definition d(in.GetName(), in.GetOrgName(), std::move(list));
  c.push_back(std::move(input));
  for (auto& s : subqueries) c.push_back(std::move(s));
  const auto n = static_cast<std::int32_t>(c.size() - 1);
  return std::make_unique<PlanNode>(
      std::make_unique<engine::ExtentionNode>(std::move(d), n, std::move(exprs), std::move(args)), std::move(c));
}

// Each pair is a column and its order type. Only the column reaches the printed shape, so a
// changed order type has to be checked separately.
inline Node Order(const std::vector<std::pair<std::uint16_t, std::int32_t>>& items, Node input, std::uint8_t flag = 0) {
  engine::OrderParams params;
  for (auto [c, t] : items) {
    engine::OrderParam p;
    p.column = c;
    p.order_type = t;
    params.push_back(p);
  }
  Definition d(input->GetDefinition());
  return One(std::make_unique<engine::OrderByNode>(std::move(d), std::move(params)), std::move(input), flag);
}

// Output columns are the group columns first, then one per aggregate. Agg({0}, {2,1}, ...) outputs
// input columns 0, 2, 1 and prints A[0|2,1], so a parent refers to the aggregate over column 2 as
// column 1.
inline Node Agg(const Columns& group_by, const Columns& aggregated, Node input, std::uint8_t flag = 0) {
  engine::AggregationParams aggregates;
  engine::ColumnDefinitions list;
  const Definition& in = input->GetDefinition();
  for (auto g : group_by) list.push_back(in.GetColumnDefinition(g));
  for (auto a : aggregated) {
    aggregates.emplace_back(a, 0, 0, 1);
    list.push_back(in.GetColumnDefinition(a));
  }
  Definition d(qor::basic_string<char>("agg"), qor::basic_string<char>("agg"), std::move(list));
  return One(std::make_unique<engine::AggregationNode>(std::move(d), Q(group_by), std::move(aggregates)),
             std::move(input), flag);
}

struct Window {
  // Left at this default, the argument prints as "-" in the shape.
  std::uint16_t arg1 = engine::kNoArgument;
  Columns partition;
  Columns order;
};

// Passes the input columns through unchanged and adds one result column per window, so window i
// lands at the input's column count plus i.
inline Node WinOrder(const std::vector<Window>& windows, Node input, std::uint8_t flag = 0) {
  engine::ColumnDefinitions list;
  const Definition& in = input->GetDefinition();
  for (std::uint16_t i = 0; i < in.GetNumColumns(); ++i) list.push_back(in.GetColumnDefinition(i));
  engine::WindowAggParams params;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    engine::WindowAggParam p;
    p.result_column = engine::ColumnDefinition(qor::basic_string<char>(("w" + std::to_string(i)).c_str()), 1,
                                               qor::basic_string<char>("w"));
    p.arg1_column = windows[i].arg1;
    p.func_type = 0;
    p.partition_columns = Q(windows[i].partition);
    for (auto c : windows[i].order) p.order_params.push_back(engine::OrderParam{c, {}, 0});
    // The result column is copied into the output list before p is moved into params on the next
    // line; swapping the two would read a moved-from value.
    list.push_back(p.result_column);
    params.push_back(std::move(p));
  }
  Definition d(in.GetName(), in.GetOrgName(), std::move(list));
  return One(std::make_unique<engine::WindowOrderNode>(std::move(d), std::move(params)), std::move(input), flag);
}

// One joined input with its join type and its column pairs, left column first. It owns the input
// until JoinOf moves it out.
struct Dim {
  Node input;
  std::uint8_t type;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> pairs;
};

inline Node JoinOf(Node fact, std::vector<Dim> dims) {
  qor::vector<Definition> definitions;
  engine::JoinParams params;
  PlanNode::Children c;
  // Copied while fact is still held, since the copy is needed after fact has become child 0.
  const Definition f(fact->GetDefinition());
  c.push_back(std::move(fact));
  // Definitions, params and children grow in step, so params[i] and definitions[i] belong to child
  // i + 1.
  for (Dim& d : dims) {
    definitions.push_back(d.input->GetDefinition());
    engine::JoinParam p;
    p.join_type = d.type;
    for (auto [l, r] : d.pairs) p.columns.push_back({l, r});
    params.push_back(std::move(p));
    c.push_back(std::move(d.input));
  }
  // Must run before definitions is moved into the join node, because the output is put together
  // from the same list.
  Definition out = engine::ConcatDefinitions(f, definitions, qor::allocator<char>(qor::heap::SingletonHeap()));
  return std::make_unique<PlanNode>(
      std::make_unique<engine::JoinNode>(std::move(out), Definition(f), std::move(definitions), std::move(params)),
      std::move(c));
}

inline std::string List(const qor::vector<std::uint16_t>& v) {
  std::string s;
  for (std::size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + std::to_string(v[i]);
  return s;
}

// Writes the node's own text, then recurses into its children in order, separated by spaces.
// Proj({1,0}, Leaf(3, 2)) gives P[1,0](R3). The casts rely on the node type matching the concrete
// class.
inline std::string Shape(const PlanNode& v) {
  const engine::BaseNode* n = v.GetNode();
  std::string s;
  switch (v.GetNodeType()) {
    case engine::NodeType::kRelation:
      s = "R" + std::to_string(static_cast<const engine::RelationNode*>(n)->GetRelationId());
      break;
    case engine::NodeType::kProjection:
      s = "P[" + List(static_cast<const engine::ProjectionNode*>(n)->GetColumns()) + "]";
      break;
    case engine::NodeType::kSelection: {
      const auto* x = static_cast<const engine::SelectionNode*>(n);
      s = "S{" + List(x->GetArgs()) + "}";
      if (x->GetNumSubqueries()) s += "<" + std::to_string(x->GetNumSubqueries()) + ">";
      break;
    }
    case engine::NodeType::kAggregation: {
      const auto* x = static_cast<const engine::AggregationNode*>(n);
      qor::vector<std::uint16_t> a;
      for (const auto& p : x->GetAggregates()) a.push_back(p.agg_column);
      s = "A[" + List(x->GetGroupBy()) + "|" + List(a) + "]";
      break;
    }
    case engine::NodeType::kWindowOrder: {
      s = "W[";
      for (const auto& p : static_cast<const engine::WindowOrderNode*>(n)->GetParams()) {
        qor::vector<std::uint16_t> o;
        for (const auto& i : p.order_params) o.push_back(i.column);
        // Each window prints as argument/partition/order and ends with a semicolon, even the last
        // one: argument 2, partition {0}, order {1} gives W[2/0/1;].
        s += (p.arg1_column == engine::kNoArgument ? "-" : std::to_string(p.arg1_column)) + "/" +
             List(p.partition_columns) + "/" + List(o) + ";";
      }
      s += "]";
      break;
    }
    case engine::NodeType::kOrderBy: {
      qor::vector<std::uint16_t> o;
      for (const auto& i : static_cast<const engine::OrderByNode*>(n)->GetOrderParams()) o.push_back(i.column);
      s = "O[" + List(o) + "]";
      break;
    }
    case engine::NodeType::kExtention: {
      const auto* x = static_cast<const engine::ExtentionNode*>(n);
      s = "E{";
      for (std::size_t i = 0; i < x->GetArgs().size(); ++i) s += (i ? ";" : "") + List(x->GetArgs()[i]);
      s += "}";
      if (x->GetNumSubqueries()) s += "<" + std::to_string(x->GetNumSubqueries()) + ">";
      break;
    }
    case engine::NodeType::kJoin: {
      s = "J[";
      const auto& params = static_cast<const engine::JoinNode*>(n)->GetJoinParams();
      for (std::size_t i = 0; i < params.size(); ++i) {
        // The join type is an index into the letters, so 1 prints L. A value of 4 would print no
        // letter, and anything larger makes substr throw std::out_of_range.
        s += (i ? ";" : "") + std::string("ILRF").substr(params[i].join_type, 1) + ":";
        for (std::size_t j = 0; j < params[i].columns.size(); ++j) {
          s += (j ? "," : "") + std::to_string(params[i].columns[j].left_column) + "=" +
               std::to_string(params[i].columns[j].right_column);
        }
      }
      s += "]";
      break;
    }
    case engine::NodeType::kRename: s = "N"; break;
    // Node types without a case above still print, as T and their numeric code, with their flag
    // and children added below as usual.
    default: s = "T" + std::to_string(engine::CodeOf(v.GetNodeType())); break;
  }
  // The flag comes before the children, as in O[1]!2(R3), so it reads as part of this node and not
  // of a child.
  if (v.GetNodeFlag() != 0) s += "!" + std::to_string(v.GetNodeFlag());
  if (v.GetNumChildren() > 0) {
    s += "(";
    for (std::size_t i = 0; i < v.GetNumChildren(); ++i) s += (i ? " " : "") + Shape(v.GetChild(i));
    s += ")";
  }
  return s;
}

// Every child's parent is the vertex that holds it, at its position.
inline void ExpectLinked(const PlanNode& v) {
  for (std::size_t i = 0; i < v.GetNumChildren(); ++i) {
    EXPECT_EQ(v.GetChild(i).GetParent(), &v);
    EXPECT_EQ(v.GetChild(i).GetIndex(), i);
    ExpectLinked(v.GetChild(i));
  }
}

// One pass over a hand-built tree by one walk, returning the shape.
inline std::string Walk(void (*pass)(PlanNode*, bool), Node root) {
  const PlanTree result = engine::Optimizer::Functions::Optimize(PlanTree(std::move(root)), pass);
  ExpectLinked(*result.GetRoot());
  return Shape(*result.GetRoot());
}

}  // namespace tv_opt
