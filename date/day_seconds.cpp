// Days to seconds on numbers and on text, with the numeric text tests that
// decide whether a text is a plain number of days.
#include "date/day_seconds_detail.h"

#include <cstring>

#include "common/lfclib.h"
#include "date/date_library.h"
#include "date/interval.h"

namespace {

bool IsNullText(const LString& text) { return text == tvdate::kNullText; }

// out = integer part of days x 86400.
void DaysToSeconds(const NUMBER& days, NUMBER& out) {
  // Multiplies before cutting to an integer, so that parts of a day count: 0.5 gives 43200, where
  // cutting first would give 0. The work is done on a copy and out is assigned last, so days and
  // out may be the same object.
  LFCLib& lib = tvdate::Fclib();
  NUMBER factor;
  lib.NumFromStr("86400", factor);
  NUMBER value = days;
  lib.NumMul(value, factor);
  lib.NumInt(value);
  out = value;
}

}  // namespace

// Returns 1 for the empty and the NULL text as well, which sends both down the numeric path of
// DATE_DaytoSecStr. Leading zeros count towards the 19 digits.
int IsInt64Text(const LString& text) {
  if (text.empty() || IsNullText(text)) return 1;
  std::size_t p = 0;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    p = 1;
  }
  const std::size_t digits = text.size() - p;
  // A sign alone has no digits and fails here.
  if (digits < 1 || digits > 19) return 0;
  for (std::size_t i = p; i < text.size(); ++i) {
    if (!tvdate::IsDigitChar(text[i])) return 0;
  }
  if (digits == 19) {
    const char* limit = negative ? "9223372036854775808" : "9223372036854775807";
    // Both sides have 19 digits, so comparing them as text orders them as numbers; the negative
    // limit is one higher.
    if (text.compare(p, 19, limit) > 0) return 0;
  }
  return 1;
}

// Tests the digits that matter against precision and scale: leading zeros before the point and
// trailing zeros behind it are not counted. Unlike IsInt64Text, it answers 0 for the empty text.
int IsDecimalText(int precision, int scale, const LString& text) {
  if (IsNullText(text)) return 1;
  std::size_t p = 0;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) p = 1;
  if (p >= text.size()) return 0;
  std::size_t point = LString::npos;
  bool anyDigit = false;
  for (std::size_t i = p; i < text.size(); ++i) {
    if (text[i] == '.') {
      if (point != LString::npos) return 0;
      point = i;
    } else if (tvdate::IsDigitChar(text[i])) {
      anyDigit = true;
    } else {
      return 0;
    }
  }
  // Refuses a lone "."; "5." and ".5" both pass.
  if (!anyDigit) return 0;
  const std::size_t intEnd = point == LString::npos ? text.size() : point;
  std::size_t intStart = p;
  while (intStart < intEnd && text[intStart] == '0') ++intStart;
  const long long intDigits = static_cast<long long>(intEnd - intStart);
  long long fracDigits = 0;
  if (point != LString::npos) {
    std::size_t fracEnd = text.size();
    while (fracEnd > point + 1 && text[fracEnd - 1] == '0') --fracEnd;
    fracDigits = static_cast<long long>(fracEnd - point - 1);
  }
  if (scale >= 0) {
    // Precision 18 and scale 15 leave three places before the point: "0012.500" counts as 2 and 1
    // digits and passes, "1234.5" has 4 and fails.
    if (intDigits > static_cast<long long>(precision) - scale) return 0;
    if (fracDigits > scale) return 0;
  }
  // Decides only for a negative scale; otherwise the two tests above already imply it.
  if (intDigits + fracDigits > precision) return 0;
  return 1;
}

// Answers 0 for digits and -1 otherwise, the reverse of the 1 and 0 of the two tests above.
int IsDigitText(const LString& text) {
  if (text.empty()) return -1;
  for (char c : text) {
    if (!tvdate::IsDigitChar(c)) return -1;
  }
  return 0;
}

TV_EXPORT void DATE_DaytoSecNum(const NUMBER* days, NUMBER* out) {
  tvdate::Guard("TVDATE::DATE_DaytoSecNum", [&] {
    // Tested inside the guard, so that this error carries the function's trail too.
    if (days == nullptr || out == nullptr) {
      tvdate::Raise(tvdate::kArgumentError, "illegal function argument.");
    }
    DaysToSeconds(*days, *out);
  });
}

TV_EXPORT int DATE_DaytoSecStr(const LString& text, LString& out) {
  return tvdate::Guard("TVDATE::DATE_DaytoSecStr", [&] {
    const bool hasSpace = text.find(' ') != LString::npos;
    // A blank anywhere rules out the numeric path, so " 5" goes to the interval reader. The
    // integer test admits whole numbers that are too long for the decimal one, such as "1234".
    if (!hasSpace && (IsInt64Text(text) == 1 || IsDecimalText(18, 15, text) == 1)) {
      LFCLib& lib = tvdate::Fclib();
      NUMBER days;
      lib.NumFromStr(text.c_str(), days);
      NUMBER seconds;
      DaysToSeconds(days, seconds);
      char buffer[NUM_TEXT_SIZE];
      lib.NumToStr(seconds, buffer);
      out = buffer;
      return 0;
    }
    if (!hasSpace) tvdate::Raise(tvdate::kFormatError, "to interval error.");
    const int rc = DATE_ChartoIntervalTotalSecWithFormat(text, LString("DD HH:MI:SS"), out);
    // Keeps the interval reader's code but replaces its message with the common one.
    if (rc < 0) tvdate::Raise(rc, "to interval error.");
    return 0;
  });
}
