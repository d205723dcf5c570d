#pragma once
// LDATE: the date value LDATELib hands out, a total-seconds NUMBER (28 bytes,
// state byte 255 NULL, 254 special). Its operations are members of LDATELib
// (date/ldatelib.h): DateComp, DateIsNull, DateNull, DateSub and
// CheckIntervalRange:
//   int DateComp(const LDATE* a, const LDATE* b);
//   bool DateIsNull(const LDATE* date);
//   void DateNull(LDATE* date);
//   void DateSub(LDATE* a, const LDATE* b);
//   void CheckIntervalRange(const NUMBER& value);
#include "fclib/number.h"

using LDATE = NUMBER;
static_assert(sizeof(LDATE) == 28, "LDATE has the NUMBER layout");
