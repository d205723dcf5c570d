#include "date/date_check.h"

#include "date/date_library.h"
#include "support/calendar/gregorian.h"

using tv::gregorian::DaysInMonth;
using tv::gregorian::IsLeapYear;
using tv::gregorian::Month;
using tv::gregorian::Year;

bool HasStrayWhitespace(const LString& text) {
  int blanks = 0;
  for (char c : text) {
    if (c == ' ') {
      if (++blanks > 1) return true;
    } else if (c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') {
      return true;
    }
  }
  return false;
}

void AppendDigits(LString& out, int64_t value, int count) {
  char digits[8];
  for (int i = count - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(digits, count);
}

int32_t FourDigitYear(int32_t twoDigitYear) {
  if (twoDigitYear >= 80 && twoDigitYear <= 99) return twoDigitYear + 1900;
  if (twoDigitYear >= 0 && twoDigitYear <= 79) return twoDigitYear + 2000;
  tvdate::Raise(tvdate::kValueError, "illegal date YY value.");
}

LString UndelimitedDateTime(const DATE_ELEMENT_t& e, bool era, int fractionDigits) {
  LString out;
  if (!era) out.push_back('-');
  AppendDigits(out, e.year, 4);
  AppendDigits(out, e.month, 2);
  AppendDigits(out, e.day, 2);
  AppendDigits(out, e.hour, 2);
  AppendDigits(out, e.minute, 2);
  AppendDigits(out, e.second, 2);
  if (fractionDigits > 0) {
    LString micro;
    AppendDigits(micro, e.microsecond, 6);
    out.push_back('.');
    out.append(micro, 0, static_cast<std::size_t>(fractionDigits));
  }
  return out;
}

void DataRangeCheck(DATE_ELEMENT_t& element, bool checkDayOfMonth, bool dayOfYearGiven, const LString& dayOfYearText) {
  tvdate::Guard("TVDATE::DataRangeCheck", [&] {
    const bool leap = IsLeapYear(Year(element.year));
    if (dayOfYearGiven) {
      int32_t dayOfYear = ReadWindow(dayOfYearText, 0, dayOfYearText.size());
      // Values that a 16-bit day would wrap into range are out of range.
      if (dayOfYear < 0 || dayOfYear > 366) dayOfYear = 0;
      int16_t month = 0;
      int16_t day = 0;
      GetMonthDayEx(static_cast<int16_t>(dayOfYear), month, day, leap);
      element.month = month;
      element.day = day;
    }
    if (element.year < 1 || element.year > 9999) tvdate::Raise(tvdate::kValueError, "illegal date YYYY value.");
    if (element.month < 1 || element.month > 12) tvdate::Raise(tvdate::kValueError, "illegal date MM/MONTH/MON value.");
    if (element.day < 1 || element.day > 31) tvdate::Raise(tvdate::kValueError, "illegal date DD value.");
    if (element.hour < 0 || element.hour > 23) tvdate::Raise(tvdate::kValueError, "illegal date HH value.");
    if (element.minute < 0 || element.minute > 59) tvdate::Raise(tvdate::kValueError, "illegal date MI value.");
    if (element.second < 0 || element.second > 59) tvdate::Raise(tvdate::kValueError, "illegal date SS value.");
    if (element.microsecond < 0 || element.microsecond > 999999)
      tvdate::Raise(tvdate::kValueError, "illegal date FF value.");
    if (checkDayOfMonth && element.day > DaysInMonth(Year(element.year), Month(element.month)))
      tvdate::Raise(tvdate::kValueError, "illegal date DD value.");
  });
}

LString String_Toupper(const LString& text) {
  return tvdate::Guard("TVDATE::String_Toupper", [&] {
    LString upper(text);
    // toupper in the "C" locale, whatever locale the process has set.
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return upper;
  });
}

LString AdjustAndCheckDate(const LString& digits, bool era, bool allowFraction, int32_t* precisionOut) {
  return tvdate::Guard("TVDATE::AdjustAndCheckDate", [&] {
    const size_t length = digits.size();
    DATE_ELEMENT_t e{0, 0, 0, 0, 0, 0, 0, era};
    bool twoDigitYear = false;
    size_t fractionStart = 0;
    int32_t fractionDigits = 0;
    if (length == 14 || length == 8) {
      ReadDateTimeFields(digits, 0, e);  // an 8-digit date reads time 000000
    } else if ((length == 12 || length == 6) && era) {
      twoDigitYear = true;
      e.year = ReadWindow(digits, 0, 2);
      e.month = ReadWindow(digits, 2, 2);
      e.day = ReadWindow(digits, 4, 2);
      if (length == 12) {
        e.hour = ReadWindow(digits, 6, 2);
        e.minute = ReadWindow(digits, 8, 2);
        e.second = ReadWindow(digits, 10, 2);
      }
    } else if (allowFraction && length >= 16 && length <= 21 && digits[14] == '.') {
      fractionStart = 15;
    } else if (allowFraction && length >= 15 && length <= 20) {
      fractionStart = 14;
    } else {
      tvdate::Raise(tvdate::kValueError, "illegal date value.");
    }
    if (fractionStart != 0) {
      ReadDateTimeFields(digits, 0, e);
      fractionDigits = static_cast<int32_t>(length - fractionStart);
      LString padded = digits.substr(fractionStart);
      for (char c : padded)
        if (!tvdate::IsDigitChar(c)) tvdate::Raise(tvdate::kValueError, "illegal date value.");
      padded.append(6 - padded.size(), '0');
      e.microsecond = ReadWindow(padded, 0, 6);
    }
    if (twoDigitYear) e.year = FourDigitYear(e.year);
    DataRangeCheck(e, true, false, LString());
    if (precisionOut) *precisionOut = fractionDigits;
    return UndelimitedDateTime(e, era, fractionDigits);
  });
}
