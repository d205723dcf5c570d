// Timestamps and times printed with a format model, and read with one.
#include "date/timestamp_format.h"

#include <cstdio>
#include <cstring>
#include <exception>

#include "date/date_check.h"
#include "date/date_element.h"
#include "date/date_format_detail.h"
#include "date/date_library.h"
#include "date/date_literal_detail.h"
#include "date/total_seconds.h"
#include "platform/clock.h"

namespace {

// The separators of a model: blank , - . / :
bool IsModelSeparator(char c) { return c == ' ' || c == ',' || c == '-' || c == '.' || c == '/' || c == ':'; }

// S1 decides whether a field is one or two characters wide; S2 (S1 without
// ":") decides the wider year and day-of-year fields.
bool InS1(char c) { return c == ' ' || c == '/' || c == '-' || c == '.' || c == ':' || c == ','; }
bool InS2(char c) { return c == ' ' || c == '/' || c == '-' || c == '.' || c == ','; }

// The characters that end a fraction field without an error.
bool EndsFraction(char c) { return c == ' ' || c == ',' || c == '-' || c == '.' || c == '/'; }

// Whether a meridian field is "PM"; "AM" is not, anything else raises.
bool IsAfternoon(const LString& field) {
  if (field == "AM") return false;
  if (field != "PM") tvdate::Raise(tvdate::kValueError, "illegal date AM/PM value.");
  return true;
}

// A digit field of the text: its value, or message raised as 0x80006001.
int32_t DigitValue(const LString& field, const char* message) {
  if (!DATE_IsDigit(field) || field.find('\0') != LString::npos) {
    tvdate::Raise(tvdate::kValueError, message);
  }
  int32_t value = 0;
  // The callers cut fields of at most five characters, so the value stays at or below 99999 and
  // cannot overflow.
  for (char c : field) value = value * 10 + (c - '0');
  return value;
}

// The digit after an "f" code of the converted model, consumed: the
// fraction digit count 1..6; 6 when no digit follows.
int FractionDigits(const LString& codes, std::size_t& i) {
  // i comes in on the "f" and goes out on the last character used. "f3" gives 3 and moves i by
  // one, a plain "f" gives 6 and leaves i, and 0, 7, 8 and 9 raise. The result is at least 1, so
  // the readers can take n > 0 to mean that the model asked for a fraction.
  if (i + 1 < codes.size() && tvdate::IsDigitChar(codes[i + 1])) {
    const int n = codes[++i] - '0';
    if (n < 1 || n > 6) tvdate::Raise(tvdate::kFormatError, "illegal fraction format.");
    return n;
  }
  return 6;
}

// Reads a fraction field of at most n digits at pos into microseconds;
// further digits up to the sixth are skipped.
int32_t ReadFraction(const LString& text, std::size_t& pos, int n) {
  int k = 0;
  int32_t value = 0;
  while (pos < text.size() && k < n) {
    const char c = text[pos];
    if (EndsFraction(c)) break;
    if (!tvdate::IsDigitChar(c)) tvdate::Raise(tvdate::kValueError, "illegal date FF value.");
    value = value * 10 + (c - '0');
    ++k;
    ++pos;
  }
  // With n = 3 the text "123456" gives the value 123, and the other three digits are passed over
  // here. A seventh digit stays unread, so at the end of the model it fails the caller's pos !=
  // length test.
  for (int skip = 0; skip < 6 - k && pos < text.size() && tvdate::IsDigitChar(text[pos]); ++skip) ++pos;
  // Scales by the digits read, not by n: "5" read with n = 3 has k = 1 and gives 5 * 100000 =
  // 500000 microseconds. No digits at all give 0.
  return value * tvdate::kPow10[6 - k];
}

// The field width of the one- and two-character elements: 1 when the next
// character is in S1 or the text ends behind this one, else 2.
std::size_t NarrowWidth(const LString& text, std::size_t pos) {
  // Looks at the character behind pos, not at pos itself. In "9:05" the ":" makes the hour one
  // wide; in "0905" no separator follows and the field is "09".
  return pos + 1 >= text.size() || InS1(text[pos + 1]) ? 1 : 2;
}

// The width of a field that may reach up to widest characters: the first
// of 2, 3, ... at which S2 or the end follows, else widest.
std::size_t WideWidth(const LString& text, std::size_t pos, std::size_t widest) {
  // A ":" ends a one-digit field here but not a longer one, as S2 lacks it. With widest = 4,
  // "24-01" gives 2 and "2024" gives 4; "24:01" also gives 4, and the caller's digit check then
  // refuses "24:0".
  if (NarrowWidth(text, pos) == 1) return 1;
  for (std::size_t w = 2; w < widest; ++w) {
    if (pos + w >= text.size() || InS2(text[pos + w])) return w;
  }
  return widest;
}

// True when the converted model holds "%" followed by one of letters.
bool NamesElement(const LString& codes, const char* letters) {
  for (std::size_t i = 0; i + 1 < codes.size(); ++i) {
    if (codes[i] == '%' && std::strchr(letters, codes[i + 1]) != nullptr) return true;
  }
  return false;
}

LString TwoDigits(int32_t value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%02d", value);
  return buffer;
}

}  // namespace

