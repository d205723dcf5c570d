#pragma once
// The numeric functions: Abs, Sign, Ceil, Floor, the trigonometric,
// hyperbolic, exponential and logarithmic functions, Power, Sqrt, Trunc and
// Round (codes 53 to 68 and 71 to 75).
//
// A double argument is computed as a double; any other accepted argument
// (int64, Decimal, a text that reads as a number) through a Decimal, and the
// result is a Decimal (the double result's "%.33e" form for the functions
// computed by the math library). Guarded computations run inside the
// floating-point status window of function_support.h.
//
// Choices made here:
// - Abs of the minimum int64, which has no positive counterpart, raises
//   0x80100002 "Arithmetic overflow error." as negation does, instead of
//   returning a negative value.
// - The exact Decimal Power takes the exponent's magnitude unsigned, so the
//   minimum int64 exponent is no overflow.
#include "engine/expr/operator_base.h"

namespace qor::zo::engine::expr {

TV_EXPR_DECLARE_OPERATOR(Abs)
TV_EXPR_DECLARE_OPERATOR(Sign)
TV_EXPR_DECLARE_OPERATOR(Ceil)
TV_EXPR_DECLARE_OPERATOR(Floor)
TV_EXPR_DECLARE_OPERATOR(Sin)
TV_EXPR_DECLARE_OPERATOR(Sinh)
TV_EXPR_DECLARE_OPERATOR(Cos)
TV_EXPR_DECLARE_OPERATOR(Cosh)
TV_EXPR_DECLARE_OPERATOR(Tan)
TV_EXPR_DECLARE_OPERATOR(Tanh)
TV_EXPR_DECLARE_OPERATOR(Asin)
TV_EXPR_DECLARE_OPERATOR(Acos)
TV_EXPR_DECLARE_OPERATOR(Atan)
TV_EXPR_DECLARE_OPERATOR(Atan2)
TV_EXPR_DECLARE_OPERATOR(Exp)
TV_EXPR_DECLARE_OPERATOR(Ln)
TV_EXPR_DECLARE_OPERATOR(Log)
TV_EXPR_DECLARE_OPERATOR(Power)
TV_EXPR_DECLARE_OPERATOR(Sqrt)
TV_EXPR_DECLARE_OPERATOR(Trunc)
TV_EXPR_DECLARE_OPERATOR(Round)

}  // namespace qor::zo::engine::expr
