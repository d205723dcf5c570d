// Interval literals "[-]DD HH:MI:SS[.ffffff]" to total seconds (text or
// NUMBER) and to total microseconds.
#include <re2/re2.h>

#include <cinttypes>
#include <cstdio>
#include <utility>

#include "common/lfclib.h"
#include "date/date_library.h"
#include "date/interval_detail.h"

namespace {

using tvdate::Guard;
using tvdate::Raise;

constexpr int64_t kMaxSeconds = 3153600000;
// The day-time part of a literal: days, a blank, hours, minutes, seconds.
#define TV_INTERVAL_DAY_TIME R"(\d{1,5}\s\d{1,6}[/:.,-]\d{1,8}[/:.,-]\d{1,10})"

// Compiled on first use and then kept. The pattern limits the number of digits, not the value, so
// "0 90:0:0" matches as 90 hours; the range is left to IntervalFieldsToTotalSec.
const re2::RE2& DayTimePattern() {
  static const re2::RE2 p(TV_INTERVAL_DAY_TIME);
  return p;
}
const re2::RE2& DayTimeFractionPattern() {
  static const re2::RE2 p(TV_INTERVAL_DAY_TIME R"(\.\d{1,6})");
  return p;
}
const re2::RE2& CapturedFractionPattern() {
  static const re2::RE2 p("(" TV_INTERVAL_DAY_TIME R"()\.(\d+))");
  return p;
}
const re2::RE2& CapturedDayTimePattern() {
  static const re2::RE2 p("(" TV_INTERVAL_DAY_TIME ")$");
  return p;
}

re2::StringPiece Piece(const LString& s) { return re2::StringPiece(s.data(), s.size()); }

template <class Body>
int CodeOf(Body&& body) {
  try {
    return body();
  } catch (LException* e) {
    return tvdate::ReleaseCode(e);
  }
}

// A window read as a signed decimal: an optional "+" or "-", then digits up
// to the first other character.
int64_t ReadSigned(const LString& text, std::size_t begin, std::size_t end) {
  std::size_t i = begin;
  bool negative = false;
  if (i < end && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t v = 0;
  for (; i < end && tvdate::IsDigitChar(text[i]); ++i) {
    if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, text[i] - '0', &v)) {
      Raise(tvdate::kIntervalRangeError, "The maximum value is exceeded.");
    }
  }
  return negative ? -v : v;
}

}  // namespace

