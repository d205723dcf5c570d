/*
 * Gives the tests read-only figures about the caches inside an LDATELib, so that they can tell a
 * hit, which leaves a count unchanged, from a stored miss, which raises it. Everything goes
 * through LDATELibAccess and takes the object as const, so looking never alters a cache.
 */
#pragma once
// Test helper: a look at the caches of an LDATELib.
#include "date/ldatelib_detail.h"

struct LDATELibTestAccess {
  static std::size_t IntervalNumbers(const LDATELib& d, unsigned precision) {
    // The precision picks one cache out of seven, so it must be from 0 to 6.
    return LDATELibAccess::IntervalTotalSecCache(d)[precision].size();
  }
  static std::size_t IntervalTexts(const LDATELib& d, unsigned precision) {
    return LDATELibAccess::IntervalTotalSecStrCache(d)[precision].size();
  }
  static std::size_t IntervalFormatted(const LDATELib& d) { return LDATELibAccess::IntervalTextCache(d).size(); }
  static std::size_t DateNumbers(const LDATELib& d) { return LDATELibAccess::DateTotalSecCache(d).size(); }
  static std::size_t DateFormatNumbers(const LDATELib& d) { return LDATELibAccess::DateFormatTotalSecCache(d).size(); }
  static std::size_t DateTexts(const LDATELib& d) { return LDATELibAccess::DateNoDelimiterCache(d).size(); }
  static std::size_t DateFormatTexts(const LDATELib& d) { return LDATELibAccess::DateFormatTextCache(d).size(); }
  // Both bounds are returned as references into d and must not be used after d is gone.
  static const NUMBER& Min(const LDATELib& d) { return LDATELibAccess::IntervalMinTotalSec(d); }
  static const NUMBER& Max(const LDATELib& d) { return LDATELibAccess::IntervalMaxTotalSec(d); }
  // Adds up how many caches the nine per-precision members hold, not how many entries are in them.
  // With seven in each, the sum is 63, before and after any conversion.
  static std::size_t Vectors(const LDATELib& d) {
    return LDATELibAccess::TimestampFormatTextCache(d).size() + LDATELibAccess::TimestampTotalSecCache(d).size() +
           LDATELibAccess::TimestampNoDelimiterCache(d).size() + LDATELibAccess::TimeTotalSecStrCache(d).size() +
           LDATELibAccess::IntervalTotalSecStrCache(d).size() + LDATELibAccess::IntervalTextTotalSecCache(d).size() +
           LDATELibAccess::TimeTextTotalSecCache(d).size() + LDATELibAccess::TimeTotalSecCache(d).size() +
           LDATELibAccess::IntervalTotalSecCache(d).size();
  }
};
