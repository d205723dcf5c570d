#pragma once
// ToChar, ToNumeric, ToInt, ToDouble, ToDate, ToTime, ToTimestamp and
// ToInterval (codes 104 to 111): values to text, and text (read through a
// format model when one is given) to numbers and temporal values.
//
// A format operand must not vary with the rows: a column reference there is
// refused ("<Name>():Lit only.") whatever the column holds. Numbers are
// formatted and read through the calling thread's own decimal library
// client, dates through the date library's format readers.
//
// Through a numeric format model only numbers pass: an infinity or a NaN
// raises 0x80100002 "Arithmetic overflow error." (as the one-operand forms
// do), and a value whose placed characters are not a sign, digits and one
// point raises 0x80004005 "number format error.". A Decimal goes to and from
// the model with every digit it holds.
#include "engine/expr/operator_base.h"

namespace qor::zo::engine::expr {

TV_EXPR_DECLARE_OPERATOR(ToChar)
TV_EXPR_DECLARE_OPERATOR(ToNumeric)
TV_EXPR_DECLARE_OPERATOR(ToInt)
TV_EXPR_DECLARE_OPERATOR(ToDouble)
TV_EXPR_DECLARE_OPERATOR(ToDate)
TV_EXPR_DECLARE_OPERATOR(ToTime)
TV_EXPR_DECLARE_OPERATOR(ToTimestamp)
TV_EXPR_DECLARE_OPERATOR(ToInterval)

}  // namespace qor::zo::engine::expr
