// Conversions between broken-down instants, total microseconds, total
// seconds and whole seconds. BC years mirror AD years: BC year Y begins as
// many days before 0001-01-01 as AD years 1..Y hold together.
//
// Choices: the element arithmetic runs in wrapping 64-bit unsigned form, so
// absurd field values give a meaningless number rather than undefined
// behaviour; magnitudes are unsigned, so the most negative count fails with
// "over 9999 year error."; a NULL or special NUMBER is not an instant and
// raises "illegal input total seconds.".
#include "date/date_element_detail.h"

#include <cstdint>

#include "common/lfclib.h"
#include "date/date_library.h"
#include "support/calendar/gregorian.h"

using tv::gregorian::DaysBeforeMonth;
using tv::gregorian::DaysBeforeMonthOfCommonYear;
using tv::gregorian::DaysInMonth;
using tv::gregorian::DaysInYear;
using tv::gregorian::IsLeapYear;
using tv::gregorian::Month;
using tv::gregorian::Year;

namespace {

constexpr uint64_t kMicroPerDay = 86400000000ull;
constexpr uint64_t kSecPerDay = 86400;

void CheckMonth(int32_t month) {
  if (month < 1 || month > 12) tvdate::Raise(tvdate::kValueError, "illegal date MM value.");
}

uint64_t Wrapped(int64_t v) { return static_cast<uint64_t>(v); }

// Day count from 0001-01-01 to 1 January of the element's year. A year
// below 1 lies outside the calendar; it only has to stay defined, and counts
// 365 days a year back from year 1.
uint64_t FirstDayOfYear(const DATE_ELEMENT_t& e) {
  if (e.year >= 1) return Wrapped(tv::gregorian::DaysToFirstOfYear(Year(e.era ? e.year : -e.year)));
  const uint64_t base = Wrapped(static_cast<int64_t>(e.year) - 1) * 365;
  return e.era ? base : 0 - base - Wrapped(DaysInYear(Year(e.year)));
}

// The instant of an element in perSecond units per second (1 or 1,000,000);
// sub carries the part below one second in those units.
int64_t ElementToUnits(const DATE_ELEMENT_t& e, uint64_t perSecond, uint64_t sub) {
  CheckMonth(e.month);
  const uint64_t perDay = kSecPerDay * perSecond;
  const uint64_t days = FirstDayOfYear(e) + Wrapped(DaysBeforeMonth(Year(e.year), Month(e.month))) + Wrapped(e.day) - 1;
  return static_cast<int64_t>(days * perDay + Wrapped(e.hour) * 3600 * perSecond + Wrapped(e.minute) * 60 * perSecond +
                              Wrapped(e.second) * perSecond + sub);
}

// Splits a magnitude of `perDay` units per day into the year and the offset
// into it, as the element conversions share; fills the element.
void UnitsToElement(int64_t value, uint64_t perDay, DATE_ELEMENT_t& e, bool withMicro) {
  uint64_t v;
  if (value < 0) {
    e.era = false;
    v = 0 - static_cast<uint64_t>(value);
  } else {
    v = static_cast<uint64_t>(value);
  }
  const tv::gregorian::YearsAndDays split = tv::gregorian::SplitDayCount(static_cast<int64_t>(v / perDay));
  const uint64_t years = static_cast<uint64_t>(split.years);
  uint64_t r = static_cast<uint64_t>(split.days) * perDay + v % perDay;  // into the next year

  const uint64_t year = (e.era || r != 0) ? years + 1 : years;
  if (year > 9999) tvdate::Raise(tvdate::kValueError, "over 9999 year error.");
  e.year = static_cast<int32_t>(year);
  const bool leap = IsLeapYear(Year(e.year));
  if (!e.era && r != 0) r = (leap ? 366 : 365) * perDay - r;

  int16_t month = 0;
  int16_t day = 0;
  GetMonthDayEx(static_cast<int16_t>(r / perDay + 1), month, day, leap);
  e.month = month;
  e.day = day;
  const uint64_t perSecond = perDay / kSecPerDay;
  uint64_t rest = r % perDay;
  e.hour = static_cast<int32_t>(rest / (3600 * perSecond));
  rest %= 3600 * perSecond;
  e.minute = static_cast<int32_t>(rest / (60 * perSecond));
  rest %= 60 * perSecond;
  e.second = static_cast<int32_t>(rest / perSecond);
  if (withMicro) e.microsecond = static_cast<int32_t>(rest % perSecond);
}

bool IsOrdinary(const NUMBER& n) { return n.state != NUM_STATE_NULL && n.state != NUM_STATE_SPECIAL; }

}  // namespace

