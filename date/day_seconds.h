#pragma once
// Days to seconds, on numbers and on text (a number of days or an interval
// "DD HH:MI:SS"). Conventions of the whole library (texts, NULL, errors,
// threads): date/tvdate.h.
#include "common/lstring.h"
#include "fclib/number.h"
#include "platform/export.h"

// *out = the integer part (toward zero) of *days x 86400; a NULL or special
// value stays NULL or special. A null pointer throws 0x8000B006 "illegal
// function argument.".
TV_EXPORT void DATE_DaytoSecNum(const NUMBER* days, NUMBER* out);

// out = whole seconds as text, and result 0. The text is a number of days
// (a signed integer, or a decimal of at most 18 digits with at most 15
// after the point; no blank), or an interval "DD HH:MI:SS" (any text with a
// blank, as DATE_ChartoIntervalTotalSecWithFormat reads it). The empty text
// and the NULL text give the NULL text. Anything else throws LException*
// 0x80006000 "to interval error." (an interval's own code when it fails).
TV_EXPORT int DATE_DaytoSecStr(const LString& text, LString& out);
