/*
 * Turns a date or timestamp literal into undelimited text with its fraction cut or padded to a
 * precision. The main path tries a positional reader first and falls back to a cascade of
 * patterns. The cascade splits the literal into a date-time part and a fraction, has
 * ConvertDateTimeToUndelimited check and convert the first, and fits the second itself. A separate
 * entry point drops delimiters purely by text length and character position. The pattern tables
 * are function-local statics, built on first use and shared by later calls.
 */
#include "date/timestamp_literal_detail.h"

#include <re2/re2.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>

#include "date/date_check.h"
#include "date/date_library.h"
#include "date/date_literal_detail.h"
#include "date/standard_timestamp.h"
#include "date/total_seconds.h"

namespace {

// One row of a cascade. Group 1 of the pattern is the date-time text, and the pointer refers to a
// function-local static, so a Shape owns nothing.
struct Shape {
  const re2::RE2* pattern;
  bool hasFraction;  // group 2 holds the fraction digits
};

// Month-name forms, tried in this order on the upper-cased text.
const Shape* LetterShapes(std::size_t& count) {
  static const re2::RE2 r1("(\\d{4}[A-Z]+\\d{8})\\.(\\d+)$");
  static const re2::RE2 r2("(\\d{4}[A-z]+\\d{2}\\s\\d{6})\\.(\\d+)$");
  static const re2::RE2 r3("(\\d{1,4}[/.,-][A-Z]+[/.,-]\\d{1,2}\\s\\d{1,2}[/:.,-]\\d{1,2}[/:.,-]\\d{1,2})\\.(\\d+)$");
  static const re2::RE2 r4("(\\d{4}[A-Z]+\\d{8})(\\d+)$");
  static const re2::RE2 r5("(\\d{4}[A-Z]+\\d{2}\\s\\d{6})(\\d+)$");
  static const re2::RE2 r6("(\\d{4}[A-Z]+\\d{8})");
  static const re2::RE2 r7("(\\d{2}[A-Z]+\\d{8})");
  static const re2::RE2 r8("(\\d{1,4}[/.,-][A-Z]+[/.,-]\\d{1,2}\\s\\d{1,2}[/:.,-]\\d{1,2}[/:.,-]\\d{1,2})");
  static const re2::RE2 r9("(\\d{1,2}[/.,-][A-Z]+[/.,-]\\d{1,2}\\s\\d{1,2}[/:.,-]\\d{1,2}[/:.,-]\\d{1,2})");
  static const re2::RE2 r10("(\\d{4}[A-Z]+\\d{2}\\s\\d{6})");
  static const re2::RE2 r11("(\\d{4}[A-Z]+\\d{2})");
  static const re2::RE2 r12("(\\d{2}[A-Z]+\\d{2})");
  static const re2::RE2 r13("(\\d{1,4}[/.,-][A-Z]+[/.,-]\\d{1,2})");
  static const re2::RE2 r14("(\\d{1,2}[/.,-][A-Z]+[/.,-]\\d{1,2})");
  static const Shape shapes[] = {{&r1, true},   {&r2, true},   {&r3, true},   {&r4, true},  {&r5, true},
                                 {&r6, false},  {&r7, false},  {&r8, false},  {&r9, false}, {&r10, false},
                                 {&r11, false}, {&r12, false}, {&r13, false}, {&r14, false}};
  count = sizeof shapes / sizeof shapes[0];
  return shapes;
}

// Numeric forms, tried in this order on the text as given.
const Shape* DigitShapes(std::size_t& count) {
  static const re2::RE2 r1("(\\d{14})\\.(\\d+)$");
  static const re2::RE2 r2("(\\d{1,4}[/.,-]\\d{1,2}[/.,-]\\d{1,2}\\s\\d{1,2}[/:.,-]\\d{1,2}[/:.,-]\\d{1,2})\\.(\\d+)$");
  static const re2::RE2 r3("(\\d{8}\\s\\d{6})\\.(\\d+)$");
  // Digits beyond the fixed count are a fraction even without a point: "20240115103000123" splits
  // into "20240115103000" and "123". The delimited layouts have no such row, so their fraction
  // needs the ".".
  static const re2::RE2 r4("(\\d{14})(\\d+)$");
  static const re2::RE2 r5("(\\d{8}\\s\\d{6})(\\d+)$");
  static const re2::RE2 r6("(\\d{14})$");
  static const re2::RE2 r7("(\\d{1,4}[/.,-]\\d{1,2}[/.,-]\\d{1,2}\\s\\d{1,2}[/:.,-]\\d{1,2}[/:.,-]\\d{1,2})");
  static const re2::RE2 r8("(\\d{1,2}[/.,-]\\d{1,2}[/.,-]\\d{1,2}\\s\\d{1,2}[/:.,-]\\d{1,2}[/:.,-]\\d{1,2})");
  static const re2::RE2 r9("(\\d{8}\\s\\d{6})");
  static const re2::RE2 r10("(\\d{1,4}[/.,-]\\d{1,2}[/.,-]\\d{1,2})");
  static const re2::RE2 r11("(\\d{1,2}[/.,-]\\d{1,2}[/.,-]\\d{1,2})");
  static const re2::RE2 r12("(\\d{8})");
  static const re2::RE2 r13("(\\d{6})");
  static const Shape shapes[] = {{&r1, true},   {&r2, true},   {&r3, true},  {&r4, true},  {&r5, true},
                                 {&r6, false},  {&r7, false},  {&r8, false}, {&r9, false}, {&r10, false},
                                 {&r11, false}, {&r12, false}, {&r13, false}};
  count = sizeof shapes / sizeof shapes[0];
  return shapes;
}

// A view, not a copy: s has to outlive the match.
re2::StringPiece Piece(const LString& s) { return re2::StringPiece(s.data(), s.size()); }

void RemoveFirstBlank(LString& text) {
  const std::size_t at = text.find(' ');
  if (at != LString::npos) text.erase(at, 1);
}

// Appends the characters [first, last] of text.
void Pick(LString& out, const LString& text, std::size_t first, std::size_t last) {
  out.append(text, first, last - first + 1);
}

// The date and time fields of YYYY-MM-DD HH:MI:SS, shifted by one for a
// leading "-"; dateOnly stops after the day.
void PickFields(LString& out, const LString& text, std::size_t shift, bool dateOnly) {
  // The first pick takes the sign along with the year. For "-0044-03-15" the shift is 1 and the
  // picks are "-0044", "03" and "15".
  Pick(out, text, 0, 3 + shift);
  Pick(out, text, 5 + shift, 6 + shift);
  Pick(out, text, 8 + shift, 9 + shift);
  if (dateOnly) return;
  Pick(out, text, 11 + shift, 12 + shift);
  Pick(out, text, 14 + shift, 15 + shift);
  Pick(out, text, 17 + shift, 18 + shift);
}

}  // namespace

