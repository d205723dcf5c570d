/*
 * Translates format models into one-letter "%" codes and uses them to check a model, to find its
 * fraction digits and to write an undelimited date-time text in it. The model is upper-cased
 * first, then ParseDateFormat puts in the codes, then a scan walks over them; interval models go
 * to ChartoIntervalMakeFormat instead. For writing, DATE_DatetoChar checks the text, and
 * DATE_DatetoCharEx hands each code to a DATE_Format function that appends its field to a common
 * buffer. These functions find fields by fixed offset in YYYYMMDDHHMISS, so a leading "-" has to
 * be dropped or allowed for first. Failures travel as exceptions inside; DATE_DatetoChar and the
 * precision functions turn LException* into negative codes.
 */
#include "date/date_format_detail.h"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <stdexcept>

#include "common/replace_string.h"
#include "date/date_check.h"
#include "date/date_library.h"
#include "date/interval_detail.h"
#include "support/calendar/gregorian.h"

namespace gregorian = tv::gregorian;

namespace {

// Sunday stands first because DATE_Format_DAY indexes with the Weekday result less one. The short
// names are cut from the first three letters, so no second table has to be kept in step.
const char* const kWeekdays[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                 "July",    "August",   "September", "October", "November", "December"};
// The text behind a leading "-".
LString Strip(const LString& text) { return !text.empty() && text[0] == '-' ? text.substr(1) : text; }

// Up to count characters from pos; a field that starts at or behind the end
// of the text is an error (the caller's guard reports it as 0x9005FFFF).
LString Field(const LString& text, size_t pos, size_t count) {
  // The test includes pos equal to the size: HH over the date alone "20240131" asks for offset 8
  // of 8 characters and has to fail, not write an empty field.
  if (pos >= text.size()) throw std::out_of_range("invalid string position");
  return text.substr(pos, count);
}

// A decimal number of up to count characters from pos, stopping at the
// first non-digit.
int Number(const LString& text, size_t pos, size_t count) {
  const LString field = Field(text, pos, count);
  // The int cannot overflow, since the callers ask for 4 characters at most.
  int value = 0;
  for (char c : field) {
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
  }
  return value;
}

// The month of the (stripped) text, checked before it indexes a table.
int Month(const LString& text) {
  // Offset 4 holds the month only once the sign is gone; with "-" still in front, the window would
  // start on the last digit of the year.
  const int month = Number(text, 4, 2);
  if (month < 1 || month > 12) tvdate::Raise(tvdate::kValueError, "illegal date MM value.");
  return month;
}

// A wider set than Date_CheckDateFormat accepts, which does without "." and ",".
bool IsModelDelimiter(char c) { return c == ' ' || c == '/' || c == '-' || c == '.' || c == ':' || c == ','; }

// The precision functions turn their own errors into the (negative) code;
// a standard exception still leaves as 0x9005FFFF "unknown exception.".
template <class Body>
int CodeOrResult(const char* trail, Body&& body) {
  // The result and the error code share one int: a precision is 0 or more, a code is negative, so
  // callers tell them apart by sign.
  try {
    return body();
  } catch (LException* e) {
    return tvdate::ReleaseCode(e);
  } catch (const std::exception& cause) {
    // Wrapped and thrown by pointer, so that callers meet the same LException* type as elsewhere
    // in the library; trail names the function that failed.
    LException* e = new LException(tvdate::kUnknownError, "unknown exception.", cause);
    e->Append(trail);
    throw e;
  }
}

// The fraction digits of a timestamp or time model.
int PrecisionOf(const char* trail, const LString& model) {
  return CodeOrResult(trail, [&] {
    // Upper-casing has to come before the codes go in, because their case carries meaning: "%m" is
    // the month and "%M" the minute.
    LString converted = String_Toupper(model);
    ParseDateFormat(converted);
    // This refuses a second FF, so the loop below sets precision once at most. It passes over
    // characters outside the codes, which is why the loop has to reject those itself.
    CheckFormat_toDate(converted);
    int precision = 0;
    for (size_t i = 0; i < converted.size();) {
      const char c = converted[i];
      if (IsModelDelimiter(c)) {
        ++i;
      } else if (c == '%') {
        if (i + 1 >= converted.size()) break;
        const char letter = converted[i + 1];
        i += 2;
        if (letter != 'f') continue;
        // The digit behind FF survives the translation: "FF3" arrives as "%f3" and gives 3. Only
        // one digit is taken, so in "FF12" the 2 is left over and raises "illegal date format.".
        if (i < converted.size() && tvdate::IsDigitChar(converted[i])) {
          precision = converted[i] - '0';
          if (precision < 1 || precision > 6) tvdate::Raise(tvdate::kFormatError, "illegal fraction format.");
          ++i;
        } else {
          precision = 6;
        }
      } else {
        tvdate::Raise(tvdate::kFormatError, "illegal date format.");
      }
    }
    return precision;
  });
}

// Runs one field writer under the guard with its own trail. The writers append to out and never
// clear it, which lets DATE_DatetoCharEx build its text element by element.
template <class Body>
void Writer(const char* trail, Body&& body) {
  tvdate::Guard(trail, std::forward<Body>(body));
}

}  // namespace

