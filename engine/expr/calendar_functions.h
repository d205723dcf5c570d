#pragma once
// LastDay, MonthsBetween, NextDay and Sysdate (codes 84 to 87): calendar
// questions answered by the date library. Weekdays are 1 Sunday to 7
// Saturday; Sysdate is the local date and time to the second as fourteen
// digits.
#include "engine/expr/operator_base.h"

namespace qor::zo::engine::expr {

TV_EXPR_DECLARE_OPERATOR(LastDay)
TV_EXPR_DECLARE_OPERATOR(MonthsBetween)
TV_EXPR_DECLARE_OPERATOR(NextDay)
TV_EXPR_DECLARE_OPERATOR(Sysdate)

}  // namespace qor::zo::engine::expr