namespace TVDATE {

int ConvertDateTimeToUndelimited(const LString& dateTime, LString& out) {
  try {
    bool era = true;
    LString body = dateTime;
    if (!body.empty() && body[0] == '-') {
      era = false;
      body.erase(0, 1);
    }
    if (HasStrayWhitespace(body)) tvdate::Raise(tvdate::kValueError, "illegal date value.");
    const bool letters = re2::RE2::PartialMatch(Piece(body), tvdate::LetterPattern());
    if (letters) body = String_Toupper(body);
    LString result;
    if (re2::RE2::PartialMatch(Piece(body), tvdate::DelimiterPattern())) {
      // The delimited shapes are those the literal recogniser decides by.
      const DateLiteralPatterns& patterns = GetDateLiteralPatterns();
      const re2::RE2* const* rows = letters ? patterns.letter : patterns.digit;
      int row = 0;
      while (row < 5 && !re2::RE2::FullMatch(Piece(body), *rows[row])) ++row;
      if (row == 5) tvdate::Raise(tvdate::kValueError, "illegal date value.");
      // The row number carries meaning, so the order of the pattern tables must stay. Row 4 has no
      // delimiter left once its blank is gone and takes the digit-only check; rows 0 and 1 pass
      // true to the delimited check, rows 2 and 3 false.
      if (row == 4) {
        RemoveFirstBlank(body);
        if (letters) ParseMonthFormat(body);
        result = AdjustAndCheckDate(body, era, false);
      } else {
        if (letters) ParseMonthFormat(body);
        result = AdjustAndCheckDateWithDelimiter(body, era, row < 2);
      }
    } else {
      if (letters) ParseMonthFormat(body);
      // Letters that ParseMonthFormat did not turn into digits are refused here.
      if (!DATE_IsDigit(body)) tvdate::Raise(tvdate::kValueError, "illegal date value.");
      result = AdjustAndCheckDate(body, era, false);
    }
    out = result;
    return 0;
  } catch (LException* e) {
    return tvdate::ReleaseCode(e);
  } catch (const std::exception&) {
    return tvdate::kUnknownError;
  }
}

int ChartoTimestampWithPrecision(const LString& text, unsigned int precision, bool allowLongFraction, LString& out,
                                 std::size_t* fractionDigits) {
  if (precision > 6) return tvdate::kArgumentError;
  // The text is read up to its first NUL.
  StandardTimestamp standard;
  // A standard text with more than six fraction digits is not refused here when allowLongFraction
  // is off. It goes on to the cascade, which applies the same limit and supplies the error code.
  if (ReadStandardTimestamp(text.data(), std::strlen(text.c_str()), standard) &&
      (allowLongFraction || standard.fractionLength <= 6)) {
    try {
      AssignUndelimited(standard, precision, out);
    } catch (const std::exception&) {
      return tvdate::kUnknownError;
    }
    if (fractionDigits != nullptr) *fractionDigits = standard.fractionLength;
    return 0;
  }
  return ChartoTimestampWithPrecisionByPatterns(text, precision, allowLongFraction, out, fractionDigits);
}

int ChartoTimestampWithPrecisionByPatterns(const LString& text, unsigned int precision, bool allowLongFraction,
                                           LString& out, std::size_t* fractionDigits) {
  if (precision > 6) return tvdate::kArgumentError;
  // The text is read up to its first NUL.
  const LString input(text.c_str());
  if (HasStrayWhitespace(input)) return tvdate::kValueError;
  const bool sign = !input.empty() && input[0] == '-';
  const std::size_t begin = sign ? 1 : 0;
  const re2::StringPiece rest(input.data() + begin, input.size() - begin);
  const bool letters = re2::RE2::PartialMatch(rest, tvdate::LetterPattern());

  std::size_t count = 0;
  const Shape* shapes = nullptr;
  // Declared outside the if because subject keeps a view into it through the match loop.
  LString upper;
  re2::StringPiece subject = rest;
  if (letters) {
    upper = String_Toupper(input);
    subject = re2::StringPiece(upper.data() + begin, upper.size() - begin);
    shapes = LetterShapes(count);
  } else {
    shapes = DigitShapes(count);
  }
  std::string dateTime;
  std::string fraction;
  std::size_t row = 0;
  for (; row < count; ++row) {
    const Shape& s = shapes[row];
    if (s.hasFraction ? re2::RE2::FullMatch(subject, *s.pattern, &dateTime, &fraction)
                      : re2::RE2::FullMatch(subject, *s.pattern, &dateTime)) {
      break;
    }
  }
  if (row == count) return tvdate::kValueError;
  if (!shapes[row].hasFraction) fraction.clear();

  // The sign was left out of the match and goes back on, as ConvertDateTimeToUndelimited takes it
  // off itself to set the era.
  LString signedDateTime = sign ? LString("-") : LString();
  signedDateTime.append(dateTime.data(), dateTime.size());
  LString result;
  const int r = ConvertDateTimeToUndelimited(signedDateTime, result);
  if (r != 0) return r;
  if (!allowLongFraction && fraction.size() > 6) return tvdate::kValueError;
  // Taken before the resize below, so a text with ".123" reports 3 at any precision.
  if (fractionDigits != nullptr) *fractionDigits = fraction.size();
  // A literal without a fraction still gets its zeros: at precision 3, "20240115" ends in ".000".
  // Precision 0 drops both the point and the digits.
  if (precision > 0) {
    fraction.resize(precision, '0');  // cut, or padded with "0"; never rounded
    result.push_back('.');
    result.append(fraction.data(), fraction.size());
  }
  out = result;
  return 0;
}

}  // namespace TVDATE