// Replaces the element words in place by "%" codes. The words are matched in upper case, so the
// model has to be upper-cased beforehand; text that matches no word stays and is left for the
// later scans to judge.
void ParseDateFormat(LString& model) {
  tvdate::Guard("TVDATE::ParseDateFormat", [&] {
    // The order matters: a longer word has to be replaced before a shorter one inside it. With HH
    // ahead of HH24, "HH24" would become "%H24" and leave a stray 24; the same holds for DDD and
    // DD, SYYYY, YYYY and YY, and MONTH and MON.
    static const char* const kSteps[19][2] = {
        {"DDD", "%j"}, {"HH24", "%H"}, {"HH12", "%I"}, {"SYYYY", "%F"}, {"YYYY", "%Y"},  {"YY", "%y"},  {"MM", "%m"},
        {"DD", "%d"},  {"HH", "%H"},   {"MI", "%M"},   {"SS", "%S"},    {"MONTH", "%B"}, {"MON", "%b"}, {"AM", "%p"},
        {"PM", "%P"},  {"WW", "%W"},   {"DAY", "%A"},  {"DY", "%a"},    {"FF", "%f"}};
    for (const auto& step : kSteps) gReplaceString(model, step[0], step[1]);
  });
}

// Raises when two elements claim the same group. It expects the output of ParseDateFormat and
// looks only at the letters behind "%".
void CheckFormat_toDate(const LString& converted) {
  tvdate::Guard("TVDATE::CheckFormat_toDate", [&] {
    // Elements that answer the same question share a group: HH24, HH and HH12 the hour, AM and PM
    // the meridian, MONTH and MON the month name. WW, DAY and DY have no group and may repeat.
    // kGroups has to stay last, as it sizes the array.
    enum {
      kYear,
      kSignedYear,
      kShortYear,
      kMonth,
      kDay,
      kHour,
      kMinute,
      kSecond,
      kMonthName,
      kMeridian,
      kFraction,
      kGroups
    };
    bool seen[kGroups] = {};
    auto mark = [&](int group, const char* message) {
      if (seen[group]) tvdate::Raise(tvdate::kFormatError, message);
      seen[group] = true;
    };
    for (size_t i = 0; i < converted.size(); ++i) {
      if (converted[i] != '%') continue;
      if (i + 1 >= converted.size()) break;
      switch (converted[++i]) {
        case 'Y':
          mark(kYear, "illegal date YYYY format.");
          break;
        case 'F':
          mark(kSignedYear, "illegal date SYYYY format.");
          break;
        case 'y':
          mark(kShortYear, "illegal date YY format.");
          break;
        case 'm':
          mark(kMonth, "illegal date MM format.");
          break;
        case 'd':
          mark(kDay, "illegal date DD format.");
          break;
        case 'j':
          mark(kDay, "illegal date DDD format.");
          // A day of the year fixes the month as well, so an MM that follows DDD is refused.
          seen[kMonth] = true;
          break;
        case 'H':
          mark(kHour, "illegal date HH format.");
          break;
        case 'I':
          mark(kHour, "illegal date HH12 format.");
          break;
        case 'M':
          mark(kMinute, "illegal date MI format.");
          break;
        case 'S':
          mark(kSecond, "illegal date SS format.");
          break;
        case 'B':
          mark(kMonthName, "illegal date MONTH format.");
          break;
        case 'b':
          mark(kMonthName, "illegal date MON format.");
          break;
        case 'p':
          mark(kMeridian, "illegal date AM format.");
          break;
        case 'P':
          mark(kMeridian, "illegal date PM format.");
          break;
        case 'f':
          mark(kFraction, "illegal date FF format.");
          break;
        default:
          break;
      }
    }
  });
}

