/*
 * Moves a temporal value by a checked, signed count, with one evaluator and one result-type
 * routine shared by the whole family of operators. The operators are generated by macros and
 * differ only in a constant AddFunction record, which gives the name for messages, the unit, its
 * length in microseconds and the largest count. At run time operator() calls AddValue, which
 * returns null for a null operand, has AddCount check the count and then picks the arithmetic by
 * the first operand's type code. AddResultType predicts the result type without seeing values, so
 * its switch and the one in AddValue must change together.
 */
#include "engine/expr/date_add_functions.h"

#include <cstdint>
#include <string>

#include "engine/base/calendar.h"
#include "engine/base/date_time_arithmetic.h"
#include "engine/base/error_codes.h"
#include "engine/expr/function_support.h"

namespace qor::zo::engine::expr {

namespace {

#define TV_NAME(Name, Step) "qor::zo::engine::expr::" #Name "::" #Step

constexpr int kErrDateValue = error::kInvalidDateValue;
constexpr int kErrNumberFormat = static_cast<int>(0x80004005u);

// The order matters: AddResultType compares units with <= kDay and > kDay, so years, months and
// days must stay ahead of the clock units.
enum class Unit { kYear, kMonth, kDay, kHour, kMinute, kSecond, kMilli, kMicro };

struct AddFunction {
  const char* name;
  const char* call;
  Unit unit;
  std::int64_t micros;  // the unit in microseconds; 0 for calendar units
  // Largest count accepted in either direction, itself included. It keeps the narrowing to int for
  // years and months lossless, and n * micros within int64: 7304117 days are about 6.3e17
  // microseconds.
  std::int64_t limit;
};

// The count as an int64, after the checks of the add value.
std::int64_t AddCount(const AddFunction& f, const Thunk& value) {
  // The conversion is made only as a check and its result is dropped. An argument-value error
  // becomes the number format error; other errors pass unchanged.
  try {
    (void)value.ToDecimal();
  } catch (const Exception& e) {
    if (e.GetErrorCode() == kErrArgumentValue) throw Exception(kErrNumberFormat, "number format error.");
    throw;
  }
  const std::int64_t n = value.ToInt64();
  if (n < -f.limit || n > f.limit) {
    const std::string text = std::string(f.name) + "():illegal add value.";
    throw Exception(kErrDateValue, text.c_str());
  }
  return n;
}

Time AddToTime(const Time& t, std::int64_t delta) {
  // Reducing delta to less than a day first keeps the sum small. 23:00 plus 2 hours is 90000000000
  // % 86400000000 = 3600000000, or 01:00; 01:00 minus 2 hours leaves -3600000000, and the added
  // day makes it 23:00.
  std::int64_t us = (ToTotalMicrosec(t) + delta % kMicrosecondsPerDay) % kMicrosecondsPerDay;
  if (us < 0) us += kMicrosecondsPerDay;
  return Time(us);
}

Timestamp AddToTimestamp(const AddFunction& f, const Timestamp& v, std::int64_t n) {
  switch (f.unit) {
    case Unit::kYear: return qor::zo::AddYears(v, static_cast<int>(n));
    case Unit::kMonth: return qor::zo::AddMonths(v, static_cast<int>(n));
    // Years and months need their own cases above: their micros is 0, so this sum would leave v
    // unmoved.
    default: return ToTimestamp(ToTotalMicrosec(v) + n * f.micros);
  }
}

Object AddValue(const BaseOperator& op, const AddFunction& f) {
  if (op.operands_.size() != 2) ThrowArgumentCount(f.name);
  const Thunk& x = op.operands_[0];
  const Thunk& count = op.operands_[1];
  if (x.IsNull() || count.IsNull()) return Object();
  const std::int64_t n = AddCount(f, count);
  const int type = x.GetType();
  const bool calendar = f.unit == Unit::kYear || f.unit == Unit::kMonth;
  void* heap = op.heap_;
  switch (type) {
    case 0: {
      const Timestamp v = x.ConvertStringToTimestamp(op.format_);
      return InFrame(f.call, [&] { return MakeTimestamp(heap, AddToTimestamp(f, v, n)); });
    }
    case 4: {
      const Date d = x.GetValue()->GetDate();
      if (f.unit == Unit::kYear) return InFrame(f.call, [&] { return MakeDate(heap, qor::zo::AddYears(d, static_cast<int>(n))); });
      if (f.unit == Unit::kMonth) return InFrame(f.call, [&] { return MakeDate(heap, qor::zo::AddMonths(d, static_cast<int>(n))); });
      if (f.unit == Unit::kDay) {
        // A Date moved by days is cut back to a Date, while hours and smaller units keep the
        // Timestamp, as AddResultType announces.
        return InFrame(f.call, [&] { return MakeDate(heap, AddToTimestamp(f, Timestamp(d), n).GetDate()); });
      }
      return InFrame(f.call, [&] { return MakeTimestamp(heap, AddToTimestamp(f, Timestamp(d), n)); });
    }
    case 5:
      if (calendar || f.unit == Unit::kDay) ThrowInvalidDataType();
      return InFrame(f.call, [&] { return MakeTime(heap, AddToTime(x.GetValue()->GetTime(), n * f.micros)); });
    case 6: {
      const Timestamp v = x.GetValue()->GetTimestamp();
      return InFrame(f.call, [&] { return MakeTimestamp(heap, AddToTimestamp(f, v, n)); });
    }
    case 7:
      if (calendar) ThrowInvalidDataType();
      return InFrame(f.call, [&] {
        return MakeInterval(heap, Interval(x.GetValue()->GetInterval().GetValue() + n * f.micros));
      });
    default: ThrowInvalidDataType();
  }
}

// text or Timestamp 6, Date 4 (and Interval 7 when allowed), null 9.
int AddResultType(const AddFunction& f, const TypeList& types) {
  if (types.size() != 2) ThrowArgumentCount(f.name);
  const int t = types[0];
  const bool calendar = f.unit == Unit::kYear || f.unit == Unit::kMonth;
  switch (t) {
    case 0: case 6: return 6;
    case 4: return f.unit <= Unit::kDay ? 4 : 6;
    case 5: if (f.unit > Unit::kDay) return 5; break;
    case 7: if (!calendar) return 7; break;
    case 9: return 9;
    default: break;
  }
  ThrowInvalidDataType();
}

#define TV_ADD(Name, unit, micros, limit) \
  const AddFunction k##Name{#Name, TV_NAME(Name, Call), unit, micros, limit};

TV_ADD(AddYears, Unit::kYear, 0, 19997)
TV_ADD(AddMonths, Unit::kMonth, 0, 239975)
TV_ADD(AddDays, Unit::kDay, kMicrosecondsPerDay, 7304117)
TV_ADD(AddHours, Unit::kHour, kMicrosecondsPerHour, 175298831)
TV_ADD(AddMinutes, Unit::kMinute, kMicrosecondsPerMinute, 10517929919)
TV_ADD(AddSeconds, Unit::kSecond, 1000000, 631075795199)
TV_ADD(AddMilliSeconds, Unit::kMilli, 1000, 631075795199999)
TV_ADD(AddMicroSeconds, Unit::kMicro, 1, 631075795199999999)

}  // namespace

// k##Name ties each operator to the constant that TV_ADD made under the same name, so a new
// operator needs a line in both lists.
#define TV_DEFINE_ADD(Name)                                                                                      \
  Object Name::operator()() const { return InFrame(TV_NAME(Name, operator()), [&] { return AddValue(*this, k##Name); }); } \
  int Name::GetResultType(const TypeList& types) const {                                                         \
    return InFrame(TV_NAME(Name, GetResultType), [&] { return AddResultType(k##Name, types); });                  \
  }

TV_DEFINE_ADD(AddYears)
TV_DEFINE_ADD(AddMonths)
TV_DEFINE_ADD(AddDays)
TV_DEFINE_ADD(AddHours)
TV_DEFINE_ADD(AddMinutes)
TV_DEFINE_ADD(AddSeconds)
TV_DEFINE_ADD(AddMilliSeconds)
TV_DEFINE_ADD(AddMicroSeconds)

}  // namespace qor::zo::engine::expr
