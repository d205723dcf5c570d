#pragma once
// AddYears, AddMonths, AddDays, AddHours, AddMinutes, AddSeconds,
// AddMilliSeconds and AddMicroSeconds (codes 76 to 83): a date, time,
// timestamp or interval moved by a signed whole number of units.
//
// The add value is checked (a number, a whole one, within the function's
// limit) before the first operand's type. Months keep a last day of month a
// last day; times wrap around midnight; fixed units on timestamps are added
// to the microsecond count, so every accepted count, also the microsecond
// limit beyond the interval range, reaches the calendar's year check.
#include "engine/expr/operator_base.h"

namespace qor::zo::engine::expr {

TV_EXPR_DECLARE_OPERATOR(AddYears)
TV_EXPR_DECLARE_OPERATOR(AddMonths)
TV_EXPR_DECLARE_OPERATOR(AddDays)
TV_EXPR_DECLARE_OPERATOR(AddHours)
TV_EXPR_DECLARE_OPERATOR(AddMinutes)
TV_EXPR_DECLARE_OPERATOR(AddSeconds)
TV_EXPR_DECLARE_OPERATOR(AddMilliSeconds)
TV_EXPR_DECLARE_OPERATOR(AddMicroSeconds)

}  // namespace qor::zo::engine::expr