int DATE_TimestamptoChar(const LString& undelimitedTimestamp, const LString& format, LString& out) {
  return DATE_DatetoChar(undelimitedTimestamp, format, out);
}

int DATE_TimetoChar(const LString& undelimitedTime, const LString& format, LString& out) {
  try {
    LString codes = String_Toupper(format);
    ParseDateFormat(codes);
    if (!tvdate::HasUndelimitedFields(undelimitedTime, 0, 6)) {
      tvdate::Raise(tvdate::kValueError, "illegal time value.");
    }
    // The time as the timestamp of the day 0000-00-00, for the element printers.
    LString work = "00000000";
    // "134502" becomes "00000000134502", with the hour at offset 8 as in a full timestamp.
    work += undelimitedTime;
    LString result;
    for (std::size_t i = 0; i < codes.size(); ++i) {
      const char c = codes[i];
      if (IsModelSeparator(c)) {
        result.push_back(c);
        continue;
      }
      if (c != '%' || i + 1 >= codes.size()) tvdate::Raise(tvdate::kFormatError, "illegal time format.");
      switch (codes[i + 1]) {
        case 'H':
          DATE_Format_HH(work, result);
          break;
        case 'I':
          DATE_Format_HH12(work, result);
          break;
        case 'M':
          DATE_Format_MI(work, result);
          break;
        case 'S':
          DATE_Format_SS(work, result);
          break;
        case 'p':
        case 'P':
          DATE_Format_AMPM(work, result);
          break;
        case 'f': {
          // Steps onto the "f", from where FractionDigits may step on to a digit. The continue
          // then skips the shared ++i below, which would otherwise swallow the character after the
          // element.
          ++i;
          const int n = FractionDigits(codes, i);
          DATE_Format_ff(work, n, result);
          continue;
        }
        // Date elements end here too, so the made-up zero date is never printed.
        default:
          tvdate::Raise(tvdate::kFormatError, "illegal time format.");
      }
      ++i;
    }
    out = result;
    return 0;
  } catch (LException* e) {
    return tvdate::ReleaseCode(e);
  } catch (const std::exception&) {
    return tvdate::kUnknownError;
  }
}