// Works on its own letter list and does not call CheckFormat_toDate, which is why an element may
// repeat here.
int Date_CheckDateFormat(const LString& model) {
  return tvdate::Guard("TVDATE::Date_Check_Date_Format", [&] {
    LString converted = String_Toupper(model);
    ParseDateFormat(converted);
    // The letter f is absent, so a model with FF raises.
    static const LString kLetters = "YFymdHIMSBbpPAajW";
    for (size_t i = 0; i < converted.size(); ++i) {
      const char c = converted[i];
      if (c == ' ' || c == '/' || c == '-' || c == ':') continue;
      if (c == '%' && i + 1 < converted.size() && kLetters.find(converted[i + 1]) != LString::npos) {
        ++i;
        continue;
      }
      tvdate::Raise(tvdate::kFormatError, "illegal date format.");
    }
    return 0;
  });
}

int DATE_GetPrecisionTimestampFormat(const LString& model) {
  return PrecisionOf("TVDATE::DATE_GetPrecisionTimestampFormat", model);
}

int DATE_GetPrecisionTimeFormat(const LString& model) {
  return PrecisionOf("TVDATE::DATE_GetPrecisionTimeFormat", model);
}

int DATE_GetPrecisionIntervalFormat(const LString& model) {
  return CodeOrResult("TVDATE::DATE_GetPrecisionIntervalFormat", [&] {
    if (model.empty()) return 0;
    IntervalFormatModel record{};
    ChartoIntervalMakeFormat(record, model);
    // The cast gives both returns of the lambda the type int, as its deduced return type requires.
    return static_cast<int>(record.fractionDigits);
  });
}

void DATE_Format_YYYY(const LString& undelimited, LString& out) {
  Writer("TVDATE::DATE_Format_YYYY", [&] {
    // YYYY has no place for a sign, so writing a year before the common era would silently turn it
    // into an AD year.
    if (!undelimited.empty() && undelimited[0] == '-') tvdate::Raise(tvdate::kFormatError, "illegal date YYYY format.");
    out += Field(undelimited, 0, 4);
  });
}

void DATE_Format_SYYYY(const LString& undelimited, LString& out) {
  Writer("TVDATE::DATE_Format_SYYYY", [&] {
    const bool bc = !undelimited.empty() && undelimited[0] == '-';
    // The sign counts as part of the field: "-00440315" gives "-0044". A year of the common era
    // gets no "+".
    out += Field(undelimited, 0, bc ? 5 : 4);
  });
}

void DATE_Format_YY(const LString& undelimited, LString& out) {
  Writer("TVDATE::DATE_Format_YY", [&] {
    if (!undelimited.empty() && undelimited[0] == '-') tvdate::Raise(tvdate::kFormatError, "illegal date YY format.");
    // The last two digits of the year, so "2024" gives "24".
    out += Field(undelimited, 2, 2);
  });
}

void DATE_Format_MM(const LString& undelimited, LString& out) {
  Writer("TVDATE::DATE_Format_MM", [&] { out += Field(Strip(undelimited), 4, 2); });
}

void DATE_Format_DD(const LString& undelimited, LString& out) {
  Writer("TVDATE::DATE_Format_DD", [&] { out += Field(Strip(undelimited), 6, 2); });
}

void DATE_Format_HH(const LString& undelimited, LString& out) {
  Writer("TVDATE::DATE_Format_HH", [&] { out += Field(Strip(undelimited), 8, 2); });
}

void DATE_Format_MI(const LString& undelimited, LString& out) {
  Writer("TVDATE::DATE_Format_MI", [&] { out += Field(Strip(undelimited), 10, 2); });
}

void DATE_Format_SS(const LString& undelimited, LString& out) {
  Writer("TVDATE::DATE_Format_SS", [&] { out += Field(Strip(undelimited), 12, 2); });
}

void DATE_Format_HH12(const LString& undelimited, LString& out) {
  Writer("TVDATE::DATE_Format_HH12", [&] {
    const LString text = Strip(undelimited);
    const int hour = Number(text, 8, 2);
    // Hours from 13 up lose 12 and are padded to two digits again, so 15 gives "03"; lower hours
    // are copied.
    if (hour >= 13) {
      char buffer[16];
      std::snprintf(buffer, sizeof buffer, "%02d", hour - 12);
      out += buffer;
    } else {
      out += Field(text, 8, 2);
    }
  });
}

