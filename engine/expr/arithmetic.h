#pragma once
// The arithmetic operators (codes 0 to 6) on int64, double and Decimal.
//
// Integer results outside the 64-bit range, negation of the minimum int64
// included, raise 0x80100002 "Arithmetic overflow error."; the tests are
// made before the operation, so no wrapped value is ever produced. Double
// operations watch the overflow and underflow flags.
//
// Choices made here:
// - Modulo of an int64 by a double or Decimal computes a Decimal remainder,
//   and its result type says Decimal (3), so the plan's type describes the
//   value that evaluation gives.
// - A list of operands or operand types shorter than the operator reads is
//   refused with the operator's argument-count error, never read past.
// - Pairs with a date or time value go to the date and time arithmetic
//   below, which its own family provides.
#include "engine/expr/operator_base.h"

namespace qor::zo::engine::expr {

TV_EXPR_DECLARE_OPERATOR(Negate)
TV_EXPR_DECLARE_OPERATOR(Add)
TV_EXPR_DECLARE_OPERATOR(Subtract)
TV_EXPR_DECLARE_OPERATOR(Multiply)
TV_EXPR_DECLARE_OPERATOR(Divide)
TV_EXPR_DECLARE_OPERATOR(ZeroDivide)
TV_EXPR_DECLARE_OPERATOR(Modulo)

// Date and time pairs: code is the operator (0 to 4), the operands those of
// op; the types have passed the text and null tests.
Object TemporalArithmetic(const BaseOperator& op, int code, int left_type, int right_type);
int TemporalArithmeticResultType(int code, int t0, int t1);

}  // namespace qor::zo::engine::expr
