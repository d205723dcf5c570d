#pragma once
// The quantified comparisons value op ANY/ALL (subquery) (codes 8, 9, 11,
// 12, 14, 15, 17, 18, 20, 21, 23, 24), IN over a list or a subquery (28),
// EXISTS (29) and the outer-join markers (30, 31).
//
// ANY/ALL compare the value (left of the relation) with column 0 of every
// live row of the subquery's relation, in the column's type; the walk stops
// at the first deciding row. Truth codes 0 false, 1 unknown, 2 true: ANY
// only raises, ALL only lowers. A null value gives unknown over live rows
// (ANY false and ALL true over none). IN with a subquery is = ANY; IN with
// a list walks every element (no early exit). EXISTS counts live rows.
// The outer-join markers give 1 and read nothing.
//
// Choices made here: an operand that is not a bound subquery where one is
// needed is refused with 0x9020FFFF "invalid relation id." (and the
// subquery's index when it is a placeholder); IN with only the value is
// FALSE, as the filters answer it.
#include "engine/expr/operator_base.h"

namespace qor::zo::engine::expr {

TV_EXPR_DECLARE_OPERATOR(IsEqualToAny)
TV_EXPR_DECLARE_OPERATOR(IsEqualToAll)
TV_EXPR_DECLARE_OPERATOR(IsNotEqualToAny)
TV_EXPR_DECLARE_OPERATOR(IsNotEqualToAll)
TV_EXPR_DECLARE_OPERATOR(IsLessThanAny)
TV_EXPR_DECLARE_OPERATOR(IsLessThanAll)
TV_EXPR_DECLARE_OPERATOR(IsLessThanOrEqualAny)
TV_EXPR_DECLARE_OPERATOR(IsLessThanOrEqualAll)
TV_EXPR_DECLARE_OPERATOR(IsGreaterThanAny)
TV_EXPR_DECLARE_OPERATOR(IsGreaterThanAll)
TV_EXPR_DECLARE_OPERATOR(IsGreaterThanOrEqualAny)
TV_EXPR_DECLARE_OPERATOR(IsGreaterThanOrEqualAll)
TV_EXPR_DECLARE_OPERATOR(IsIn)
TV_EXPR_DECLARE_OPERATOR(IsExists)
TV_EXPR_DECLARE_OPERATOR(IsLeftOuterJoin)
TV_EXPR_DECLARE_OPERATOR(IsRightOuterJoin)

}  // namespace qor::zo::engine::expr
