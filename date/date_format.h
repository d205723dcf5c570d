#pragma once
// The date format model ("YYYY-MM-DD HH:MI:SS.FF6") and its converted form
// of two-character codes ("%Y", "%m", "%f" ...), the model checks, and the
// writer of a date or timestamp (undelimited date-time text) in a model.
#include "common/lstring.h"
#include "platform/export.h"

// Rewrites the upper-cased model in place into the converted format.
void ParseDateFormat(LString& model);
// Throws 0x80006000 when the converted format names a field twice.
void CheckFormat_toDate(const LString& converted);

// 0 when the model is acceptable as a date model; throws otherwise.
TV_EXPORT int Date_CheckDateFormat(const LString& model);
// The fraction digits (0..6) the model asks for, or a negative error code.
TV_EXPORT int DATE_GetPrecisionTimestampFormat(const LString& model);
TV_EXPORT int DATE_GetPrecisionTimeFormat(const LString& model);
// The fraction precision of an interval format model, or a negative code.
TV_EXPORT int DATE_GetPrecisionIntervalFormat(const LString& model);

// Writes the undelimited date-time text in the model. Throws LException*;
// out is untouched on error.
void DATE_DatetoCharEx(const LString& undelimited, const LString& model, LString& out);
// As DATE_DatetoCharEx: 0, or the (negative) code of the error.
TV_EXPORT int DATE_DatetoChar(const LString& undelimited, const LString& model, LString& out);

// Token writers: each appends one field of the undelimited text to out.
void DATE_Format_YYYY(const LString& undelimited, LString& out);
void DATE_Format_SYYYY(const LString& undelimited, LString& out);
void DATE_Format_YY(const LString& undelimited, LString& out);
void DATE_Format_MM(const LString& undelimited, LString& out);
void DATE_Format_DD(const LString& undelimited, LString& out);
void DATE_Format_DDD(const LString& undelimited, LString& out);
void DATE_Format_WW(const LString& undelimited, LString& out);
void DATE_Format_HH(const LString& undelimited, LString& out);
void DATE_Format_HH12(const LString& undelimited, LString& out);
void DATE_Format_MI(const LString& undelimited, LString& out);
void DATE_Format_SS(const LString& undelimited, LString& out);
void DATE_Format_AMPM(const LString& undelimited, LString& out);
// element "MONTH" or "MON".
void DATE_Format_MONTH(const LString& undelimited, const LString& element, LString& out);
// element "DAY" or "DY".
void DATE_Format_DAY(const LString& undelimited, const LString& element, LString& out);
// precision 1..6.
void DATE_Format_ff(const LString& undelimited, int precision, LString& out);

// Day number of the (unsigned) undelimited date: 1 for 0001-01-01 in the
// common era, 1 for the last day of the year 1 before it.
int Get_Total_Days_From_CE(const LString& undelimited, const bool& commonEra);
// Day of the year, 1..366.
int Get_Day_Of_Year(const LString& undelimited);
