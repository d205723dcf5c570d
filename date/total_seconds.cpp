/*
 * Turns a NUMBER of seconds into undelimited text and back. Date-times pass through a
 * DATE_ELEMENT_t in both directions, while a time of day is split with integer arithmetic on
 * microseconds. The conversions run their checks and work inside a guard, so a bad argument is
 * raised there before any field is computed. DATE_IsDigit stands apart, with no guard and a plain
 * bool result.
 */
#include "date/total_seconds.h"

#include <algorithm>

#include "common/lfclib.h"
#include "date/date_check.h"
#include "date/date_element_detail.h"
#include "date/date_library.h"

namespace {

// The sign byte must be 0 or 1; a missing value is malformed as well.
void CheckTotalSeconds(const NUMBER* totalSeconds) {
  if (totalSeconds == nullptr || totalSeconds->sign > 1)
    tvdate::Raise(tvdate::kValueError, "illegal input total seconds.");
}

void CheckPrecision(int precision) {
  if (precision < 0 || precision > 6) tvdate::Raise(tvdate::kArgumentError, "illegal function argument.");
}

}  // namespace

void DATE_TotalSectoDate(const NUMBER* totalSeconds, int precision, LString& out) {
  tvdate::Guard("DATE_TotalSectoDate", [&] {
    CheckTotalSeconds(totalSeconds);
    CheckPrecision(precision);
    DATE_ELEMENT_t e{0, 0, 0, 0, 0, 0, 0, true};
    DATE_NumberToDateElement(totalSeconds, e);
    // Assigned last, so a failed check or conversion leaves the caller's text as it was.
    out = UndelimitedDateTime(e, e.era, precision);
  });
}

void DATE_DatetoTotalSec(const LString& undelimitedTimestamp, int precision, NUMBER* out) {
  tvdate::Guard("DATE_DatetoTotalSec", [&] {
    CheckPrecision(precision);
    if (out == nullptr) tvdate::Raise(tvdate::kArgumentError, "illegal function argument.");
    DATE_DatetoTotalSecThreadSafe(undelimitedTimestamp, precision, out);
  });
}

void DATE_DatetoTotalSecThreadSafe(const LString& text, int precision, NUMBER* out) {
  LGuard("DATE_DatetoTotalSecThreadSafe", tvdate::kUnknownError, "unknown exception.", true, [&] {
    if (out == nullptr || precision < 0 || precision > 6) {
      tvdate::Raise(tvdate::kArgumentError, "illegal function argument.");
    }
    DATE_ELEMENT_t element{};
    element.era = true;
    std::size_t begin = 0;
    // A leading "-" only clears the era flag; begin then skips it so that the date fields keep
    // their positions.
    if (!text.empty() && text[0] == '-') {
      element.era = false;
      begin = 1;
    }
    std::size_t end = text.size();
    // With precision 0 no point is looked for, and everything after the sign goes to the field
    // reader.
    if (precision > 0) {
      const std::size_t point = text.rfind('.');
      if (point == LString::npos || point < begin) tvdate::Raise(tvdate::kValueError, text.c_str());
      // Digits beyond the precision are dropped, not rounded, and a shorter fraction limits n
      // instead.
      const std::size_t n = std::min<std::size_t>(precision, text.size() - point - 1);
      int64_t v = 0;
      for (std::size_t i = 0; i < n; ++i) {
        const char c = text[point + 1 + i];
        if (!tvdate::IsDigitChar(c)) break;
        v = v * 10 + (c - '0');
      }
      // Scales by the digits taken: ".25" at precision 6 gives n = 2 and 25 * 10^4 = 250000
      // microseconds; ".123456" at precision 3 gives 123000.
      element.microsecond = static_cast<int32_t>(v * tvdate::kPow10[6 - n]);
      end = point;
    }
    // The windows end at the fraction's point.
    ReadDateTimeFields(text.substr(begin, end - begin), 0, element);
    // The month selects a table entry of the calendar.
    if (element.month < 1 || element.month > 12) {
      tvdate::Raise(tvdate::kValueError, "illegal date MM value.");
    }
    DATE_DateElementToNumber(element, out);
  });
}

void DATE_TotalSectoTime(const NUMBER* totalSeconds, LString& out) {
  tvdate::Guard("TVDATE::DATE_TotalSectoTime", [&] {
    CheckTotalSeconds(totalSeconds);
    LFCLib& lib = tvdate::Fclib();
    NUMBER micro;
    lib.NumFromInt64(1000000, micro);
    // The product replaces the factor in micro, making the decimals whole microseconds before the
    // integer split.
    lib.NumMul(micro, *totalSeconds);
    const uint64_t u = static_cast<uint64_t>(lib.NumToInt64(micro));
    // Hours are not reduced modulo 24. For 3661.5 seconds, 3661500000 microseconds split into 1,
    // 1, 1 and 500000, giving "010101500000".
    const uint64_t hours = u / 3600000000ull;
    uint64_t r = u - hours * 3600000000ull;
    const uint64_t minutes = r / 60000000ull;
    r -= minutes * 60000000ull;
    const uint64_t seconds = r / 1000000ull;
    const uint64_t microseconds = r - seconds * 1000000ull;
    LString text;
    AppendDigits(text, hours, 2);
    AppendDigits(text, minutes, 2);
    AppendDigits(text, seconds, 2);
    AppendDigits(text, microseconds, 6);
    out = text;
  });
}

bool DATE_IsDigit(const LString& text) {
  // Without this test the loop would find nothing to reject and return true. "12" passes; "-1" and
  // "1.5" do not.
  if (text.empty() || text[0] == '\0') return false;
  for (char c : text) {
    if (c == '\0') break;
    if (!tvdate::IsDigitChar(c)) return false;
  }
  return true;
}
