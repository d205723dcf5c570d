#pragma once
// Intervals (day-time durations) between text and total seconds: interval
// text read with a format model ("DD HH:MI:SS.FF3" ...), the fixed interval
// literal "DD HH:MI:SS[.ffffff]" to total seconds or microseconds, the
// comparison of two interval texts, and total seconds written back as text by
// a format model. Conventions of the whole library (texts, NULL, errors,
// threads): date/tvdate.h.
//
// Range: an interval holds at most 36500 days (3153600000 seconds) either
// way; beyond it the functions fail with 0x80006005 "The maximum value is
// exceeded.".
//
// Results: the functions returning int answer 0 or more on success (the
// number of fraction digits written) and a negative error code otherwise,
// leaving out unchanged; they still throw LException* 0x9005FFFF when memory
// runs out. The functions returning nothing throw LException*.
#include <cstdint>

#include "common/lstring.h"
#include "fclib/number.h"
#include "platform/export.h"

// Interval text read with a format model of DD, HH, MI, SS and FF[1-6]
// between the delimiters blank , - . / : ; out = total seconds ("%lld", or
// with "." and exactly the model's fraction digits). A field word named more
// than once is read each time and the fields are added ("1:30" with "HH:HH"
// is 31 hours); a model of more than five fields is refused. Returns the
// model's fraction digits (0..6) or a negative code (0x80006000 for the
// model or for a text that does not follow it, 0x80006005 for the range).
// The NULL text as text or model gives the NULL text.
TV_EXPORT int DATE_ChartoIntervalTotalSecWithFormat(const LString& text, const LString& model,
                                                    LString& out);

// As DATE_ChartoIntervalTotalSecWithFormat, with out = total microseconds
// as digit text (optional "-"; the point removed, the fraction padded to six
// digits).
TV_EXPORT int DATE_ChartoIntervalTotalMicrosecondsWithFormat(const LString& text,
                                                             const LString& model, LString& out);

// Compares two interval texts "[-]D{1,5} H{1,2}:M{1,2}:S{1,2}[.f+]" (the
// delimiters between the time fields may be any of / : . , -; fraction
// digits past the sixth are ignored): -1 when left is shorter, 0 equal, 1
// longer. Throws LException* 0x80006001 "illegal Interval value." when
// either text has another shape.
TV_EXPORT int DATE_FormattedIntervalComp(const LString& left, const LString& right);

// Interval literal "[-]D{1,5} H{1,6}:M{1,8}:S{1,10}" (with allowFraction also
// ".f{1,6}" behind it) to total seconds text, with the literal's fraction
// digits. Returns 0, or with a fraction its digit count, or a negative code
// (0x80006001 for another shape, 0x80006005 for the range).
TV_EXPORT int DATE_ChartoIntervalTotalSec(const LString& text, LString& out, bool allowFraction);
// The same, with any number of fraction digits in the text, written with
// exactly precision (0..6) fraction digits, cut or padded with "0"; a
// precision above 6 gives 0x8000B006.
TV_EXPORT int DATE_ChartoIntervalTotalSecWithPrecision(const LString& text, unsigned precision,
                                                       LString& out);
// The interval literal, or failing that the "DD HH:MI:SS" model reading, to
// total microseconds as digit text.
TV_EXPORT int DATE_ChartoIntervalTotalMicroseconds(const LString& text, LString& out,
                                                   bool allowFraction);
// *out = total seconds of the fixed layout "[-]D+ HH:MI:SS[.f+]" at
// precision (0..6) fraction digits, the fields read at their positions
// without checking their characters (for texts this library wrote). Throws
// LException*: 0x80006001 when the text is too short for its layout,
// 0x8000B006 for a precision above 6 or a null out.
TV_EXPORT void DATE_ChartoIntervalTotalSecNoCheck(const LString& text, unsigned precision,
                                                  NUMBER* out);
// out = total seconds as interval text by a format model of DD, HH, MI, SS
// and FF[1-6] ("DD HH:MI:SS.FF6" ...): the largest unit named takes the
// whole of the value above the smaller ones (days unpadded, the others at
// least two digits), the fraction is cut, never rounded. A NULL value or the
// NULL text as format gives the NULL text. Throws LException*: 0x80006000
// for the model, 0x80006001 for a special value, 0x80006005 for the range,
// 0x8000B006 for a null value.
TV_EXPORT void DATE_IntervalTotalSectoChar(const NUMBER* value, const LString& format,
                                           LString& out);
