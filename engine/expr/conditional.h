#pragma once
// The conditional functions Coalesce, Nullif, Decode, Nvl and Case and the
// typed Greatest and Least (codes 69, 70, 99 to 103).
//
// Operands are lazy: an operand that the function does not need is never
// evaluated, so its error is never raised. Coalesce stops at the first
// non-null operand, Nvl reads its second operand only for a null first,
// Decode and Case read search values up to the first match and then only
// the selected result. The run-time result and comparison types are taken
// over the operands that were read and over the argument and literal
// operands, whose values are known without computing anything; a computed
// operand that is not read lends no type. For the same reason a search value
// is compared with the first operand in the comparison type of the two.
//
// The result brought to the common type of the values never loses an
// int64's digits: where that type is double and no double holds the int64,
// it stays an int64, so a Decimal column (declared so for a Decimal operand
// that is null on the row) keeps it whole.
//
// Greatest and Least keep the later of equal values and follow the
// processor's maximum rule for doubles: GREATEST(1.0, NaN) is NaN and
// GREATEST(NaN, 1.0) is 1.0.
#include "engine/expr/operator_base.h"

namespace qor::zo::engine::expr {

TV_EXPR_DECLARE_OPERATOR(Coalesce)
TV_EXPR_DECLARE_OPERATOR(Nullif)
TV_EXPR_DECLARE_OPERATOR(Decode)
TV_EXPR_DECLARE_OPERATOR(Nvl)
TV_EXPR_DECLARE_OPERATOR(Case)
TV_EXPR_DECLARE_OPERATOR(Greatest)
TV_EXPR_DECLARE_OPERATOR(Least)

}  // namespace qor::zo::engine::expr