// Takes the sign as positive because a "-" left in text would be skipped as a delimiter. Fields
// are filled in order of appearance as days, hours, minutes, seconds and microseconds; missing
// ones stay 0, so the callers match the text against a pattern first.
LString IntervalFieldsToTotalSec(const LString& text, bool positive, bool withFraction, int* precisionOut) {
  return Guard("TVDATE::IntervalFieldsToTotalSec", [&]() -> LString {
    int64_t fields[5] = {};
    int fractionDigits = 0;
    int count = 0;
    std::size_t begin = 0;
    bool open = false;
    auto close = [&](std::size_t end) {
      if (count >= (withFraction ? 5 : 4)) Raise(tvdate::kFormatError, "illegal date format.");
      // The fifth field is the fraction, kept as microseconds: ".25" gives 25 * 10000 = 250000. It
      // is reached only with withFraction, since the test above stops at four fields otherwise.
      if (count == 4) {
        fractionDigits = static_cast<int>(end - begin);
        if (fractionDigits > 6) {
          Raise(tvdate::kFormatError, "The maximum fractional precision is exceeded.");
        }
        fields[4] = ReadSigned(text, begin, end) * tvdate::kPow10[6 - fractionDigits];
      } else {
        if (end - begin > 18) Raise(tvdate::kIntervalRangeError, "The maximum value is exceeded.");
        fields[count] = ReadSigned(text, begin, end);
      }
      ++count;
      open = false;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '/' || c == ':' || c == '-' || c == ' ' || c == '.' || c == ',') {
        if (open) close(i);
      } else if (tvdate::IsDigitChar(c)) {
        if (!open) begin = i;
        open = true;
      } else {
        Raise(tvdate::kFormatError, "illegal date format.");
      }
    }
    if (open) close(text.size());
    // Each field has at most 18 digits: the products below cannot overflow
    // once the days alone are within the limit.
    if (fields[0] > kMaxSeconds / 86400 + 1 || fields[1] > kMaxSeconds / 3600 + 1 || fields[2] > kMaxSeconds / 60 + 1 ||
        fields[3] > kMaxSeconds) {
      Raise(tvdate::kIntervalRangeError, "The maximum value is exceeded.");
    }
    const int64_t total = fields[0] * 86400 + fields[1] * 3600 + fields[2] * 60 + fields[3];
    // The tests above let one unit too many through, as with 36501 days; their total of 3153686400
    // is stopped here, as are fields that pass singly but exceed the limit together.
    if (total > kMaxSeconds) Raise(tvdate::kIntervalRangeError, "The maximum value is exceeded.");
    char buffer[64];
    if (!withFraction) {
      std::snprintf(buffer, sizeof buffer, "%" PRId64, positive ? total : -total);
      return buffer;
    }
    // Dividing by the same power gives back the digits as written, and the width restores their
    // leading zeros: ".05" is 50000, then 5, then "05". The "-" comes from the format so that "-0
    // 0:0:0.5" keeps its sign although total is 0.
    const int64_t fraction = fields[4] / tvdate::kPow10[6 - fractionDigits];
    if (total == kMaxSeconds && fraction != 0) {
      Raise(tvdate::kIntervalRangeError, "The maximum value is exceeded.");
    }
    std::snprintf(buffer, sizeof buffer, positive ? "%" PRId64 ".%0*" PRId64 : "-%" PRId64 ".%0*" PRId64, total,
                  fractionDigits, fraction);
    if (precisionOut != nullptr) *precisionOut = fractionDigits;
    return buffer;
  });
}

int DATE_ChartoIntervalTotalSec(const LString& text, LString& out, bool allowFraction) {
  return Guard("TVDATE::DATE_ChartoIntervalTotalSec", [&] {
    return CodeOf([&]() -> int {
      const bool negative = !text.empty() && text[0] == '-';
      const LString body = negative ? text.substr(1) : text;
      if (re2::RE2::FullMatch(Piece(body), DayTimePattern())) {
        out = IntervalFieldsToTotalSec(body, !negative, false);
        return 0;
      }
      // The plain form is tried first, so a text without a fraction returns 0 even when
      // allowFraction is set; k is 1..6 here.
      if (allowFraction && re2::RE2::FullMatch(Piece(body), DayTimeFractionPattern())) {
        int k = 0;
        out = IntervalFieldsToTotalSec(body, !negative, true, &k);
        return k;
      }
      Raise(tvdate::kValueError, "illegal date value.");
    });
  });
}

int DATE_ChartoIntervalTotalSecWithPrecision(const LString& text, unsigned precision, LString& out) {
  return Guard("DATE_ChartoIntervalTotalSecWithPrecision", [&] {
    return CodeOf([&]() -> int {
      if (precision > 6) Raise(tvdate::kArgumentError, "illegal function argument.");
      const bool negative = !text.empty() && text[0] == '-';
      const LString body = negative ? text.substr(1) : text;
      std::string dayTime, fraction;
      // When only the second pattern matches, fraction stays empty and is padded with zeros
      // further down: "1 0:0:0" at precision 3 gives "86400.000".
      if (!re2::RE2::FullMatch(Piece(body), CapturedFractionPattern(), &dayTime, &fraction) &&
          !re2::RE2::FullMatch(Piece(body), CapturedDayTimePattern(), &dayTime)) {
        return tvdate::kValueError;
      }
      LString seconds;
      // The sign is held back and put on afterwards. Passing it along would lose it for "-0
      // 0:0:0.5", whose whole seconds are 0, and would spoil the unsigned comparison with the
      // limit below.
      const int r = DATE_ChartoIntervalTotalSec(LString(dayTime.c_str()), seconds, false);
      if (r < 0) return r;
      LString result = negative ? "-" : "";
      result += seconds;
      if (precision > 0) {
        // resize does both jobs: "98765" at precision 3 is cut to "987", and "5" is filled to
        // "500".
        fraction.resize(precision, '0');
        result += '.';
        result += fraction.c_str();
      }
      // Beyond 36500 days once the fraction is counted.
      const bool fractionZero = fraction.find_first_not_of('0') == std::string::npos;
      // Judged on the cut fraction: "36500 0:0:0.0004" passes at precision 3 and fails at 4. At
      // precision 0 the fraction was not cut and is not written, hence the last condition.
      if (seconds == "3153600000" && !fractionZero && precision > 0) {
        Raise(tvdate::kIntervalRangeError, "The maximum value is exceeded.");
      }
      out = result;
      return 0;
    });
  });
}

