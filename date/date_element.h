#pragma once
// Broken-down instants of the date library and their conversions to total
// microseconds and total seconds. Conventions of the whole library (texts,
// NULL, errors, threads): date/tvdate.h. Every function here throws
// LException* on failure.
#include <cstdint>

#include "common/lstring.h"
#include "fclib/number.h"
#include "platform/export.h"

// One instant, proleptic Gregorian calendar without a year 0. The year is
// the magnitude in its era; era is true for AD, false for BC.
struct DATE_ELEMENT_t {
  int32_t year;
  int32_t month;
  int32_t day;
  int32_t hour;
  int32_t minute;
  int32_t second;
  int32_t microsecond;
  bool era;
};

// Element to total microseconds since 0001-01-01 00:00:00 AD (negative in
// BC). No field is range-checked except the month, which must be 1..12
// (else 0x80006001 "illegal date MM value.").
TV_EXPORT void DATE_DateElementToTotalMicroSec(DATE_ELEMENT_t& element, int64_t& out);

// Total microseconds to element. The caller presets element.era to true; a
// negative value switches it to BC. Raises "over 9999 year error." beyond
// the years 9999 BC .. 9999 AD.
TV_EXPORT void DATE_TotalMicroSecToDateElement(int64_t totalMicroSec, DATE_ELEMENT_t& element);

// Element to total seconds (total microseconds / 1,000,000, exact).
TV_EXPORT void DATE_DateElementToNumber(DATE_ELEMENT_t& element, NUMBER* out);

// Total seconds to element (digits below a microsecond dropped toward zero);
// era preset by the caller as above. A NULL or special value raises
// 0x80006001 "illegal input total seconds.".
TV_EXPORT void DATE_NumberToDateElement(const NUMBER* totalSeconds, DATE_ELEMENT_t& element);

// Element to whole seconds (the microsecond field ignored); month as above.
TV_EXPORT void DATE_DatetoTotalSecElement(DATE_ELEMENT_t& element, int64_t& out);

// Undelimited text "[-]YYYYMMDDHHMISS" to whole seconds. The fields are read
// unvalidated, except the month (1..12, else "illegal date MM value.").
TV_EXPORT int64_t DATE_DatetoTotalSecNumber(const LString& text);

// Whole seconds since 0001-01-01 00:00:00 to element: writes year to second,
// sets era false for a negative count and leaves the microsecond field (and
// the era of a non-negative count) as the caller set them.
TV_EXPORT void DATE_TotalTimetoDateElement(int64_t totalSeconds, DATE_ELEMENT_t& element);
