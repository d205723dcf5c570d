/*
 * Computes the rows a plan should return by walking its tree from the leaves up, holding every
 * intermediate result as plain rows in memory. Evaluate starts the walk and Run does one vertex:
 * it first evaluates the children, then applies the node to child 0, the others being join
 * dimensions or subqueries. Conditions of a selection go through Filter, which keeps unknown apart
 * from false, while computed values go through Value and its helpers, which treat nulls under And
 * and Or differently, so the two cannot stand in for each other. Whatever the model does not cover
 * throws NoModel, which Evaluate turns into an empty optional.
 */
#include "tests/engine/plan/plan_model.h"

#include <algorithm>
#include <map>

#include "engine/expr/composite_expr.h"
#include "engine/expr/leaf_expr.h"
#include "engine/expr/logical_expr.h"
#include "engine/expr/subquery_expr.h"
#include "engine/plan/aggregation_node.h"
#include "engine/plan/extention_node.h"
#include "engine/plan/join_node.h"
#include "engine/plan/order_by_node.h"
#include "engine/plan/projection_node.h"
#include "engine/plan/relation_nodes.h"
#include "engine/plan/selection_node.h"
#include "engine/plan/top_node.h"
#include "engine/plan/window_order_node.h"
#include "engine/storage/definition.h"

