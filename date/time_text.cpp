/*
 * Turns time-of-day text into HHMISS, with an optional fraction. Delimited text is split into
 * fields and undelimited text is read by position, but both ways end in CanonicalTime, which makes
 * the range checks and writes the result. NormaliseTimeText chooses between the two for texts
 * without a fraction; DATE_ChartoTimeWithPrecision first splits the fraction off by pattern, lets
 * NormaliseTimeText check the rest, then attaches the fraction at the wanted length. The readers
 * raise exceptions, which these last two functions turn into negative codes.
 */
#include "date/time_text_detail.h"

#include <re2/re2.h>

#include <exception>
#include <string>

#include "date/date_library.h"
#include "date/total_seconds.h"

namespace {

// The point counts as a delimiter too, so the one before a fraction closes the seconds field like
// any other.
bool IsTimeDelimiter(char c) { return c == '/' || c == ':' || c == '.' || c == ',' || c == '-'; }

// The C library's atol on a field, bounded so that a long digit run cannot
// overflow: leading blanks, an optional sign, then digits.
int64_t ReadField(const LString& text, size_t pos, size_t end) {
  while (pos < end && (text[pos] == ' ' || (text[pos] >= '\t' && text[pos] <= '\r'))) ++pos;
  bool negative = false;
  if (pos < end && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
  int64_t value = 0;
  for (; pos < end && tvdate::IsDigitChar(text[pos]); ++pos) {
    // Once the value reaches the bound further digits are dropped. It is then still far above
    // every range the callers accept, so the field is rejected rather than wrapped into a valid
    // number.
    if (value < 100000000000ll) value = value * 10 + (text[pos] - '0');
  }
  return negative ? -value : value;
}

// Indexed by the number of fraction digits, this scales them to microseconds: "25" has two digits,
// so 25 * 10000 = 250000.
const int64_t kScale[7] = {1000000, 100000, 10000, 1000, 100, 10, 1};

// Checks the fields and writes HHMISS, with "." and the first fractionDigits
// of the six microsecond digits when fractionDigits > 0.
LString CanonicalTime(int64_t hour, int64_t minute, int64_t second, int64_t micro, int fractionDigits) {
  // The check comes before the casts to int and the digit writing, which would silently drop the
  // leading digits of a value too wide for its field.
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || micro < 0 || micro >= 1000000)
    tvdate::Raise(tvdate::kValueError, "illegal Time values.");
  char buffer[16];
  int pos = WriteDigits(buffer, 2, static_cast<int>(hour), 0, false);
  pos = WriteDigits(buffer, 2, static_cast<int>(minute), pos, false);
  pos = WriteDigits(buffer, 2, static_cast<int>(second), pos, true);
  LString out(buffer, pos);
  if (fractionDigits > 0) {
    // All six digits are written and then cut, which keeps leading zeros: 50000 microseconds
    // become "050000", and two digits of it give ".05".
    WriteDigits(buffer, 6, static_cast<int>(micro), 0, true);
    out.push_back('.');
    out.append(buffer, fractionDigits);
  }
  return out;
}

// Splits at the delimiters into at most four fields, the fourth being the fraction. "9:05:07.25"
// gives 9, 5, 7 and 25 with a fraction length of 2, and so "090507.25". Fields that are not given
// stay 0, so "9:5" gives "090500".
LString TimeWithDelimiter(const LString& text, int32_t* fractionDigits) {
  int64_t fields[4] = {0, 0, 0, 0};
  size_t fractionLength = 0;
  int stored = 0;
  size_t start = 0;
  // The loop runs one step past the last character so that the end of the text closes the last
  // field.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && !IsTimeDelimiter(text[i])) continue;
    // A delimiter (or the end) closes a field; a fifth field is one too many.
    if (stored == 4) tvdate::Raise(tvdate::kValueError, "illegal time format.");
    fields[stored] = ReadField(text, start, i);
    // The length has to be kept apart from the value, because ".05" and ".5" both read as 5.
    if (stored == 3) fractionLength = i - start;
    ++stored;
    start = i + 1;
  }
  int64_t micro = 0;
  if (stored == 4) {
    // Also keeps the index into kScale within the table.
    if (fractionLength < 1 || fractionLength > 6)
      tvdate::Raise(tvdate::kValueError, "The maximum fractional precision is exceeded.");
    if (fields[3] < 0 || fields[3] >= 1000000) tvdate::Raise(tvdate::kValueError, "illegal Time values.");
    micro = fields[3] * kScale[fractionLength];
  }
  LString out = CanonicalTime(fields[0], fields[1], fields[2], micro, static_cast<int>(fractionLength));
  // Set only after CanonicalTime has accepted the fields, so a failed call leaves the caller's
  // count alone.
  if (fractionDigits) *fractionDigits = static_cast<int32_t>(fractionLength);
  return out;
}

