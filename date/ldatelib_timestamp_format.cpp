// The LDATELib members that print timestamps and times with a format model
// and read them with one, behind the object's caches.
//
// The time format cache is bounded like the other time caches (500,000
// entries); the timestamp caches stop at 1,600,000 entries per map.
#include <cstring>

#include "date/date_library.h"
#include "date/ldatelib_detail.h"
#include "date/time_literal.h"
#include "date/timestamp_format.h"
#include "date/total_seconds.h"

namespace {

// The NULL number; the number operation also resets the client's status.
void SetNull(LFCLib& client, NUMBER& out) {
  client.NumZero(out);
  // Every byte besides state ends up zero, so a NULL result carries nothing of the number out held
  // before.
  std::memset(&out, 0, sizeof out);
  out.state = NUM_STATE_NULL;
}

}  // namespace

// On a cache miss the number takes two steps: to a date text at the given precision, then through
// the format model. The text is built in a local, so out keeps its old value when either step
// raises.
void LDATELib::TimestampTotalSecNum2StrWithFormatAndPrecision(const NUMBER& totalSeconds, const LString& format,
                                                              unsigned precision, LString& out) {
  tvdate::MemberGuard("LDATELib::TimestampTotalSecNum2StrWithFormatAndPrecision", [&] {
    // The precision selects one of the seven maps.
    if (precision >= tvdate::kPrecisions) tvdate::Raise(tvdate::kArgumentError, "illegal function argument.");
    // A NULL number prints as the NULL text whatever the format, and is not stored in the cache.
    if (totalSeconds.state == NUM_STATE_NULL) {
      out.assign(1, tvdate::kNullText[0]);
      return;
    }
    tvdate::NumberFormatCache& cache = TimestampFormatTextCache[precision];
    // The precision is not part of the key because it has already chosen the map.
    const tvdate::NumberFormatKey key{totalSeconds, format};
    LString text;
    if (tvdate::CacheFind(cache, key, text)) {
      out = text;
      return;
    }
    LString work;
    DATE_TotalSectoDate(&totalSeconds, static_cast<int>(precision), work);
    const int r = DATE_TimestamptoChar(work, format, text);
    if (r < 0) tvdate::Raise(r, "DATE_TimestamptoChar:date format error.");
    out = text;
    // Reached only after a successful format, so a failing number and format are worked out and
    // raised again on each call.
    tvdate::CacheStore(cache, key, text, tvdate::kTimestampCacheLimit);
  });
}

// Follows the same path as the timestamp version, but with a single map: the conversion to a time
// text takes no precision, so number and format alone form the whole key.
void LDATELib::TimeTotalSecNum2StrWithFormat(const NUMBER& totalSeconds, const LString& format, LString& out) {
  tvdate::MemberGuard("LDATELib::TimeTotalSecNum2StrWithFormat", [&] {
    if (totalSeconds.state == NUM_STATE_NULL) {
      out.assign(1, tvdate::kNullText[0]);
      return;
    }
    const tvdate::NumberFormatKey key{totalSeconds, format};
    LString text;
    if (tvdate::CacheFind(TimeFormatTextCache, key, text)) {
      out = text;
      return;
    }
    LString work;
    DATE_TotalSectoTime(&totalSeconds, work);
    const int r = DATE_TimetoChar(work, format, text);
    if (r < 0) tvdate::Raise(r, "DATE_TimetoChar:date format error.");
    out = text;
    tvdate::CacheStore(TimeFormatTextCache, key, text, tvdate::kCacheLimit);
  });
}

int LDATELib::TimestampStrWithFormat2TotalSecNum(const LString& text, const LString& format, NUMBER& out) {
  return tvdate::MemberGuard("LDATELib::TimestampStrWithFormat2TotalSecNum", [&]() -> int {
    // NULL wins over the checks below: a NULL text with an empty format gives the NULL number and
    // 0, not a format error.
    if (text == tvdate::kNullText || format == tvdate::kNullText) {
      SetNull(tvdate::ClientOf(*this), out);
      return 0;
    }
    if (text.empty()) {
      tvdate::Raise(tvdate::kValueError, "TimestampStrWithFormat2TotalSecNum:date values error.");
    }
    if (format.empty()) {
      tvdate::Raise(tvdate::kFormatError, "TimestampStrWithFormat2TotalSecNum:date format error.");
    }
    LString key = text;
    // The separator marks where the text ends. Without it, text "12" with format "3" and text "1"
    // with format "23" would share one cache entry.
    key += '\x02';
    key += format;
    // The fraction digit count is stored beside the number, so a hit returns the same count as the
    // call that filled the entry.
    tvdate::NumberWithCount cached;
    if (tvdate::CacheFind(TimestampFormatTotalSecCache, key, cached)) {
      out = cached.number;
      return cached.count;
    }
    LString work;
    const int n = DATE_ChartoTimestampWithFormat(text, format, work);
    NUMBER result;
    DATE_DatetoTotalSec(work, n, &result);
    out = result;
    tvdate::CacheStore(TimestampFormatTotalSecCache, key, tvdate::NumberWithCount{result, n},
                       tvdate::kTimestampCacheLimit);
    return n;
  });
}

// Works like the timestamp reader above but keeps no cache, so each call parses its text again.
// The returned count is also what tells DATE_TimetoTotalSecNum whether to look for a fraction.
int LDATELib::TimeStrWithFormat2TotalSecNum(const LString& text, const LString& format, NUMBER* out) {
  return tvdate::MemberGuard("LDATELib::TimeStrWithFormat2TotalSecNum", [&]() -> int {
    // Must come before the NULL branch, which already writes through out.
    if (out == nullptr) tvdate::Raise(tvdate::kArgumentError, "illegal function argument.");
    if (text == tvdate::kNullText || format == tvdate::kNullText) {
      SetNull(tvdate::ClientOf(*this), *out);
      return 0;
    }
    if (text.empty()) {
      tvdate::Raise(tvdate::kValueError, "TimeStrWithFormat2TotalSecNum:date values error.");
    }
    if (format.empty()) {
      tvdate::Raise(tvdate::kFormatError, "TimeStrWithFormat2TotalSecNum:date format error.");
    }
    LString work;
    const int n = DATE_ChartoTimeWithFormat(text, format, work);
    NUMBER result;
    DATE_TimetoTotalSecNum(work, n, &result);
    *out = result;
    return n;
  });
}
