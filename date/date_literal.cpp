/*
 * Turns date text into the undelimited form by several routes. A literal first meets a positional
 * reader; what that does not take goes to a cascade, where one of two ten-row pattern tables finds
 * the shape and the same row of kReadings picks the field reader. A plain date goes through the
 * timestamp reader and then has its time part tested for midnight. Text with a format model skips
 * the patterns: the converted model and the input are walked side by side. The field readers throw
 * LException pointers, which the cascade and the plain date reader turn into negative codes, while
 * the format-model reader lets them pass to its caller.
 */
#include "date/date_literal_detail.h"

#include <re2/re2.h>

#include <exception>

#include "common/replace_string.h"
#include "date/date_check.h"
#include "date/date_element.h"
#include "date/date_format_detail.h"
#include "date/date_library.h"
#include "date/standard_timestamp.h"
#include "date/total_seconds.h"
#include "platform/clock.h"

namespace {

// How a delimited form that matched is read.
enum class Reading {
  kDelimitedShortYear,  // AdjustAndCheckDateWithDelimiter with the YY window
  kDelimited,           // AdjustAndCheckDateWithDelimiter, year as written
  kCompact,             // first blank removed, AdjustAndCheckDate without fraction
  kCompactPoint,        // first "." removed, AdjustAndCheckDate with fraction
  kCompactBlank,        // first blank removed, AdjustAndCheckDate with fraction
  kCompactBlankPoint,   // first blank, then first "." removed; with fraction
};

// Rows 0..4 hold no fraction; with fractions not allowed the search stops
// behind them.
const Reading kReadings[10] = {Reading::kDelimitedShortYear,
                               Reading::kDelimitedShortYear,
                               Reading::kDelimited,
                               Reading::kDelimited,
                               Reading::kCompact,
                               Reading::kDelimitedShortYear,
                               Reading::kDelimited,
                               Reading::kCompactPoint,
                               Reading::kCompactBlank,
                               Reading::kCompactBlankPoint};
// Serves both as the row limit when fractions are refused and as the test for returning precision
// 0, so it must move together with the order of kReadings and of both pattern tables.
constexpr int kRowsWithoutFraction = 5;

bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Removes the first blank (the character a "\s" of the pattern matched).
void RemoveFirstBlank(LString& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (IsBlank(text[i])) {
      text.erase(i, 1);
      return;
    }
  }
}

// Leaves the text alone when c does not occur.
void RemoveFirst(LString& text, char c) {
  const size_t at = text.find(c);
  if (at != LString::npos) text.erase(at, 1);
}

// Used for the model and for the input alike. A ":" is not among them, because the models read
// here hold dates without a time.
bool IsDateDelimiter(char c) { return c == ' ' || c == ',' || c == '-' || c == '.' || c == '/'; }

}  // namespace

