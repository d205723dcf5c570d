// Object to Date, Time, Timestamp and Interval. Texts are read as literals
// by the date library, whose undelimited output the base value readers
// then check; numbers are refused.
#include <cstdint>
#include <cstring>

#include "common/lstring.h"
#include "date/date_literal.h"
#include "date/interval.h"
#include "date/time_literal.h"
#include "engine/base/error_codes.h"
#include "engine/base/trail.h"
#include "engine/storage/object.h"
#include "engine/storage/object_detail.h"
#include "support/allocator/heap.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {

namespace {

using detail::ObjectAccess;
using String = Object::String;

// The text up to its first NUL, in the date library's string type.
LString ToLibraryText(const String& text) { return LString(text.c_str()); }

// Runs f in the Call and operator() frames of a visitor.
template <const char* kCall, const char* kOperator, class F>
auto InCall(F&& f) {
  // The nesting fixes the order of the trail: the Call frame is added first, then the exception
  // leaves the inner handler and gains the operator() frame.
  try {
    try {
      return f();
    } catch (...) {
      RethrowWithTrail(kCall);
    }
  } catch (...) {
    RethrowWithTrail(kOperator);
  }
}

template <const char* kOperator, class F>
auto InOperator(F&& f) {
  // For conversions that have no Call step of their own; their errors carry the operator() frame
  // alone.
  try {
    return f();
  } catch (...) {
    RethrowWithTrail(kOperator);
  }
}

namespace to_date {

// These are named arrays, not literals at the point of use, because a string literal cannot be a
// template argument, and InCall and InOperator take the names as such.
constexpr const char kCall[] = "qor::zo::engine::detail::<unnamed>::ToDate::Call";
constexpr const char kOperator[] = "qor::zo::engine::detail::<unnamed>::ToDate::operator()";

Date Text(const String& text) {
  const LString in = ToLibraryText(text);
  LString out;
  const int status = DATE_ChartoDate(in, out, 0);
  // A negative status is the library's own error code and becomes the code of the exception, so
  // callers see different codes for different failures.
  if (status < 0) throw Exception(status, "DATE_ChartoDate:date format error.");
  // The date is eight characters, or nine when a minus sign leads. Only that many are passed on,
  // so whatever the library writes after them is ignored.
  const std::size_t length = !out.empty() && out[0] == '-' ? 9 : 8;
  // Must come before the read below, which is given a pointer and a length and would otherwise run
  // past a short output.
  if (out.size() < length) throw Exception(error::kInvalidDateValue, "invalid date string.");
  return Date::FromUndelimitedString(out.data(), length);
}

using Fn = Date (*)(const Object&);
Date FromText(const Object& o) {
  return InCall<kCall, kOperator>([&] { return Text(o.GetString()); });
}
Date FromDate(const Object& o) { return o.GetDate(); }
// Keeps the date part and drops the time of day without an error.
Date FromTimestamp(const Object& o) { return o.GetTimestamp().GetDate(); }
Date Refused(const Object&) {
  // The return type is spelled out because the body only throws; left to deduction it would be
  // void and would not fit the table's function type.
  return InCall<kCall, kOperator>([]() -> Date { detail::ThrowInvalidDataType(); });
}
// Besides texts and dates only a timestamp (6) has a date to give; numbers, times, intervals and
// null are refused.
constexpr Fn kTable[detail::kAlternatives] = {FromText,      Refused, Refused,  Refused,  FromDate, Refused,
                                              FromTimestamp, Refused, FromText, FromText, Refused};

}  // namespace to_date

namespace to_time {

constexpr const char kCall[] = "qor::zo::engine::detail::<unnamed>::ToTime::Call";
constexpr const char kOperator[] = "qor::zo::engine::detail::<unnamed>::ToTime::operator()";

Time Text(const String& text) {
  const LString in = ToLibraryText(text);
  LString out;
  const int status = DATE_ChartoTime(in, out, true);
  if (status < 0) throw Exception(status, "DATE_ChartoTime:interval format error.");
  // Unlike the date conversion, this passes the whole output with its own size, so the length is
  // left for the reader to judge.
  return Time::FromUndelimitedString(out.data(), out.size());
}

// Within one day; a negative count compares as a large unsigned one.
Time FromMicroseconds(std::int64_t microseconds) {
  // The single unsigned comparison checks both ends: -1 turns into 2^64 - 1 and is refused,
  // exactly one day is refused too, and one microsecond less than a day is the largest value
  // accepted.
  if (static_cast<std::uint64_t>(microseconds) >= static_cast<std::uint64_t>(kMicrosecondsPerDay)) {
    throw Exception(error::kObjectNotAnInteger, "ToTime():illegal time value.");
  }
  return Time(microseconds);
}

using Fn = Time (*)(const Object&);
Time FromText(const Object& o) {
  return InCall<kCall, kOperator>([&] { return Text(o.GetString()); });
}
Time FromTime(const Object& o) { return o.GetTime(); }
Time FromTimestamp(const Object& o) {
  return InOperator<kOperator>([&] {
    const Timestamp value = o.GetTimestamp();
    // Borrows Time to split the microseconds of the minute: 12345678 gives second 12 and
    // microsecond 345678. Hour and minute come from the timestamp itself, so low serves only for
    // these two parts.
    const Time low(static_cast<std::uint64_t>(value.GetMicrosecondOfMinute()));
    return Time(value.GetHour(), value.GetMinute(), low.GetSecond(), low.GetMicrosecond());
  });
}
Time FromInterval(const Object& o) {
  // Reads the word as a signed count of microseconds, so a negative interval reaches the range
  // check with its sign intact.
  return InCall<kCall, kOperator>([&] { return FromMicroseconds(static_cast<std::int64_t>(ObjectAccess::Word(o))); });
}
Time Refused(const Object&) {
  return InCall<kCall, kOperator>([]() -> Time { detail::ThrowInvalidDataType(); });
}
// Times, timestamps and intervals within one day convert, as do texts. A date is refused here,
// although it converts to a timestamp.
constexpr Fn kTable[detail::kAlternatives] = {FromText,      Refused,      Refused,  Refused,  Refused, FromTime,
                                              FromTimestamp, FromInterval, FromText, FromText, Refused};

}  // namespace to_time

namespace to_timestamp {

constexpr const char kCall[] = "qor::zo::engine::detail::<unnamed>::ToTimestamp::Call";
constexpr const char kOperator[] = "qor::zo::engine::detail::<unnamed>::ToTimestamp::operator()";

Timestamp Text(const String& text) {
  const LString in = ToLibraryText(text);
  LString out;
  const int status = DATE_ChartoTimestamp(in, out, 1);
  if (status < 0) throw Exception(status, "DATE_ChartoTimestamp:timestamp format error.");
  // The reader takes the engine's string type, so the library's output is copied into a temporary
  // on the singleton heap. The copy lives until the function returns.
  const String undelimited(out.c_str(), qor::allocator<char>(qor::heap::SingletonHeap()));
  return Timestamp::FromUndelimitedString(undelimited);
}

using Fn = Timestamp (*)(const Object&);
Timestamp FromText(const Object& o) {
  return InCall<kCall, kOperator>([&] { return Text(o.GetString()); });
}
// Called without a frame helper, so an error from the constructor would gain only the
// Object::ToTimestamp frame.
Timestamp FromDate(const Object& o) { return Timestamp(o.GetDate()); }
// A time has no date: the range-checked constructor refuses the zero date.
Timestamp FromTime(const Object& o) {
  return InOperator<kOperator>([&] {
    const Time value = o.GetTime();
    return Timestamp(0, 0, 0, value.GetHour(), value.GetMinute(), value.GetSecond(), value.GetMicrosecond());
  });
}
Timestamp FromTimestamp(const Object& o) { return o.GetTimestamp(); }
Timestamp Refused(const Object&) {
  return InCall<kCall, kOperator>([]() -> Timestamp { detail::ThrowInvalidDataType(); });
}
// Texts, dates, times and timestamps have entries of their own, but the one for times leads to the
// constructor that refuses them, with an error about the month and not the data type. An interval
// is refused outright.
constexpr Fn kTable[detail::kAlternatives] = {FromText,      Refused, Refused,  Refused,  FromDate, FromTime,
                                              FromTimestamp, Refused, FromText, FromText, Refused};

}  // namespace to_timestamp

namespace to_interval {

constexpr const char kCall[] = "qor::zo::engine::detail::<unnamed>::ToInterval::Call";
constexpr const char kOperator[] = "qor::zo::engine::detail::<unnamed>::ToInterval::operator()";

Interval Text(const String& text) {
  const LString in = ToLibraryText(text);
  LString out;
  const int status = DATE_ChartoIntervalTotalMicroseconds(in, out, true);
  if (status < 0) {
    // One library code is replaced: kInvalidDateValue is reported as kDateFormat, while any other
    // negative status passes unchanged. The date, time and timestamp conversions do no such
    // mapping.
    const int code = status == error::kInvalidDateValue ? error::kDateFormat : status;
    throw Exception(code, "DATE_ChartoIntervalTotalMicroseconds:interval format error.");
  }
  return Interval::FromTotalMicrosecondsString(out.c_str());
}

using Fn = Interval (*)(const Object&);
Interval FromText(const Object& o) {
  return InCall<kCall, kOperator>([&] { return Text(o.GetString()); });
}
Interval FromTime(const Object& o) {
  const Time value = o.GetTime();
  // Builds the interval from the parts of the time, not from its value word, so it does not rely
  // on the two types sharing a representation.
  return Interval(0, value.GetHour(), value.GetMinute(), value.GetSecond(), value.GetMicrosecond(), 1);
}
Interval FromInterval(const Object& o) { return o.GetInterval(); }
Interval Refused(const Object&) {
  return InCall<kCall, kOperator>([]() -> Interval { detail::ThrowInvalidDataType(); });
}
// A timestamp is refused here even though it converts to a time; going from timestamp to interval
// takes two steps, through ToTime.
constexpr Fn kTable[detail::kAlternatives] = {FromText, Refused,      Refused,  Refused,  Refused, FromTime,
                                              Refused,  FromInterval, FromText, FromText, Refused};

}  // namespace to_interval

}  // namespace

Date Object::ToDate() const {
  try {
    // The table entry adds the inner frames and this handler the outermost one, so a failed text
    // conversion lists Call, operator() and then ToDate. The table has an entry for null, so no
    // check is needed first.
    return to_date::kTable[ObjectAccess::Index(*this)](*this);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Object::ToDate");
  }
}

Time Object::ToTime() const {
  try {
    return to_time::kTable[ObjectAccess::Index(*this)](*this);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Object::ToTime");
  }
}

Timestamp Object::ToTimestamp() const {
  try {
    return to_timestamp::kTable[ObjectAccess::Index(*this)](*this);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Object::ToTimestamp");
  }
}

Interval Object::ToInterval() const {
  try {
    // GetInterval is not noexcept and FromInterval calls it without a helper; an exception from it
    // is caught only here.
    return to_interval::kTable[ObjectAccess::Index(*this)](*this);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Object::ToInterval");
  }
}

}  // namespace qor::zo::engine
