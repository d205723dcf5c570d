/*
 * Gives plan passes checked access to a vertex's children, moves subtrees by transfer of ownership
 * and answers questions about joins, filters and key sizes. A rewrite reads vertex types through
 * TypeOf, detaches subtrees with TakeChild or TakeChildren, wraps them with MakeVertex and writes
 * the result over the old vertex with Replace. A detached child leaves a null entry, which Child
 * then refuses like an index past the end. For star joins, LayoutOf and InputOf map output columns
 * to inputs, while NullExtends and KeyConditionRejectsNulls tell how nulls arise and whether a key
 * condition drops them. No state is kept between calls.
 */
#include "engine/plan/optimizer_support.h"

#include <algorithm>

#include "engine/base/error_codes.h"
#include "engine/base/trail.h"
#include "engine/expr/composite_expr.h"
#include "engine/expr/leaf_expr.h"
#include "engine/expr/logical_expr.h"
#include "engine/plan/aggregation_node.h"
#include "engine/plan/extention_node.h"
#include "engine/plan/join_node.h"
#include "engine/plan/order_by_node.h"
#include "engine/plan/projection_node.h"
#include "engine/plan/selection_node.h"
#include "engine/plan/window_order_node.h"
#include "support/exception/exception.h"
#include "support/allocator/heap.h"

