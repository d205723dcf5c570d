/*
 * Rebuilds an expression tree bottom-up so that its argument ids index a new column list, which
 * grows as unseen columns turn up. RemapArguments dispatches on the node kind, and the composite
 * and logical cases call back into it for their operands. The caller's new_list is shared by the
 * whole recursion, so ids handed out earlier stay valid only because columns are appended, never
 * moved. Compound comparisons are rewritten on the way, after their operands have been remapped.
 */
#include "engine/expr/remap.h"
#include "engine/base/error_codes.h"

#include "engine/expr/composite_expr.h"
#include "engine/expr/join_expr_access.h"
#include "engine/expr/leaf_expr.h"
#include "engine/expr/logical_expr.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {

namespace {

constexpr int kIsEqualTo = 7;
constexpr int kIsNotEqualTo = 10;
constexpr int kIsNull = 26;
constexpr int kIsIn = 28;
constexpr int kToCompound = 112;
constexpr int kMakeCompound = 120;

bool IsToCompound(const Expression& e) {
  return e.GetExprType() == ExprType::Composite && e.As<CompositeExpr>().GetOpType() == kToCompound;
}

Expression Composite(int code, ExpressionList operands, const CompositeExpr& like) {
  return CompositeExpr(code, std::move(operands), like.GetResultFormat(), like.GetPrecision(), like.GetScale());
}

Expression RemapComposite(const CompositeExpr& node, const ArgumentList& old_list, ArgumentList& new_list) {
  ExpressionList operands;
  operands.reserve(node.GetNumExprs());
  for (const Expression& e : node.GetExprs()) operands.push_back(RemapArguments(e, old_list, new_list));
  const int code = node.GetOpType();
  const bool comparison = code == kIsEqualTo || code == kIsNotEqualTo || code == kIsNull || code == kIsIn;
  std::size_t keys = 0;
  if (comparison) {
    for (const Expression& e : operands) {
      std::size_t n;
      if (e.GetExprType() == ExprType::CompoundKey) {
        n = GetJoinExprAccess().CompoundKeyNameCount(e.Get());
      } else if (IsToCompound(e)) {
        // Operand 0 of ToCompound is not a key: with four operands the key count is 3.
        n = e.As<CompositeExpr>().GetNumExprs() - 1;
      } else {
        // Other operands, such as a plain argument, take no part in the count and are passed on as
        // remapped.
        continue;
      }
      if (keys == 0) keys = n;
      else if (n != keys) throw Exception(error::kBadState, "Compound key count mismatch.");
    }
  }
  // Also the way out for every code that is not one of the four comparisons, since keys stays 0
  // for them.
  if (keys == 0) return Composite(code, std::move(operands), node);

  for (Expression& e : operands) {
    // The remapping above returns a CompoundKey unchanged, so its columns enter the new list only
    // here.
    if (e.GetExprType() == ExprType::CompoundKey) {
      // The key's columns by position, found or appended in the new list.
      const qor::vector<std::uint16_t>& columns = GetJoinExprAccess().CompoundKeyColumnIds(e.Get());
      if (columns.size() < keys) throw Exception("invalid vector<T> subscript");
      ExpressionList parts;
      parts.reserve(keys);
      for (std::size_t j = 0; j < keys; ++j) {
        std::size_t position = 0;
        while (position < new_list.size() && new_list[position] != columns[j]) ++position;
        if (position == new_list.size()) new_list.push_back(columns[j]);
        parts.push_back(ArgumentExpr(static_cast<std::uint16_t>(position)));
      }
      e = Composite(kMakeCompound, std::move(parts), node);
      continue;
    }
    if (!IsToCompound(e)) continue;
    const auto& to_compound = e.As<CompositeExpr>();
    ExpressionList parts;
    parts.reserve(keys);
    // These parts were already remapped with their parent. Remapping them again would read new
    // positions as old ids.
    for (std::size_t j = 1; j <= keys; ++j) parts.push_back(to_compound.GetExpr(j));
    e = Composite(kMakeCompound, std::move(parts), to_compound);
  }
  if (code == kIsNotEqualTo) {
    ExpressionList negated;
    negated.push_back(Composite(kIsEqualTo, std::move(operands), node));
    return LogicalExpr(LogicalOpType::Not, std::move(negated));
  }
  // With operands a, b, c this gives Or(a = b, a = c), so operand 0 is copied into each pair and
  // not moved.
  if (code == kIsIn) {
    ExpressionList alternatives;
    for (std::size_t i = 1; i < operands.size(); ++i) {
      ExpressionList pair;
      pair.push_back(operands[0]);
      pair.push_back(operands[i]);
      alternatives.push_back(Composite(kIsEqualTo, std::move(pair), node));
    }
    return LogicalExpr(LogicalOpType::Or, std::move(alternatives));
  }
  return Composite(code, std::move(operands), node);
}

Expression RemapLogical(const LogicalExpr& node, const ArgumentList& old_list, ArgumentList& new_list) {
  ExpressionList kept;
  for (const Expression& e : node.GetExprs()) {
    Expression remapped = RemapArguments(e, old_list, new_list);
    bool duplicate = false;
    // Compared after remapping, because different old ids can name the same column: with old_list
    // {4, 4}, arguments 0 and 1 both become the same position and one is dropped. The node stays
    // logical even if one operand is left.
    for (const Expression& k : kept) {
      if (k.Equals(remapped)) {
        duplicate = true;
        break;
      }
    }
    if (!duplicate) kept.push_back(std::move(remapped));
  }
  return LogicalExpr(node.GetOpType(), std::move(kept));
}

}  // namespace

// With old_list {5, 9} and new_list {3}, id 1 reads column 9, appends it and becomes argument 1; a
// second use finds it there and gets 1 again.
Expression RemapArgumentExpr(const Expression& expr, const ArgumentList& old_list, ArgumentList& new_list) {
  const std::uint16_t id = expr.As<ArgumentExpr>().GetArgId();
  if (id >= old_list.size()) throw Exception("invalid vector<T> subscript");
  const std::uint16_t column = old_list[id];
  std::size_t position = 0;
  while (position < new_list.size() && new_list[position] != column) ++position;
  if (position == new_list.size()) new_list.push_back(column);
  return ArgumentExpr(static_cast<std::uint16_t>(position));
}

Expression RemapArguments(const Expression& expr, const ArgumentList& old_list, ArgumentList& new_list) {
  switch (expr.GetExprType()) {
    case ExprType::Argument: return RemapArgumentExpr(expr, old_list, new_list);
    case ExprType::Composite: return RemapComposite(expr.As<CompositeExpr>(), old_list, new_list);
    case ExprType::Logical: return RemapLogical(expr.As<LogicalExpr>(), old_list, new_list);
    default: return expr;
  }
}

}  // namespace qor::zo::engine
