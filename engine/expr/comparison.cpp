/*
 * Evaluates the comparison predicates to true, false or null. Compare and BetweenValue derive one
 * comparison type from the operand codes, moving a column reference to the front for that choice
 * alone, and then relate the values in written order. In Compare, text goes through
 * CompareTextValues, which may read both sides as compound keys and compare them with
 * CompareElement; Between hands text to CompareOperands as plain bytes.
 */
#include "engine/expr/comparison.h"

#include "engine/expr/compound_key_value.h"

namespace qor::zo::engine::expr {

namespace {

void NeedOperands(const BaseOperator& op, std::size_t n, const char* name) {
  // Extra operands are accepted and ignored, unlike in the casts; only a short list is refused.
  if (op.operands_.size() < n) ThrowArgumentCount(name);
}

bool CompoundEqual(const qor::vector<Object>& a, const qor::vector<Object>& b, const ResultFormat& format) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Two nulls in the same place count as equal, so (1, null) equals (1, null), whereas Compare
    // answers unknown for a null operand.
    if (a[i].IsNull() || b[i].IsNull()) {
      if (a[i].IsNull() != b[i].IsNull()) return false;
      continue;
    }
    if (!CompareElement(a[i], b[i], format)) return false;
  }
  return true;
}

bool CompareTexts(CompareOp relation, const Thunk& a, const Thunk& b, const ResultFormat& format) {
  return CompareTextValues(relation, a.ToString(format), b.ToString(format), format);
}

Object Compare(const BaseOperator& op, CompareOp relation, const char* name) {
  NeedOperands(op, 2, name);
  const Thunk& a = op.operands_[0];
  const Thunk& b = op.operands_[1];
  if (a.IsNull() || b.IsNull()) return Object();
  // The type table is not symmetric: text then int64 gives 0, int64 then text gives 1. For '10' =
  // an int64 column the swap therefore compares integers instead of texts; a and b themselves stay
  // in place.
  const bool swap = a.GetExprType() != ExprType::Argument && b.GetExprType() == ExprType::Argument;
  const int type = swap ? GetBinaryOperationCompType(b.GetType(), a.GetType())
                        : GetBinaryOperationCompType(a.GetType(), b.GetType());
  const bool holds = (type == 0 || type >= 8) ? CompareTexts(relation, a, b, op.format_)
                                              : CompareOperands(relation, type, a, b, op.format_);
  return MakeBool(op.heap_, holds);
}

// value, lower, upper; the result of one typed stage.
Object Between(const BaseOperator& op, int type) {
  const Thunk& value = op.operands_[0];
  const Thunk& lower = op.operands_[1];
  const Thunk& upper = op.operands_[2];
  const ResultFormat& format = op.format_;
  // A bound that already fails settles the answer despite the null: 5 between null and 3 is false,
  // 5 between null and 9 stays unknown.
  if (lower.IsNull()) {
    if (!upper.IsNull() && !CompareOperands(CompareOp::kLessEqual, type, value, upper, format)) {
      return MakeBool(op.heap_, false);
    }
    return Object();
  }
  if (upper.IsNull()) {
    if (!CompareOperands(CompareOp::kLessEqual, type, lower, value, format)) return MakeBool(op.heap_, false);
    return Object();
  }
  const bool inside = CompareOperands(CompareOp::kLessEqual, type, lower, value, format) &&
                      CompareOperands(CompareOp::kLessEqual, type, value, upper, format);
  return MakeBool(op.heap_, inside);
}

