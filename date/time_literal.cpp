/*
 * Recognises time literals and turns time texts into seconds. DATE_ChartoTime sorts a literal by
 * pattern, hands it to the matching reader and returns any exception as a negative code. The other
 * three functions read fields by position and share FieldSeconds, differing in the field offsets,
 * in how they take the fraction and in how they report errors: DATE_TimetoTotalSecInt returns a
 * code, the other two throw. Their fields are not range checked, so a text should have passed a
 * checking reader first if that matters.
 */
#include "date/time_literal.h"

#include <re2/re2.h>

#include <exception>

#include "common/lfclib.h"
#include "date/date_library.h"
#include "date/time_text_detail.h"
#include "date/total_seconds.h"

namespace {

// A two-character field at pos: a leading "-" or "+" is its sign and only
// the next character is read; each character read adds its code minus "0",
// unchecked; a NUL ends the field early.
int64_t ReadSignedField(const LString& text, size_t pos) {
  size_t i = pos;
  const size_t end = pos + 2;
  bool negative = false;
  if (text[i] == '-' || text[i] == '+') negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < end && text[i] != '\0'; ++i) value = value * 10 + (text[i] - '0');
  return negative ? -value : value;
}

// hour * 3600 + minute * 60 + second of the fields at hour, minute, second.
int64_t FieldSeconds(const LString& text, size_t hour, size_t minute, size_t second) {
  // For "123456" with fields at 0, 2 and 4 this is 12 * 3600 + 34 * 60 + 56 = 45296. The caller
  // makes sure the text reaches the end of the last field.
  return ReadSignedField(text, hour) * 3600 + ReadSignedField(text, minute) * 60 +
         ReadSignedField(text, second);
}

void CheckOut(const NUMBER* out) {
  if (out == nullptr) tvdate::Raise(tvdate::kArgumentError, "illegal function argument.");
}

}  // namespace

int DATE_ChartoTime(const LString& text, LString& out, bool allowFraction) {
  try {
    const LString copy = text;
    const re2::StringPiece plain(copy.data(), copy.size());
    LString result;
    int32_t digits = 0;
    if (re2::RE2::PartialMatch(plain, tvdate::DelimiterPattern())) {
      const TimeNormalisePatterns& p = GetTimeNormalisePatterns();
      // The forms without a fraction are tried first, and "." is also a field delimiter, so "12.5"
      // is read as 12:05 and gives "120500" with count 0, even when fractions are allowed.
      if (re2::RE2::FullMatch(plain, *p.three_fields) || re2::RE2::FullMatch(plain, *p.two_fields)) {
        result = AdjustAndCheckTimeWithDelimiter(copy);
      } else if (!allowFraction) {
        tvdate::Raise(tvdate::kValueError, "illegal date value.");
      } else if (re2::RE2::FullMatch(plain, *p.three_fields_fraction)) {
        result = AdjustAndCheckTimeWithDelimiter(copy, &digits);
      } else if (re2::RE2::FullMatch(plain, *p.six_digits_fraction)) {
        // Without its point the text has the all-digit form that AdjustAndCheckTime reads:
        // "123456.789" becomes "123456789", and the digits behind the sixth are taken as the
        // fraction again.
        LString undotted = copy;
        undotted.erase(undotted.find('.'), 1);
        result = AdjustAndCheckTime(undotted, &digits);
      } else {
        tvdate::Raise(tvdate::kValueError, "illegal date value.");
      }
    } else {
      if (!DATE_IsDigit(copy)) tvdate::Raise(tvdate::kValueError, "illegal time value.");
      // A run of digits is split by length: "1234" gives "123400", and with allowFraction
      // "1234567" gives "123456.7" and count 1.
      result = AdjustAndCheckTime(copy, allowFraction, &digits);
    }
    out = result;
    return digits;
  } catch (LException* e) {
    return tvdate::ReleaseCode(e);
  } catch (const std::exception&) {
    return tvdate::kUnknownError;
  }
}

void DATE_TimetoTotalSecNum(const LString& time, int fractionDigits, NUMBER* out) {
  tvdate::Guard("DATE_TimetoTotalSecNum", [&] {
    CheckOut(out);
    LFCLib& lib = tvdate::Fclib();
    LString work;
    NUMBER fraction;
    if (fractionDigits != 0) {
      const size_t point = time.rfind('.');
      if (point == LString::npos) tvdate::Raise(tvdate::kValueError, time.c_str());
      // The point stays in the substring, so ".789" is converted as a decimal fraction and can be
      // added to the whole seconds as it is.
      lib.NumFromStr(time.substr(point).c_str(), fraction);
      work = time.substr(0, point);
    } else {
      work = time.substr(0, time.find('\0'));
    }
    // Checked after the fraction is cut off, because the three fields need six characters in front
    // of the point.
    if (work.size() < 6) tvdate::Raise(tvdate::kValueError, "illegal time value.");
    NUMBER result;
    lib.NumFromInt64(FieldSeconds(work, 0, 2, 4), result);
    if (fractionDigits != 0) lib.NumAdd(result, fraction);
    *out = result;
  });
}

int DATE_TimetoTotalSecInt(const LString& time, int* totalSeconds, int* fraction) {
  if (time.size() < 6) return tvdate::kValueError;
  const int seconds = static_cast<int>(FieldSeconds(time, 0, 2, 4));
  if (time.size() > 6 && fraction != nullptr) {
    // The point is optional here: "123456.050" and "123456050" both give a fraction of 50.
    size_t i = time[6] == '.' ? 7 : 6;
    bool negative = false;
    if (i < time.size() && (time[i] == '-' || time[i] == '+')) negative = time[i++] == '-';
    // Unchecked digits; unsigned arithmetic keeps a long run defined.
    uint32_t value = 0;
    for (; i < time.size(); ++i) value = value * 10u + static_cast<uint32_t>(time[i] - '0');
    *fraction = static_cast<int>(negative ? 0u - value : value);
  }
  if (totalSeconds != nullptr) *totalSeconds = seconds;
  return seconds;
}

int DATE_ChartoTimeTotalSecNoCheck(const LString& text, NUMBER* out) {
  CheckOut(out);
  if (text.size() < 8) tvdate::Raise(tvdate::kValueError, "illegal time value.");
  LFCLib& lib = tvdate::Fclib();
  // Nine is "HH:MI:SS" plus the point: "12:34:56.789" has 12 characters and so 3 fraction digits.
  // A text that ends at the point counts 0 and skips the fraction step.
  const int digits = text.size() >= 9 ? static_cast<int>(text.size() - 9) : 0;
  NUMBER result;
  lib.NumFromInt64(FieldSeconds(text, 0, 3, 6), result);
  if (digits > 0) {
    NUMBER fraction;
    lib.NumFromStr(text.substr(8).c_str(), fraction);
    lib.NumAdd(result, fraction);
  }
  *out = result;
  return digits;
}