void DATE_Format_AMPM(const LString& undelimited, LString& out) {
  // The hour in the text decides, not the word in the model: 09 gives "AM" and 15 gives "PM"
  // whether the model says AM or PM.
  Writer("TVDATE::DATE_Format_AMPM", [&] { out += Number(Strip(undelimited), 8, 2) < 12 ? "AM" : "PM"; });
}

void DATE_Format_MONTH(const LString& undelimited, const LString& element, LString& out) {
  Writer("TVDATE::DATE_Format_MONTH", [&] {
    const LString name = kMonths[Month(Strip(undelimited)) - 1];
    // Any element other than "MONTH" gets the three-letter form.
    out += element == "MONTH" ? name : name.substr(0, 3);
  });
}

void DATE_Format_DAY(const LString& undelimited, const LString& element, LString& out) {
  Writer("TVDATE::DATE_Format_DAY", [&] {
    const bool commonEra = undelimited.empty() || undelimited[0] != '-';
    // Day numbers run from 1 on 0001-01-01 forwards, and from 1 on 1 BC-12-31 backwards.
    const int days = Get_Total_Days_From_CE(Strip(undelimited), commonEra);
    // Undoes the two one-based counts to get the signed distance from 0001-01-01 that Weekday
    // takes: 0001-01-01 has days 1 and gives 0, 1 BC-12-31 has days 1 too and gives -1.
    const LString name = kWeekdays[gregorian::Weekday(commonEra ? days - 1 : -days) - 1];
    out += element == "DAY" ? name : name.substr(0, 3);
  });
}

void DATE_Format_DDD(const LString& undelimited, LString& out) {
  // Written without padding: 5 January gives "5", not "005".
  Writer("TVDATE::DATE_Format_DDD", [&] { out += std::to_string(Get_Day_Of_Year(Strip(undelimited))).c_str(); });
}

void DATE_Format_WW(const LString& undelimited, LString& out) {
  Writer("TVDATE::DATE_Format_WW",
         [&] { out += std::to_string((Get_Day_Of_Year(Strip(undelimited)) + 6) / 7).c_str(); });
}

void DATE_Format_ff(const LString& undelimited, int precision, LString& out) {
  Writer("DATE_Format_ff", [&] {
    // Has to come before the cast below, which would turn a negative precision into a huge length.
    if (precision < 1 || precision > 6) tvdate::Raise(tvdate::kFormatError, "illegal fraction format.");
    const LString text = Strip(undelimited);
    const size_t p = static_cast<size_t>(precision);
    // Fewer than 15 characters means no fraction, so zeros are written. A date alone takes this
    // path too and does not fail here as it does with HH, MI or SS.
    if (text.size() < 15) {
      out.append(p, '0');
      return;
    }
    // The fraction may stand behind a "." or directly behind the seconds. Extra digits are cut,
    // not rounded, and missing ones filled with zeros: ".129" gives "12" for FF2 and "129000" for
    // FF6.
    const size_t start = text[14] == '.' ? 15 : 14;
    const LString digits = text.substr(start, p);
    out += digits;
    out.append(p - digits.size(), '0');
  });
}

// Takes the text without its sign. Only the month is range-checked; the day is added as it stands.
// For "20240301" this is 1 + 60 = 61, with the leap day counted in the 60.
int Get_Day_Of_Year(const LString& undelimited) {
  const int year = Number(undelimited, 0, 4);
  const int month = Month(undelimited);
  const int day = Number(undelimited, 6, 2);
  return day + gregorian::DaysBeforeMonth(gregorian::Year(year), gregorian::Month(month));
}

// Takes the text without its sign and the era separately, as the sign would shift the offsets.
int Get_Total_Days_From_CE(const LString& undelimited, const bool& commonEra) {
  return tvdate::Guard("TVDATE::Get_Total_Days_From_CE", [&] {
    const int y = Number(undelimited, 0, 4);
    const int m = Month(undelimited);
    const int d = Number(undelimited, 6, 2);
    const std::int64_t count =
        gregorian::DayCount(gregorian::Year(commonEra ? y : -y), gregorian::Month(m), gregorian::Day(d));
    // Both eras count from 1, so the result for a real date is never 0: 0001-01-02 has count 1 and
    // gives 2, 1 BC-12-30 has count -2 and gives 2.
    return static_cast<int>(commonEra ? count + 1 : -count);
  });
}

