// The date members of LDATELib behind their caches (dates to text and text
// to dates).
#include <cstring>

#include "date/date_element.h"
#include "date/date_format.h"
#include "date/date_library.h"
#include "date/date_literal.h"
#include "date/ldatelib_detail.h"
#include "date/timestamp_literal.h"
#include "date/total_seconds.h"

namespace {

// Runs a conversion of the date-time text, naming it in the trail of its
// failures.
template <class Body>
void AsDatetoTotalSec(Body&& body) {
  // Only LException pointers gain the extra name; the bare throw passes on the same object, and
  // other exception types go through untouched.
  try {
    body();
  } catch (LException* e) {
    e->Append("DATE_DatetoTotalSec");
    throw;
  }
}

}  // namespace

// Works in two steps: the text is reduced to its undelimited form, which is then turned into
// seconds. The day after 0001-01-01 therefore gives 86400. The cache key is the text as written,
// so two spellings of one date take two entries.
void LDATELib::DateStr2TotalSecNum(const LString& text, NUMBER& out) {
  tvdate::MemberGuard("LDATELib::DateStr2TotalSecNum", [&] {
    // NULL is settled before the cache and the parser, so it never takes up an entry. The state is
    // set after NumZero so that the NULL mark is the last write.
    if (text == tvdate::kNullText) {
      tvdate::ClientOf(*this).NumZero(out);
      out.state = NUM_STATE_NULL;
      return;
    }
    if (text.empty()) {
      tvdate::Raise(tvdate::kValueError, "DateStrWithFormat2TotalSecNum:date values error.");
    }
    if (tvdate::CacheFind(DateTotalSecCache, text, out)) return;
    LString undelimited;
    const int r = DATE_ChartoDate(text, undelimited, 0);
    if (r < 0) tvdate::Raise(r, "DATE_ChartoDate:date format error.");
    // The conversion fills a local, so a failure leaves the caller's out unchanged and nothing is
    // stored.
    NUMBER result;
    AsDatetoTotalSec([&] { DATE_DatetoTotalSecThreadSafe(undelimited, 0, &result); });
    out = result;
    tvdate::CacheStore(DateTotalSecCache, text, result, tvdate::kCacheLimit);
  });
}

void LDATELib::DateStrWithFormat2TotalSecNum(const LString& text, const LString& format, NUMBER& out) {
  tvdate::MemberGuard("LDATELib::DateStrWithFormat2TotalSecNum", [&] {
    if (text == tvdate::kNullText || format == tvdate::kNullText) {
      tvdate::ClientOf(*this).NumZero(out);
      out.state = NUM_STATE_NULL;
      return;
    }
    if (text.empty()) {
      tvdate::Raise(tvdate::kValueError, "DateStrWithFormat2TotalSecNum:date values error.");
    }
    // An empty format has its own error code, distinct from that of an empty text; the text is
    // tested first, so its error wins when both are empty.
    if (format.empty()) {
      tvdate::Raise(tvdate::kFormatError, "DateStrWithFormat2TotalSecNum:date format error.");
    }
    // One map serves all formats, so the key joins both strings. The \x02 between them keeps pairs
    // apart that would otherwise run together, such as "ab" with "c" and "a" with "bc".
    LString key = text;
    key += '\x02';
    key += format;
    if (tvdate::CacheFind(DateFormatTotalSecCache, key, out)) return;
    LString undelimited;
    DATE_ChartoDateWithFormat(text, format, undelimited);
    NUMBER result;
    AsDatetoTotalSec([&] { DATE_DatetoTotalSecThreadSafe(undelimited, 0, &result); });
    out = result;
    tvdate::CacheStore(DateFormatTotalSecCache, key, result, tvdate::kCacheLimit);
  });
}

// Bad text is answered with the parser's negative code rather than an exception, and out is then
// left as it was. Success is 0 whether the result came from the cache or was computed.
int LDATELib::DateStr2StrNoDelimiter(const LString& text, LString& out, bool noCheck) {
  return tvdate::MemberGuard("LDATELib::DateStr2StrNoDelimiter", [&]() -> int {
    // An unchecked result is neither taken from nor put into the cache of
    // checked results.
    if (noCheck) {
      DATE_ChartoDateNoCheckDelDelimit(text, 0, out);
      return 0;
    }
    if (tvdate::CacheFind(DateNoDelimiterCache, text, out)) return 0;
    LString result;
    const int r = DATE_ChartoDate(text, result, 1);
    if (r < 0) return r;
    out = result;
    tvdate::CacheStore(DateNoDelimiterCache, text, result, tvdate::kCacheLimit);
    return 0;
  });
}

void LDATELib::DateTotalSecNum2StrWithFormat(const NUMBER& totalSeconds, const LString& model, LString& out) {
  tvdate::MemberGuard("LDATELib::DateTotalSecNum2StrWithFormat", [&] {
    if (totalSeconds.state == NUM_STATE_NULL) {
      out = tvdate::kNullText;
      return;
    }
    // The key compares the number's 28 bytes, not its numeric value, so equal values with
    // different bytes would be separate entries. The model is part of the key because it shapes
    // the text.
    const tvdate::NumberFormatKey key{totalSeconds, model};
    LString result;
    if (tvdate::CacheFind(DateFormatTextCache, key, result)) {
      out = result;
      return;
    }
    LString date;
    // The number goes to a date text first and only then into the model. A negative code from the
    // second step is raised, since this member has no result to return it in.
    DATE_TotalSectoDate(&totalSeconds, 0, date);
    const int rc = DATE_DatetoChar(date, model, result);
    if (rc < 0) tvdate::Raise(rc, "DATE_DatetoChar:date format error.");
    out = result;
    tvdate::CacheStore(DateFormatTextCache, key, result, tvdate::kCacheLimit);
  });
}
