/*
 * Reads single fields from temporal values, counts the units between two values and cuts a value
 * down to a unit. Inputs fall into two groups: text, Date and Timestamp are handled as calendar
 * values, while Time and Interval become a signed microsecond count. The part operators are made
 * by macro and share PartValue, each with its own PartFunction record; Datediff and Datetrunc take
 * the unit as a word, which ReadPart turns into a Part at each evaluation. A null operand yields
 * null before any type or word is examined. The GetResultType methods work from type codes alone
 * and have to agree with what the evaluators return.
 */
#include "engine/expr/date_part_functions.h"

#include <cstdlib>
#include <cstring>

#include "engine/base/calendar.h"
#include "engine/base/date_time_arithmetic.h"
#include "engine/base/date_time_text.h"
#include "engine/expr/function_support.h"

namespace qor::zo::engine::expr {

namespace {

#define TV_NAME(Name, Step) "qor::zo::engine::expr::" #Name "::" #Step

// kNone is ReadPart's answer to an unknown word, and the code that uses a word has to refuse it.
// No word maps to kWeek, so that value comes only from the Week operator.
enum class Part { kYear, kMonth, kDay, kHour, kMinute, kSecond, kMilli, kMicro, kWeek, kNone };

struct PartFunction {
  const char* name;
  const char* call;
  Part part;
};

// Signed fields of v microseconds: days, hours, minutes, microseconds of
// the minute.
struct Fields {
  // q holds the seconds together with their fraction, so its size stays below 60000000.
  std::int64_t day, hour, minute, q;
};

// Splits the magnitude and puts the sign back on each field. The unsigned negation also works for
// the smallest int64, which has no positive counterpart. For v = -90061000001 the result is day
// -1, hour -1, minute -1 and q -1000001.
Fields IntervalFields(std::int64_t v) {
  const std::int64_t s = v < 0 ? -1 : 1;
  const std::uint64_t a = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  const auto day = static_cast<std::uint64_t>(kMicrosecondsPerDay);
  const auto hour = static_cast<std::uint64_t>(kMicrosecondsPerHour);
  const auto minute = static_cast<std::uint64_t>(kMicrosecondsPerMinute);
  return {s * static_cast<std::int64_t>(a / day), s * static_cast<std::int64_t>((a % day) / hour),
          s * static_cast<std::int64_t>((a % hour) / minute), s * static_cast<std::int64_t>(a % minute)};
}

Object PartResult(void* heap, Part part, const Fields& f, int year, int month) {
  switch (part) {
    case Part::kYear: return MakeInt64(heap, year);
    case Part::kMonth: return MakeInt64(heap, month);
    case Part::kDay: return MakeInt64(heap, f.day);
    case Part::kHour: return MakeInt64(heap, f.hour);
    case Part::kMinute: return MakeInt64(heap, f.minute);
    // Seconds and milliseconds are both the whole of q on another scale, as a Decimal because a
    // fraction can remain: q = 5250000 gives 5.25 here, 5250 for kMilli and 5250000 for kMicro.
    case Part::kSecond: return MakeDecimal(heap, Decimal(f.q) / Decimal(std::int64_t{1000000}));
    case Part::kMilli: return MakeDecimal(heap, Decimal(f.q) / Decimal(std::int64_t{1000}));
    default: return MakeInt64(heap, f.q);
  }
}

// Base 10 is fixed, so a leading zero as in 08 is not taken for octal. Text that does not start
// with a number gives 0.
std::int64_t ReadWeek(const qor::basic_string<char>& text) { return std::strtoll(text.c_str(), nullptr, 10); }

Object PartValue(const BaseOperator& op, const PartFunction& f) {
  if (op.operands_.size() != 1) ThrowArgumentCount(f.name);
  const Thunk& x = op.operands_[0];
  if (x.IsNull()) return Object();
  const int type = x.GetType();
  const bool calendar_only = f.part == Part::kYear || f.part == Part::kMonth || f.part == Part::kWeek;
  void* heap = op.heap_;
  if (type == 5 || type == 7) {
    if (calendar_only) ThrowInvalidDataType();
    const std::int64_t v =
        type == 5 ? ToTotalMicrosec(x.GetValue()->GetTime()) : x.GetValue()->GetInterval().GetValue();
    // The zeros passed for year and month are never read, since the calendar-only parts were
    // refused above.
    return InFrame(f.call, [&] { return PartResult(heap, f.part, IntervalFields(v), 0, 0); });
  }
  if (type != 0 && type != 4 && type != 6) ThrowInvalidDataType();
  if (f.part == Part::kWeek && type == 4) {
    const Date d = x.GetValue()->GetDate();
    return InFrame(f.call, [&] {
      qor::basic_string<char> text;
      ToString(d, qor::basic_string<char>("WW"), text);
      return MakeInt64(heap, ReadWeek(text));
    });
  }
  const Timestamp v = OperandTimestamp(x, type, op.format_);
  if (f.part == Part::kWeek) {
    return InFrame(f.call, [&] {
      qor::basic_string<char> text;
      ToString(v, qor::basic_string<char>("WW"), 0, text);
      return MakeInt64(heap, ReadWeek(text));
    });
  }
  return InFrame(f.call, [&] {
    const Fields fields{v.GetDay(), v.GetHour(), v.GetMinute(), v.GetMicrosecondOfMinute()};
    return PartResult(heap, f.part, fields, v.GetYear(), v.GetMonth());
  });
}

int PartResultType(const PartFunction& f, const TypeList& types) {
  if (types.size() != 1) ThrowArgumentCount(f.name);
  const int t = types[0];
  if (t == 9) return 9;
  const bool calendar_only = f.part == Part::kYear || f.part == Part::kMonth || f.part == Part::kWeek;
  const bool accepted = t == 0 || t == 4 || t == 6 || (!calendar_only && (t == 5 || t == 7));
  if (!accepted) ThrowInvalidDataType();
  // Decimal (3) for the two parts that can carry a fraction, int64 (1) for the rest. This must
  // follow the Make calls in PartResult.
  return f.part == Part::kSecond || f.part == Part::kMilli ? 3 : 1;
}

#define TV_PART(Name, part) const PartFunction k##Name{#Name, TV_NAME(Name, Call), part};
TV_PART(Year, Part::kYear)
TV_PART(Month, Part::kMonth)
TV_PART(Day, Part::kDay)
TV_PART(Hour, Part::kHour)
TV_PART(Minute, Part::kMinute)
TV_PART(Second, Part::kSecond)
TV_PART(MilliSecond, Part::kMilli)
TV_PART(MicroSecond, Part::kMicro)
TV_PART(Week, Part::kWeek)

// ----- date part words

Part ReadPart(const Thunk& word) {
  Object::String text = word.GetString();
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  struct Word {
    const char* text;
    Part part;
  };
  static constexpr Word kWords[] = {
      {"year", Part::kYear},     {"yyyy", Part::kYear},     {"yy", Part::kYear},           {"month", Part::kMonth},
      {"mm", Part::kMonth},      {"day", Part::kDay},       {"dd", Part::kDay},            {"hour", Part::kHour},
      {"hh", Part::kHour},       {"minute", Part::kMinute}, {"mi", Part::kMinute},         {"second", Part::kSecond},
      {"ss", Part::kSecond},     {"millisecond", Part::kMilli}, {"ff3", Part::kMilli},     {"microsecond", Part::kMicro},
      {"ff6", Part::kMicro},     {"ff", Part::kMicro}};
  for (const Word& w : kWords) {
    // The whole word has to match, length first, so yy is not taken for the start of yyyy and a
    // word with blanks around it is unknown. Note that mm is the month and mi the minute.
    if (text.size() == std::strlen(w.text) && std::memcmp(text.data(), w.text, text.size()) == 0) return w.part;
  }
  return Part::kNone;
}

[[noreturn]] void ThrowBadPart() { ThrowError(kErrArgumentValue, "invlaid datepart value."); }

// The default of 1 serves kMicro, but kYear, kMonth and kNone would get it too, so callers deal
// with those before they divide by the result.
std::int64_t UnitMicros(Part part) {
  switch (part) {
    case Part::kDay: return kMicrosecondsPerDay;
    case Part::kHour: return kMicrosecondsPerHour;
    case Part::kMinute: return kMicrosecondsPerMinute;
    case Part::kSecond: return 1000000;
    case Part::kMilli: return 1000;
    default: return 1;
  }
}

// Years between a year s and e, no year 0 counted.
std::int64_t YearsAcrossEra(int s, int e) {
  std::int64_t d = static_cast<std::int64_t>(e) - s;
  // Year numbers step from -1 to 1, so crossing the era takes one off the distance: s = -1 and e =
  // 1 give 2 - 1 = 1, and the reverse gives -2 + 1 = -1.
  if (e >= 0 && s < 0) d -= 1;
  if (e < 0 && s >= 0) d += 1;
  return d;
}

// Years and months compare only the year and month fields: 2023-12-31 to 2024-01-01 is 1 year and
// also 1 month. Smaller units divide the elapsed microseconds, so 23:00 to 01:00 on the next day
// is 0 days but 2 hours.
std::int64_t CalendarDiff(Part part, const Timestamp& s, const Timestamp& e) {
  switch (part) {
    case Part::kYear: return YearsAcrossEra(s.GetYear(), e.GetYear());
    case Part::kMonth: {
      std::int64_t d = (12LL * e.GetYear() + e.GetMonth()) - (12LL * s.GetYear() + s.GetMonth());
      // The same step over the missing year, as 12 months: December of year -1 to January of year
      // 1 is 13 - 0 = 13, less 12, which leaves 1.
      if (e.GetYear() >= 0 && s.GetYear() < 0) d -= 12;
      if (e.GetYear() < 0 && s.GetYear() >= 0) d += 12;
      return d;
    }
    case Part::kNone:
    case Part::kWeek: ThrowBadPart();
    default: return (ToTotalMicrosec(e) - ToTotalMicrosec(s)) / UnitMicros(part);
  }
}

bool IsCalendarOperand(int t) { return t == 0 || t == 4 || t == 6; }
bool IsClockOperand(int t) { return t == 5 || t == 7; }

std::int64_t ClockMicros(const Thunk& t, int type) {
  return type == 5 ? ToTotalMicrosec(t.GetValue()->GetTime()) : t.GetValue()->GetInterval().GetValue();
}

Object DatediffValue(const BaseOperator& op) {
  if (op.operands_.size() != 3) ThrowArgumentCount("Datediff");
  const Thunk& word = op.operands_[0];
  const Thunk& start = op.operands_[1];
  const Thunk& end = op.operands_[2];
  if (word.IsNull() || start.IsNull() || end.IsNull()) return Object();
  const int ts = start.GetType();
  const int te = end.GetType();
  if (IsCalendarOperand(ts) && IsCalendarOperand(te)) {
    const Timestamp s = OperandTimestamp(start, ts, op.format_);
    const Timestamp e = OperandTimestamp(end, te, op.format_);
    // The word is read last, so an error from converting either operand comes before the one for
    // an unknown word.
    return InFrame(TV_NAME(Datediff, Call), [&] { return MakeInt64(op.heap_, CalendarDiff(ReadPart(word), s, e)); });
  }
  // A Time and an Interval may be mixed, because ClockMicros brings both to microseconds.
  if (IsClockOperand(ts) && IsClockOperand(te)) {
    const std::int64_t s = ClockMicros(start, ts);
    const std::int64_t e = ClockMicros(end, te);
    return InFrame(TV_NAME(Datediff, Call), [&] {
      const Part part = ReadPart(word);
      if (part == Part::kYear || part == Part::kMonth) ThrowInvalidDataType();
      if (part == Part::kNone) ThrowBadPart();
      return MakeInt64(op.heap_, (e - s) / UnitMicros(part));
    });
  }
  ThrowInvalidDataType();
}

// Integer division truncates toward zero, so a negative value with a remainder goes one step
// further down: v = -1500 with unit = 1000 gives q = -1, then -2, and the result is -2000. An
// exact multiple is returned unchanged.
std::int64_t FloorTo(std::int64_t v, std::int64_t unit) {
  std::int64_t q = v / unit;
  if (v % unit != 0 && v < 0) --q;
  return q * unit;
}

const char* TruncWord(Part part) {
  switch (part) {
    case Part::kYear: return "YYYY";
    case Part::kMonth: return "MM";
    case Part::kDay: return "DD";
    case Part::kHour: return "HH";
    default: return "MI";
  }
}

Object TruncDate(void* heap, Part part, const Date& d) {
  if (part == Part::kNone) ThrowBadPart();
  if (part == Part::kYear || part == Part::kMonth) {
    return MakeDate(heap, qor::zo::Trunc(d, qor::basic_string<char>(TruncWord(part))));
  }
  // A Date holds nothing below the day, so the day and all finer units return it as it is.
  return MakeDate(heap, d);
}

Object TruncTimestamp(void* heap, Part part, const Timestamp& v) {
  switch (part) {
    case Part::kNone: ThrowBadPart();
    case Part::kYear: case Part::kMonth: case Part::kDay: case Part::kHour: case Part::kMinute:
      return MakeTimestamp(heap, qor::zo::Trunc(v, qor::basic_string<char>(TruncWord(part))));
    case Part::kSecond: case Part::kMilli:
      // TruncWord has no word for seconds or milliseconds, so these are cut on the microsecond
      // count instead of through Trunc.
      return MakeTimestamp(heap, ToTimestamp(FloorTo(ToTotalMicrosec(v), UnitMicros(part))));
    default: return MakeTimestamp(heap, v);
  }
}

// Truncates where FloorTo would go down: an interval of -90 seconds cut to the minute becomes -60
// seconds. The day is a valid unit for an Interval, which can span several, but a type error for a
// Time.
Object TruncClock(void* heap, Part part, std::int64_t v, bool time) {
  if (part == Part::kNone) ThrowBadPart();
  if (part == Part::kYear || part == Part::kMonth || (time && part == Part::kDay)) ThrowInvalidDataType();
  const std::int64_t unit = UnitMicros(part);
  const std::int64_t cut = (v / unit) * unit;
  return time ? MakeTime(heap, Time(cut)) : MakeInterval(heap, Interval(cut));
}

Object DatetruncValue(const BaseOperator& op) {
  if (op.operands_.size() != 2) ThrowArgumentCount("Datetrunc");
  const Thunk& word = op.operands_[0];
  const Thunk& x = op.operands_[1];
  if (word.IsNull() || x.IsNull()) return Object();
  const int type = x.GetType();
  void* heap = op.heap_;
  switch (type) {
    case 0: case 6: {
      const Timestamp v = OperandTimestamp(x, type, op.format_);
      return InFrame(TV_NAME(Datetrunc, Call), [&] { return TruncTimestamp(heap, ReadPart(word), v); });
    }
    case 4: {
      const Date d = x.GetValue()->GetDate();
      return InFrame(TV_NAME(Datetrunc, Call), [&] { return TruncDate(heap, ReadPart(word), d); });
    }
    case 5: case 7: {
      const std::int64_t v = ClockMicros(x, type);
      return InFrame(TV_NAME(Datetrunc, Call), [&] { return TruncClock(heap, ReadPart(word), v, type == 5); });
    }
    default: ThrowInvalidDataType();
  }
}

}  // namespace

#define TV_DEFINE_PART(Name)                                                                                     \
  Object Name::operator()() const { return InFrame(TV_NAME(Name, operator()), [&] { return PartValue(*this, k##Name); }); } \
  int Name::GetResultType(const TypeList& types) const {                                                         \
    return InFrame(TV_NAME(Name, GetResultType), [&] { return PartResultType(k##Name, types); });                 \
  }

TV_DEFINE_PART(Year)
TV_DEFINE_PART(Month)
TV_DEFINE_PART(Day)
TV_DEFINE_PART(Hour)
TV_DEFINE_PART(Minute)
TV_DEFINE_PART(Second)
TV_DEFINE_PART(MilliSecond)
TV_DEFINE_PART(MicroSecond)
TV_DEFINE_PART(Week)

Object Datediff::operator()() const {
  return InFrame(TV_NAME(Datediff, operator()), [&] { return DatediffValue(*this); });
}
int Datediff::GetResultType(const TypeList& types) const {
  return InFrame(TV_NAME(Datediff, GetResultType), [&] {
    if (types.size() != 3) ThrowArgumentCount("Datediff");
    const int u = types[0], s = types[1], e = types[2];
    if (u != 0 && u != 9) ThrowInvalidDataType();
    const bool calendar = (s == 0 || s == 4 || s == 6 || s == 9) && (e == 0 || e == 4 || e == 6 || e == 9);
    const bool clock = IsClockOperand(s) && (IsClockOperand(e) || e == 9);
    if (!calendar && !clock) ThrowInvalidDataType();
    // The result is int64 even when an operand has the null type, whereas the part functions pass
    // 9 through.
    return 1;
  });
}

Object Datetrunc::operator()() const {
  return InFrame(TV_NAME(Datetrunc, operator()), [&] { return DatetruncValue(*this); });
}
int Datetrunc::GetResultType(const TypeList& types) const {
  return InFrame(TV_NAME(Datetrunc, GetResultType), [&] {
    if (types.size() != 2) ThrowArgumentCount("Datetrunc");
    if (types[0] != 0 && types[0] != 9) ThrowInvalidDataType();
    // The word's value is not known here, so the type follows the second operand alone. Text gives
    // Timestamp because DatetruncValue converts it, and an untyped null is announced as Timestamp
    // too.
    switch (types[1]) {
      case 0: case 9: case 6: return 6;
      case 4: return 4;
      case 5: return 5;
      case 7: return 7;
      default: ThrowInvalidDataType();
    }
  });
}

}  // namespace qor::zo::engine::expr
