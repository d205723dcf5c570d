#pragma once
// Test helper: a look at the caches of an LDATELib.
#include "date/ldatelib.h"

struct LDATELibTestAccess {
  static std::size_t IntervalNumbers(const LDATELib& d, unsigned precision) {
    return d.IntervalTotalSecCache[precision].size();
  }
  static std::size_t IntervalTexts(const LDATELib& d, unsigned precision) {
    return d.IntervalTotalSecStrCache[precision].size();
  }
  static std::size_t IntervalFormatted(const LDATELib& d) { return d.IntervalTextCache.size(); }
  static std::size_t DateNumbers(const LDATELib& d) { return d.DateTotalSecCache.size(); }
  static std::size_t DateFormatNumbers(const LDATELib& d) { return d.DateFormatTotalSecCache.size(); }
  static std::size_t DateTexts(const LDATELib& d) { return d.DateNoDelimiterCache.size(); }
  static std::size_t DateFormatTexts(const LDATELib& d) { return d.DateFormatTextCache.size(); }
  static const NUMBER& Min(const LDATELib& d) { return d.IntervalMinTotalSec; }
  static const NUMBER& Max(const LDATELib& d) { return d.IntervalMaxTotalSec; }
  static std::size_t Vectors(const LDATELib& d) {
    return d.TimestampFormatTextCache.size() + d.TimestampTotalSecCache.size() +
           d.TimestampNoDelimiterCache.size() + d.TimeTotalSecStrCache.size() +
           d.IntervalTotalSecStrCache.size() + d.IntervalTextTotalSecCache.size() +
           d.TimeTextTotalSecCache.size() + d.TimeTotalSecCache.size() +
           d.IntervalTotalSecCache.size();
  }
};