// Walks the converted model with i and the text with pos. Each element cuts a field at pos and
// leaves its width in w, which moves pos on. The meridian and the day of the year are settled
// after the loop, when the fields they depend on have been read.
int DATE_ChartoTimestampWithFormat(const LString& text, const LString& format, LString& out) {
  return tvdate::Guard("TVDATE::DATE_ChartoTimestampWithFormat", [&]() -> int {
    LString codes = String_Toupper(format);
    ParseDateFormat(codes);
    CheckFormat_toDate(codes);
    LString input = String_Toupper(text);
    // The month codes B and b are read as digits below, so month names have to be replaced before
    // the scan. The length is taken after this because the replacement may change it.
    ParseMonthFormat(input);

    // Today's year and month stand in for the fields the model leaves out;
    // the clock is read only when the model leaves one out.
    DATE_ELEMENT_t e{0, 0, 1, 0, 0, 0, 0, true};
    // The code j counts as naming the month. If either group is missing, both fields come from the
    // clock, and the scan then overwrites a year or month the model names.
    if (!NamesElement(codes, "YFy") || !NamesElement(codes, "mBbj")) {
      const tv::platform::LocalTime now = tv::platform::LocalNow();
      e.year = now.year;
      e.month = now.month;
    }
    bool dayGiven = false;
    bool dayOfYearGiven = false;
    LString dayOfYearText;
    bool meridianGiven = false;
    bool halfDayHour = false;
    bool afternoon = false;
    LString hourText;
    int n = 0;
    const std::size_t length = input.size();
    std::size_t pos = 0;

    for (std::size_t i = 0; i < codes.size(); ++i) {
      const char c = codes[i];
      if (IsModelSeparator(c)) {
        // A separator skips one character of the text. pos may pass the end here; the next
        // element's length test or the final pos != length test then raises.
        ++pos;
        continue;
      }
      if (c != '%') tvdate::Raise(tvdate::kFormatError, "illegal date format.");
      if (pos >= length) tvdate::Raise(tvdate::kValueError, "the date string is too short for the format.");
      if (i + 1 >= codes.size()) tvdate::Raise(tvdate::kFormatError, "illegal date format.");
      const char code = codes[++i];
      std::size_t w = NarrowWidth(input, pos);
      switch (code) {
        case 'Y':
          w = WideWidth(input, pos, 4);
          e.year = DigitValue(input.substr(pos, w), "illegal date YYYY value.");
          break;
        case 'F': {
          // Five leaves room for a sign before four digits. The width is found from the characters
          // after pos, so a leading "-" does not end the field: "-44-03" gives "-44", that is year
          // 44 with era false.
          w = WideWidth(input, pos, 5);
          const LString field = input.substr(pos, w);
          if (field[0] == '-') {
            e.year = DigitValue(field.substr(1), "illegal date SYYYY value.");
            e.era = false;
          } else {
            e.year = DigitValue(field, "illegal date YYYY value.");
            e.era = true;
          }
          break;
        }
        case 'y': {
          const int32_t yy = DigitValue(input.substr(pos, w), "illegal date YY value.");
          // 79 gives 2079, 80 gives 1980 and a single "5" gives 2005.
          e.year = yy >= 80 ? 1900 + yy : 2000 + yy;
          break;
        }
        case 'm':
        case 'B':
        case 'b':
          e.month = DigitValue(input.substr(pos, w), "illegal date MM value.");
          break;
        case 'd':
          e.day = DigitValue(input.substr(pos, w), "illegal date DD value.");
          dayGiven = true;
          break;
        case 'j':
          w = WideWidth(input, pos, 3);
          dayOfYearText = input.substr(pos, w);
          // The value is dropped; the call is there to raise on anything but digits. The text
          // itself goes to DataRangeCheck after the loop, when a year placed later in the model is
          // known too.
          DigitValue(dayOfYearText, "illegal date DDD value.");
          dayOfYearGiven = true;
          break;
        case 'H':
          hourText = input.substr(pos, w);
          e.hour = DigitValue(hourText, "illegal date HH value.");
          break;
        case 'I':
          hourText = input.substr(pos, w);
          e.hour = DigitValue(hourText, "illegal date HH value.");
          // Tested here because e does not record which hour element was used: later on, 13 would
          // look like a plain 24-hour value.
          if (e.hour > 12) tvdate::Raise(tvdate::kValueError, "illegal date HH12 value.");
          halfDayHour = true;
          break;
        case 'M':
          e.minute = DigitValue(input.substr(pos, w), "illegal date MM value.");
          break;
        case 'S':
          e.second = DigitValue(input.substr(pos, w), "illegal date SS value.");
          break;
        case 'p':
        case 'P': {
          afternoon = IsAfternoon(input.substr(pos, 2));
          meridianGiven = true;
          w = 2;
          break;
        }
        case 'f':
          n = FractionDigits(codes, i);
          e.microsecond = ReadFraction(input, pos, n);
          w = 0;
          break;
        default:
          tvdate::Raise(tvdate::kFormatError, "illegal date format.");
      }
      pos += w;
    }

    if (pos != length) tvdate::Raise(tvdate::kFormatError, "illegal date format.");
    // Done after the loop so that the meridian may stand before or after the hour in the model. It
    // needs a 12-hour element; with PM, hour 1 becomes 13 and hour 12 stays 12.
    if (meridianGiven) {
      if (!halfDayHour) tvdate::Raise(tvdate::kFormatError, "illegal date AM/PM format.");
      if (afternoon) {
        const int32_t hour = DigitValue(hourText, "illegal date HH value.");
        e.hour = hour < 12 ? hour + 12 : hour;
      }
    }
    DataRangeCheck(e, dayGiven, dayOfYearGiven, dayOfYearText);

    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s%04d%02d%02d%02d%02d%02d", e.era ? "" : "-", e.year, e.month, e.day, e.hour,
                  e.minute, e.second);
    LString result = buffer;
    if (n > 0) {
      std::snprintf(buffer, sizeof buffer, "%06d", e.microsecond);
      result += '.';
      // Keeps the first n of six digits: with n = 3, 120000 microseconds give "120". ReadFraction
      // took at most n digits into the value, so the part cut off is zeros.
      result.append(buffer, static_cast<std::size_t>(n));
    }
    out = result;
    return n;
  });
}

