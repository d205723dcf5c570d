#pragma once
// Time-of-day text in its many shapes (9:5, 09.05.30, 0905, 090530.25 ...)
// to the canonical time text HHMISS, optionally "." and 1 to 6 fraction
// digits, with every field checked. Conventions of the whole library
// (texts, NULL, errors, threads): date/tvdate.h.
#include "common/lstring.h"
#include "platform/export.h"

// Time text to the canonical time with exactly precision (0..6) fraction
// digits (cut or padded with zeros). Returns 0, or a negative error code;
// out is written only on success. longFraction admits more than six
// fraction digits (they are cut).
TV_EXPORT int DATE_ChartoTimeWithPrecision(const LString& text, unsigned precision,
                                           bool longFraction, LString& out);
