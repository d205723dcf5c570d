#pragma once
// Days to seconds, on numbers and on text (a number of days or an interval
// "DD HH:MI:SS"), and the numeric text tests behind the text form.
#include "common/lstring.h"
#include "fclib/number.h"
#include "platform/export.h"

// out = integer part (toward zero) of days x 86400; NULL propagates.
TV_EXPORT void DATE_DaytoSecNum(const NUMBER* days, NUMBER* out);

// out = whole seconds as text; result 0; throws "to interval error.".
TV_EXPORT int DATE_DaytoSecStr(const LString& text, LString& out);

// 1 when text is a signed 64-bit integer, empty or the NULL text; else 0.
int IsInt64Text(const LString& text);

// 1 when text is a decimal number within precision and scale (scale -1: any
// number of fraction digits), or the NULL text; else 0.
int IsDecimalText(int precision, int scale, const LString& text);

// 0 when text is non-empty and all decimal digits, else -1.
int IsDigitText(const LString& text);