int DATE_ChartoIntervalTotalMicroseconds(const LString& text, LString& out, bool allowFraction) {
  return Guard("TVDATE::DATE_ChartoIntervalTotalMicroseconds", [&] {
    return CodeOf([&]() -> int {
      LString seconds;
      int r = DATE_ChartoIntervalTotalSec(text, seconds, allowFraction);
      // A failure of the literal, range included, leads to the model reading, whose code is the
      // one returned if it fails too. That reading is looser about delimiters: "1:2:3:4" is no
      // literal but reads as 93784 seconds, giving "93784000000".
      if (r < 0) {
        r = DATE_ChartoIntervalTotalSecWithFormat(text, "DD HH:MI:SS", seconds);
        if (r < 0) return r;
      }
      out = TotalSecondsToMicrosecondsText(std::move(seconds));
      return r;
    });
  });
}

void DATE_ChartoIntervalTotalSecNoCheck(const LString& text, unsigned precision, NUMBER* out) {
  Guard("TVDATE::DATE_ChartoIntervalTotalSecNoCheck", [&] {
    if (precision > 6 || out == nullptr) Raise(tvdate::kArgumentError, "illegal function argument.");
    // The layout needs a blank and eight characters behind it.
    const std::size_t blank = text.find(' ');
    if (blank == LString::npos || blank == 0 || text.size() < blank + 9) {
      Raise(tvdate::kValueError, "illegal Interval value.");
    }
    // The sign is taken from the text and not from days, since "-0 00:00:05" reads days as 0. The
    // time is added to the absolute days and the sum negated: "-1 12:00:00" is -(86400 + 43200) =
    // -129600.
    const bool negative = text[0] == '-';
    const int64_t days = ReadSigned(text, 0, blank);
    const std::size_t t = blank + 1;
    const int64_t hours = ReadSigned(text, t, t + 2);
    const int64_t minutes = ReadSigned(text, t + 3, t + 5);
    const int64_t seconds = ReadSigned(text, t + 6, t + 8);
    const int64_t absDays = days < 0 ? -days : days;
    int64_t dayPart = 0;
    if (__builtin_mul_overflow(absDays, int64_t{86400}, &dayPart)) {
      Raise(tvdate::kIntervalRangeError, "The maximum value is exceeded.");
    }
    const int64_t timePart = hours * 3600 + minutes * 60 + seconds;
    const int64_t total = negative ? -(timePart + dayPart) : timePart + dayPart;
    LFCLib& lib = tvdate::Fclib();
    NUMBER result;
    lib.NumFromInt64(total, result);
    if (precision > 0 && text.size() > t + 8 && text[t + 8] == '.') {
      // Digits past precision are cut by substr. The fraction must move the result away from zero:
      // -5 with ".25" becomes -5.25, where adding would give -4.75.
      LString decimal = "0.";
      decimal += text.substr(t + 9, precision);
      NUMBER fraction;
      lib.NumFromStr(decimal.c_str(), fraction);
      if (negative) {
        lib.NumSub(result, fraction);
      } else {
        lib.NumAdd(result, fraction);
      }
    }
    *out = result;
  });
}
