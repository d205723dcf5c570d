// The time members of LDATELib behind their caches: time texts to total
// seconds (as a NUMBER or as text), interval or time texts to total-seconds
// text, and total seconds back to a time text in a format model.
//
// Every cache stops inserting at 500,000 entries, map 0 of the number cache,
// precision 0 of the text cache and the formatted-time cache included.
// Unchecked conversions (noCheck) neither read nor fill a cache, so that an
// unchecked value is never served to a checked call; an unchecked text with
// more than six fraction digits is refused by TimeStr2TotalSecNum, whose
// result is a fraction digit count of 0 to 6.
#include <cstdio>

#include "date/date_library.h"
#include "date/interval.h"
#include "date/ldatelib_detail.h"
#include "date/time_literal.h"
#include "date/time_text.h"
#include "date/timestamp_format.h"
#include "date/total_seconds.h"

namespace {

void CheckPrecision(unsigned precision) {
  if (precision >= tvdate::kPrecisions) {
    tvdate::Raise(tvdate::kArgumentError, "illegal function argument.");
  }
}

// The decimal text with exactly precision digits after a "." (none at 0).
LString FixedDecimals(const char* text, unsigned precision) {
  LString out(text);
  size_t point = out.find('.');
  if (precision == 0) {
    if (point != LString::npos) out.resize(point);
    return out;
  }
  if (point == LString::npos) {
    point = out.size();
    out.push_back('.');
  }
  out.resize(point + 1 + precision, '0');
  return out;
}

}  // namespace

int LDATELib::TimeStr2TotalSecNum(const LString& text, NUMBER& out, bool noCheck, bool allowFraction) {
  return tvdate::MemberGuard("LDATELib::TimeStr2TotalSecNum", [&]() -> int {
    if (text == tvdate::kNullText) {
      tvdate::ClientOf(*this).NumZero(out);
      out.state = NUM_STATE_NULL;
      return 0;
    }
    if (text.empty()) tvdate::Raise(tvdate::kValueError, "TimeStr2TotalSecNum:date values error.");
    NUMBER result;
    if (noCheck) {
      const int n = DATE_ChartoTimeTotalSecNoCheck(text, &result);
      if (n > 6) tvdate::Raise(tvdate::kValueError, "The maximum fractional precision is exceeded.");
      out = result;
      return n;
    }
    tvdate::NumberWithCount hit;
    if (tvdate::CacheFind(TimeTotalSecCache[0], text, hit)) {
      out = hit.number;
      return hit.count;
    }
    LString work;
    const int n = DATE_ChartoTime(text, work, allowFraction);
    if (n < 0) tvdate::Raise(n, "DATE_ChartoTime:date format error.");
    DATE_TimetoTotalSecNum(work, n, &result);
    tvdate::CacheStore(TimeTotalSecCache[static_cast<size_t>(n)], text, tvdate::NumberWithCount{result, n},
                       tvdate::kCacheLimit);
    out = result;
    return n;
  });
}

void LDATELib::TimeStr2TotalSecNumWithPrecision(const LString& text, unsigned precision, NUMBER& out, bool noCheck) {
  tvdate::MemberGuard("LDATELib::TimeStr2TotalSecNumWithPrecision", [&] {
    if (precision == 0) {
      TimeStr2TotalSecNum(text, out, noCheck, false);
      return;
    }
    if (text == tvdate::kNullText) {
      tvdate::ClientOf(*this).NumZero(out);
      out.state = NUM_STATE_NULL;
      return;
    }
    CheckPrecision(precision);
    if (text.empty()) {
      tvdate::Raise(tvdate::kValueError, "TimeStr2TotalSecNumWithPrecision:time values error.");
    }
    NUMBER result;
    if (noCheck) {
      // The fraction is taken as written, whatever the precision.
      DATE_ChartoTimeTotalSecNoCheck(text, &result);
      out = result;
      return;
    }
    tvdate::TextNumberCountCache& cache = TimeTotalSecCache[precision];
    tvdate::NumberWithCount hit;
    if (tvdate::CacheFind(cache, text, hit)) {
      out = hit.number;
      return;
    }
    LString work;
    const int r = DATE_ChartoTimeWithPrecision(text, precision, false, work);
    if (r < 0) tvdate::Raise(r, "DATE_ChartoTimeWithPrecision:date format error.");
    DATE_TimetoTotalSecNum(work, static_cast<int>(precision), &result);
    tvdate::CacheStore(cache, text, tvdate::NumberWithCount{result, 0}, tvdate::kCacheLimit);
    out = result;
  });
}