// Row n of either table is read as kReadings[n] says, so a pattern added, removed or moved here
// needs the same change there. The function-local statics are built once, on the first call, and
// the returned struct only points at them.
const DateLiteralPatterns& GetDateLiteralPatterns() {
  // The forms with a one- or two-digit year come before those with one to four digits, because the
  // first full match wins. "24-JAN-05" fits both and must get the YY window; "124-JAN-05" fails
  // here, reaches l3 and keeps the year 124.
  static const re2::RE2 l1("\\d{1,2}[/.,-][A-Z]+[/.,-]\\d{1,2}");
  static const re2::RE2 l2("\\d{1,2}[/.,-][A-Z]+[/.,-]\\d{1,2}\\s\\d{1,2}[/:.,-]\\d{1,2}[/:.,-]\\d{1,2}");
  static const re2::RE2 l3("\\d{1,4}[/.,-][A-Z]+[/.,-]\\d{1,2}");
  static const re2::RE2 l4("\\d{1,4}[/.,-][A-Z]+[/.,-]\\d{1,2}\\s\\d{1,2}[/:.,-]\\d{1,2}[/:.,-]\\d{1,2}");
  static const re2::RE2 l5("\\d{4}[A-z]+\\d{2}\\s\\d{6}");
  // The fraction has no upper length here, unlike in d6 and d7. A seventh digit still matches, and
  // the delimited reader then refuses it with its own FF message; in the digit table no row
  // matches at all.
  static const re2::RE2 l6("\\d{1,2}[/.,-][A-Z]+[/.,-]\\d{1,2}\\s\\d{1,2}[/:.,-]\\d{1,2}[/:.,-]\\d{1,2}\\.\\d+");
  static const re2::RE2 l7("\\d{1,4}[/.,-][A-Z]+[/.,-]\\d{1,2}\\s\\d{1,2}[/:.,-]\\d{1,2}[/:.,-]\\d{1,2}\\.\\d+");
  static const re2::RE2 l8("\\d{4}[A-Z]+\\d{8}\\.\\d+");
  // The fraction follows the seconds directly, so at least seven digits must stand behind the
  // blank; exactly six is the shape of l5.
  static const re2::RE2 l9("\\d{4}[A-z]+\\d{2}\\s\\d{6}\\d+");
  static const re2::RE2 l10("\\d{4}[A-z]+\\d{2}\\s\\d{6}\\.\\d+");
  static const re2::RE2 d1("\\d{1,2}[/.,-]\\d{1,2}[/.,-]\\d{1,2}");
  static const re2::RE2 d2("\\d{1,2}[/.,-]\\d{1,2}[/.,-]\\d{1,2}\\s\\d{1,2}[/:.,-]\\d{1,2}[/:.,-]\\d{1,2}");
  static const re2::RE2 d3("\\d{1,4}[/.,-]\\d{1,2}[/.,-]\\d{1,2}");
  static const re2::RE2 d4("\\d{1,4}[/.,-]\\d{1,2}[/.,-]\\d{1,2}\\s\\d{1,2}[/:.,-]\\d{1,2}[/:.,-]\\d{1,2}");
  static const re2::RE2 d5("\\d{8}\\s\\d{6}");
  static const re2::RE2 d6("\\d{1,2}[/.,-]\\d{1,2}[/.,-]\\d{1,2}\\s\\d{1,2}[/:.,-]\\d{1,2}[/:.,-]\\d{1,2}\\.\\d{1,6}");
  static const re2::RE2 d7("\\d{1,4}[/.,-]\\d{1,2}[/.,-]\\d{1,2}\\s\\d{1,2}[/:.,-]\\d{1,2}[/:.,-]\\d{1,2}\\.\\d{1,6}");
  static const re2::RE2 d8("\\d{14}\\.\\d+");
  static const re2::RE2 d9("\\d{8}\\s\\d{6}\\d+");
  static const re2::RE2 d10("\\d{8}\\s\\d{6}\\.\\d+");
  // These last three patterns belong to neither ten-row table, and the cascade below does not try
  // them.
  static const re2::RE2 letterCompact("\\d{4}[A-Z]+\\d{8}");
  static const re2::RE2 letterCompactFraction("\\d{4}[A-Z]+\\d{8}\\d+");
  static const re2::RE2 digitCompactFraction("\\d{14}\\d+");
  static const DateLiteralPatterns patterns{{&l1, &l2, &l3, &l4, &l5, &l6, &l7, &l8, &l9, &l10},
                                            {&d1, &d2, &d3, &d4, &d5, &d6, &d7, &d8, &d9, &d10},
                                            &letterCompact,
                                            &letterCompactFraction,
                                            &digitCompactFraction};
  return patterns;
}

