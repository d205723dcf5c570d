/*
 * Answers four calendar operators by checking the operands, turning them into a Date or Timestamp
 * and passing them to the date library. Each operator() opens a frame and calls its Value
 * function, which settles count, nulls and types before opening an inner Call frame for the
 * library work. Errors in the operands therefore carry only the outer name, and errors from the
 * library both. Text is accepted wherever a Timestamp is, read with the operator's format.
 */
#include "engine/expr/calendar_functions.h"

#include "common/lstring.h"
#include "common/mbstring.h"
#include "date/calendar.h"
#include "engine/base/calendar.h"
#include "engine/base/date_time_arithmetic.h"
#include "engine/expr/function_support.h"
#include "support/calendar/gregorian.h"

namespace qor::zo::engine::expr {

namespace {

// Step is turned into text as written, so it can be operator() as well as a plain name.
#define TV_NAME(Name, Step) "qor::zo::engine::expr::" #Name "::" #Step

// Text (0) counts as a date here because OperandTimestamp converts it; whether its content is a
// valid date is not known until then.
bool IsDateLike(int type) { return type == 0 || type == 4 || type == 6; }

Object LastDayValue(const BaseOperator& op) {
  if (op.operands_.size() != 1) ThrowArgumentCount("LastDay");
  const Thunk& x = op.operands_[0];
  if (x.IsNull()) return Object();
  const int type = x.GetType();
  // A Date stays a Date, while text and Timestamp both give a Timestamp. DateLikeResult plans the
  // same types, so the two must change together.
  if (type == 4) {
    const Date d = x.GetValue()->GetDate();
    return InFrame(TV_NAME(LastDay, Call), [&] { return MakeDate(op.heap_, qor::zo::LastDay(d)); });
  }
  if (!IsDateLike(type)) ThrowInvalidDataType();
  const Timestamp v = OperandTimestamp(x, type, op.format_);
  return InFrame(TV_NAME(LastDay, Call), [&] { return MakeTimestamp(op.heap_, qor::zo::LastDay(v)); });
}

Object MonthsBetweenValue(const BaseOperator& op) {
  if (op.operands_.size() != 2) ThrowArgumentCount("MonthsBetween");
  const Thunk& a = op.operands_[0];
  const Thunk& b = op.operands_[1];
  if (a.IsNull() || b.IsNull()) return Object();
  const int ta = a.GetType();
  if (!IsDateLike(ta)) ThrowInvalidDataType();
  // The first operand is checked and converted before the second one's type is looked at, so when
  // both are bad the error is the first one's.
  const Timestamp va = OperandTimestamp(a, ta, op.format_);
  const int tb = b.GetType();
  if (!IsDateLike(tb)) ThrowInvalidDataType();
  const Timestamp vb = OperandTimestamp(b, tb, op.format_);
  return InFrame(TV_NAME(MonthsBetween, Call), [&] { return MakeDecimal(op.heap_, qor::zo::MonthsBetween(va, vb)); });
}

Object NextDayValue(const BaseOperator& op) {
  if (op.operands_.size() != 2) ThrowArgumentCount("NextDay");
  const Thunk& x = op.operands_[0];
  const Thunk& w = op.operands_[1];
  if (x.IsNull() || w.IsNull()) return Object();
  // Stays -1 unless a weekday is found, so names and numbers share the single range check below.
  // That check comes before the date's type is examined, so a bad weekday is reported first.
  int weekday = -1;
  const int wt = w.GetType();
  if (wt == 0) {
    const Object::String& name = w.GetValue()->GetString();
    const LString text(name.data(), name.size());
    weekday = DATE_GetDayOfWeek(&text);
  } else if (w.IsNumeric()) {
    const std::int64_t n = ToInt64(w.ToDecimal());
    // The range is tested on the 64-bit value before narrowing. Cast first, 4294967297 would
    // typically shrink to 1 and pass for Sunday.
    weekday = n >= tv::gregorian::kSunday && n <= tv::gregorian::kSaturday ? static_cast<int>(n) : -1;
  } else {
    ThrowInvalidDataType();
  }
  if (weekday < tv::gregorian::kSunday || weekday > tv::gregorian::kSaturday) {
    ThrowError(kErrArgumentValue, "illegal function argument.");
  }
  const int type = x.GetType();
  if (type == 4) {
    const Date d = x.GetValue()->GetDate();
    return InFrame(TV_NAME(NextDay, Call), [&] { return MakeDate(op.heap_, qor::zo::NextDay(d, weekday)); });
  }
  if (!IsDateLike(type)) ThrowInvalidDataType();
  const Timestamp v = OperandTimestamp(x, type, op.format_);
  return InFrame(TV_NAME(NextDay, Call), [&] { return MakeTimestamp(op.heap_, qor::zo::NextDay(v, weekday)); });
}

Object SysdateValue(const BaseOperator& op) {
  if (!op.operands_.empty()) ThrowArgumentCount("Sysdate");
  return InFrame(TV_NAME(Sysdate, Call), [&] {
    LString now;
    gGetCurrentTimstamp(now);
    // At most fourteen characters are kept, so anything the library writes after the seconds is
    // dropped; a shorter text is copied whole.
    return MakeText(op.heap_, now.data(), now.size() < 14 ? now.size() : 14);
  });
}

// text or Timestamp 6, Date 4, null 9.
int DateLikeResult(const TypeList& types, std::size_t count, const char* name) {
  if (types.size() != count) ThrowArgumentCount(name);
  // Only the first type decides. The weekday type of NextDay is counted but not examined, so an
  // unsuitable one raises during evaluation.
  switch (types[0]) {
    case 0: case 6: return 6;
    case 4: return 4;
    case 9: return 9;
    default: ThrowInvalidDataType();
  }
}

}  // namespace

Object LastDay::operator()() const {
  return InFrame(TV_NAME(LastDay, operator()), [&] { return LastDayValue(*this); });
}
int LastDay::GetResultType(const TypeList& types) const {
  return InFrame(TV_NAME(LastDay, GetResultType), [&] { return DateLikeResult(types, 1, "LastDay"); });
}

Object MonthsBetween::operator()() const {
  return InFrame(TV_NAME(MonthsBetween, operator()), [&] { return MonthsBetweenValue(*this); });
}
int MonthsBetween::GetResultType(const TypeList& types) const {
  return InFrame(TV_NAME(MonthsBetween, GetResultType), [&] {
    if (types.size() != 2) ThrowArgumentCount("MonthsBetween");
    // The answer is a Decimal whatever the operand types, which are checked only when
    // MonthsBetweenValue runs.
    return 3;
  });
}

Object NextDay::operator()() const {
  return InFrame(TV_NAME(NextDay, operator()), [&] { return NextDayValue(*this); });
}
int NextDay::GetResultType(const TypeList& types) const {
  return InFrame(TV_NAME(NextDay, GetResultType), [&] { return DateLikeResult(types, 2, "NextDay"); });
}

Object Sysdate::operator()() const {
  return InFrame(TV_NAME(Sysdate, operator()), [&] { return SysdateValue(*this); });
}
int Sysdate::GetResultType(const TypeList& types) const {
  return InFrame(TV_NAME(Sysdate, GetResultType), [&] {
    if (!types.empty()) ThrowArgumentCount("Sysdate");
    // Type 0 is text, matching the MakeText in SysdateValue.
    return 0;
  });
}

}  // namespace qor::zo::engine::expr
