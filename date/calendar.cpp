// Calendar arithmetic, truncation and rounding on total-seconds values.
//
// Choices: a NULL or special input is copied to the output by every
// function here (DATE_MonthsBetween: a becomes NULL, or special when either
// side is special), since neither names an instant; null pointer arguments
// raise "illegal function argument.". Every function reads a value in the
// second it lies in, its whole seconds rounded down: before year 1 a cut
// toward zero would take 23:59:59.5 into the next day, so that truncation
// moved the value later, rounding went up from below half the unit, and the
// next weekday and the months between started from the day after.
#include "date/calendar.h"

#include <cstdint>

#include "common/lfclib.h"
#include "date/date_check.h"
#include "date/date_element_detail.h"
#include "date/date_library.h"
#include "support/calendar/gregorian.h"

using tv::gregorian::Day;
using tv::gregorian::DaysInMonth;
using tv::gregorian::IsLeapYear;
using tv::gregorian::Month;
using tv::gregorian::Year;

namespace {

constexpr int64_t kFirstSecond = -315537897600;  // 9999 BC-01-01 00:00:00
constexpr int64_t kLastSecond = 315537897599;    // 9999-12-31 23:59:59
constexpr int64_t kMicroPerSecond = 1000000;
constexpr int64_t kMonthOf31Days = 2678400;  // seconds

bool IsNullOrSpecial(const NUMBER& n) { return n.state == NUM_STATE_NULL || n.state == NUM_STATE_SPECIAL; }

void CheckPointer(const void* p) {
  if (p == nullptr) tvdate::Raise(tvdate::kArgumentError, "illegal function argument.");
}

// A value split at the second it lies in: its whole seconds rounded down
// (before year 1 a fraction takes the value into the second before its whole
// part) and the microseconds past them, 0 to 999999. Digits below a
// microsecond are dropped toward zero, as DATE_NumberToDateElement drops them.
struct SplitSeconds {
  int64_t seconds;
  int64_t micro;
};

SplitSeconds SplitAtSecond(const NUMBER& value) {
  LFCLib& lib = tvdate::Fclib();
  NUMBER fraction = value;
  lib.NumFrac(fraction);
  NUMBER million;
  lib.NumFromInt(1000000, million);
  lib.NumMul(fraction, million);
  SplitSeconds split{WholeSeconds(value), WholeSeconds(fraction)};
  if (split.micro < 0) {
    --split.seconds;
    split.micro += kMicroPerSecond;
  }
  return split;
}

// The element of the second a value lies in, era preset to AD.
DATE_ELEMENT_t SecondElement(int64_t seconds) {
  DATE_ELEMENT_t e{};
  e.era = true;
  DATE_TotalTimetoDateElement(seconds, e);
  return e;
}

DATE_ELEMENT_t SecondElement(const NUMBER& value) { return SecondElement(SplitAtSecond(value).seconds); }

DATE_ELEMENT_t NumberElement(const NUMBER& value) {
  DATE_ELEMENT_t e{};
  e.era = true;
  DATE_NumberToDateElement(&value, e);
  return e;
}

// Units of the format words of DATE_Trunc and DATE_Round.
enum class Unit { kYear, kMonth, kDay, kHour, kMinute, kNone };

Unit UnitOf(const LString& format) {
  const LString word = String_Toupper(format);
  if (word == "YYYY") return Unit::kYear;
  if (word == "MM") return Unit::kMonth;
  if (word == "DD") return Unit::kDay;
  if (word == "HH") return Unit::kHour;
  if (word == "MI") return Unit::kMinute;
  return Unit::kNone;
}

// Signed year (1 BC is -1) moved up by one, skipping the year 0.
int32_t NextSignedYear(int32_t year) { return year == -1 ? 1 : year + 1; }

}  // namespace

TV_EXPORT void DATE_AddMonthtoTime(int32_t months, const NUMBER* in, NUMBER* out) {
  tvdate::Guard("TVDATE::DATE_AddMonthtoTime", [&] {
    CheckPointer(in);
    CheckPointer(out);
    if (months == 0 || IsNullOrSpecial(*in)) {
      *out = *in;
      return;
    }
    DATE_ELEMENT_t e = NumberElement(*in);
    const bool wasLast = IsLastDayOfMonth(e);

    int64_t s;
    if (e.era) {
      s = e.year;
      if ((static_cast<int64_t>(e.year) - 1) * 12 + e.month + months <= 0) {
        e.era = false;
        s = e.year - 1;
      }
    } else {
      s = -static_cast<int64_t>(e.year);
      if (e.month + static_cast<int64_t>(months) - 12 * static_cast<int64_t>(e.year) > 0) {
        e.era = true;
        s = -static_cast<int64_t>(e.year) + 1;
      }
    }
    int64_t m = e.month + months % 12;
    s += months / 12;
    if (m > 12) {
      m -= 12;
      ++s;
    } else if (m <= 0) {
      m += 12;
      --s;
    }
    if (s < -9999 || s > 9999) tvdate::Raise(tvdate::kValueError, "add_month: Over year error.");

    e.month = static_cast<int32_t>(m);
    const int32_t signedYear = static_cast<int32_t>(s);
    if (wasLast) {
      e.day = DaysInMonth(Year(signedYear), Month(e.month));
    } else if ((e.day == 29 || e.day == 30) && e.month == 2) {
      e.day = IsLeapYear(Year(signedYear)) ? 29 : 28;
    }
    if (signedYear < 0) {
      e.year = -signedYear;
      e.era = false;
    } else {
      e.year = signedYear;
    }
    NUMBER result;
    DATE_DateElementToNumber(e, &result);
    *out = result;
  });
}

