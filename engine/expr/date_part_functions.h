#pragma once
// Year, Month, Day, Hour, Minute, Second, MilliSecond, MicroSecond and Week
// (codes 88 to 96), Datediff and Datetrunc (97, 98): fields of temporal
// values, whole units between two values and values cut to a unit.
//
// Interval parts carry the interval's sign; a Time is read as the interval
// of its time of day. Datediff counts whole elapsed units (toward zero).
//
// Datetrunc of a timestamp floors to every unit, before 0001-01-01 as after
// it, so the value never moves later; intervals are cut toward zero.
#include "engine/expr/operator_base.h"

namespace qor::zo::engine::expr {

TV_EXPR_DECLARE_OPERATOR(Year)
TV_EXPR_DECLARE_OPERATOR(Month)
TV_EXPR_DECLARE_OPERATOR(Day)
TV_EXPR_DECLARE_OPERATOR(Hour)
TV_EXPR_DECLARE_OPERATOR(Minute)
TV_EXPR_DECLARE_OPERATOR(Second)
TV_EXPR_DECLARE_OPERATOR(MilliSecond)
TV_EXPR_DECLARE_OPERATOR(MicroSecond)
TV_EXPR_DECLARE_OPERATOR(Week)
TV_EXPR_DECLARE_OPERATOR(Datediff)
TV_EXPR_DECLARE_OPERATOR(Datetrunc)

}  // namespace qor::zo::engine::expr