// The same walk as in the timestamp reader, but over the text as given and with the fields kept as
// two-digit texts. No DataRangeCheck follows, so each field's range is tested where it is read. A
// field the model omits stays "00".
int DATE_ChartoTimeWithFormat(const LString& text, const LString& format, LString& out) {
  return tvdate::Guard("TVDATE::DATE_ChartoTimeWithFormat", [&]() -> int {
    LString codes = String_Toupper(format);
    ParseDateFormat(codes);
    CheckFormat_toDate(codes);

    LString hour = "00";
    LString minute = "00";
    LString second = "00";
    LString fraction;
    bool meridianGiven = false;
    bool halfDayHour = false;
    bool afternoon = false;
    bool blankSeen = false;
    int n = 0;
    const std::size_t length = text.size();
    std::size_t pos = 0;

    for (std::size_t i = 0; i < codes.size(); ++i) {
      const char c = codes[i];
      if (IsModelSeparator(c)) {
        if (c == ' ') blankSeen = true;
        ++pos;
        continue;
      }
      if (c != '%') tvdate::Raise(tvdate::kFormatError, "illegal date format.");
      if (pos >= length) tvdate::Raise(tvdate::kValueError, "the date string is too short for the format.");
      if (i + 1 >= codes.size()) tvdate::Raise(tvdate::kFormatError, "illegal date format.");
      const char code = codes[++i];
      std::size_t w = NarrowWidth(text, pos);
      switch (code) {
        case 'H': {
          const int32_t v = DigitValue(text.substr(pos, w), "illegal date HH value.");
          if (v > 23) tvdate::Raise(tvdate::kValueError, "illegal date HH value.");
          hour = TwoDigits(v);
          break;
        }
        case 'I': {
          const int32_t v = DigitValue(text.substr(pos, w), "illegal date HH value.");
          if (v > 12) tvdate::Raise(tvdate::kValueError, "illegal date HH12 value.");
          hour = TwoDigits(v);
          halfDayHour = true;
          break;
        }
        case 'M': {
          const int32_t v = DigitValue(text.substr(pos, w), "illegal date MM value.");
          if (v > 59) tvdate::Raise(tvdate::kValueError, "illegal date MI value.");
          minute = TwoDigits(v);
          break;
        }
        case 'S': {
          const int32_t v = DigitValue(text.substr(pos, w), "illegal date SS value.");
          if (v > 59) tvdate::Raise(tvdate::kValueError, "illegal date SS value.");
          second = TwoDigits(v);
          break;
        }
        case 'p':
        case 'P': {
          afternoon = IsAfternoon(String_Toupper(text.substr(pos, 2)));
          meridianGiven = true;
          w = 2;
          break;
        }
        case 'f': {
          n = FractionDigits(codes, i);
          char buffer[16];
          // Kept as six digits and cut to n at the end: "5" with n = 2 gives "500000" and then
          // "50".
          std::snprintf(buffer, sizeof buffer, "%06d", ReadFraction(text, pos, n));
          fraction = buffer;
          w = 0;
          break;
        }
        default:
          tvdate::Raise(tvdate::kFormatError, "illegal date format.");
      }
      pos += w;
    }

    if (pos != length) tvdate::Raise(tvdate::kFormatError, "illegal date format.");
    if (meridianGiven) {
      if (!halfDayHour) tvdate::Raise(tvdate::kFormatError, "illegal date AM/PM format.");
      // hour is "00" or a TwoDigits result for at most 23, so it has exactly two digits to read
      // here.
      const int32_t h = (hour[0] - '0') * 10 + (hour[1] - '0');
      if (afternoon && h < 12) hour = TwoDigits(h + 12);
    }
    // A blank in the model is accepted only together with a meridian: "HH12:MI AM" passes, "HH24
    // MI" raises. The test waits for the end of the scan because the blank may come before the
    // meridian element.
    if (blankSeen && !meridianGiven) tvdate::Raise(tvdate::kFormatError, "illegal date format.");

    LString result = hour + minute + second;
    if (n > 0) {
      result += '.';
      result.append(fraction, 0, static_cast<std::size_t>(n));
    }
    out = result;
    return n;
  });
}
