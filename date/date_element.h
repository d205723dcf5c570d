#pragma once
// Broken-down instants of the date library and their conversions to total
// microseconds and total seconds.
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