// Cuts the text at each separator and stores the fields by position only: what a separator is does
// not matter, just how many came before. A date alone leaves the time fields at 0, and a seventh
// field is taken as the fraction.
LString AdjustAndCheckDateWithDelimiter(const LString& text, bool era, bool twoDigitYear, int32_t* precisionOut) {
  return tvdate::Guard("TVDATE::AdjustAndCheckDateWithDelimiter", [&] {
    // year, month, day, hour, minute, second, fraction
    int64_t fields[7] = {0, 0, 0, 0, 0, 0, 0};
    size_t fractionLength = 0;
    int count = 0;
    size_t start = 0;
    // The loop runs one step past the last character so that the end of the text closes the last
    // field; testing the size first keeps text[i] from being read there.
    for (size_t i = 0; i <= text.size(); ++i) {
      const bool separator = i == text.size() || text[i] == ',' || text[i] == '-' || text[i] == '.' || text[i] == '/' ||
                             text[i] == ':' || IsBlank(text[i]);
      if (!separator) continue;
      // Seven fields are already stored, so an eighth would write behind the array.
      if (count == 7) tvdate::Raise(tvdate::kValueError, "illegal date value.");
      int64_t value = 0;
      size_t j = start;
      for (; j < i && tvdate::IsDigitChar(text[j]); ++j) {
        // Digits stop being added once the value reaches 1000000000, which keeps a long run of
        // digits from overflowing the 64-bit sum.
        if (value < 1000000000) value = value * 10 + (text[j] - '0');
      }
      fields[count] = value;
      // The length is kept apart from the value because leading zeros vanish in the number: "0123"
      // and "123" are different fractions.
      if (count == 6) fractionLength = i - start;
      ++count;
      start = i + 1;
    }
    DATE_ELEMENT_t e{0, 0, 0, 0, 0, 0, 0, era};
    e.year = static_cast<int32_t>(fields[0]);
    e.month = static_cast<int32_t>(fields[1]);
    e.day = static_cast<int32_t>(fields[2]);
    e.hour = static_cast<int32_t>(fields[3]);
    e.minute = static_cast<int32_t>(fields[4]);
    e.second = static_cast<int32_t>(fields[5]);
    if (count == 7) {
      // More than six fraction digits would be read as whole microseconds.
      if (fractionLength < 1 || fractionLength > 6) tvdate::Raise(tvdate::kValueError, "illegal date FF value.");
      int64_t micro = fields[6];
      // Scales the digits to microseconds: "0123" gives 123 with length 4, and two more steps make
      // it 12300.
      for (size_t k = fractionLength; k < 6; ++k) micro *= 10;
      e.microsecond = static_cast<int32_t>(micro);
    }
    if (twoDigitYear) {
      // The window only yields years of the common era, so "-24-01-05" is refused. With three
      // digits, "-024-01-05" misses the short-year rows and is read as year 24 before it.
      if (!era) tvdate::Raise(tvdate::kValueError, "illegal date value.");
      e.year = FourDigitYear(e.year);
    }
    // Must follow the window, so that the day is tested in the final year: "00-02-29" is checked
    // as a day of 2000, not of year 0.
    DataRangeCheck(e, true, false, LString());
    // Counts the digits as written, trailing zeros included: ".50" gives 2.
    const int fractionDigits = count == 7 ? static_cast<int>(fractionLength) : 0;
    if (precisionOut) *precisionOut = fractionDigits;
    return UndelimitedDateTime(e, era, fractionDigits);
  });
}

void ParseMonthFormat(LString& text) {
  tvdate::Guard("TVDATE::ParseMonthFormat", [&] {
    // Full names have to come first: replacing "JAN" before "JANUARY" would leave "01UARY". The
    // second "MAY" row finds nothing, as the first has already replaced every one.
    static const char* const kNames[24][2] = {
        {"JANUARY", "01"},  {"FEBRUARY", "02"}, {"MARCH", "03"},  {"APRIL", "04"},     {"MAY", "05"},
        {"JUNE", "06"},     {"JULY", "07"},     {"AUGUST", "08"}, {"SEPTEMBER", "09"}, {"OCTOBER", "10"},
        {"NOVEMBER", "11"}, {"DECEMBER", "12"}, {"JAN", "01"},    {"FEB", "02"},       {"MAR", "03"},
        {"APR", "04"},      {"MAY", "05"},      {"JUN", "06"},    {"JUL", "07"},       {"AUG", "08"},
        {"SEP", "09"},      {"OCT", "10"},      {"NOV", "11"},    {"DEC", "12"}};
    for (const auto& name : kNames) gReplaceString(text, name[0], name[1]);
  });
}

