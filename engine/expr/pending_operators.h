#pragma once
// Operators whose functions are not built yet. Each raises 0x9020FFFF
// "<Name>(): not yet built." from operator() and GetResultType, under the
// operator's own trail names. A family lands by taking its names off these
// lists and declaring them in its own header, included by operators.h.
//
// The predicates here already answer the shared predicate type rule.
#include "engine/expr/operator_base.h"

// Numeric, date, conditional, conversion and cast functions.
#define TV_EXPR_PENDING_OPERATORS(X)                                                                     \
  X(Abs) X(Sign) X(Sin) X(Sinh) X(Cos) X(Cosh) X(Tan) X(Tanh) X(Asin)    \
  X(Acos) X(Atan) X(Atan2) X(Ceil) X(Floor) X(Trunc) X(Round) X(Greatest) X(Least) X(Exp) X(Ln) X(Log)    \
  X(Power) X(Sqrt) X(AddYears) X(AddMonths) X(AddDays) X(AddHours) X(AddMinutes) X(AddSeconds)            \
  X(AddMilliSeconds) X(AddMicroSeconds) X(LastDay) X(MonthsBetween) X(NextDay) X(Sysdate) X(Year)        \
  X(Month) X(Day) X(Hour) X(Minute) X(Second) X(MilliSecond) X(MicroSecond) X(Week) X(Datediff)          \
  X(Datetrunc) X(Coalesce) X(Nullif) X(Decode) X(Nvl) X(Case) X(ToChar) X(ToNumeric) X(ToInt)            \
  X(ToDouble) X(ToDate) X(ToTime) X(ToTimestamp) X(ToInterval) X(CastNumeric) X(CastInt) X(CastChar)     \
  X(CastTime) X(CastTimestamp) X(CastInterval)

// Predicates whose type rule is the shared one; none is pending now.
#define TV_EXPR_PENDING_PREDICATES(X)

namespace qor::zo::engine::expr {
TV_EXPR_PENDING_OPERATORS(TV_EXPR_DECLARE_OPERATOR)
TV_EXPR_PENDING_PREDICATES(TV_EXPR_DECLARE_OPERATOR)

// 0x9020FFFF "<name>(): not yet built.".
[[noreturn]] void ThrowNotYetBuilt(const char* name);
}  // namespace qor::zo::engine::expr
