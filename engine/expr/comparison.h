#pragma once
// The comparison predicates =, <>, <, <=, >, >= (codes 7 to 22 in steps of
// 3), BETWEEN (25) and IS NULL (26). Truth values: int64 1 or 0, null for
// unknown.
//
// A null left operand gives unknown without evaluating the right one. The
// comparison type comes from GetBinaryOperationCompType over the operand
// types, with a column reference (argument) taking the left place of the
// rule when only the right operand is one; the relation itself keeps the
// written order. Two texts that both decode as compound keys compare
// element by element under equality; under any other relation that is
// 0x9020FFFF "Invalid operator for compound key.".
//
// Choice made here: an operand list shorter than the operator reads is
// refused with its argument-count error.
#include "engine/expr/compare_type.h"
#include "engine/expr/operator_base.h"

namespace qor::zo::engine::expr {

TV_EXPR_DECLARE_OPERATOR(IsEqualTo)
TV_EXPR_DECLARE_OPERATOR(IsNotEqualTo)
TV_EXPR_DECLARE_OPERATOR(IsLessThan)
TV_EXPR_DECLARE_OPERATOR(IsLessThanOrEqual)
TV_EXPR_DECLARE_OPERATOR(IsGreaterThan)
TV_EXPR_DECLARE_OPERATOR(IsGreaterThanOrEqual)
TV_EXPR_DECLARE_OPERATOR(IsBetween)
TV_EXPR_DECLARE_OPERATOR(IsNull)

// Two texts related as the comparisons relate them: when both decode as
// compound keys, element by element under = (any other relation raises
// 0x9020FFFF "Invalid operator for compound key."), else as bytes.
bool CompareTextValues(CompareOp relation, const Object::String& x, const Object::String& y,
                       const ResultFormat& format);

// Equality of two compound-key elements in their comparison type.
bool CompareElement(const Object& a, const Object& b, const ResultFormat& format);

}  // namespace qor::zo::engine::expr
