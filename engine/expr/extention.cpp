/*
 * Builds the computed columns in two passes. The first fills prepared with a copy of each
 * expression, its subqueries bound where needed; the second wraps each copy, the shared input and
 * its argument list in an ExprColumn. The columns then become one ExprRelation, which is paired
 * with the input. Position i means the same column in expressions, prepared, argument_lists and
 * columns, so the passes must keep the order.
 */
#include "engine/expr/extention.h"

#include <utility>

#include "engine/base/error_codes.h"
#include "engine/base/trail.h"
#include "engine/exec/context.h"
#include "engine/expr/expr_column.h"
#include "engine/expr/expr_relation.h"
#include "engine/storage/extended_relation.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {

namespace {

Expression BindTopLevel(const SubqueryExpr& s, const RelationList& subqueries) {
  const std::int32_t index = s.GetIndex();
  if (index < 0 || static_cast<std::size_t>(index) >= subqueries.size()) {
    throw Exception(error::kFailure, "invalid vector<T> subscript");
  }
  const std::shared_ptr<const Relation>& relation = subqueries[static_cast<std::size_t>(index)];
  if (!s.HasMultiRows()) {
    // A missing relation is reported like a wrong column count, but only for a single-value
    // subquery; a multi-row one is bound even to null.
    if (!relation || relation->GetNumColumns() != 1) {
      throw Exception(static_cast<int>(0x80003602u), "number of value must be one.");
    }
    // No row at all is accepted here; only a second row is an error.
    if (CountRows(*relation) > 1) {
      throw Exception(static_cast<int>(0x80003603u), "single-row subquery returns more than one row.");
    }
  }
  return SubqueryExpr(index, s.HasMultiRows(), s.GetScale(), s.GetPrecision(), relation);
}

}  // namespace

std::shared_ptr<const Relation> Extention(const Context& context, const std::shared_ptr<const Relation>& input,
                                          const RelationList& subqueries, const qor::vector<Expression>& expressions,
                                          const qor::vector<qor::vector<std::uint16_t>>& argument_lists) {
  try {
    if (!input) return nullptr;
    // The second pass indexes argument_lists by expression position, so the sizes must agree
    // before it runs.
    if (argument_lists.size() != expressions.size()) {
      throw Exception(error::kBadState, "one argument list per expression is required.");
    }
    qor::vector<Expression> prepared(expressions.get_allocator());
    prepared.reserve(expressions.size());
    // Gates only the binding: without visible rows the columns are still made, but a single-value
    // subquery with two rows raises no error.
    const bool live = CountRows(*input) != 0;
    for (const Expression& e : expressions) {
      if (live && e.GetExprType() == ExprType::Composite) {
        prepared.push_back(ExpandSubquery(e, subqueries));
      } else if (live && e.GetExprType() == ExprType::Subquery) {
        prepared.push_back(BindTopLevel(e.As<SubqueryExpr>(), subqueries));
      } else {
        prepared.push_back(e);
      }
    }
    qor::vector<std::unique_ptr<ExprColumn>> columns(
        qor::allocator<std::unique_ptr<ExprColumn>>(context.GetAllocator().heap()));
    columns.reserve(prepared.size());
    for (std::size_t i = 0; i < prepared.size(); ++i) {
      // The column gets its own deep copy of the expression and of the argument list, so it does
      // not depend on the caller's vectors.
      columns.push_back(std::make_unique<ExprColumn>(context, input, Expression(prepared[i]),
                                                     qor::vector<std::uint16_t>(argument_lists[i])));
    }
    auto extension = std::make_shared<const ExprRelation>(std::move(columns));
    return std::make_shared<const ExtendedRelation>(input, std::move(extension));
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Extention");
  }
}

}  // namespace qor::zo::engine