int32_t ReadWindow(const LString& text, size_t pos, size_t count) {
  size_t end = pos + count < text.size() ? pos + count : text.size();
  bool negative = false;
  if (pos < end && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  int64_t value = 0;
  for (; pos < end && tvdate::IsDigitChar(text[pos]); ++pos) {
    if (value < 1000000000) value = value * 10 + (text[pos] - '0');
  }
  return static_cast<int32_t>(negative ? -value : value);
}

void ReadDateTimeFields(const LString& text, size_t pos, DATE_ELEMENT_t& element) {
  element.year = ReadWindow(text, pos, 4);
  element.month = ReadWindow(text, pos + 4, 2);
  element.day = ReadWindow(text, pos + 6, 2);
  element.hour = ReadWindow(text, pos + 8, 2);
  element.minute = ReadWindow(text, pos + 10, 2);
  element.second = ReadWindow(text, pos + 12, 2);
}

void GetMonthDayEx(int16_t dayOfYear, int16_t& month, int16_t& day, bool leap) {
  tvdate::Guard("TVDATE::GetMonthDayEx", [&] {
    if (dayOfYear < 1 || dayOfYear > (leap ? 366 : 365)) {
      tvdate::Raise(tvdate::kValueError, "illegal date DD value.");
    }
    int m = 12;
    while (m > 1 && dayOfYear <= DaysBeforeMonthOfCommonYear(Month(m)) + ((leap && m > 2) ? 1 : 0)) --m;
    month = static_cast<int16_t>(m);
    day = static_cast<int16_t>(dayOfYear - DaysBeforeMonthOfCommonYear(Month(m)) - ((leap && m > 2) ? 1 : 0));
  });
}

void SetLastDayOfMonth(DATE_ELEMENT_t& element) { element.day = DaysInMonth(Year(element.year), Month(element.month)); }

bool IsLastDayOfMonth(const DATE_ELEMENT_t& element) {
  return element.day == DaysInMonth(Year(element.year), Month(element.month));
}

int64_t WholeSeconds(const NUMBER& totalSeconds) {
  const int count = totalSeconds.count < NUM_MAX_WORDS ? totalSeconds.count : NUM_MAX_WORDS;
  int64_t sum = 0;
  for (int i = 0; i < count; ++i) {
    const int weight = i + totalSeconds.exponent;
    if (weight == 0) sum += totalSeconds.word[i];
    if (weight == 1) sum += static_cast<int64_t>(totalSeconds.word[i]) * 100000000;
  }
  return totalSeconds.sign == 1 ? -sum : sum;
}

TV_EXPORT void DATE_DateElementToTotalMicroSec(DATE_ELEMENT_t& element, int64_t& out) {
  tvdate::Guard("TVDATE::DATE_DateElementToTotalMicroSec", [&] {
    out = ElementToUnits(element, 1000000, static_cast<uint64_t>(static_cast<int64_t>(element.microsecond)));
  });
}

TV_EXPORT void DATE_DatetoTotalSecElement(DATE_ELEMENT_t& element, int64_t& out) {
  tvdate::Guard("TVDATE::DATE_DatetoTotalSecElement", [&] { out = ElementToUnits(element, 1, 0); });
}

TV_EXPORT void DATE_TotalMicroSecToDateElement(int64_t totalMicroSec, DATE_ELEMENT_t& element) {
  tvdate::Guard("TVDATE::DATE_TotalMicroSecToDateElement",
                [&] { UnitsToElement(totalMicroSec, kMicroPerDay, element, true); });
}

TV_EXPORT void DATE_TotalTimetoDateElement(int64_t totalSeconds, DATE_ELEMENT_t& element) {
  tvdate::Guard("TVDATE::DATE_TotalTimetoDateElement",
                [&] { UnitsToElement(totalSeconds, kSecPerDay, element, false); });
}

TV_EXPORT void DATE_DateElementToNumber(DATE_ELEMENT_t& element, NUMBER* out) {
  tvdate::Guard("TVDATE::DATE_DateElementToNumber", [&] {
    if (out == nullptr) tvdate::Raise(tvdate::kArgumentError, "illegal function argument.");
    int64_t micro = 0;
    DATE_DateElementToTotalMicroSec(element, micro);
    LFCLib& lib = tvdate::Fclib();
    NUMBER value;
    lib.NumFromInt64(micro, value);
    NUMBER million{};
    million.count = 1;
    million.word[0] = 1000000;
    lib.NumDiv(value, million);
    *out = value;
  });
}

TV_EXPORT void DATE_NumberToDateElement(const NUMBER* totalSeconds, DATE_ELEMENT_t& element) {
  tvdate::Guard("TVDATE::DATE_NumberToDateElement", [&] {
    if (totalSeconds == nullptr) {
      tvdate::Raise(tvdate::kArgumentError, "illegal function argument.");
    }
    if (!IsOrdinary(*totalSeconds)) {
      tvdate::Raise(tvdate::kValueError, "illegal input total seconds.");
    }
    LFCLib& lib = tvdate::Fclib();
    NUMBER value = *totalSeconds;
    NUMBER million;
    lib.NumFromInt64(1000000, million);
    lib.NumMul(value, million);
    DATE_TotalMicroSecToDateElement(lib.NumToInt64(value), element);
  });
}

TV_EXPORT int64_t DATE_DatetoTotalSecNumber(const LString& text) {
  return tvdate::Guard("TVDATE::DATE_DatetoTotalSec", [&] {
    DATE_ELEMENT_t e{};
    e.era = true;
    std::size_t p = 0;
    if (!text.empty() && text[0] == '-') {
      e.era = false;
      p = 1;
    }
    ReadDateTimeFields(text, p, e);
    int64_t seconds = 0;
    DATE_DatetoTotalSecElement(e, seconds);
    return seconds;
  });
}