TV_EXPORT void DATE_LastDay(const NUMBER* in, NUMBER* out) {
  tvdate::Guard("TVDATE::DATE_LastDay", [&] {
    CheckPointer(in);
    CheckPointer(out);
    if (IsNullOrSpecial(*in)) {
      *out = *in;
      return;
    }
    DATE_ELEMENT_t e = NumberElement(*in);
    SetLastDayOfMonth(e);
    NUMBER result;
    DATE_DateElementToNumber(e, &result);
    *out = result;
  });
}

TV_EXPORT void DATE_AddDaytoTime(const int32_t* days, const NUMBER* in, NUMBER* out) {
  tvdate::Guard("TVDATE::DATE_AddDaytoTime", [&] {
    CheckPointer(days);
    CheckPointer(in);
    CheckPointer(out);
    LFCLib& lib = tvdate::Fclib();
    NUMBER step;
    lib.NumFromInt64(static_cast<int64_t>(*days) * 86400, step);
    NUMBER result = *in;
    lib.NumAdd(result, step);
    *out = result;
  });
}

TV_EXPORT void DATE_NextDay(const NUMBER* in, const int32_t* weekday, NUMBER* out) {
  tvdate::Guard("TVDATE::DATE_NextDay", [&] {
    CheckPointer(in);
    CheckPointer(out);
    if (IsNullOrSpecial(*in)) {
      *out = *in;
      return;
    }
    CheckPointer(weekday);
    const int32_t wanted = *weekday;
    if (wanted < tv::gregorian::kSunday || wanted > tv::gregorian::kSaturday) {
      tvdate::Raise(tvdate::kArgumentError, "illegal function argument.");
    }
    const DATE_ELEMENT_t e = SecondElement(*in);
    const int32_t current =
        tv::gregorian::Weekday(tv::gregorian::DayCount(Year(e.era ? e.year : -e.year), Month(e.month), Day(e.day)));
    int32_t step;
    if (wanted == current) {
      step = 7;
    } else if (wanted < current) {
      step = wanted - current + 7;
    } else {
      step = wanted - current;
    }
    DATE_AddDaytoTime(&step, in, out);
  });
}

TV_EXPORT int DATE_GetDayOfWeek(const LString* name) {
  if (name == nullptr) return 0;
  static const char* const kNames[7][2] = {
      {"SUN", "SUNDAY"},   {"MON", "MONDAY"}, {"TUE", "TUESDAY"},  {"WED", "WEDNESDAY"},
      {"THU", "THURSDAY"}, {"FRI", "FRIDAY"}, {"SAT", "SATURDAY"},
  };
  const LString upper = String_Toupper(*name);
  for (int i = 0; i < 7; ++i) {
    if (upper == kNames[i][0] || upper == kNames[i][1]) return i + 1;
  }
  return -1;
}

