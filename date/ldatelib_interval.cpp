// The interval members of LDATELib behind their caches.
#include "date/date_library.h"
#include "date/interval.h"
#include "date/ldatelib_detail.h"

// Turns interval texts into total seconds, as text or as a NUMBER, and total seconds back into
// interval text. Each member looks in its cache first; on a miss it converts into a local, and
// only a success reaches the caller and the cache. The maps to seconds are chosen by precision,
// while the formatted texts share one map whose key includes the format. This first member reports
// bad text or precision by a negative code, where the others raise.
int LDATELib::IntervalStr2TotalSecStrWithPrecision(const LString& text, unsigned precision, LString& out) {
  return tvdate::MemberGuard("LDATELib::IntervalStr2TotalSecStrWithPrecision", [&]() -> int {
    // The precision is tested before it is used as an index into the vector of maps.
    if (precision >= tvdate::kPrecisions) return tvdate::kArgumentError;
    tvdate::TextCache& cache = IntervalTotalSecStrCache[precision];
    if (tvdate::CacheFind(cache, text, out)) return 0;
    LString result;
    const int r = DATE_ChartoIntervalTotalSecWithPrecision(text, precision, result);
    if (r < 0) return r;
    out = result;
    tvdate::CacheStore(cache, text, result, tvdate::kCacheLimit);
    return r;
  });
}

// A checked text is first converted to decimal text with the requested fraction digits, and the
// object's client then reads that text into a NUMBER.
void LDATELib::IntervalStr2TotalSecNum(const LString& text, unsigned precision, NUMBER& out, bool noCheck) {
  tvdate::MemberGuard("LDATELib::IntervalStr2TotalSecNum", [&] {
    // NULL is answered before the precision is looked at, so a NULL text with precision 9 still
    // gives a NULL NUMBER and no error.
    if (text == tvdate::kNullText) {
      tvdate::ClientOf(*this).NumZero(out);
      out.state = NUM_STATE_NULL;
      return;
    }
    if (precision >= tvdate::kPrecisions) {
      tvdate::Raise(tvdate::kArgumentError, "illegal function argument.");
    }
    // An unchecked result is neither taken from nor put into the cache of
    // checked results.
    if (noCheck) {
      DATE_ChartoIntervalTotalSecNoCheck(text, precision, &out);
      return;
    }
    tvdate::TextNumberCache& cache = IntervalTotalSecCache[precision];
    if (tvdate::CacheFind(cache, text, out)) return;
    LString seconds;
    const int r = DATE_ChartoIntervalTotalSecWithPrecision(text, precision, seconds);
    if (r < 0) tvdate::Raise(r, "DATE_ChartoIntervalTotalSecWithPrecision:interval format error.");
    NUMBER result;
    tvdate::ClientOf(*this).NumFromStr(seconds.c_str(), result);
    out = result;
    tvdate::CacheStore(cache, text, result, tvdate::kCacheLimit);
  });
}

void LDATELib::IntervalStr2TotalSecNumMaxPrecision(const LString& text, NUMBER& out) {
  tvdate::MemberGuard("LDATELib::IntervalStr2TotalSecNumMaxPrecision", [&] {
    if (text == tvdate::kNullText) {
      tvdate::ClientOf(*this).NumZero(out);
      out.state = NUM_STATE_NULL;
      return;
    }
    // This is the same map IntervalStr2TotalSecNum uses for precision 6, so an entry stored by
    // either member also answers the other.
    tvdate::TextNumberCache& cache = IntervalTotalSecCache[6];
    if (tvdate::CacheFind(cache, text, out)) return;
    LString micro;
    const int r = DATE_ChartoIntervalTotalMicroseconds(text, micro, true);
    if (r < 0) tvdate::Raise(r, "DATE_ChartoIntervalTotalMicroseconds:interval format error.");
    // The parser yields whole microseconds, and dividing by a million in place restores the
    // seconds: one day and half a second is 86400500000, which becomes 86400.5.
    NUMBER result, million;
    tvdate::ClientOf(*this).NumFromStr(micro.c_str(), result);
    tvdate::ClientOf(*this).NumFromInt64(1000000, million);
    tvdate::ClientOf(*this).NumDiv(result, million);
    out = result;
    tvdate::CacheStore(cache, text, result, tvdate::kCacheLimit);
  });
}

void LDATELib::IntervalTotalSecStr2Str(const LString& totalSecondsText, const LString& format, LString& out) {
  tvdate::MemberGuard("LDATELib::IntervalTotalSecStr2Str", [&] {
    if (totalSecondsText == tvdate::kNullText) {
      out = tvdate::kNullText;
      return;
    }
    // The key uses the seconds as text, so "60" and "60.0" are cached separately. The separator
    // keeps the number from running into the format.
    LString key = totalSecondsText;
    key += '\x02';
    key += format;
    if (tvdate::CacheFind(IntervalTextCache, key, out)) return;
    NUMBER seconds;
    tvdate::ClientOf(*this).NumFromStr(totalSecondsText.c_str(), seconds);
    LString result;
    DATE_IntervalTotalSectoChar(&seconds, format, result);
    out = result;
    tvdate::CacheStore(IntervalTextCache, key, result, tvdate::kCacheLimit);
  });
}
