#pragma once
// The numeric text tests behind DATE_DaytoSecStr.
#include "common/lstring.h"
#include "date/day_seconds.h"

// 1 when text is a signed 64-bit integer, empty or the NULL text; else 0.
int IsInt64Text(const LString& text);

// 1 when text is a decimal number within precision and scale (scale -1: any
// number of fraction digits), or the NULL text; else 0.
int IsDecimalText(int precision, int scale, const LString& text);

// 0 when text is non-empty and all decimal digits, else -1.
int IsDigitText(const LString& text);
