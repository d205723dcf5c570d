/*
 * Reads a date or timestamp by fixed character positions and writes it back without delimiters.
 * ReadStandardTimestamp picks the layout from the length alone, checks each field and collects the
 * digits; AssignUndelimited then builds the text from them. The fraction is kept as a pointer into
 * the caller's text, so that text must stay alive and unchanged between the two calls. After a
 * false result the struct may be partly filled and must not be used.
 */
#include "date/standard_timestamp.h"

#include "date/date_element.h"
#include "date/date_library.h"
#include "support/calendar/gregorian.h"

using tv::gregorian::DaysInMonth;
using tv::gregorian::Month;
using tv::gregorian::Year;

namespace {

// Two digits at text[at], or -1.
int TwoDigits(const char* text, std::size_t at) {
  // The result -1 lies outside 0 to 99, so the callers' range checks also catch characters that
  // are not digits.
  const char a = text[at];
  const char b = text[at + 1];
  if (!tvdate::IsDigitChar(a) || !tvdate::IsDigitChar(b)) return -1;
  return (a - '0') * 10 + (b - '0');
}

}  // namespace

bool ReadStandardTimestamp(const char* text, std::size_t size, StandardTimestamp& out) {
  out.era = true;
  if (size > 0 && text[0] == '-') {
    out.era = false;
    ++text;
    --size;
  }
  // YYYY-MM-DD, then " HH:MI:SS" (19 characters) and ".F..." (21 or more).
  if (size != 10 && size != 19 && size < 21) return false;
  const char delimiter = text[4];
  if ((delimiter != '-' && delimiter != '/') || text[7] != delimiter) return false;
  const int century = TwoDigits(text, 0);
  const int yearOfCentury = TwoDigits(text, 2);
  const int month = TwoDigits(text, 5);
  const int day = TwoDigits(text, 8);
  // The month has to be in range before DaysInMonth is asked about it below.
  if (century < 0 || yearOfCentury < 0 || month < 1 || month > 12 || day < 1) return false;
  const int year = century * 100 + yearOfCentury;
  if (year < 1 || day > DaysInMonth(Year(year), Month(month))) return false;
  char* d = out.digits;
  // Skips the delimiters at 4 and 7: "2024-02-29" gives "20240229".
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) *d++ = text[i];
  out.fraction = nullptr;
  out.fractionLength = 0;
  if (size == 10) {
    for (int i = 0; i < 6; ++i) *d++ = '0';
    return true;
  }
  if (text[10] != ' ' || text[13] != ':' || text[16] != ':') return false;
  const int hour = TwoDigits(text, 11);
  const int minute = TwoDigits(text, 14);
  const int second = TwoDigits(text, 17);
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return false;
  for (std::size_t i : {11, 12, 14, 15, 17, 18}) *d++ = text[i];
  if (size == 19) return true;
  if (text[19] != '.') return false;
  for (std::size_t i = 20; i < size; ++i) {
    if (!tvdate::IsDigitChar(text[i])) return false;
  }
  out.fraction = text + 20;
  out.fractionLength = size - 20;
  return true;
}

void AssignUndelimited(const StandardTimestamp& value, std::size_t fractionDigits, LString& out) {
  const std::size_t sign = value.era ? 0 : 1;
  out.reserve(sign + sizeof value.digits + (fractionDigits > 0 ? 1 + fractionDigits : 0));
  // Nothing below allocates.
  out.assign(sign, '-');
  out.append(value.digits, sizeof value.digits);
  if (fractionDigits == 0) return;
  out.push_back('.');
  // A longer fraction is cut, not rounded, and a shorter one padded: "1234567" at 6 digits gives
  // "123456", "5" at 3 digits gives "500".
  const std::size_t given = fractionDigits < value.fractionLength ? fractionDigits : value.fractionLength;
  // Without a fraction the pointer is null, so nothing is appended from it and the zeros below
  // fill all the places.
  if (given > 0) out.append(value.fraction, given);
  out.append(fractionDigits - given, '0');
}
