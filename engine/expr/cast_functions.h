#pragma once
// CastNumeric, CastInt, CastChar, CastTime, CastTimestamp and CastInterval
// (codes 113 to 118): the value converted to the target type under its
// parameters (precision, scale, length), which are further operands read
// only for a non-null value.
//
// Choices made here:
// - CastNumeric checks precision (0 to 48, the digits a Decimal holds) and
//   scale (-48 to 48) before anything else and builds its bound 10^(p - s)
//   in one step: 0x8000B006 "CastNumeric():illegal function argument.
//   (precision or scale out of range)".
// - The Decimal of CastNumeric is built on the call's heap like every other
//   result.
#include "engine/expr/operator_base.h"

namespace qor::zo::engine::expr {

TV_EXPR_DECLARE_OPERATOR(CastNumeric)
TV_EXPR_DECLARE_OPERATOR(CastInt)
TV_EXPR_DECLARE_OPERATOR(CastChar)
TV_EXPR_DECLARE_OPERATOR(CastTime)
TV_EXPR_DECLARE_OPERATOR(CastTimestamp)
TV_EXPR_DECLARE_OPERATOR(CastInterval)

}  // namespace qor::zo::engine::expr
