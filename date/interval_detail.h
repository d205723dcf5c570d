#pragma once
// The date library's own side of the interval functions: the parsed
// interval format model and its readers, the microseconds form of a
// total-seconds text, and the shared cores of the literal readers and the
// comparison.
#include <cstdint>

#include "common/lstring.h"
#include "date/interval.h"

// A parsed interval format model: at most five fields.
struct IntervalFormatModel {
  char fields[5];          // 'D', 'H', 'M', 'S' or 'f' (fraction), in written order
  int64_t values[5];       // field values read from the text, same order
  int32_t count;           // fields in use
  int32_t fractionDigits;  // 1..6 with a fraction field, else 0
};

// Fills fields, count and fractionDigits of a zeroed model from the model
// text; throws on a malformed model.
void ChartoIntervalMakeFormat(IntervalFormatModel& model, const LString& modelText);
// Throws when a "%" code typed into the upper-cased model repeats.
void CheckFormat_ToInterval(const LString& upperModel);
// Replaces DD, HH, MI, SS and FF by %d, %H, %M, %S and %f, in place.
void ParseIntervalFormat(LString& model);
// Fills the field values from the interval text (without its sign).
void ChartoIntervalMakeInput(IntervalFormatModel& model, const LString& text);

// A total-seconds text (digits, optional "." and fraction) as total
// microseconds: the point removed and the fraction padded to six digits.
// The NULL text stays NULL.
LString TotalSecondsToMicrosecondsText(LString seconds);

// Signed total microseconds of a text that passed the comparison's check.
int64_t FormattedIntervalTotalMicroseconds(const LString& text);

// Shared core of the interval literal readers: the total seconds text of the
// fields of text (sign removed). precisionOut receives the fraction digits.
LString IntervalFieldsToTotalSec(const LString& text, bool positive, bool withFraction,
                                 int* precisionOut = nullptr);