Object BetweenValue(const BaseOperator& op) {
  NeedOperands(op, 3, "IsBetween");
  const Thunk* order[3] = {&op.operands_[0], &op.operands_[1], &op.operands_[2]};
  if (order[0]->IsNull()) return Object();
  if (order[0]->GetExprType() != ExprType::Argument) {
    if (order[1]->GetExprType() == ExprType::Argument) {
      // With a text value, an int64 column as lower bound and a text upper bound, the fold below
      // starts at 1 and stays there; in written order it would start at 0 and compare texts.
      std::swap(order[0], order[1]);  // lower, value, upper
    } else if (order[2]->GetExprType() == ExprType::Argument) {
      order[0] = &op.operands_[2];  // upper, value, lower
      order[1] = &op.operands_[0];
      order[2] = &op.operands_[1];
    }
  }
  // The order array serves only this fold; Between reads op.operands_ again as written.
  int type = order[0]->GetType();
  for (int i = 1; i < 3; ++i) {
    if (order[i]->IsNull()) continue;
    type = GetBinaryOperationCompType(type, order[i]->GetType());
  }
  return InFrame("qor::zo::engine::expr::IsBetween::Call", [&] { return Between(op, type); });
}

}  // namespace

bool CompareTextValues(CompareOp relation, const Object::String& x, const Object::String& y,
                       const ResultFormat& format) {
  if (MayBeCompoundKey(x) && MayBeCompoundKey(y)) {
    qor::vector<Object> left;
    qor::vector<Object> right;
    // Both texts must decode, otherwise the byte comparison below applies and whatever the lists
    // hold is dropped. The relation is tested only afterwards, so ordinary texts may use any
    // relation.
    if (DecodeCompoundKey(x, &left) && DecodeCompoundKey(y, &right)) {
      if (relation != CompareOp::kEqual) throw Exception(kErrInternal, "Invalid operator for compound key.");
      return CompoundEqual(left, right, format);
    }
  }
  return Holds(relation, x, y);
}

bool CompareElement(const Object& a, const Object& b, const ResultFormat& format) {
  // Raises when the pair has no comparison type, for example int64 with date.
  const int type = GetBinaryOperationCompType(a.GetIndex(), b.GetIndex());
  return VisitValueType(type, [&](auto tag) {
    using T = typename decltype(tag)::type;
    const Compared<T> x = ValueAs<T>(a, format);
    const Compared<T> y = ValueAs<T>(b, format);
    return x == y;
  });
}

// The result type rule ignores the operand types, so a pair that cannot be compared is first
// raised by operator().
#define TV_EXPR_DEFINE_COMPARISON(Name, relation)                                                        \
  Object Name::operator()() const {                                                                      \
    return InFrame("qor::zo::engine::expr::" #Name "::operator()",                                       \
                   [&] { return Compare(*this, relation, #Name); });                                     \
  }                                                                                                      \
  int Name::GetResultType(const TypeList&) const { return PredicateResultType(); }
TV_EXPR_DEFINE_COMPARISON(IsEqualTo, CompareOp::kEqual)
TV_EXPR_DEFINE_COMPARISON(IsNotEqualTo, CompareOp::kNotEqual)
TV_EXPR_DEFINE_COMPARISON(IsLessThan, CompareOp::kLess)
TV_EXPR_DEFINE_COMPARISON(IsLessThanOrEqual, CompareOp::kLessEqual)
TV_EXPR_DEFINE_COMPARISON(IsGreaterThan, CompareOp::kGreater)
TV_EXPR_DEFINE_COMPARISON(IsGreaterThanOrEqual, CompareOp::kGreaterEqual)

Object IsBetween::operator()() const {
  return InFrame("qor::zo::engine::expr::IsBetween::operator()", [&] { return BetweenValue(*this); });
}
int IsBetween::GetResultType(const TypeList&) const { return PredicateResultType(); }

Object IsNull::operator()() const {
  return InFrame("qor::zo::engine::expr::IsNull::operator()", [&] {
    NeedOperands(*this, 1, "IsNull");
    // Unlike the other predicates here, this one never yields null.
    return MakeBool(heap_, operands_[0].IsNull());
  });
}
int IsNull::GetResultType(const TypeList&) const { return PredicateResultType(); }

}  // namespace qor::zo::engine::expr
