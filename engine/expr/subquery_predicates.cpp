/*
 * Evaluates the quantified comparisons, IN, EXISTS and the outer-join markers in three-valued
 * logic. A quantified comparison takes the relation bound to its second operand, picks the value
 * type of column 0 and scans that column, adjusting one truth code that FromTruth finally turns
 * into a boolean or null. IN over a subquery hands its operands to the = ANY operator, while IN
 * over a list first settles one comparison type and then folds its elements into the same truth
 * codes. EXISTS needs just the row count.
 */
#include "engine/expr/subquery_predicates.h"

#include <functional>
#include <memory>

#include "engine/expr/compare_type.h"
#include "engine/expr/subquery_expr.h"
#include "engine/expr/subquery_rows.h"

namespace qor::zo::engine::expr {

namespace {

// The order of the codes matters: InList raises its truth by comparing codes, so unknown must lie
// between false and true.
enum Truth : std::int8_t { kFalse = 0, kUnknown = 1, kTrue = 2 };

// The start value is also the answer when the scan meets no row: false for ANY, true for ALL.
struct AnyParam {
  static constexpr Truth kStart = kFalse;
  static constexpr bool kAny = true;
};
struct AllParam {
  static constexpr Truth kStart = kTrue;
  static constexpr bool kAny = false;
};

Object FromTruth(void* heap, std::int8_t truth) {
  if (truth == kUnknown) return Object();
  return MakeBool(heap, truth == kTrue);
}

// The bound relation of a subquery operand.
std::shared_ptr<const Relation> SubqueryRelation(const Thunk& operand) {
  // The type test must precede the cast to SubqueryExpr. An operand of another type has no index
  // to name, hence the -1.
  if (operand.GetExprType() != ExprType::Subquery) ThrowInvalidRelationId(-1);
  const auto& placeholder = operand.GetExpression().As<SubqueryExpr>();
  std::shared_ptr<const Relation> relation = placeholder.GetRelation();
  if (!relation) ThrowInvalidRelationId(placeholder.GetIndex());
  return relation;
}

// Folds op(value, row) over the column with the outer value on the left, so IsLessThanAny asks
// whether value < row. The callback steers the walk: true stops it, false goes on. For 5 = ANY
// over (null, 5) the truth goes from false to unknown to true.
template <class Op, class Param, class T>
std::int8_t Scan(const Context& ctx, const Relation& relation, const Object& value) {
  const Compared<T> left = ValueAs<T>(value, ResultFormat());
  std::int8_t truth = Param::kStart;
  const Op op;
  ScanColumn0<T>(ctx, relation, [&](const T* row) {
    // Plain assignment is enough here, because a deciding row would already have ended the walk.
    if (row == nullptr) {
      truth = kUnknown;  // ANY raises to unknown, ALL lowers to it
      return false;
    }
    const bool holds = op(left, *row);
    if (Param::kAny && holds) {
      truth = kTrue;
      return true;
    }
    if (!Param::kAny && !holds) {
      truth = kFalse;
      return true;
    }
    return false;
  });
  return truth;
}

template <class Op, class Param>
Object Quantified(const BaseOperator& op, const char* call_name) {
  if (op.operands_.size() < 2) ThrowInvalidRelationId(-1);
  const Object value = *op.operands_[0].GetValue();
  // The relation is resolved before the null test, so an unbound operand is refused even for a
  // null value. The local shared pointer keeps the relation alive during the scan.
  const std::shared_ptr<const Relation> relation = SubqueryRelation(op.operands_[1]);
  std::int8_t truth;
  if (value.IsNull()) {
    const bool any_row = CountRows(*relation) != 0;
    truth = any_row ? kUnknown : (Param::kAny ? kFalse : kTrue);
  } else {
    truth = InFrame(call_name, [&] {
      if (relation->GetNumColumns() == 0) ThrowInvalidRelationId(-1);
      return VisitValueType(relation->GetDataType(0), [&](auto tag) {
        return Scan<Op, Param, typename decltype(tag)::type>(op.context_, *relation, value);
      });
    });
  }
  return FromTruth(op.heap_, truth);
}

#define TV_EXPR_CALL_NAME(OpText, ParamText)                                                 \
  "qor::zo::engine::expr::<unnamed>::PredicateSubquery<" OpText ", qor::zo::engine::expr::<unnamed>::" ParamText \
  ">::Call"

}  // namespace

// Op and Param also become text in the frame name, so renaming a functor or a parameter struct
// changes the name given to InFrame.
#define TV_EXPR_DEFINE_QUANTIFIED(Name, Op, Param)                                                        \
  Object Name::operator()() const {                                                                       \
    return InFrame("qor::zo::engine::expr::" #Name "::operator()",                                        \
                   [&] { return Quantified<Op, Param>(*this, TV_EXPR_CALL_NAME(#Op, #Param)); });         \
  }                                                                                                       \
  int Name::GetResultType(const TypeList&) const { return PredicateResultType(); }
TV_EXPR_DEFINE_QUANTIFIED(IsEqualToAny, std::equal_to<void>, AnyParam)
TV_EXPR_DEFINE_QUANTIFIED(IsEqualToAll, std::equal_to<void>, AllParam)
TV_EXPR_DEFINE_QUANTIFIED(IsNotEqualToAny, std::not_equal_to<void>, AnyParam)
TV_EXPR_DEFINE_QUANTIFIED(IsNotEqualToAll, std::not_equal_to<void>, AllParam)
TV_EXPR_DEFINE_QUANTIFIED(IsLessThanAny, std::less<void>, AnyParam)
TV_EXPR_DEFINE_QUANTIFIED(IsLessThanAll, std::less<void>, AllParam)
TV_EXPR_DEFINE_QUANTIFIED(IsLessThanOrEqualAny, std::less_equal<void>, AnyParam)
TV_EXPR_DEFINE_QUANTIFIED(IsLessThanOrEqualAll, std::less_equal<void>, AllParam)
TV_EXPR_DEFINE_QUANTIFIED(IsGreaterThanAny, std::greater<void>, AnyParam)
TV_EXPR_DEFINE_QUANTIFIED(IsGreaterThanAll, std::greater<void>, AllParam)
TV_EXPR_DEFINE_QUANTIFIED(IsGreaterThanOrEqualAny, std::greater_equal<void>, AnyParam)
TV_EXPR_DEFINE_QUANTIFIED(IsGreaterThanOrEqualAll, std::greater_equal<void>, AllParam)

namespace {

// The comparison type of an IN list.
int InListType(const ThunkList& operands) {
  const Thunk& value = operands[0];
  int type = value.GetType();
  if (value.GetExprType() == ExprType::Argument) {
    for (std::size_t i = 1; i < operands.size(); ++i) {
      // Nulls have no say in the type, since InList never converts them.
      if (!operands[i].IsNull()) type = GetBinaryOperationCompType(type, operands[i].GetType());
    }
    return type;
  }
  // For a value that is no argument, the last argument in the list supplies the starting type
  // instead. The loop below then folds in the types of the non-null operands, the value included.
  for (std::size_t i = 1; i < operands.size(); ++i) {
    if (operands[i].GetExprType() == ExprType::Argument) type = operands[i].GetType();
  }
  for (const Thunk& t : operands) {
    if (!t.IsNull()) type = GetBinaryOperationCompType(type, t.GetType());
  }
  return type;
}

Object InList(const BaseOperator& op, int type) {
  return VisitValueType(type, [&](auto tag) {
    using T = typename decltype(tag)::type;
    const Compared<T> value = ValueAs<T>(op.operands_[0], op.format_);
    std::int8_t truth = kFalse;
    for (std::size_t i = 1; i < op.operands_.size(); ++i) {
      const Thunk& element = op.operands_[i];
      if (element.IsNull()) {
        // The guard keeps a null after a match from lowering the truth: 3 IN (3, null) stays true,
        // while 3 IN (4, null) ends unknown and yields null.
        if (truth < kUnknown) truth = kUnknown;
        continue;
      }
      if (ValueAs<T>(element, op.format_) == value) truth = kTrue;
    }
    return FromTruth(op.heap_, truth);
  });
}

}  // namespace

Object IsIn::operator()() const {
  return InFrame("qor::zo::engine::expr::IsIn::operator()", [&] {
    if (operands_.size() < 2) return MakeBool(heap_, false);
    // This branch must come before the null test below: a null value over an empty subquery is
    // FALSE, not null, and the = ANY operator makes that distinction.
    if (operands_[1].GetExprType() == ExprType::Subquery) {
      return IsEqualToAny(context_, operands_, format_)();
    }
    // The list has at least one element here, so a null value gives null whatever the elements
    // are.
    if (operands_[0].IsNull()) return Object();
    const int type = InListType(operands_);
    return InFrame("qor::zo::engine::expr::IsIn::Call", [&] { return InList(*this, type); });
  });
}
int IsIn::GetResultType(const TypeList&) const { return PredicateResultType(); }

Object IsExists::operator()() const {
  return InFrame("qor::zo::engine::expr::IsExists::operator()", [&] {
    if (operands_.empty()) throw Exception("invalid vector<T> subscript");
    const std::shared_ptr<const Relation> relation = SubqueryRelation(operands_[0]);
    return MakeBool(heap_, CountRows(*relation) != 0);
  });
}
int IsExists::GetResultType(const TypeList&) const { return PredicateResultType(); }

Object IsLeftOuterJoin::operator()() const { return MakeInt64(heap_, 1); }
int IsLeftOuterJoin::GetResultType(const TypeList&) const { return PredicateResultType(); }
Object IsRightOuterJoin::operator()() const { return MakeInt64(heap_, 1); }
int IsRightOuterJoin::GetResultType(const TypeList&) const { return PredicateResultType(); }

}  // namespace qor::zo::engine::expr
