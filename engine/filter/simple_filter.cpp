// The simple filters of a composite predicate: a front end per predicate
// shape reads the column and the constants, checks their types and gathers
// the constants into a list of value views; the list is decided once per
// dictionary value and the outcomes are carried to the rows.
#include <algorithm>
#include <memory>
#include <type_traits>

#include "engine/base/dynamic_bitmap.h"
#include "engine/base/error_codes.h"
#include "engine/base/trail.h"
#include "engine/base/tribool_bitmap.h"
#include "engine/exec/context.h"
#include "engine/expr/leaf_expr.h"
#include "engine/expr/like_predicate.h"
#include "engine/expr/subquery_expr.h"
#include "engine/expr/subquery_rows.h"
#include "engine/filter/composite_filter.h"
#include "engine/filter/node_id_to_result.h"
#include "engine/filter/result_bitmap.h"
#include "engine/storage/joined_relation.h"
#include "engine/storage/relation_access.h"
#include "engine/storage/relation_dispatch.h"
#include "support/exception/exception.h"

namespace qor::zo::engine::composite_filter {

namespace {

using ValueList = qor::vector<ObjectRef>;

constexpr char kSimpleFilterName[] = "qor::zo::engine::<unnamed>::FilterImpl::SimpleFilter";

const Object& LiteralAt(const Request& request, std::size_t operand) {
  return request.expr.GetExpr(operand).As<LiteralExpr>().GetValue();
}

// The bound relation of a subquery operand; a missing one is refused.
std::shared_ptr<const Relation> SubqueryRelationAt(const Request& request, std::size_t operand) {
  if (operand >= request.expr.GetNumExprs() ||
      request.expr.GetExpr(operand).GetExprType() != ExprType::Subquery) {
    expr::ThrowInvalidRelationId(-1);
  }
  const auto& placeholder = request.expr.GetExpr(operand).As<SubqueryExpr>();
  std::shared_ptr<const Relation> relation = placeholder.GetRelation();
  if (!relation) expr::ThrowInvalidRelationId(placeholder.GetIndex());
  return relation;
}

// A constant checked against the column's type (a null is not checked).
void CheckConstant(const Relation& relation, std::uint16_t column, const Object& value) {
  if (value.HasValue()) GetBinaryOperationCompType(relation.GetDataType(column), value.GetIndex());
}

// The predicate raises for the first row it decides that holds a value
// failing it; without one (the values hidden, outside the selection or
// absent), nothing.
template <class R>
void RaiseWhereRead(const Request& request, const R& relation, std::uint16_t column,
                    const filter::MakeNodeIdToResult& by_values, const TriboolBitmap& failing) {
  const Context& ctx = request.ctx;
  TriboolBitmap rows(request.result->size(), qor::allocator<void>(ctx.GetAllocator().heap()),
                     static_cast<std::int32_t>(ctx.GetNumThreads()));
  const ResultBitmap visible = relation.GetResultBitmap();
  filter::MakeResultBitmap<R>(ctx, relation, column, filter::kLookup, 0, &failing, visible.get(), request.selection,
                              &rows, nullptr, by_values.Slots())
      .Execute();
  const std::uint64_t row = rows.TrueRows().find_first();
  if (row < rows.size()) by_values.RaiseFor(GetNodeIDCheckNull(relation, column, row));
}

// One column predicate: the per-value outcomes, then the row pass unless
// no row can come out TRUE or unknown (or every row is FALSE, all_false:
// only the values that fail are looked for). value_type: for = ANY, the
// type of the subquery column the values come from.
template <class R>
void FilterByValues(const Request& request, const R& relation, std::uint16_t column, std::int32_t op,
                    const ValueList& values, std::int32_t value_type = -1, bool all_false = false) {
  try {
    const Context& ctx = request.ctx;
    TriboolBitmap by_node_id(0, qor::allocator<void>(ctx.GetAllocator().heap()));
    std::uint64_t unknown = 0;
    filter::MakeNodeIdToResult by_values(ctx, relation, column, values, op, request.expr.GetResultFormat(),
                                         &by_node_id, &unknown);
    // The row pass reads a run's ends alone: a run found is not written.
    by_values.LeaveRunUnwritten();
    by_values.SetValueType(value_type);
    const filter::MatcherFlag flag = by_values.Execute();
    if (const TriboolBitmap* failing = by_values.Failing()) RaiseWhereRead(request, relation, column, by_values, *failing);
    if (all_false) return;
    std::pair<std::uint64_t, std::uint64_t> run;
    const bool is_run = by_values.TrueRun(&run.first, &run.second);
    if (!relation.HasNullValue(column)) {
      if (flag == filter::kIsNull) return;
      if (flag == filter::kLookup &&
          (is_run ? run.first == run.second
                  : BaseDynamicBitmap::count(by_node_id.NotFalseRows().data(), by_node_id.size(), 1) == 0)) {
        return;
      }
    }
    // A joined relation's dimension column reads by fact key where its
    // fact keys are few beside the rows: the row pass then takes each row's
    // node id from a table per fact key.
    const auto rows = [&](const R& read) {
      const ResultBitmap visible = read.GetResultBitmap();
      filter::MakeResultBitmap<R>(ctx, read, column, flag, unknown, &by_node_id, visible.get(), request.selection,
                                  request.result, is_run ? &run : nullptr, by_values.Slots())
          .Execute();
    };
    if constexpr (std::is_same_v<R, JoinedRelation>) {
      if (const auto keyed = relation.WithKeyedReads({column})) return rows(*keyed);
    }
    rows(relation);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::<unnamed>::SimpleFilterImpl::Filter");
  }
}

// Column on either side of a literal; a literal on the left mirrors the
// order relations so that the column reads as the left side.
template <class R>
void SimpleBinaryFilter(const Request& request, const R& relation) {
  try {
    const bool literal_left = request.expr.GetExpr(0).GetExprType() != ExprType::Argument;
    const std::uint16_t column = ColumnOf(request, literal_left ? 1 : 0);
    std::int32_t op = request.expr.GetOpType();
    if (literal_left) {
      switch (op) {
        case 13: op = 19; break;
        case 16: op = 22; break;
        case 19: op = 13; break;
        case 22: op = 16; break;
        default: break;
      }
    }
    const Object& literal = LiteralAt(request, literal_left ? 0 : 1);
    CheckConstant(relation, column, literal);
    ValueList values(qor::allocator<ObjectRef>(request.ctx.GetAllocator().heap()));
    values.emplace_back(literal);
    FilterByValues(request, relation, column, op, values);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::<unnamed>::FilterImpl::SimpleBinaryFilter");
  }
}

template <class R>
void SimpleBetweenFilter(const Request& request, const R& relation) {
  try {
    const std::uint16_t column = ColumnOf(request, 0);
    const Object& lower = LiteralAt(request, 1);
    const Object& upper = LiteralAt(request, 2);
    CheckConstant(relation, column, lower);
    CheckConstant(relation, column, upper);
    ValueList values(qor::allocator<ObjectRef>(request.ctx.GetAllocator().heap()));
    values.emplace_back(lower);
    values.emplace_back(upper);
    FilterByValues(request, relation, column, 25, values);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::<unnamed>::FilterImpl::SimpleBetweenFilter");
  }
}

template <class R>
void SimpleIsNullFilter(const Request& request, const R& relation) {
  try {
    const std::uint16_t column = ColumnOf(request, 0);
    ValueList values(qor::allocator<ObjectRef>(request.ctx.GetAllocator().heap()));
    values.emplace_back();
    FilterByValues(request, relation, column, 26, values);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::<unnamed>::FilterImpl::SimpleIsNullFilter");
  }
}

// LIKE with a literal pattern and escape: the escape is rewritten into the
// matcher's backslash; an empty pattern is decided as = ''.
template <class R>
void SimpleLikeFilter(const Request& request, const R& relation) {
  try {
    const std::uint16_t column = ColumnOf(request, 0);
    const Object& pattern = LiteralAt(request, 1);
    if ((pattern.HasValue() && pattern.GetIndex() != 0) || relation.GetDataType(column) != 0) {
      throw Exception(error::kInvalidOperation, "invalid operation for this type.");
    }
    ValueList values(qor::allocator<ObjectRef>(request.ctx.GetAllocator().heap()));
    if (pattern.IsNull()) {
      values.emplace_back();
      FilterByValues(request, relation, column, 27, values);
      return;
    }
    Object::String text = pattern.ToString();
    Object::String escape;
    if (request.expr.GetNumExprs() > 2) {
      const Object& literal = LiteralAt(request, 2);
      if (literal.IsNull()) throw Exception(error::kNullEscape, "escape character must not be NULL.");
      escape = literal.ToString();
    }
    expr::RewriteLikeEscape(text, escape);
    if (text.empty()) {
      values.emplace_back(pattern);
      FilterByValues(request, relation, column, 7, values);
      return;
    }
    values.push_back(ObjectRef(text));
    FilterByValues(request, relation, column, 27, values);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::<unnamed>::FilterImpl::SimpleLikeFilter");
  }
}

// IN against literals and subqueries: each subquery adds column 0 of its
// live rows; an empty list leaves every row FALSE. A subquery right after
// the column is IN over that subquery alone, = ANY over its values: the
// column's values compare in the subquery column's type (converted into
// it also when the subquery has no row or only nulls), later operands
// unread.
template <class R>
void SimpleInFilter(const Request& request, const R& relation) {
  try {
    const std::uint16_t column = ColumnOf(request, 0);
    const std::size_t n = request.expr.GetNumExprs();
    ValueList values(qor::allocator<ObjectRef>(request.ctx.GetAllocator().heap()));
    if (n > 1 && request.expr.GetExpr(1).GetExprType() == ExprType::Subquery) {
      // The column's values convert into the subquery column's type even
      // when it holds no value.
      const std::shared_ptr<const Relation> subquery = SubqueryRelationAt(request, 1);
      if (subquery->GetNumColumns() == 0) expr::ThrowInvalidRelationId(-1);
      expr::AppendSubqueryValues(request.ctx, *subquery, values);
      // No row: every row FALSE, a null one too.
      FilterByValues(request, relation, column, 8, values, subquery->GetDataType(0), values.empty());
      return;
    }
    values.reserve(n);
    for (std::size_t i = 1; i < n; ++i) {
      if (request.expr.GetExpr(i).GetExprType() == ExprType::Subquery) {
        expr::AppendSubqueryValues(request.ctx, *SubqueryRelationAt(request, i), values);
      } else {
        values.emplace_back(LiteralAt(request, i));
      }
    }
    int type = relation.GetDataType(column);
    for (const ObjectRef& v : values) {
      if (v.HasValue()) type = GetBinaryOperationCompType(type, v.GetIndex());
    }
    if (!values.empty()) FilterByValues(request, relation, column, 28, values);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::<unnamed>::FilterImpl::SimpleInFilter");
  }
}

// Every needed row TRUE when the subquery has a live row; never unknown.
// The needed rows are the selection's not-FALSE rows, else the rows the
// relation shows, else all rows; they are set a word at a time.
void IsExistsFilter(const Request& request) {
  try {
    if (CountRows(*SubqueryRelationAt(request, 0)) == 0) return;
    TriboolBitmap& result = *request.result;
    const std::uint64_t rows = std::min(result.size(), request.relation->GetNumAllocatedRows());
    const ResultBitmap visible = request.relation->GetResultBitmap();
    const BaseDynamicBitmap* needed = request.selection != nullptr ? &request.selection->NotFalseRows() : visible.get();
    std::uint64_t* true_words = result.TrueRows().data();
    std::uint64_t* not_false_words = result.NotFalseRows().data();
    for (std::uint64_t w = 0; w * 64 < rows; ++w) {
      const std::uint64_t left = rows - w * 64;
      std::uint64_t bits = left >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << left) - 1;
      if (needed != nullptr) bits &= w < needed->word_count() ? needed->data()[w] : 0;
      true_words[w] |= bits;
      not_false_words[w] |= bits;
    }
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::<unnamed>::FilterImpl::IsExistsFilter");
  }
}

// The visible rows a joined relation appends beyond its I x F base rows
// (its delta rows) become TRUE; the selection is not consulted. The other
// kinds have no such rows, nor has a relation without a visible-row bitmap.
template <class R>
void IsDeltaFilter(const Request& request, const R& relation) {
  try {
    if constexpr (std::is_same_v<R, JoinedRelation>) {
      const ResultBitmap visible = relation.GetResultBitmap();
      if (!visible) return;
      TriboolBitmap& result = *request.result;
      const std::uint64_t begin = relation.GetNumRows();
      const std::uint64_t end = std::min({relation.GetNumAllocatedRows(), result.size(), visible->size()});
      std::uint64_t* true_words = result.TrueRows().data();
      std::uint64_t* not_false_words = result.NotFalseRows().data();
      const std::uint64_t* words = visible->data();
      // A word at a time: the visible rows of [begin, end) in each word.
      for (std::uint64_t w = begin / 64; begin < end && w <= (end - 1) / 64; ++w) {
        const std::uint64_t low = std::max(begin, w * 64) - w * 64;
        const std::uint64_t high = std::min(end, w * 64 + 64) - w * 64;
        const std::uint64_t mask = (high == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << high) - 1) &
                                   ~((std::uint64_t{1} << low) - 1);
        const std::uint64_t bits = words[w] & mask;
        true_words[w] |= bits;
        not_false_words[w] |= bits;
      }
    }
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::<unnamed>::FilterImpl::IsDeltaFilter");
  }
}

template <class R>
void Dispatch(const Request& request, const R& relation) {
  try {
    switch (request.expr.GetOpType()) {
      case 7:
      case 10:
      case 13:
      case 16:
      case 19:
      case 22: SimpleBinaryFilter(request, relation); break;
      case 25: SimpleBetweenFilter(request, relation); break;
      case 26: SimpleIsNullFilter(request, relation); break;
      case 27: SimpleLikeFilter(request, relation); break;
      case 28: SimpleInFilter(request, relation); break;
      case 29: IsExistsFilter(request); break;
      case 119: IsDeltaFilter(request, relation); break;
      default: throw Exception(error::kFailure, "invalid operator type.");
    }
  } catch (...) {
    RethrowWithTrail(kSimpleFilterName);
  }
}

}  // namespace

void SimpleFilter(const Request& request) {
  try {
    engine::detail::VisitKind(*request.relation, [&]<class R>(const R& relation) { Dispatch(request, relation); });
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::<unnamed>::FilterImpl::operator()");
  }
}

}  // namespace qor::zo::engine::composite_filter
