// Executors of DATE, TIME, YEAR, MONTH, DAY, DOW, CDOW, DTOC, CTOD, ADATE
// and CDATE. Dates are the eight digits YYYYMMDD. Day arithmetic counts
// day numbers of the proleptic Gregorian calendar, 1 January of year 1
// being day 1; a text that is no calendar day has day number 0.
//
// A date argument is copied and normalised; a rejection follows the
// "DateError" policy (1: the zero date, 2: status 1003, other: the text as
// the normaliser left it). ADATE computes in 32-bit integers: a day count
// outside that range, or a day after 9999-12-31 (which has no eight-digit
// date), returns 1003.
#include <cstdio>

#include "fclib/crt.h"
#include "fclib/exec_support.h"
#include "fclib/setup.h"
#include "platform/clock.h"
#include "support/calendar/gregorian.h"

namespace tv::fclib {
namespace {

using Args = const unsigned char* const*;

using gregorian::Day;
using gregorian::Month;
using gregorian::Year;

// The day number of a date, 0 when it is no calendar day (year below 1).
constexpr int32_t DayNumber(int32_t y, int32_t m, int32_t d) {
  return static_cast<int32_t>(gregorian::DayNumber(Year(y), Month(m), Day(d)));
}

// 9999-12-31, the last day with an eight-digit date.
constexpr int32_t kLastDay = DayNumber(9999, 12, 31);

// The date of day number t (at least 1).
void DateOf(int32_t t, int32_t* y, int32_t* m, int32_t* d) {
  const gregorian::CalendarDay day = gregorian::CalendarDayOf(t);
  *y = day.year.value;
  *m = day.month.value;
  *d = day.day.value;
}

// Year, month and day of a date text, each read from its digits as they
// stand (atoi of digits 1-4, 5-6 and 7-8).
void SplitDate(const char* text, int32_t* y, int32_t* m, int32_t* d) {
  int32_t digits[8];
  int i = 0;
  for (; i < 8 && text[i] >= '0' && text[i] <= '9'; ++i) digits[i] = text[i] - '0';
  if (i == 8) {  // the checked date: each piece is its digits' value
    *y = ((digits[0] * 10 + digits[1]) * 10 + digits[2]) * 10 + digits[3];
    *m = digits[4] * 10 + digits[5];
    *d = digits[6] * 10 + digits[7];
    return;
  }
  char piece[5];
  PieceOf(text, 0, 4, piece);
  *y = Atoi32(piece);
  PieceOf(text, 4, 2, piece);
  *m = Atoi32(piece);
  PieceOf(text, 6, 2, piece);
  *d = Atoi32(piece);
}

int32_t DayNumberOfText(const char* text) {
  int32_t y, m, d;
  SplitDate(text, &y, &m, &d);
  return DayNumber(y, m, d);
}

// The date "%04d%02d%02d".
uint16_t PutDate(Workspace* ws, int32_t y, int32_t m, int32_t d) {
  char out[40];
  if (y >= 0 && y <= 9999 && m >= 0 && m <= 99 && d >= 0 && d <= 99) {  // eight digits, the usual date
    const int32_t parts[4] = {y / 100, y % 100, m, d};
    for (int i = 0; i < 4; ++i) {
      out[2 * i] = static_cast<char>('0' + parts[i] / 10);
      out[2 * i + 1] = static_cast<char>('0' + parts[i] % 10);
    }
    return PutText(ws, FCL_DATE, out, 8);
  }
  std::snprintf(out, sizeof out, "%04d%02d%02d", static_cast<int>(y), static_cast<int>(m), static_cast<int>(d));
  return PutText(ws, FCL_DATE, out, std::strlen(out));
}

uint16_t Date(Args, unsigned char*, Workspace* ws) {
  const platform::LocalTime now = platform::LocalNow();
  return PutDate(ws, now.year, now.month, now.day);
}

uint16_t Time(Args, unsigned char*, Workspace* ws) {
  const platform::LocalTime now = platform::LocalNow();
  char out[40];
  std::snprintf(out, sizeof out, "%02d%02d%02d", now.hour, now.minute, now.second);
  return PutText(ws, FCL_TIME, out, std::strlen(out));
}

// YEAR, MONTH and DAY: digits of the normalised date, as their value in
// number mode 0 and as the digit text itself in the others.
template <std::size_t kOffset, std::size_t kCount>
uint16_t DatePart(Args args, unsigned char*, Workspace* ws) {
  ArgumentText date(args[0]);
  if (const uint16_t st = NormaliseDateWithPolicy(date.text); st != 0) return st;
  char piece[kCount + 1];
  PieceOf(date.text, kOffset, kCount, piece);
  PutDigits(ws, piece);
  return 0;
}

uint16_t Dow(Args args, unsigned char*, Workspace* ws) {
  ArgumentText date(args[0]);
  if (const uint16_t st = NormaliseDateWithPolicy(date.text); st != 0) return st;
  PutDoubleNumber(ws, gregorian::Weekday(DayNumberOfText(date.text) - 1) - gregorian::kSunday);
  return 0;
}

uint16_t Cdow(Args args, unsigned char*, Workspace* ws) {
  // Code page 932: the full-width "?" for no day, then Sunday to Saturday.
  static const char* const kNames[8] = {"\x81\x48", "\x93\xFA", "\x8C\x8E", "\x89\xCE",
                                        "\x90\x85", "\x96\xD8", "\x8B\xE0", "\x93\x79"};
  ArgumentText date(args[0]);
  if (const uint16_t st = NormaliseDateWithPolicy(date.text); st != 0) return st;
  const int32_t n = DayNumberOfText(date.text);
  return PutString(ws, kNames[n == 0 ? 0 : gregorian::Weekday(n - 1)]);
}

uint16_t Dtoc(Args args, unsigned char*, Workspace* ws) {
  return PutCheckedPieces(ws, args[0], NormaliseDateText, Settings().date_error, {4, 2, 2}, '/', 0);
}

uint16_t Ctod(Args args, unsigned char*, Workspace* ws) {
  return PutCheckedOrZeros(ws, args[0], NormaliseDateText, FCL_DATE);
}

uint16_t Adate(Args args, unsigned char*, Workspace* ws) {
  ArgumentText date(args[0]);
  if (const uint16_t st = NormaliseDateWithPolicy(date.text); st != 0) return st;
  int32_t y, m, d;
  SplitDate(date.text, &y, &m, &d);
  int32_t n = 0;
  if (!Int32Of(ws, args[1], &n)) return FCL_ERR_TYPE;
  const int64_t t = int64_t{DayNumber(y, m, d)} + n;
  if (t > kLastDay) return FCL_ERR_TYPE;
  if (t <= 0) return PutDate(ws, y, m, d);
  DateOf(static_cast<int32_t>(t), &y, &m, &d);
  return PutDate(ws, y, m, d);
}

uint16_t Cdate(Args args, unsigned char*, Workspace* ws) {
  ArgumentText first(args[0]);
  if (const uint16_t st = NormaliseDateWithPolicy(first.text); st != 0) return st;
  PutDoubleNumber(ws, DayNumberOfText(first.text) - DayNumberOfText(TextOf(args[1])));
  return 0;
}

const ExecutorBinding kDateExecutors[] = {
    {40, Date},  {41, Time}, {42, DatePart<0, 4>}, {43, DatePart<4, 2>}, {44, DatePart<6, 2>}, {45, Dow},
    {46, Cdow},  {47, Dtoc}, {48, Ctod},           {49, Adate},          {50, Cdate},
};
const ExecutorRegistration kRegistration(kDateExecutors);

}  // namespace
}  // namespace tv::fclib