TV_EXPORT void DATE_MonthsBetween(NUMBER* a, const NUMBER* b) {
  tvdate::Guard("TVDATE::DATE_MonthsBetween", [&] {
    CheckPointer(a);
    CheckPointer(b);
    LFCLib& lib = tvdate::Fclib();
    if (a->state == NUM_STATE_SPECIAL || b->state == NUM_STATE_SPECIAL || a->state == NUM_STATE_NULL ||
        b->state == NUM_STATE_NULL) {
      NUMBER result{};
      result.state =
          (a->state == NUM_STATE_SPECIAL || b->state == NUM_STATE_SPECIAL) ? NUM_STATE_SPECIAL : NUM_STATE_NULL;
      *a = result;
      return;
    }
    const SplitSeconds splitA = SplitAtSecond(*a);
    const SplitSeconds splitB = SplitAtSecond(*b);
    const DATE_ELEMENT_t A = SecondElement(splitA.seconds);
    const DATE_ELEMENT_t B = SecondElement(splitB.seconds);
    NUMBER result;
    if (A.year == B.year && A.month == B.month && A.day == B.day && A.era == B.era) {
      lib.NumFromInt(0, result);
      *a = result;
      return;
    }
    const bool later = lib.NumComp(*a, *b) > 0;
    const bool whole = A.day == B.day || (IsLastDayOfMonth(A) && IsLastDayOfMonth(B));
    const int32_t sA = A.era ? A.year : -A.year;
    const int32_t sB = B.era ? B.year : -B.year;
    int32_t months = 12 * (sA - sB) + (A.month - B.month);
    if (A.era != B.era) months += later ? -12 : 12;
    if (whole) {
      lib.NumFromInt(months, result);
      *a = result;
      return;
    }

    // Microseconds into the month, from the first day's midnight.
    const auto offset = [&](const DATE_ELEMENT_t& e, const SplitSeconds& split) {
      const int32_t dayTime = e.day * 86400 + e.hour * 3600 + e.minute * 60 + e.second;
      return static_cast<int64_t>(dayTime) * kMicroPerSecond - 86400 * kMicroPerSecond + split.micro;
    };
    const int64_t tA = offset(A, splitA);
    const int64_t tB = offset(B, splitB);
    const int64_t diff = later ? tA - tB : tB - tA;
    int64_t secs = diff / kMicroPerSecond;
    const int64_t rem = diff - secs * kMicroPerSecond;
    if (secs < 0) {
      secs += kMonthOf31Days;
      months += later ? -1 : 1;
    }
    NUMBER frac;
    lib.NumFromInt(static_cast<int>(secs), frac);
    NUMBER part;
    lib.NumFromInt(static_cast<int>(rem), part);
    NUMBER divisor;
    lib.NumFromInt(1000000, divisor);
    lib.NumDiv(part, divisor);
    lib.NumAdd(frac, part);
    lib.NumFromInt(static_cast<int>(kMonthOf31Days), divisor);
    lib.NumDiv(frac, divisor);
    lib.NumFromInt(months, result);
    if (later) {
      lib.NumAdd(result, frac);
    } else {
      lib.NumSub(result, frac);
    }
    *a = result;
  });
}

TV_EXPORT void DATE_Trunc(const NUMBER* in, const LString& format, NUMBER* out) {
  tvdate::Guard("TVDATE::DATE_Trunc", [&] {
    CheckPointer(in);
    CheckPointer(out);
    if (IsNullOrSpecial(*in)) {
      *out = *in;
      return;
    }
    DATE_ELEMENT_t e = SecondElement(*in);
    switch (UnitOf(format)) {
      case Unit::kYear:
        e.month = 1;
        [[fallthrough]];
      case Unit::kMonth:
        e.day = 1;
        [[fallthrough]];
      case Unit::kDay:
        e.hour = 0;
        [[fallthrough]];
      case Unit::kHour:
        e.minute = 0;
        [[fallthrough]];
      case Unit::kMinute:
        e.second = 0;
        break;
      case Unit::kNone:
        tvdate::Raise(tvdate::kFormatError, "DATE_Trunc Format error.");
    }
    int64_t seconds = 0;
    DATE_DatetoTotalSecElement(e, seconds);
    NUMBER result;
    tvdate::Fclib().NumFromInt64(seconds, result);
    *out = result;
  });
}

TV_EXPORT void DATE_Round(const NUMBER* in, const LString& format, NUMBER* out) {
  tvdate::Guard("TVDATE::DATE_Round", [&] {
    CheckPointer(in);
    CheckPointer(out);
    if (IsNullOrSpecial(*in)) {
      *out = *in;
      return;
    }
    DATE_ELEMENT_t e = SecondElement(*in);
    const Unit unit = UnitOf(format);
    if (unit == Unit::kNone) tvdate::Raise(tvdate::kFormatError, "DATE_Round Format error.");

    int32_t year = e.era ? e.year : -e.year;
    int64_t increment = 0;
    switch (unit) {
      case Unit::kYear:
        if (e.month >= 7) year = NextSignedYear(year);
        e.month = 1;
        e.day = 1;
        e.hour = e.minute = e.second = 0;
        break;
      case Unit::kMonth:
        if (e.day >= 16) {
          if (e.month == 12) {
            e.month = 1;
            year = NextSignedYear(year);
          } else {
            ++e.month;
          }
        }
        e.day = 1;
        e.hour = e.minute = e.second = 0;
        break;
      case Unit::kDay:
        if (e.hour >= 12) increment = 86400;
        e.hour = e.minute = e.second = 0;
        break;
      case Unit::kHour:
        if (e.minute >= 30) increment = 3600;
        e.minute = e.second = 0;
        break;
      case Unit::kMinute:
        if (e.second >= 30) increment = 60;
        e.second = 0;
        break;
      case Unit::kNone:
        break;
    }
    if (year > 0) e.era = true;
    e.year = year < 0 ? -year : year;

    int64_t t = 0;
    DATE_DatetoTotalSecElement(e, t);
    t += increment;
    if (t < kFirstSecond || t > kLastSecond) {
      tvdate::Raise(tvdate::kValueError, "Over Date Value:DATE_Round Format error.");
    }
    NUMBER result;
    tvdate::Fclib().NumFromInt64(t, result);
    *out = result;
  });
}