int LDATELib::TimeStr2TotalSecStrWithPrecision(const LString& text, unsigned precision, LString& out) {
  return tvdate::MemberGuard("LDATELib::TimeStr2TotalSecStrWithPrecision", [&]() -> int {
    if (precision >= tvdate::kPrecisions) return tvdate::kArgumentError;
    tvdate::TextCache& cache = TimeTotalSecStrCache[precision];
    if (tvdate::CacheFind(cache, text, out)) return 0;
    LString work;
    const int r = DATE_ChartoTimeWithPrecision(text, precision, true, work);
    if (r < 0) return r;
    int seconds = 0;
    int fraction = 0;
    DATE_TimetoTotalSecInt(work, &seconds, &fraction);
    char buffer[32];
    if (precision == 0) {
      std::snprintf(buffer, sizeof buffer, "%d", seconds);
    } else {
      std::snprintf(buffer, sizeof buffer, "%d.%0*d", seconds, static_cast<int>(precision), fraction);
    }
    const LString result(buffer);
    out = result;
    tvdate::CacheStore(cache, text, result, tvdate::kCacheLimit);
    return r;
  });
}

void LDATELib::StrIntervalToStrTotalSec(const LString& text, LString& out, int typeCode, unsigned precision) {
  tvdate::MemberGuard("LDATELib::StrIntervalToStrTotalSec", [&] {
    if (text == tvdate::kNullText) {
      out = tvdate::kNullText;
      return;
    }
    CheckPrecision(precision);
    LString result;
    if (typeCode == 12) {
      tvdate::TextCache& cache = IntervalTextTotalSecCache[precision];
      if (tvdate::CacheFind(cache, text, out)) return;
      LString format("DD HH:MI:SS");
      if (precision != 0) {
        format += "FF";
        format += static_cast<char>('0' + precision);
      }
      const int e = DATE_ChartoIntervalTotalSecWithFormat(text, format, result);
      if (e < 0) tvdate::Raise(e, "DATE_ChartoIntervalTotalSecWithFormat:date error.");
      out = result;
      tvdate::CacheStore(cache, text, result, tvdate::kCacheLimit);
      return;
    }
    tvdate::TextCache& cache = TimeTextTotalSecCache[precision];
    if (tvdate::CacheFind(cache, text, out)) return;
    LString work;
    const int r = DATE_ChartoTimeWithPrecision(text, precision, false, work);
    if (r < 0) tvdate::Raise(r, "DATE_ChartoTimeWithPrecision:date error.");
    NUMBER value;
    DATE_TimetoTotalSecNum(work, static_cast<int>(precision), &value);
    char buffer[NUM_TEXT_SIZE];
    tvdate::ClientOf(*this).NumToStr(value, buffer);
    result = FixedDecimals(buffer, precision);
    out = result;
    tvdate::CacheStore(cache, text, result, tvdate::kCacheLimit);
  });
}

void LDATELib::TimeTotalSecStr2Str(const LString& totalSeconds, const LString& format, LString& out) {
  tvdate::MemberGuard("LDATELib::TimeTotalSecStr2Str", [&] {
    if (totalSeconds == tvdate::kNullText) {
      out = tvdate::kNullText;
      return;
    }
    LString key = totalSeconds;
    key += '\x02';
    key += format;
    if (tvdate::CacheFind(TimeTextCache, key, out)) return;
    NUMBER value;
    tvdate::ClientOf(*this).NumFromStr(totalSeconds.c_str(), value);
    // A text that is no number (empty, or NULL or special after reading) or
    // a value outside one day has no time of day.
    NUMBER zero;
    NUMBER day;
    tvdate::ClientOf(*this).NumFromInt64(0, zero);
    tvdate::ClientOf(*this).NumFromInt64(86400, day);
    if (value.state != 0 || tvdate::ClientOf(*this).NumComp(value, zero) < 0 || tvdate::ClientOf(*this).NumComp(value, day) >= 0) {
      tvdate::Raise(tvdate::kValueError, "illegal input total seconds.");
    }
    LString work;
    DATE_TotalSectoTime(&value, work);
    LString result;
    const int r = DATE_TimetoChar(work, format, result);
    if (r < 0) tvdate::Raise(r, "DATE_TimetoChar:date format error.");
    out = result;
    tvdate::CacheStore(TimeTextCache, key, result, tvdate::kCacheLimit);
  });
}
