#pragma once
// The date library's own helpers around DATE_ELEMENT_t: the positional
// field reader, month and day of a day of the year, the last day of a
// month, and the whole seconds of a total-seconds value.
#include <cstddef>
#include <cstdint>

#include "common/lstring.h"
#include "date/date_element.h"
#include "fclib/number.h"

// The field text[pos, pos + count) (cut at the text's end) as a signed
// decimal: an optional "+" or "-" first, then digits up to the first other
// character. Saturates far beyond any field's range instead of overflowing.
int32_t ReadWindow(const LString& text, size_t pos, size_t count);

// Year to second of element from the windows of YYYYMMDDHHMISS at pos; a
// window behind the text's end reads 0.
void ReadDateTimeFields(const LString& text, size_t pos, DATE_ELEMENT_t& element);

// Month and day of a day of the year (1..365, 1..366 when leap); else
// 0x80006001 "illegal date DD value." (trail "TVDATE::GetMonthDayEx").
void GetMonthDayEx(int16_t dayOfYear, int16_t& month, int16_t& day, bool leap);

void SetLastDayOfMonth(DATE_ELEMENT_t& element);
bool IsLastDayOfMonth(const DATE_ELEMENT_t& element);

// Integer part of total seconds, toward zero (words of weight 0 and 1 only).
int64_t WholeSeconds(const NUMBER& totalSeconds);