void DATE_DatetoCharEx(const LString& undelimited, const LString& model, LString& out) {
  tvdate::Guard("DATE_DatetoCharEx", [&] {
    LString converted = String_Toupper(model);
    ParseDateFormat(converted);
    // The result grows in a local text and reaches out only at the end, so a failure halfway
    // leaves out as it was.
    LString text;
    for (size_t i = 0; i < converted.size(); ++i) {
      const char c = converted[i];
      if (IsModelDelimiter(c)) {
        text.push_back(c);
        continue;
      }
      // Catches letters that ParseDateFormat did not recognise, and a "%" with nothing behind it.
      if (c != '%' || i + 1 >= converted.size()) tvdate::Raise(tvdate::kFormatError, "illegal date format.");
      switch (converted[++i]) {
        case 'Y':
          DATE_Format_YYYY(undelimited, text);
          break;
        case 'F':
          DATE_Format_SYYYY(undelimited, text);
          break;
        case 'y':
          DATE_Format_YY(undelimited, text);
          break;
        case 'm':
          DATE_Format_MM(undelimited, text);
          break;
        case 'B':
          DATE_Format_MONTH(undelimited, "MONTH", text);
          break;
        case 'b':
          DATE_Format_MONTH(undelimited, "MON", text);
          break;
        case 'd':
          DATE_Format_DD(undelimited, text);
          break;
        case 'j':
          DATE_Format_DDD(undelimited, text);
          break;
        case 'A':
          DATE_Format_DAY(undelimited, "DAY", text);
          break;
        case 'a':
          DATE_Format_DAY(undelimited, "DY", text);
          break;
        case 'W':
          DATE_Format_WW(undelimited, text);
          break;
        case 'H':
          DATE_Format_HH(undelimited, text);
          break;
        case 'I':
          DATE_Format_HH12(undelimited, text);
          break;
        case 'M':
          DATE_Format_MI(undelimited, text);
          break;
        case 'S':
          DATE_Format_SS(undelimited, text);
          break;
        case 'p':
        case 'P':
          DATE_Format_AMPM(undelimited, text);
          break;
        case 'f': {
          int precision = 6;
          if (i + 1 < converted.size() && tvdate::IsDigitChar(converted[i + 1])) {
            // Steps over the digit as well; otherwise the next round would meet it as an unknown
            // character and raise.
            precision = converted[++i] - '0';
            if (precision < 1 || precision > 6) tvdate::Raise(tvdate::kFormatError, "illegal fraction format.");
          }
          DATE_Format_ff(undelimited, precision, text);
          break;
        }
        default:
          tvdate::Raise(tvdate::kFormatError, "illegal date format.");
      }
    }
    out = text;
  });
}

namespace tvdate {

// True for fixed digits from begin on, then an optional "." and any number of further digits, none
// included. The length is tested first so that the loop stays inside the text.
bool HasUndelimitedFields(const LString& text, std::size_t begin, std::size_t fixed) {
  if (text.size() < begin + fixed) return false;
  std::size_t i = begin;
  for (; i < begin + fixed; ++i) {
    if (!IsDigitChar(text[i])) return false;
  }
  if (i < text.size() && text[i] == '.') ++i;
  for (; i < text.size(); ++i) {
    if (!IsDigitChar(text[i])) return false;
  }
  return true;
}

}  // namespace tvdate

// The text is checked whole before the model is read: the writers copy
// their fields as they stand, so a letter, a control byte or a NUL in the
// text would otherwise reach the output. A date alone (eight digits) is a
// text of its own: its date fields are written, and a time field's writer
// fails on it as one reading past the end does.
int DATE_DatetoChar(const LString& undelimited, const LString& model, LString& out) {
  try {
    const std::size_t begin = !undelimited.empty() && undelimited[0] == '-' ? 1 : 0;
    // The exact length is needed besides the digit check, which allows more digits behind the
    // first eight: "202401311200" would otherwise pass as a date alone.
    const bool date_alone =
        undelimited.size() == begin + 8 && tvdate::HasUndelimitedFields(undelimited, begin, 8);
    if (!date_alone && !tvdate::HasUndelimitedFields(undelimited, begin, 14)) {
      tvdate::Raise(tvdate::kValueError, "illegal date value.");
    }
    DATE_DatetoCharEx(undelimited, model, out);
    return 0;
  } catch (LException* e) {
    return tvdate::ReleaseCode(e);
  } catch (const std::exception&) {
    return tvdate::kFormatError;
  }
}