// A two-character field whose first character may be a sign.
int64_t ReadPair(const LString& text, size_t pos) {
  int64_t value = 0;
  bool negative = false;
  size_t i = pos;
  if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
  for (; i < pos + 2 && tvdate::IsDigitChar(text[i]); ++i) value = value * 10 + (text[i] - '0');
  // For example "1x" stops after one digit and gives -1, which CanonicalTime refuses for hour,
  // minute and second alike.
  if (i < pos + 2) return -1;  // not a number: fails the range check
  return negative ? -value : value;
}

}  // namespace

// Fills the field from its last digit backwards, padding with zeros: 7 in two places gives "07".
// The returned position is where the next field starts; the closing NUL is not counted, so calls
// can be chained.
int WriteDigits(char* buffer, int count, int value, int position, bool end) {
  for (int i = count - 1; i >= 0; --i) {
    buffer[position + i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  if (end) buffer[position + count] = '\0';
  return position + count;
}

LString AdjustAndCheckTimeWithDelimiter(const LString& text) {
  return tvdate::Guard("TVDATE::AdjustAndCheckTimeWithDelimiter", [&] { return TimeWithDelimiter(text, nullptr); });
}

LString AdjustAndCheckTimeWithDelimiter(const LString& text, int32_t* fractionDigits) {
  return tvdate::Guard("TVDATE::AdjustAndCheckTimeWithDelimiter",
                       [&] { return TimeWithDelimiter(text, fractionDigits); });
}

LString AdjustAndCheckTime(const LString& text, bool allowFraction, int32_t* fractionDigits) {
  return tvdate::Guard("TVDATE::AdjustAndCheckTime", [&] {
    const size_t length = text.size();
    int64_t hour = 0, minute = 0, second = 0, micro = 0;
    int digits = 0;
    // The accepted lengths are HHMI, HHMISS and, with allowFraction, HHMISS followed by 1 to 6
    // fraction digits. The upper limit of 12 also bounds the index into kScale.
    if (length == 6 || length == 4 || (allowFraction && length >= 7 && length <= 12)) {
      hour = ReadPair(text, 0);
      minute = ReadPair(text, 2);
      if (length != 4) second = ReadPair(text, 4);
      if (length > 6) {
        digits = static_cast<int>(length - 6);
        // Needed because ReadField alone would accept blanks or a sign and stop quietly at the
        // first other character.
        for (size_t i = 6; i < length; ++i)
          if (text[i] < '0' || text[i] > '9') tvdate::Raise(tvdate::kValueError, "illegal Time values.");
        // "123456789" has three digits behind the sixth: 789 * 1000 = 789000 microseconds, written
        // as "123456.789".
        micro = ReadField(text, 6, length) * kScale[digits];
      }
    } else {
      tvdate::Raise(tvdate::kValueError, "illegal date value.");
    }
    LString out = CanonicalTime(hour, minute, second, micro, digits);
    if (fractionDigits) *fractionDigits = digits;
    return out;
  });
}

LString AdjustAndCheckTime(const LString& text, int32_t* fractionDigits) {
  return AdjustAndCheckTime(text, true, fractionDigits);
}

// The expressions are compiled once, on the first call, and C++ makes that initialisation
// thread-safe. The struct holds only pointers to them, so they must be static as well. Its
// initialiser goes by position and has to follow the order of the struct's members.
const TimeNormalisePatterns& GetTimeNormalisePatterns() {
  static const re2::RE2 twoFields("\\d{1,2}[/:.,-]\\d{1,2}");
  static const re2::RE2 threeFields("\\d{1,2}[/:.,-]\\d{1,2}[/:.,-]\\d{1,2}");
  static const re2::RE2 threeFieldsFraction("\\d{1,2}[/:.,-]\\d{1,2}[/:.,-]\\d{1,2}\\.\\d{1,6}");
  static const re2::RE2 sixDigitsFraction("\\d{6}\\.\\d{1,6}");
  static const TimeNormalisePatterns patterns{&twoFields, &threeFields, &threeFieldsFraction, &sixDigitsFraction};
  return patterns;
}

// Group 1 is the time and group 2, where there is one, the fraction. RE2 fails a match that asks
// for more outputs than the pattern has groups, so a change to the groups must be matched in
// DATE_ChartoTimeWithPrecision.
const TimePrecisionPatterns& GetTimePrecisionPatterns() {
  static const re2::RE2 p1("(\\d{6})\\.$");
  static const re2::RE2 p2("(\\d{6})\\.(\\d+)$");
  static const re2::RE2 p3("(\\d{1,2}[/:.,-]\\d{1,2}[/:.,-]\\d{1,2})\\.$");
  static const re2::RE2 p4("(\\d{1,2}[/:.,-]\\d{1,2}[/:.,-]\\d{1,2})\\.(\\d+)$");
  static const re2::RE2 p5("(\\d{6})$");
  static const re2::RE2 p6("(\\d{6})(\\d+)$");
  static const re2::RE2 p7("(\\d{1,2}[/:.,-]\\d{1,2}[/:.,-]\\d{1,2})");
  static const re2::RE2 p8("(\\d{1,2}[/:.,-]\\d{1,2})");
  static const re2::RE2 p9("(\\d{4})");
  static const TimePrecisionPatterns patterns{&p1, &p2, &p3, &p4, &p5, &p6, &p7, &p8, &p9};
  return patterns;
}

int NormaliseTimeText(const LString& text, LString& out, int /*unused*/) {
  try {
    const re2::StringPiece plain(text.data(), text.size());
    LString canonical;
    if (re2::RE2::PartialMatch(plain, tvdate::DelimiterPattern())) {
      const TimeNormalisePatterns& p = GetTimeNormalisePatterns();
      // Admitting only two or three fields here means the delimited reader never meets a fourth
      // field, so the result has no fraction.
      if (!re2::RE2::FullMatch(plain, *p.three_fields) && !re2::RE2::FullMatch(plain, *p.two_fields))
        tvdate::Raise(tvdate::kValueError, "illegal date value.");
      canonical = AdjustAndCheckTimeWithDelimiter(text);
    } else {
      if (!DATE_IsDigit(text)) tvdate::Raise(tvdate::kValueError, "illegal time value.");
      canonical = AdjustAndCheckTime(text, false, nullptr);
    }
    out = canonical;
    return 0;
  } catch (LException* e) {
    return tvdate::ReleaseCode(e);
  } catch (const std::exception&) {
    return tvdate::kUnknownError;
  }
}

int DATE_ChartoTimeWithPrecision(const LString& text, unsigned precision, bool longFraction, LString& out) {
  try {
    if (precision > 6) tvdate::Raise(tvdate::kArgumentError, "illegal function argument.");
    const TimePrecisionPatterns& p = GetTimePrecisionPatterns();
    const re2::StringPiece plain(text.data(), text.size());
    std::string timePart;
    std::string fraction;
    // The shapes that carry a fraction fill both strings; the others leave fraction empty, which
    // later becomes all zeros.
    if (!re2::RE2::FullMatch(plain, *p.six_digits_point_fraction, &timePart, &fraction) &&
        !re2::RE2::FullMatch(plain, *p.three_fields_point_fraction, &timePart, &fraction) &&
        !re2::RE2::FullMatch(plain, *p.six_digits_fraction, &timePart, &fraction) &&
        !re2::RE2::FullMatch(plain, *p.six_digits, &timePart) &&
        !re2::RE2::FullMatch(plain, *p.three_fields, &timePart) &&
        !re2::RE2::FullMatch(plain, *p.two_fields, &timePart) && !re2::RE2::FullMatch(plain, *p.four_digits, &timePart))
      return tvdate::kValueError;
    LString canonical;
    const int result = NormaliseTimeText(LString(timePart.data(), timePart.size()), canonical, 0);
    if (result < 0) return result;
    // Without longFraction, seven or more digits are an error even when the precision would have
    // cut them away.
    if (!longFraction && fraction.size() > 6) return tvdate::kValueError;
    if (precision > 0) {
      // One resize both cuts and pads: "12:34:56.789" at precision 2 gives "123456.78", and "0905"
      // at precision 3 gives "090500.000". At precision 0 the fraction is dropped together with
      // its point.
      fraction.resize(precision, '0');
      canonical.push_back('.');
      canonical.append(fraction.data(), precision);
    }
    out = canonical;
    return 0;
  } catch (LException* e) {
    return tvdate::ReleaseCode(e);
  } catch (const std::exception&) {
    return tvdate::kUnknownError;
  }
}
