// Undelimited date-time text to total seconds, and the date members of
// LDATELib behind their caches (dates to text and text to dates).
#include <cstring>

#include "date/date_element.h"
#include "date/date_format.h"
#include "date/date_library.h"
#include "date/date_literal.h"
#include "date/ldatelib.h"
#include "date/timestamp_literal.h"
#include "date/total_seconds.h"

namespace {

constexpr int64_t kPow10[] = {1, 10, 100, 1000, 10000, 100000, 1000000};

template <class Body>
decltype(auto) MemberGuard(const char* trail, Body&& body) {
  return LGuard(trail, tvdate::kUnknownError, "Unknown Exception.", true,
                std::forward<Body>(body));
}

// A window [begin, begin + width) of text, cut at its end, read as a signed
// decimal: an optional "+" or "-" in its first position, then digits up to
// the first other character.
int32_t ReadWindow(const LString& text, std::size_t begin, std::size_t width) {
  const std::size_t end = std::min(text.size(), begin + width);
  std::size_t i = begin;
  bool negative = false;
  if (i < end && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int32_t v = 0;
  for (; i < end && text[i] >= '0' && text[i] <= '9'; ++i) v = v * 10 + (text[i] - '0');
  return negative ? -v : v;
}

// Runs a conversion of the date-time text, naming it in the trail of its
// failures.
template <class Body>
void AsDatetoTotalSec(Body&& body) {
  try {
    body();
  } catch (LException* e) {
    e->Append("DATE_DatetoTotalSec");
    throw;
  }
}

}  // namespace

void DATE_DatetoTotalSecThreadSafe(const LString& text, int precision, NUMBER* out) {
  LGuard("DATE_DatetoTotalSecThreadSafe", tvdate::kUnknownError, "unknown exception.", true, [&] {
    if (out == nullptr || precision < 0 || precision > 6) {
      tvdate::Raise(tvdate::kArgumentError, "illegal function argument.");
    }
    DATE_ELEMENT_t element{};
    element.era = true;
    std::size_t begin = 0;
    if (!text.empty() && text[0] == '-') {
      element.era = false;
      begin = 1;
    }
    std::size_t end = text.size();
    if (precision > 0) {
      const std::size_t point = text.rfind('.');
      if (point == LString::npos || point < begin) tvdate::Raise(tvdate::kValueError, text.c_str());
      const std::size_t n = std::min<std::size_t>(precision, text.size() - point - 1);
      int64_t v = 0;
      for (std::size_t i = 0; i < n; ++i) {
        const char c = text[point + 1 + i];
        if (c < '0' || c > '9') break;
        v = v * 10 + (c - '0');
      }
      element.microsecond = static_cast<int32_t>(v * kPow10[6 - n]);
      end = point;
    }
    const LString digits = text.substr(begin, end - begin);
    element.year = ReadWindow(digits, 0, 4);
    element.month = ReadWindow(digits, 4, 2);
    element.day = ReadWindow(digits, 6, 2);
    element.hour = ReadWindow(digits, 8, 2);
    element.minute = ReadWindow(digits, 10, 2);
    element.second = ReadWindow(digits, 12, 2);
    // The month selects a table entry of the calendar.
    if (element.month < 1 || element.month > 12) {
      tvdate::Raise(tvdate::kValueError, "illegal date MM value.");
    }
    DATE_DateElementToNumber(element, out);
  });
}

void LDATELib::DateStr2TotalSecNum(const LString& text, NUMBER& out) {
  MemberGuard("LDATELib::DateStr2TotalSecNum", [&] {
    if (text == tvdate::kNullText) {
      NumberClient.NumZero(out);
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
    NUMBER result;
    AsDatetoTotalSec([&] { DATE_DatetoTotalSecThreadSafe(undelimited, 0, &result); });
    out = result;
    tvdate::CacheStore(DateTotalSecCache, text, result, tvdate::kCacheLimit);
  });
}

void LDATELib::DateStrWithFormat2TotalSecNum(const LString& text, const LString& format,
                                             NUMBER& out) {
  MemberGuard("LDATELib::DateStrWithFormat2TotalSecNum", [&] {
    if (text == tvdate::kNullText || format == tvdate::kNullText) {
      NumberClient.NumZero(out);
      out.state = NUM_STATE_NULL;
      return;
    }
    if (text.empty()) {
      tvdate::Raise(tvdate::kValueError, "DateStrWithFormat2TotalSecNum:date values error.");
    }
    if (format.empty()) {
      tvdate::Raise(tvdate::kFormatError, "DateStrWithFormat2TotalSecNum:date format error.");
    }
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

int LDATELib::DateStr2StrNoDelimiter(const LString& text, LString& out, bool noCheck) {
  return MemberGuard("LDATELib::DateStr2StrNoDelimiter", [&]() -> int {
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

void LDATELib::DateTotalSecNum2StrWithFormat(const NUMBER& totalSeconds, const LString& model,
                                             LString& out) {
  MemberGuard("LDATELib::DateTotalSecNum2StrWithFormat", [&] {
    if (totalSeconds.state == NUM_STATE_NULL) {
      out = tvdate::kNullText;
      return;
    }
    const tvdate::NumberFormatKey key{totalSeconds, model};
    LString result;
    if (tvdate::CacheFind(DateFormatTextCache, key, result)) {
      out = result;
      return;
    }
    LString date;
    DATE_TotalSectoDate(&totalSeconds, 0, date);
    const int rc = DATE_DatetoChar(date, model, result);
    if (rc < 0) tvdate::Raise(rc, "DATE_DatetoChar:date format error.");
    out = result;
    tvdate::CacheStore(DateFormatTextCache, key, result, tvdate::kCacheLimit);
  });
}