int DATE_ChartoTimestamp(const LString& text, LString& out, int allowFraction) {
  StandardTimestamp standard;
  // Takes the standard layouts without running a pattern. A fraction that is not allowed, or is
  // longer than six digits, is not refused here but handed to the cascade, which decides on the
  // result and its error code.
  if (ReadStandardTimestamp(text.data(), text.size(), standard) &&
      (standard.fractionLength == 0 || (allowFraction != 0 && standard.fractionLength <= 6))) {
    try {
      AssignUndelimited(standard, standard.fractionLength, out);
      return static_cast<int>(standard.fractionLength);
    } catch (const std::exception&) {
      return tvdate::kUnknownError;
    }
  }
  return TVDATE::ChartoTimestampByPatterns(text, out, allowFraction);
}

// Strips the sign, tests the white space, folds the case and then chooses a reader. The steps
// build on each other: the patterns know no leading "-" and only upper-case month names, and the
// readers expect digits where the month name stood.
int TVDATE::ChartoTimestampByPatterns(const LString& text, LString& out, int allowFraction) {
  try {
    bool era = true;
    LString body = text;
    // The sign has to go before the delimiter test, where "-" counts as a delimiter and would send
    // "-00440315" to the patterns.
    if (!body.empty() && body[0] == '-') {
      era = false;
      body.erase(0, 1);
    }
    // Only one blank, between the date and the time: the field splitter
    // would read other white space as a delimiter and shift the fields.
    if (HasStrayWhitespace(body)) tvdate::Raise(tvdate::kValueError, "illegal date value.");
    const bool letters = re2::RE2::PartialMatch(re2::StringPiece(body.data(), body.size()), tvdate::LetterPattern());
    if (letters) body = String_Toupper(body);
    // Only a view of body, so it is taken after the upper-casing, which assigns body anew. The
    // cascade edits the copy in work and leaves this view valid.
    const re2::StringPiece plain(body.data(), body.size());
    const bool delimited = re2::RE2::PartialMatch(plain, tvdate::DelimiterPattern());
    int32_t precision = 0;
    LString result;
    if (!delimited) {
      // "2024JAN05" becomes "20240105" here, which lets the digit test that follows apply to both
      // spellings.
      if (letters) ParseMonthFormat(body);
      if (!DATE_IsDigit(body)) tvdate::Raise(tvdate::kValueError, "illegal date value.");
      result = AdjustAndCheckDate(body, era, allowFraction != 0, &precision);
    } else {
      const DateLiteralPatterns& patterns = GetDateLiteralPatterns();
      // A single letter anywhere selects the letter table; the two tables are never mixed for one
      // text.
      const re2::RE2* const* rows = letters ? patterns.letter : patterns.digit;
      const int rowCount = allowFraction != 0 ? 10 : kRowsWithoutFraction;
      int row = 0;
      while (row < rowCount && !re2::RE2::FullMatch(plain, *rows[row])) ++row;
      if (row == rowCount) tvdate::Raise(tvdate::kValueError, "illegal date value.");
      LString work = body;
      switch (kReadings[row]) {
        case Reading::kDelimitedShortYear:
        case Reading::kDelimited:
          if (letters) ParseMonthFormat(work);
          result =
              AdjustAndCheckDateWithDelimiter(work, era, kReadings[row] == Reading::kDelimitedShortYear, &precision);
          break;
        case Reading::kCompact:
          // Joins date and time into one run: "2024JAN05 101112" becomes "2024JAN05101112" and
          // then, with the month replaced, "20240105101112".
          RemoveFirstBlank(work);
          if (letters) ParseMonthFormat(work);
          result = AdjustAndCheckDate(work, era, false, &precision);
          break;
        case Reading::kCompactPoint:
        case Reading::kCompactBlank:
        case Reading::kCompactBlankPoint:
          // The compact reader gets the fraction directly behind the 14 digits, so blank and point
          // are removed as the row requires: "20240105 101112.25" becomes "2024010510111225". The
          // point can go because the first 14 digits have a fixed width.
          if (kReadings[row] != Reading::kCompactPoint) RemoveFirstBlank(work);
          if (kReadings[row] != Reading::kCompactBlank) RemoveFirst(work, '.');
          if (letters) ParseMonthFormat(work);
          result = AdjustAndCheckDate(work, era, true, &precision);
          break;
      }
      // These rows matched a text without a fraction, so 0 is reported whatever the reader stored.
      if (row < kRowsWithoutFraction) precision = 0;
    }
    out = result;
    return precision;
  } catch (LException* e) {
    // The library's codes have the top bit set and are negative as int, which is how a caller
    // tells them from a digit count.
    return tvdate::ReleaseCode(e);
  } catch (const std::exception&) {
    return tvdate::kUnknownError;
  }
}

