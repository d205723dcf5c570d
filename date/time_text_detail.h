#pragma once
// The date library's own side of the time readers: the time normaliser, the
// delimited and digit-only field checks, the digit writer and the shared
// static patterns.
#include <cstdint>

#include "common/lstring.h"
#include "date/time_text.h"

namespace re2 {
class RE2;
}

// Time text without fraction to HHMISS. Returns 0, or a negative error code
// (out unchanged). The third argument is not used.
int NormaliseTimeText(const LString& text, LString& out, int unused);

// Delimited time text (fields cut at "/:.,-": hour, minute, second,
// fraction) to the canonical time. A fourth delimiter is "illegal time
// format." in both forms.
LString AdjustAndCheckTimeWithDelimiter(const LString& text);
// Form B also stores the fraction digit count (0 without) when given.
LString AdjustAndCheckTimeWithDelimiter(const LString& text, int32_t* fractionDigits);

// Digit-only time text (HHMISS, HHMI, or with allowFraction HHMISS and 1 to
// 6 fraction digits) to the canonical time; form B always allows the
// fraction. fractionDigits, when given, receives the fraction digit count.
LString AdjustAndCheckTime(const LString& text, bool allowFraction, int32_t* fractionDigits);
LString AdjustAndCheckTime(const LString& text, int32_t* fractionDigits);

// Writes count decimal digits of value, zero-padded on the left, at
// buffer[position]; with end a NUL follows. Returns position + count.
int WriteDigits(char* buffer, int count, int value, int position, bool end);

// The static patterns of the time normaliser, shared with the time-literal
// recogniser (all used as full matches).
struct TimeNormalisePatterns {
  const re2::RE2* two_fields;             // "\d{1,2}[/:.,-]\d{1,2}"
  const re2::RE2* three_fields;           // "\d{1,2}[/:.,-]\d{1,2}[/:.,-]\d{1,2}"
  const re2::RE2* three_fields_fraction;  // "...\.\d{1,6}"
  const re2::RE2* six_digits_fraction;    // "\d{6}\.\d{1,6}"
};
const TimeNormalisePatterns& GetTimeNormalisePatterns();

// The nine static patterns of the time readers with a precision.
struct TimePrecisionPatterns {
  const re2::RE2* six_digits_point;                // "(\d{6})\.$"
  const re2::RE2* six_digits_point_fraction;       // "(\d{6})\.(\d+)$"
  const re2::RE2* three_fields_point;              // "(...)\.$"
  const re2::RE2* three_fields_point_fraction;     // "(...)\.(\d+)$"
  const re2::RE2* six_digits;                      // "(\d{6})$"
  const re2::RE2* six_digits_fraction;             // "(\d{6})(\d+)$"
  const re2::RE2* three_fields;                    // "(\d{1,2}[/:.,-]\d{1,2}[/:.,-]\d{1,2})"
  const re2::RE2* two_fields;                      // "(\d{1,2}[/:.,-]\d{1,2})"
  const re2::RE2* four_digits;                     // "(\d{4})"
};
const TimePrecisionPatterns& GetTimePrecisionPatterns();