namespace qor::zo::engine::optimizer {

void ThrowSubscript() { throw Exception(error::kFailure, "invalid vector<T> subscript"); }

PlanNode& Child(PlanNode& vertex, std::size_t index) {
  if (index >= vertex.GetNumChildren() || !vertex.GetChildEntry(index)) ThrowSubscript();
  return *vertex.GetChildEntry(index);
}

const PlanNode& Child(const PlanNode& vertex, std::size_t index) {
  // The const_cast only reuses the checks of the other overload, which changes nothing; the result
  // is const again for the caller.
  return Child(const_cast<PlanNode&>(vertex), index);
}

// NodeOf casts without a check, so for the seven types listed here the class is proved by
// dynamic_cast first. Other codes are returned on the strength of the code alone.
NodeType TypeOf(const PlanNode& vertex) {
  const BaseNode* node = vertex.GetNode();
  const NodeType type = vertex.GetNodeType();
  bool of_class = true;
  switch (type) {
    case NodeType::kProjection: of_class = dynamic_cast<const ProjectionNode*>(node) != nullptr; break;
    case NodeType::kSelection: of_class = dynamic_cast<const SelectionNode*>(node) != nullptr; break;
    case NodeType::kAggregation: of_class = dynamic_cast<const AggregationNode*>(node) != nullptr; break;
    case NodeType::kWindowOrder: of_class = dynamic_cast<const WindowOrderNode*>(node) != nullptr; break;
    case NodeType::kOrderBy: of_class = dynamic_cast<const OrderByNode*>(node) != nullptr; break;
    case NodeType::kExtention: of_class = dynamic_cast<const ExtentionNode*>(node) != nullptr; break;
    case NodeType::kJoin: of_class = dynamic_cast<const JoinNode*>(node) != nullptr; break;
    default: break;
  }
  return of_class ? type : kForeignNode;
}

bool HasChildOfType(const PlanNode& vertex, std::size_t index, NodeType type) {
  return TypeOf(Child(vertex, index)) == type;
}

PlanNode::Children TakeChildren(PlanNode& vertex) {
  PlanNode::Children children;
  children.reserve(vertex.GetNumChildren());
  // Moving out leaves a null entry but not a shorter list, so the loop bound stays the same
  // throughout.
  for (std::size_t i = 0; i < vertex.GetNumChildren(); ++i) children.push_back(std::move(vertex.GetChildEntry(i)));
  return children;
}

std::unique_ptr<PlanNode> TakeChild(PlanNode& vertex, std::size_t index) {
  // Called for its check alone: a missing or already taken child throws here, before anything is
  // moved.
  Child(vertex, index);
  return std::move(vertex.GetChildEntry(index));
}

std::unique_ptr<PlanNode> MakeVertex(std::unique_ptr<BaseNode> node, PlanNode::Children children,
                                     std::uint8_t flag) {
  return std::make_unique<PlanNode>(std::move(node), std::move(children), flag);
}

std::unique_ptr<PlanNode> MakeVertex(std::unique_ptr<BaseNode> node, std::unique_ptr<PlanNode> child,
                                     std::uint8_t flag) {
  PlanNode::Children children;
  children.push_back(std::move(child));
  return MakeVertex(std::move(node), std::move(children), flag);
}

// The move assignment destroys the old node and any children still in vertex, so subtrees worth
// keeping must have been moved into replacement before. The vertex keeps its own place under its
// parent.
void Replace(PlanNode* vertex, std::unique_ptr<PlanNode> replacement) { *vertex = std::move(*replacement); }

qor::allocator<char> SingletonAllocator() { return qor::allocator<char>(qor::heap::SingletonHeap()); }

ColumnDefinitions ColumnsOf(const Definition& definition) {
  ColumnDefinitions columns;
  for (std::uint16_t c = 0; c < definition.GetNumColumns(); ++c) columns.push_back(definition.GetColumnDefinition(c));
  return columns;
}

Definition MakeDefinition(const Definition& names, ColumnDefinitions columns, const CompoundKeys& keys) {
  return Definition(names.GetName(), names.GetOrgName(), std::move(columns), CompoundKeys(keys));
}

Definition MakeDefinition(const Definition& names, ColumnDefinitions columns) {
  return Definition(names.GetName(), names.GetOrgName(), std::move(columns));
}

// Searches the end offsets, which start at offsets[1]. With offsets {0, 3, 5, 9}, column 3 finds
// the end 5 at index 2 and gives input 1, and column 9 finds no end and gives 3, the input count.
// An input without columns is never named, since its end equals its start.
std::size_t JoinLayout::InputOf(std::uint32_t column) const {
  // The first input whose end lies beyond the column.
  const auto it = std::upper_bound(offsets.begin() + 1, offsets.end(), column);
  return static_cast<std::size_t>(it - offsets.begin()) - 1;
}

// A running sum of column counts: a fact of 3 columns with dimensions of 2 and 4 gives {0, 3, 5,
// 9}.
JoinLayout LayoutOf(const Definition& fact, const qor::vector<Definition>& dimensions) {
  JoinLayout layout;
  std::uint32_t total = 0;
  layout.offsets.push_back(0);
  total += fact.GetNumColumns();
  layout.offsets.push_back(total);
  for (const Definition& d : dimensions) {
    total += d.GetNumColumns();
    layout.offsets.push_back(total);
  }
  return layout;
}

NullArguments ArgumentsIn(const qor::vector<std::uint16_t>& args, std::uint32_t begin, std::uint32_t end) {
  NullArguments nulls;
  nulls.reserve(args.size());
  // One flag per argument, in the order of args: args {1, 4, 3} with the range [3, 5) give {false,
  // true, true}.
  for (const std::uint16_t a : args) nulls.push_back(a >= begin && a < end);
  return nulls;
}

bool NullExtends(const JoinParams& params, std::size_t t) {
  const auto right_outer = [](const JoinParam& p) { return (p.join_type & kRightJoin) != 0; };
  if (t == 0) return std::any_of(params.begin(), params.end(), right_outer);
  // The condition of input t is params[t - 1], so t may equal params.size(); the range of later
  // conditions is then empty.
  if (t > params.size()) ThrowSubscript();
  // With a Left condition followed by a Right one, inputs 0 and 1 give true, and input 2 gives
  // false because its own condition is Right and none follows.
  return (params[t - 1].join_type & kLeftJoin) != 0 ||
         std::any_of(params.begin() + static_cast<std::ptrdiff_t>(t), params.end(), right_outer);
}

bool KeyConditionRejectsNulls(const JoinParam& param) {
  // The condition as a filter: one equality (IsEqualTo) per key pair, of a
  // key column of the input extended with nulls (argument 0) and one of the
  // other input (argument 1).
  ExpressionList equalities;
  // Which columns form a pair does not matter, only the side each is on, so every pair uses the
  // same two argument ids.
  for (std::size_t i = 0; i < param.columns.size(); ++i) {
    ExpressionList pair;
    pair.push_back(ArgumentExpr(0));
    pair.push_back(ArgumentExpr(1));
    equalities.push_back(CompositeExpr(7, std::move(pair)));
  }
  return RejectsNulls(LogicalExpr(LogicalOpType::And, std::move(equalities)), NullArguments{true, false});
}

// Goes by TypeOf, so a node whose class does not match its code falls to the default and is never
// cast.
bool TestsDelta(const PlanNode& vertex) {
  switch (TypeOf(vertex)) {
    case NodeType::kSelection: return engine::TestsDelta(NodeOf<SelectionNode>(vertex).GetExpression());
    case NodeType::kExtention: {
      const auto& expressions = NodeOf<ExtentionNode>(vertex).GetExpressions();
      return std::any_of(expressions.begin(), expressions.end(),
                         [](const Expression& e) { return engine::TestsDelta(e); });
    }
    default: return false;
  }
}

std::uint32_t KeyBits(std::uint64_t n) {
  // Above 2^63 the loop would need a shift by 64, which is undefined for a 64-bit value. Within
  // the range the result is the logarithm rounded up: 1 gives 0, 5 gives 3 and 8 gives 3.
  if (n == 0 || n > (std::uint64_t{1} << 63)) return 0;
  std::uint32_t b = 0;
  while ((std::uint64_t{1} << b) < n) ++b;
  return b;
}

}  // namespace qor::zo::engine::optimizer
