#pragma once
// The date library's own side of the format model: the converted format of
// two-character codes ("%Y", "%m", "%f" ...), its duplicate check, the
// throwing writer and its token writers, and the day counts they use.
#include <cstddef>

#include "common/lstring.h"
#include "date/date_format.h"

// Rewrites the upper-cased model in place into the converted format.
void ParseDateFormat(LString& model);
// Throws 0x80006000 when the converted format names a field twice.
void CheckFormat_toDate(const LString& converted);

// Writes the undelimited date-time text in the model. Throws LException*;
// out is untouched on error. The text is not checked (DATE_DatetoChar
// checks it first).
void DATE_DatetoCharEx(const LString& undelimited, const LString& model, LString& out);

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

namespace tvdate {

// True when text holds, from begin on, fixed digits, then nothing, or a
// fraction of digits either behind a "." or directly: the undelimited texts
// the printers accept.
bool HasUndelimitedFields(const LString& text, std::size_t begin, std::size_t fixed);

}  // namespace tvdate
