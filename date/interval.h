#pragma once
// Intervals (day-time durations) between text and total seconds: interval
// text read with a format model ("DD HH:MI:SS.FF3" ...), the fixed interval
// literal "DD HH:MI:SS[.ffffff]" to total seconds or microseconds, the
// comparison of two interval texts, and total seconds written back as text by
// a format model.
//
// Results: the DATE_Charto* functions answer 0 or more on success (the number
// of fraction digits written) and a negative error code otherwise, leaving
// out unchanged; the others throw LException*.
#include <cstdint>

#include "common/lstring.h"
#include "fclib/number.h"
#include "platform/export.h"

// A parsed interval format model: at most five fields.
struct IntervalFormatModel {
  char fields[5];          // 'D', 'H', 'M', 'S' or 'f' (fraction), in written order
  int64_t values[5];       // field values read from the text, same order
  int32_t count;           // fields in use
  int32_t fractionDigits;  // 1..6 with a fraction field, else 0
};

// Interval text read with a format model; out = total seconds ("%lld", or
// with "." and exactly the model's fraction digits). A field word named more
// than once is read each time and the fields are added ("1:30" with "HH:HH"
// is 31 hours); a model of more than five fields is refused. Returns the
// model's fraction digits (0..6) or a negative code. The NULL text as text
// or model gives the NULL text.
TV_EXPORT int DATE_ChartoIntervalTotalSecWithFormat(const LString& text, const LString& model,
                                                    LString& out);

// Fills fields, count and fractionDigits of a zeroed model from the model
// text; throws on a malformed model.
void ChartoIntervalMakeFormat(IntervalFormatModel& model, const LString& modelText);
// Throws when a "%" code typed into the upper-cased model repeats.
void CheckFormat_ToInterval(const LString& upperModel);
// Replaces DD, HH, MI, SS and FF by %d, %H, %M, %S and %f, in place.
void ParseIntervalFormat(LString& model);
// Fills the field values from the interval text (without its sign).
void ChartoIntervalMakeInput(IntervalFormatModel& model, const LString& text);

// Interval text with a format model to total microseconds as digit text
// (optional "-"). Returns the model's fraction digits or a negative code.
// A total-seconds text (digits, optional "." and fraction) as total
// microseconds: the point removed and the fraction padded to six digits.
// The NULL text stays NULL.
LString TotalSecondsToMicrosecondsText(LString seconds);

TV_EXPORT int DATE_ChartoIntervalTotalMicrosecondsWithFormat(const LString& text,
                                                             const LString& model, LString& out);

// Compares two interval texts "[-]D{1,5} H{1,2}:M{1,2}:S{1,2}[.f+]":
// -1 shorter, 0 equal, 1 longer. Throws "illegal Interval value.".
TV_EXPORT int DATE_FormattedIntervalComp(const LString& left, const LString& right);
// Signed total microseconds of a text that passed the comparison's check.
int64_t FormattedIntervalTotalMicroseconds(const LString& text);

// Interval literal "[-]D{1,5} H{1,6}:M{1,8}:S{1,10}[.f{1,6}]" to total
// seconds text. Returns 0, or with a fraction its digit count, or a negative
// code.
TV_EXPORT int DATE_ChartoIntervalTotalSec(const LString& text, LString& out, bool allowFraction);
// The same with exactly precision (0..6) fraction digits, cut or padded.
TV_EXPORT int DATE_ChartoIntervalTotalSecWithPrecision(const LString& text, unsigned precision,
                                                       LString& out);
// Interval literal (or the "DD HH:MI:SS" model reading) to total
// microseconds as digit text.
TV_EXPORT int DATE_ChartoIntervalTotalMicroseconds(const LString& text, LString& out,
                                                   bool allowFraction);
// Fixed layout "[-]D+ HH:MI:SS[.f+]" to total seconds at precision (0..6),
// fields read at their positions. Throws LException* when the text is too
// short for its layout or the precision is out of range.
TV_EXPORT void DATE_ChartoIntervalTotalSecNoCheck(const LString& text, unsigned precision,
                                                  NUMBER* out);
// Shared core of the interval literal readers: the total seconds text of the
// fields of text (sign removed). precisionOut receives the fraction digits.
LString IntervalFieldsToTotalSec(const LString& text, bool positive, bool withFraction,
                                 int* precisionOut = nullptr);

// Total seconds to interval text by a format model ("DD HH:MI:SS.FF6" ...).
// A NULL value or the NULL text as format gives the NULL text.
TV_EXPORT void DATE_IntervalTotalSectoChar(const NUMBER* value, const LString& format,
                                           LString& out);