int DATE_ChartoDate(const LString& text, LString& out, int allowFraction) {
  try {
    LString result;
    // A negative result of either kind becomes the one value error here; the code returned by the
    // timestamp reader is not passed on.
    if (DATE_ChartoTimestamp(text, result, allowFraction) < 0)
      tvdate::Raise(tvdate::kValueError, "illegal date value.");
    const size_t point = result.rfind('.');
    if (point != LString::npos) {
      // A fraction made of zeros is dropped: "20240105000000.00" is cut to "20240105000000", while
      // ".01" is refused.
      if (result.find_first_not_of('0', point + 1) != LString::npos)
        tvdate::Raise(tvdate::kValueError, "illegal date value.");
      result.erase(point);
    }
    // The last six characters are HHMISS once the fraction is gone, so this accepts midnight and
    // nothing else.
    if (result.size() < 6 || result.compare(result.size() - 6, 6, "000000") != 0)
      tvdate::Raise(tvdate::kValueError, "illegal date value.");
    out = result;
    return 0;
  } catch (LException* e) {
    return tvdate::ReleaseCode(e);
  } catch (const std::exception&) {
    return tvdate::kUnknownError;
  }
}

// Keeps two positions, i in the converted model and p in the input. Each model element reads one
// field at p and moves p by the width really used, so fields may be shorter than their element.
void DATE_ChartoDateWithFormat(const LString& text, const LString& format, LString& out) {
  tvdate::Guard("TVDATE::DATE_ChartoDateWithFormat", [&] {
    LString codes = String_Toupper(format);
    ParseDateFormat(codes);
    CheckFormat_toDate(codes);
    LString input = String_Toupper(text);
    // With names turned into two digits, the codes for month names can share the numeric reading
    // of "%m": "31-JAN-2024" is walked as "31-01-2024".
    ParseMonthFormat(input);

    // The clock supplies the year and month that the model may leave out; the day starts at 1.
    const tv::platform::LocalTime now = tv::platform::LocalNow();
    DATE_ELEMENT_t e{now.year, now.month, 1, 0, 0, 0, 0, true};
    bool dayGiven = false;
    bool dayOfYearGiven = false;
    LString dayOfYearText;
    const size_t length = input.size();
    // The end of the input counts as a stop, so the width tests below can look ahead without a
    // bounds check of their own.
    auto isStop = [&](size_t at) { return at >= length || IsDateDelimiter(input[at]); };
    auto readDigits = [&](const LString& field, const char* message) {
      // A NUL is refused by a test of its own, since it would enter the sum below as -48.
      if (!DATE_IsDigit(field) || field.find('\0') != LString::npos) tvdate::Raise(tvdate::kValueError, message);
      int32_t value = 0;
      for (char c : field) value = value * 10 + (c - '0');
      return value;
    };
    size_t p = 0;
    for (size_t i = 0; i < codes.size(); ++i) {
      const char c = codes[i];
      if (c != '%') {
        if (!IsDateDelimiter(c)) tvdate::Raise(tvdate::kFormatError, "illegal date format.");
        // A model delimiter steps over one input character without comparing the two, so
        // "31/01/2024" can be read with "DD-MM-YYYY".
        ++p;
        continue;
      }
      if (i + 1 >= codes.size()) tvdate::Raise(tvdate::kFormatError, "illegal date format.");
      const char code = codes[++i];
      // The switch below has a case for these eight codes; an element of any other kind is an
      // error of the model, not of the text.
      if (code != 'Y' && code != 'F' && code != 'y' && code != 'm' && code != 'b' && code != 'B' && code != 'd' &&
          code != 'j')
        tvdate::Raise(tvdate::kFormatError, "illegal date format.");
      if (p >= length) tvdate::Raise(tvdate::kValueError, "the date string is too short for the format.");
      // Two characters is the default width, and a stop right behind the first cuts it to one, as
      // for the day in "5-01-2024". The longer elements extend up to the next stop or their own
      // maximum.
      size_t w = 2;
      if (isStop(p + 1)) {
        w = 1;
      } else if (code == 'Y') {
        w = isStop(p + 2) ? 2 : isStop(p + 3) ? 3 : 4;
      } else if (code == 'F') {
        // One character more than for "Y", to make room for the sign: "-44-03-15" gives the field
        // "-44". The "-" at p itself is not tested as a stop.
        w = isStop(p + 2) ? 2 : isStop(p + 3) ? 3 : isStop(p + 4) ? 4 : 5;
      } else if (code == 'j') {
        w = isStop(p + 2) ? 2 : 3;
      }
      const LString field = input.substr(p, w);
      switch (code) {
        case 'm':
        case 'b':
        case 'B':
          e.month = readDigits(field, "illegal date MM value.");
          break;
        case 'd':
          e.day = readDigits(field, "illegal date DD value.");
          dayGiven = true;
          break;
        case 'y': {
          const int32_t yy = readDigits(field, "illegal date YY value.");
          // The window turns at 80: 79 gives 2079 and 80 gives 1980. A single digit works too, so
          // 5 gives 2005.
          e.year = yy >= 80 ? 1900 + yy : 2000 + yy;
          break;
        }
        case 'Y':
          e.year = readDigits(field, "illegal date YYYY value.");
          break;
        case 'F':
          if (field[0] == '-') {
            e.year = readDigits(field.substr(1), "illegal date SYYYY value.");
            e.era = false;
          } else {
            // Without a sign the field may have caught a digit of the next element. For "20240131"
            // it is "20240"; only "2024" is used, and w shrinks to 4 so that the month starts at
            // the right place.
            const LString year = field.substr(0, 4);
            e.year = readDigits(year, "illegal date YYYY value.");
            w = year.size();
          }
          break;
        case 'j':
          // Called only to refuse anything but digits; the value is dropped, and the text goes to
          // DataRangeCheck below.
          readDigits(field, "illegal date DDD value.");
          dayOfYearText = field;
          dayOfYearGiven = true;
          break;
      }
      p += w;
    }
    // Catches input left over as well as a delimiter that ran past the end: "2024-01" with a model
    // "YYYY-MM-" ends with p at 8 and length 7.
    if (p != length) tvdate::Raise(tvdate::kFormatError, "illegal date format.");
    DataRangeCheck(e, dayGiven, dayOfYearGiven, dayOfYearText);
    LString result;
    if (!e.era) result.push_back('-');
    AppendDigits(result, e.year, 4);
    AppendDigits(result, e.month, 2);
    AppendDigits(result, e.day, 2);
    result.append("000000");
    out = result;
  });
}