namespace tv_model {

namespace {

namespace engine = qor::zo::engine;
using engine::Expression;
using engine::ExprType;

// Raised where the model stops: the plan then has no model.
struct NoModel {};

// A selection drops both false and unknown rows, but the two must stay apart until the end: Not
// turns false into true and leaves unknown as it is.
enum class Truth { kFalse, kTrue, kUnknown };

// What an expression reads: the row, the argument columns and the rows of
// the node's subqueries.
struct Scope {
  // The members are references, so a Scope must not outlive the row and the node it was made for;
  // Run makes a temporary one per evaluation.
  const Row& row;
  const qor::vector<std::uint16_t>& args;
  const std::vector<Rows>& subqueries;
};

// Truth values are the cells 1 and 0, so a comparison can serve as an operand of arithmetic or of
// And and Or.
Cell Bool(bool b) { return b ? 1 : 0; }

// Index 0 is the node's second child, because Run leaves the main input out of the list.
const Rows& SubqueryRows(const Expression& e, const Scope& s) {
  const std::int32_t index = e.As<engine::SubqueryExpr>().GetIndex();
  if (index < 0 || static_cast<std::size_t>(index) >= s.subqueries.size()) throw NoModel();
  return s.subqueries[static_cast<std::size_t>(index)];
}

Cell Value(const Expression& e, const Scope& s);

// Decode and Case: operand 0 against the search values 1, 3, ... (the last
// operand of an even count is the default), the result after the match.
Cell Choose(const engine::CompositeExpr& c, const Scope& s, bool decode) {
  const std::size_t n = c.GetNumExprs();
  if (n < 3) throw NoModel();
  const Cell x = Value(c.GetExpr(0), s);
  // Decode of a null literal takes the first result without looking at the search value: operands
  // (null, 1, 10, 99) give 10, not the default 99. A null that comes from a column goes through
  // the loop instead.
  if (!x && decode && c.GetExpr(0).GetExprType() == ExprType::Literal) return Value(c.GetExpr(2), s);
  // Search values sit at odd positions with their result right after. With six operands the pairs
  // are (1, 2) and (3, 4), and i = 5 fails i + 1 < n, which leaves operand 5 as the default.
  for (std::size_t i = 1; i + 1 < n; i += 2) {
    const Cell v = Value(c.GetExpr(i), s);
    // A null operand matches a null search value in Decode, but matches nothing in Case. Results
    // of pairs that do not match are never evaluated, so an unsupported expression there does not
    // cost the plan its model.
    if (x ? (v && *v == *x) : (decode && !v)) return Value(c.GetExpr(i + 1), s);
  }
  return n % 2 == 0 ? Value(c.GetExpr(n - 1), s) : Cell();
}

// IN over a list or a subquery: TRUE on an equal value, unknown on a null
// among them (or a null value), FALSE otherwise; FALSE over no row.
Cell In(const engine::CompositeExpr& c, const Scope& s) {
  const Cell x = Value(c.GetExpr(0), s);
  std::vector<Cell> values;
  if (c.GetNumExprs() == 2 && c.GetExpr(1).GetExprType() == ExprType::Subquery) {
    const Rows& rows = SubqueryRows(c.GetExpr(1), s);
    // Must come before the test for a null value: null IN an empty subquery is FALSE, not unknown.
    if (rows.empty()) return Bool(false);
    for (const Row& r : rows) values.push_back(r.at(0));
  } else {
    for (std::size_t i = 1; i < c.GetNumExprs(); ++i) values.push_back(Value(c.GetExpr(i), s));
  }
  if (!x) return Cell();
  bool unknown = false;
  for (const Cell& v : values) {
    if (!v) {
      // A null is only noted, because an equal value later in the list still wins: 3 IN (null, 3)
      // is TRUE, while 3 IN (null, 1) is unknown.
      unknown = true;
    } else if (*v == *x) {
      return Bool(true);
    }
  }
  return unknown ? Cell() : Bool(false);
}

Cell Composite(const engine::CompositeExpr& c, const Scope& s) {
  // A missing operand leaves the plan without a model instead of reading past the expression's
  // end.
  const auto operand = [&](std::size_t i) {
    if (i >= c.GetNumExprs()) throw NoModel();
    return Value(c.GetExpr(i), s);
  };
  // Strict operators: a null on either side gives null, and the second operand is not evaluated
  // once the first is null.
  const auto both = [&](auto f) -> Cell {
    const Cell a = operand(0);
    if (!a) return Cell();
    const Cell b = operand(1);
    if (!b) return Cell();
    return f(*a, *b);
  };
  switch (c.GetOpType()) {
    case 1: return both([](std::int64_t a, std::int64_t b) -> Cell { return a + b; });
    case 2: return both([](std::int64_t a, std::int64_t b) -> Cell { return a - b; });
    case 3: return both([](std::int64_t a, std::int64_t b) -> Cell { return a * b; });
    case 7: return both([](std::int64_t a, std::int64_t b) { return Bool(a == b); });
    case 10: return both([](std::int64_t a, std::int64_t b) { return Bool(a != b); });
    case 13: return both([](std::int64_t a, std::int64_t b) { return Bool(a < b); });
    case 16: return both([](std::int64_t a, std::int64_t b) { return Bool(a <= b); });
    case 19: return both([](std::int64_t a, std::int64_t b) { return Bool(a > b); });
    case 22: return both([](std::int64_t a, std::int64_t b) { return Bool(a >= b); });
    // The null test itself, so it answers 1 or 0 and never null.
    case 26: return Bool(!operand(0));
    case 28: return In(c, s);
    case 99:
      for (std::size_t i = 0; i < c.GetNumExprs(); ++i) {
        // The condition asks whether the cell holds a value, not whether it is nonzero, so a 0 is
        // returned as the first non-null operand.
        if (const Cell v = operand(i)) return v;
      }
      return Cell();
    case 100: {
      const Cell a = operand(0);
      if (!a) return Cell();
      const Cell b = operand(1);
      // Null when both operands are equal, otherwise the first: (5, 5) gives null, while (5, 6)
      // and (5, null) give 5.
      return b && *b == *a ? Cell() : a;
    }
    case 101: return Choose(c, s, true);
    case 102: {
      if (c.GetNumExprs() != 2) throw NoModel();
      const Cell a = operand(0);
      return a ? a : operand(1);
    }
    case 103: return Choose(c, s, false);
    default: throw NoModel();
  }
}

Cell Value(const Expression& e, const Scope& s) {
  switch (e.GetExprType()) {
    // Two lookups: the argument id picks an entry of the argument list, and that entry is the
    // column of the row. With the list {1, 4}, argument 1 reads column 4.
    case ExprType::Argument: return s.row.at(s.args.at(e.As<engine::ArgumentExpr>().GetArgId()));
    case ExprType::Literal: {
      const engine::Object& v = e.As<engine::LiteralExpr>().GetValue();
      if (v.IsNull()) return Cell();
      if (v.GetIndex() != 1) throw NoModel();
      return v.GetInt64();
    }
    case ExprType::Subquery: {
      const Rows& rows = SubqueryRows(e, s);
      // A scalar subquery may return no row, which reads as null, or one row of one column.
      if (rows.size() > 1 || (!rows.empty() && rows[0].size() != 1)) throw NoModel();
      return rows.empty() ? Cell() : rows[0][0];
    }
    case ExprType::Composite: return Composite(e.As<engine::CompositeExpr>(), s);
    case ExprType::Logical: {
      const auto& l = e.As<engine::LogicalExpr>();
      if (l.GetOpType() == engine::LogicalOpType::Not) {
        const Cell v = Value(l.GetExpr(0), s);
        // Not keeps a null as null even here, unlike And and Or below.
        return v ? Bool(*v == 0) : Cell();
      }
      const bool is_and = l.GetOpType() == engine::LogicalOpType::And;
      // Starts at the neutral value, 1 for And and 0 for Or. And(1, null) gives 0 and Or(null, 0)
      // gives 0, where Filter would call both unknown. The loop stops as soon as the result is
      // settled, leaving later operands unevaluated.
      std::int64_t acc = is_and ? 1 : 0;
      for (const Expression& operand : l.GetExprs()) {
        const Cell v = Value(operand, s);
        if (is_and) {
          if (!v) return Bool(false);
          acc &= *v;
          if (acc == 0) break;
        } else if (v) {
          acc |= *v;
          if (acc == 1) break;
        }
      }
      return acc;
    }
    default: throw NoModel();
  }
}

Truth Filter(const Expression& e, const Scope& s) {
  if (e.GetExprType() == ExprType::Composite) {
    const Cell v = Value(e, s);
    // Only the value 1 is true; another number, such as 2, counts as false.
    return !v ? Truth::kUnknown : *v == 1 ? Truth::kTrue : Truth::kFalse;
  }
  if (e.GetExprType() != ExprType::Logical) throw NoModel();
  const auto& l = e.As<engine::LogicalExpr>();
  if (l.GetNumExprs() == 0) throw NoModel();
  if (l.GetOpType() == engine::LogicalOpType::Not) {
    const Truth t = Filter(l.GetExpr(0), s);
    return t == Truth::kUnknown ? t : t == Truth::kTrue ? Truth::kFalse : Truth::kTrue;
  }
  // The truth that settles the result alone: false for And, true for Or. Meeting it ends the loop
  // even after an unknown, so And(unknown, false) is false, while And(unknown, true) is unknown.
  const Truth decides = l.GetOpType() == engine::LogicalOpType::And ? Truth::kFalse : Truth::kTrue;
  bool unknown = false;
  for (const Expression& operand : l.GetExprs()) {
    const Truth t = Filter(operand, s);
    if (t == decides) return t;
    unknown = unknown || t == Truth::kUnknown;
  }
  if (unknown) return Truth::kUnknown;
  return decides == Truth::kFalse ? Truth::kTrue : Truth::kFalse;
}

// Nulls before descending values, after ascending ones.
bool Before(const Row& a, const Row& b, const engine::OrderParams& items) {
  for (const engine::OrderParam& item : items) {
    const Cell& x = a.at(item.column);
    const Cell& y = b.at(item.column);
    // Two nulls compare equal here, so past this line at most one of the cells is null.
    if (x == y) continue;
    const bool descending = item.order_type == 1;
    // With one null left, row a comes first if it holds the null in a descending order, or if b
    // holds it in an ascending one.
    if (!x || !y) return descending ? !x : !y;
    return descending ? *x > *y : *x < *y;
  }
  // Rows equal in every item are not before each other, which std::stable_sort requires of its
  // comparison and which lets it keep their input order.
  return false;
}

bool KeysMatch(const Row& fact, const Row& dimension, const qor::vector<engine::JoinColumnPair>& pairs) {
  if (pairs.empty()) throw NoModel();
  bool any_value = false;
  for (const engine::JoinColumnPair& pair : pairs) {
    const Cell& l = fact.at(pair.left_column);
    const Cell& r = dimension.at(pair.right_column);
    // Comparing the optionals lets null equal null, which is right for a compound key only, hence
    // the extra test for a single pair. Keys (null, 5) and (null, 5) match; (null, null) on both
    // sides passes here and is rejected by any_value at the end.
    if (l != r || (pairs.size() == 1 && !l)) return false;
    any_value = any_value || l.has_value();
  }
  return any_value;
}

Row Concat(const Row& a, const Row& b) {
  Row row(a);
  row.insert(row.end(), b.begin(), b.end());
  return row;
}

}  // namespace

std::optional<Rows> PlanModel::Evaluate(const engine::PlanNode& root) {
  // Cleared on each call, because the flag describes the last plan and a join sets it but never
  // resets it.
  null_extended_ = false;
  try {
    return Run(root);
  } catch (const NoModel&) {
    return std::nullopt;
  }
}

Rows PlanModel::Run(const engine::PlanNode& v) {
  std::vector<Rows> inputs;
  for (std::size_t i = 0; i < v.GetNumChildren(); ++i) inputs.push_back(Run(v.GetChild(i)));
  // Everything after the main input. A leaf has no inputs, and the test for empty keeps the
  // iterator from stepping past the end. For a join these children are dimensions, which it reads
  // from inputs instead.
  const std::vector<Rows> subqueries(inputs.begin() + (inputs.empty() ? 0 : 1), inputs.end());
  const engine::BaseNode* node = v.GetNode();
  Rows out;
  switch (v.GetNodeType()) {
    case engine::NodeType::kRelation: {
      const auto it = tables_.find(static_cast<const engine::RelationNode*>(node)->GetRelationId());
      if (it == tables_.end()) throw NoModel();
      return it->second;
    }
    case engine::NodeType::kRename: return inputs.at(0);
    case engine::NodeType::kProjection:
      for (const Row& r : inputs.at(0)) {
        Row row;
        for (const std::uint16_t c : static_cast<const engine::ProjectionNode*>(node)->GetColumns()) row.push_back(r.at(c));
        out.push_back(std::move(row));
      }
      return out;
    case engine::NodeType::kSelection: {
      const auto* selection = static_cast<const engine::SelectionNode*>(node);
      for (const Row& r : inputs.at(0)) {
        if (Filter(selection->GetExpression(), Scope{r, selection->GetArgs(), subqueries}) == Truth::kTrue) {
          out.push_back(r);
        }
      }
      return out;
    }
    case engine::NodeType::kExtention: {
      const auto* extention = static_cast<const engine::ExtentionNode*>(node);
      for (const Row& r : inputs.at(0)) {
        Row row(r);
        for (std::size_t i = 0; i < extention->GetExpressions().size(); ++i) {
          // Expressions read the input row r, not the row being extended, so one computed column
          // cannot see another of the same node.
          row.push_back(Value(extention->GetExpressions()[i], Scope{r, extention->GetArgs()[i], subqueries}));
        }
        out.push_back(std::move(row));
      }
      return out;
    }
    case engine::NodeType::kJoin: {
      const auto* join = static_cast<const engine::JoinNode*>(node);
      out = inputs.at(0);
      // The width of the rows joined so far, needed to pad a dimension row that has no partner. It
      // comes from the definitions because the rows may be empty: a fact table of 4 columns joined
      // to a dimension of 3 makes the next padding 7 nulls.
      std::size_t width = join->GetLeftDefinition()->GetNumColumns();
      for (std::size_t i = 0; i < join->GetJoinParams().size(); ++i) {
        const engine::JoinParam& p = join->GetJoinParams()[i];
        // Child 0 holds the fact rows, so the dimension of condition i is child i + 1.
        const Rows& dimension = inputs.at(i + 1);
        const std::size_t dimension_width = join->GetRightDefinitions().at(i).GetNumColumns();
        std::vector<bool> partnered(dimension.size(), false);
        Rows next;
        for (const Row& r : out) {
          bool any = false;
          for (std::size_t k = 0; k < dimension.size(); ++k) {
            // The fact columns stay at the front of every joined row, so left_column means the
            // same column however many dimensions have been appended.
            if (!KeysMatch(r, dimension[k], p.columns)) continue;
            next.push_back(Concat(r, dimension[k]));
            partnered[k] = true;
            any = true;
          }
          if (!any && (p.join_type & 1) != 0) {
            next.push_back(Concat(r, Row(dimension_width)));
            null_extended_ = true;
          }
        }
        if ((p.join_type & 2) != 0) {
          for (std::size_t k = 0; k < dimension.size(); ++k) {
            if (partnered[k]) continue;
            next.push_back(Concat(Row(width), dimension[k]));
            null_extended_ = true;
          }
        }
        out = std::move(next);
        width += dimension_width;
      }
      return out;
    }
    case engine::NodeType::kAggregation: {
      const auto* aggregation = static_cast<const engine::AggregationNode*>(node);
      const auto& group_by = aggregation->GetGroupBy();
      // An aggregation without grouping over no rows would leave the map empty and yield no row at
      // all, so this case is given up rather than answered.
      if (group_by.empty() && inputs.at(0).empty()) throw NoModel();
      // Optionals order null before values and treat nulls as equal, so nulls share one group and
      // groups come out in key order. The groups point into inputs.at(0), which must stay
      // unchanged until they are used.
      std::map<Row, std::vector<const Row*>> groups;
      for (const Row& r : inputs.at(0)) {
        Row key;
        for (const std::uint16_t c : group_by) key.push_back(r.at(c));
        groups[key].push_back(&r);
      }
      for (const auto& [key, rows] : groups) {
        Row row(key);
        for (const engine::AggregationParam& a : aggregation->GetAggregates()) {
          if (a.agg_kind > 1 || (a.agg_kind == 1 && a.agg_type != 1)) throw NoModel();
          Cell result;
          std::int64_t count = 0;
          for (const Row* r : rows) {
            const Cell& c = r->at(a.agg_column);
            // Kind 1 counts every row, kind 0 the non-null cells. For the cells 5, null and 7 the
            // count is 3 or 2, and the sum is 12.
            if (a.agg_kind == 1 || c) ++count;
            if (!c) continue;
            switch (a.agg_type) {
              case 0: result = result.value_or(0) + *c; break;
              case 1: break;
              case 2: result = result ? std::max(*result, *c) : *c; break;
              case 3: result = result ? std::min(*result, *c) : *c; break;
              default: throw NoModel();
            }
          }
          // A group whose cells are all null has a count of 0, but a null sum, maximum or minimum.
          row.push_back(a.agg_type == 1 ? Cell(count) : result);
        }
        out.push_back(std::move(row));
      }
      return out;
    }
    case engine::NodeType::kWindowOrder: {
      out = inputs.at(0);
      for (const engine::WindowAggParam& w : static_cast<const engine::WindowOrderNode*>(node)->GetParams()) {
        std::map<Row, std::vector<std::size_t>> partitions;
        for (std::size_t r = 0; r < out.size(); ++r) {
          Row key;
          for (const std::uint16_t c : w.partition_columns) key.push_back(out[r].at(c));
          // Row positions are kept instead of rows, so sorting a partition leaves the output in
          // input order.
          partitions[key].push_back(r);
        }
        std::vector<Cell> results(out.size());
        for (auto& [key, members] : partitions) {
          if (w.func_type == 14) {
            std::stable_sort(members.begin(), members.end(),
                             [&](std::size_t a, std::size_t b) { return Before(out[a], out[b], w.order_params); });
            // Numbers start at 1 within each partition and are stored at the row's own position:
            // members sorted to {5, 0, 2} give row 5 the number 1 and row 0 the number 2. Ties
            // keep their input order.
            for (std::size_t i = 0; i < members.size(); ++i) results[members[i]] = static_cast<std::int64_t>(i + 1);
          } else if (w.func_type == 1 && w.order_params.empty() && w.agg_kind == 0) {
            std::int64_t count = 0;
            for (const std::size_t r : members) count += out[r].at(w.arg1_column) ? 1 : 0;
            for (const std::size_t r : members) results[r] = count;
          } else {
            throw NoModel();
          }
        }
        // Appended after all partitions are done, so each window adds one column at the end and
        // the column ids of the input stay valid for the next window.
        for (std::size_t r = 0; r < out.size(); ++r) out[r].push_back(results[r]);
      }
      return out;
    }
    case engine::NodeType::kOrderBy: {
      out = inputs.at(0);
      const auto& items = static_cast<const engine::OrderByNode*>(node)->GetOrderParams();
      std::stable_sort(out.begin(), out.end(), [&](const Row& a, const Row& b) { return Before(a, b, items); });
      return out;
    }
    case engine::NodeType::kTop: {
      const auto* top = static_cast<const engine::TopNode*>(node);
      if (top->GetTopOperation() != 0) throw NoModel();
      out = inputs.at(0);
      // The rows are only ever cut. Resizing four rows to a count of 10 would add six rows without
      // columns.
      if (out.size() > top->GetTopCount()) out.resize(static_cast<std::size_t>(top->GetTopCount()));
      return out;
    }
    default: throw NoModel();
  }
}

}  // namespace tv_model
