#pragma once
// The date and time text checks of the formula language, and the error
// policies ("DateError", "TimeError") that an executor applies when a check
// rejects its argument. Dates are the eight digits YYYYMMDD, times the six
// digits HHMMSS.
#include <cstddef>
#include <cstdint>

namespace tv::fclib {

// Room a caller gives the normaliser beyond the text's own bytes.
inline constexpr std::size_t kDateSlack = 3;

// Rewrites a date text in place: YYYYMMDD, YYYY?MM?DD (any separator at the
// fifth and eighth bytes, "/" anywhere), YYMMDD and YY/MM/DD (the century
// "19" when "ZeroYear" is 1 or the year is 80 or above, else "20"). Returns 0
// when buf now holds eight digits forming a date (month 00 and above 12 and
// day 00 pass; the day is checked against the month's length), else 1003 and
// buf holds what the steps left. buf needs strlen(buf) + kDateSlack bytes,
// at least 11.
uint16_t NormaliseDateText(char* buf);

// Compacts a time text in place: digits are kept, ":" anywhere and any byte
// at the third and sixth places are dropped, any other byte ends the walk.
// 0 when buf now holds six digits with hours <= 23 and minutes and seconds
// <= 59, else 1003.
uint16_t CheckTimeText(char* buf);

// After a rejection: policy 1 sets buf to the zero form and answers 0,
// policy 2 answers 1003 (the executor writes nothing and returns it), any
// other policy answers 0 and leaves buf as the check left it. buf needs 9
// (date) or 7 (time) bytes.
uint16_t ApplyDateErrorPolicy(char* buf);
uint16_t ApplyTimeErrorPolicy(char* buf);

// The check, then the policy on a rejection: 0 to go on with buf, or 1003.
uint16_t NormaliseDateWithPolicy(char* buf);
uint16_t CheckTimeWithPolicy(char* buf);

}  // namespace tv::fclib
