#pragma once
// libTVDATE.so: dates, times, timestamps and intervals between text and
// values, with and without format models, and calendar arithmetic. This
// header includes every public header of the library; the conventions below
// hold for all of them.
//
// Values. A date, time, timestamp or interval value is its total seconds: a
// NUMBER (fclib/number.h, 28 bytes) counting seconds since 0001-01-01
// 00:00:00 of the proleptic Gregorian calendar without a year 0 (negative
// before it), the microseconds as decimals; the years run from 9999 BC to
// 9999 AD. NUMBERs are made and read with libTVFCLib.so's Num* functions
// (NumFromStr, NumToStr). Between the functions a date-time also travels as
// the undelimited text "[-]YYYYMMDDHHMISS" (the "-" for a year before the
// common era), optionally followed by fraction digits behind a ".", a time
// as "HHMISS[.f]", and a broken-down instant as a DATE_ELEMENT_t
// (date/date_element.h).
//
// Texts are LString (common/lstring.h, a std::basic_string over TBB's
// allocator), passed by reference and owned by the caller; an output is
// assigned, not appended to. Texts are bytes, not characters: the functions
// read ASCII digits, the delimiters, and ASCII letters (format elements,
// month and day names, AM and PM) in any case, upper-casing byte by byte in
// the "C" locale; any other byte (every byte of a multibyte UTF-8 character
// among them) is never part of a valid date text or model, and lengths and
// positions count bytes. The names the writers produce are the English ones
// in ASCII.
//
// NULL. The one-character text "\x19", and a NUMBER whose state byte is
// NUM_STATE_NULL, stand for an SQL NULL where a function says so.
//
// Errors. A function documented to throw throws LException*
// (common/lexception.h), allocated by the library: catch it by pointer, read
// GetCode() and GetMessage(), then release it with Delete(). The codes, all
// negative as an int: 0x80006000 a format model or the layout of a text,
// 0x80006001 a value or a text, 0x80006005 an interval beyond 36500 days,
// 0x8000B006 a bad argument (a precision outside 0..6, a null pointer),
// 0x9005FFFF a standard exception inside (an exhausted memory), 0x9010FFFF
// the decimal library (libTVFCLib.so.1 missing: "loadlibrary failed.").
// A function that reports failure by its result returns such a code; it
// throws only where its comment says so. A failing call leaves its outputs
// as they were unless its comment says otherwise.
//
// Threads. Every DATE_* and Date_* function is reentrant and may run on any
// number of threads at once: it keeps no state between calls, and its
// compiled patterns are built once, on first use, under the standard
// once-only initialisation, and only read afterwards. LDATELib objects:
// date/ldatelib.h.
//
// Loading. When libTVDATE.so.1 is loaded it loads libTVFCLib.so.1 (the
// same major version) from its own folder, else through the dynamic
// linker, for its decimal arithmetic: an installed tree needs both files
// (and TBB's libtbb), and may be moved as a whole. When that load fails,
// every call that computes with numbers throws the load failure.
#include "common/lexception.h"
#include "common/lstring.h"
#include "date/calendar.h"
#include "date/date_element.h"
#include "date/date_format.h"
#include "date/date_literal.h"
#include "date/day_seconds.h"
#include "date/interval.h"
#include "date/ldate_record.h"
#include "date/ldatelib.h"
#include "date/time_literal.h"
#include "date/time_text.h"
#include "date/timestamp_format.h"
#include "date/timestamp_literal.h"
#include "date/total_seconds.h"
