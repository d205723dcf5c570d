// The timestamp members of LDATELib behind their caches: timestamp text to
// the undelimited text and to total seconds.
//
// Unchecked conversions (noCheck) neither read nor fill a cache, so that an
// unchecked answer is never served to a checked call. The undelimited-text
// cache keeps only texts whose fraction has at most six digits: their answer
// is the same whether long fractions are allowed or not.
#include <algorithm>
#include <cstring>

#include "date/date_library.h"
#include "date/date_literal.h"
#include "date/ldatelib_detail.h"
#include "date/timestamp_literal_detail.h"
#include "date/total_seconds.h"

namespace {

constexpr char kEmptyText[] = "TimestampStr2TotalSecNum:date values error.";
constexpr char kFormatText[] = "DATE_ChartoTimestamp:date format error.";

void CheckPrecision(unsigned precision) {
  if (precision >= tvdate::kPrecisions) tvdate::Raise(tvdate::kArgumentError, "illegal function argument.");
}

}  // namespace

int LDATELib::TimestampStr2StrNoDelimiterWithPrecision(const LString& text, unsigned precision, bool allowLongFraction,
                                                       LString& out, bool noCheck) {
  return tvdate::MemberGuard("LDATELib::TimestampStr2StrNoDelimiterWithPrecision", [&]() -> int {
    if (precision >= tvdate::kPrecisions) return tvdate::kArgumentError;
    if (noCheck) {
      DATE_ChartoDateNoCheckDelDelimit(text, precision, out);
      return 0;
    }
    tvdate::TextCache& cache = TimestampNoDelimiterCache[precision];
    if (tvdate::CacheFind(cache, text, out)) return 0;
    LString result;
    std::size_t fractionDigits = 0;
    const int r = TVDATE::ChartoTimestampWithPrecision(text, precision, allowLongFraction, result, &fractionDigits);
    if (r < 0) return r;
    out = result;
    if (fractionDigits <= 6) tvdate::CacheStore(cache, text, result, tvdate::kTimestampCacheLimit);
    return r;
  });
}

void LDATELib::TimestampStr2TotalSecNumWithPrecision(const LString& text, unsigned precision, NUMBER& out,
                                                     bool noCheck) {
  tvdate::MemberGuard("LDATELib::TimestampStr2TotalSecNumWithPrecision", [&] {
    CheckPrecision(precision);
    if (precision == 0) {
      TimestampStr2TotalSecNum(text, out, noCheck, false);
      return;
    }
    if (text == tvdate::kNullText) {
      tvdate::ClientOf(*this).NumZero(out);
      std::memset(&out, 0, sizeof out);
      out.state = NUM_STATE_NULL;
      return;
    }
    if (text.empty()) tvdate::Raise(tvdate::kValueError, kEmptyText);
    tvdate::TextNumberCountCache& cache = TimestampTotalSecCache[precision];
    tvdate::NumberWithCount hit;
    if (!noCheck && tvdate::CacheFind(cache, text, hit)) {
      out = hit.number;
      return;
    }
    LString work;
    if (noCheck) {
      DATE_ChartoDateNoCheckDelDelimit(text, precision, work);
    } else {
      const int r = DATE_ChartoTimestampWithPrecision(text, precision, true, work);
      if (r < 0) tvdate::Raise(r, kFormatText);
    }
    NUMBER result;
    DATE_DatetoTotalSec(work, static_cast<int>(precision), &result);
    out = result;
    if (!noCheck) tvdate::CacheStore(cache, text, tvdate::NumberWithCount{result, 0}, tvdate::kTimestampCacheLimit);
  });
}

int LDATELib::TimestampStr2TotalSecNum(const LString& text, NUMBER& out, bool noCheck, bool allowFraction) {
  return tvdate::MemberGuard("LDATELib::TimestampStr2TotalSecNum", [&]() -> int {
    if (text == tvdate::kNullText) {
      tvdate::ClientOf(*this).NumZero(out);
      std::memset(&out, 0, sizeof out);
      out.state = NUM_STATE_NULL;
      return 0;
    }
    if (text.empty()) tvdate::Raise(tvdate::kValueError, kEmptyText);
    tvdate::NumberWithCount hit;
    if (!noCheck && tvdate::CacheFind(TimestampTotalSecCache[0], text, hit)) {
      out = hit.number;
      return hit.count;
    }
    LString work;
    int n = 0;
    if (noCheck) {
      // By position: a fraction behind the date and time keeps its digits,
      // at most six (the value carries no more); other layouts have none.
      const std::size_t size = text.size();
      const bool sign = size > 0 && text[0] == '-';
      if ((size > 20 && !sign) || (size >= 22 && sign)) {
        n = static_cast<int>(std::min<std::size_t>(size - (sign ? 21 : 20), 6));
      }
      DATE_ChartoDateNoCheckDelDelimit(text, static_cast<unsigned>(n), work);
    } else {
      n = DATE_ChartoTimestamp(text, work, allowFraction ? 1 : 0);
      if (n < 0) tvdate::Raise(n, kFormatText);
      // A count the value cannot carry has no cache either.
      if (n > 6) tvdate::Raise(tvdate::kValueError, kFormatText);
    }
    NUMBER result;
    DATE_DatetoTotalSec(work, n, &result);
    out = result;
    if (!noCheck) {
      tvdate::CacheStore(TimestampTotalSecCache[n], text, tvdate::NumberWithCount{result, n},
                         tvdate::kTimestampCacheLimit);
    }
    return n;
  });
}
