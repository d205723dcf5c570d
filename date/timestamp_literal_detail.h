#pragma once
// The date library's own side of the timestamp readers: the undelimited form
// of a checked date-time text and the readers that also report the fraction
// digits of the text. The readers try the positional reader of
// date/standard_timestamp.h before their pattern cascades.
#include <cstddef>

#include "common/lstring.h"
#include "date/timestamp_literal.h"

namespace TVDATE {

// A date or date-time text without fraction, optionally led by "-", to its
// [-]YYYYMMDDHHMISS form. Returns 0, or the code of the check that failed
// (0x80006001), or 0x9005FFFF after a standard exception. Never throws.
int ConvertDateTimeToUndelimited(const LString& dateTime, LString& out);

// DATE_ChartoTimestampWithPrecision that also reports the number of
// fraction digits the text carried (before fitting to the precision).
int ChartoTimestampWithPrecision(const LString& text, unsigned int precision, bool allowLongFraction, LString& out,
                                 std::size_t* fractionDigits);

// ChartoTimestampWithPrecision by the pattern cascade alone, without the
// positional reader of the standard layouts.
int ChartoTimestampWithPrecisionByPatterns(const LString& text, unsigned int precision, bool allowLongFraction,
                                           LString& out, std::size_t* fractionDigits);

}  // namespace TVDATE