int DATE_ChartoTimestampWithPrecision(const LString& text, unsigned int precision, bool allowLongFraction,
                                      LString& out) {
  return TVDATE::ChartoTimestampWithPrecision(text, precision, allowLongFraction, out, nullptr);
}

int DATE_ChartoDateNoCheckDelDelimit(const LString& text, unsigned int precision, LString& out) {
  return tvdate::Guard("DATE_ChartoDateNoCheckDelDelimit", [&]() -> int {
    if (precision > 6) tvdate::Raise(tvdate::kArgumentError, "illegal function argument.");
    const std::size_t n = text.size();
    const bool sign = n > 0 && text[0] == '-';
    const std::size_t p = precision;
    LString result;
    int r = static_cast<int>(precision);
    if (n == 10 || n == 11) {
      PickFields(result, text, n - 10, true);
      result.append("000000");
    } else if (n == 14 || (n == 15 && sign)) {
      result = text;
      // Has to come before the test for 19 or 20 characters, because an undelimited text with four
      // fraction digits is also 19 long. The "." at index 14 tells them apart: in "2024-01-15
      // 10:30:00" that place holds the first minute digit.
      r = 0;
    } else if (p >= 1 && ((!sign && n == 15 + p && text[14] == '.') || (sign && n == 16 + p && text[15] == '.'))) {
      result = text;
      r = 0;
    } else if (n == 19 || n == 20) {
      PickFields(result, text, n - 19, false);
    } else if ((n > 20 && !sign) || (n >= 22 && sign)) {
      const std::size_t shift = sign ? 1 : 0;
      PickFields(result, text, shift, false);
      if (p >= 1) {
        result.push_back(text[19 + shift]);
        for (std::size_t i = 0; i < p; ++i) {
          const std::size_t at = 20 + shift + i;
          // Pads when the text runs out: ".12" at precision 6 gives ".120000".
          result.push_back(at < n ? text[at] : '0');
        }
      }
      // Counts the digits in the text, not those copied: "2024-01-15 10:30:00.123" is 23 long and
      // gives 3 whatever the precision.
      r = static_cast<int>(n - 20 - shift);
    }
    // Any other layout gives the empty text.
    out = result;
    return r;
  });
}
