/*
 * Converts values to text, numbers, dates, times, timestamps and intervals, with or without a
 * format operand. Formatted numbers pass through a number client chosen by path, formatted dates
 * through the DATE_ parsers, whose undelimited text the value types then read. One constant record
 * per function holds its names, type codes and paths or messages, so NumberValue and DateValue
 * each serve a whole family, and the macros at the end tie operators to records. A format taken
 * from an Argument operand is refused; a null operand otherwise mostly yields null before types
 * are judged.
 */
#include "engine/expr/conversion_functions.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "common/lfclib.h"
#include "common/lstring.h"
#include "date/date_literal.h"
#include "date/interval.h"
#include "date/timestamp_format.h"
#include "engine/base/checked_math.h"
#include "engine/base/date_time_arithmetic.h"
#include "engine/base/error_codes.h"
#include "engine/expr/composite_expr.h"
#include "engine/expr/function_support.h"

namespace qor::zo::engine::expr {

namespace {

#define TV_NAME(Name, Step) "qor::zo::engine::expr::" #Name "::" #Step

constexpr int kErrFormat = error::kDateFormat;
constexpr int kErrDateValue = error::kInvalidDateValue;

LString ToLString(const Object::String& text) { return LString(text.data(), text.size()); }

[[noreturn]] void ThrowLitOnly(const char* name) {
  const std::string text = std::string(name) + "():Lit only.";
  ThrowError(kErrArgumentValue, text.c_str());
}

// The kind is tested first, so an operand that is not a literal is not read by this call.
bool IsNullLiteral(const Thunk& t) { return t.GetExprType() == ExprType::Literal && t.IsNull(); }

// A value written or read through a numeric format model must be a number:
// the number library reads an infinity or a NaN as 1, and the model would
// place the letters of its text, so it is refused as a conversion into a
// Decimal refuses it.
void CheckFinite(const Object& value) {
  if (value.GetIndex() == 2 && !std::isfinite(value.GetDouble())) ThrowArithmeticOverflow();
}

// ----- ToChar

constexpr const char kToCharType[] = "ToChar():illegal data type.";

// Expects a type from 4 to 7. Any other would land in the interval format, so both callers rule it
// out beforehand.
void PutFormat(ResultFormat& local, int type, const Object::String& text) {
  switch (type) {
    case 4: local.date_format = text; break;
    case 5: local.time_format = text; break;
    case 6: local.timestamp_format = text; break;
    default: local.interval_format = text; break;
  }
}

Object NumberToChar(const BaseOperator& op, const Thunk& x, int type, const Object::String& format) {
  // The caller passes only types 1 to 3, so the last choice here and the last branch below both
  // stand for Decimal.
  NumberPath path = type == 1 ? NumberPath::kToCharInt : (type == 2 ? NumberPath::kToCharDouble : NumberPath::kToCharDecimal);
  LFCLib& lib = ThreadNumberClient(path);
  NUMBER number;
  if (type == 1) {
    lib.NumFromInt64(x.GetValue()->GetInt64(), number);
  } else if (type == 2) {
    CheckFinite(*x.GetValue());
    lib.NumFromDbl(x.GetValue()->GetDouble(), number);
  } else {
    DecimalToNumber(x.GetValue()->GetDecimal(), number);
  }
  LString out;
  lib.NumtoChar(number, ToLString(format), out);
  return MakeText(op.heap_, out.data(), out.size());
}

Object ToCharValue(const BaseOperator& op) {
  const std::size_t count = op.operands_.size();
  if (count != 1 && count != 2) ThrowArgumentCount("ToChar");
  const Thunk& x = op.operands_[0];
  const int type = x.GetType();
  ResultFormat local;
  if (count == 1) {
    if (x.IsNull()) return Object();
    // Types up to 3 are written under the operator's own format; only 4 to 7 get one of the fixed
    // patterns below.
    if (type <= 3) return MakeText(op.heap_, x.ToString(op.format_));
    if (type > 7) ThrowError(kErrDataType, kToCharType);
    static const char* const kFixed[] = {"SYYYY/MM/DD", "HH:MI:SS", "SYYYY/MM/DD HH:MI:SS", "DD HH:MI:SS"};
    // The table starts at type 4, so type 6 takes entry 2, "SYYYY/MM/DD HH:MI:SS". The checks
    // above keep the index from passing 3.
    PutFormat(local, type, Object::String(kFixed[type - 4]));
    // A date has no fraction of a second, so the precision is carried over only for the other
    // three types.
    if (type != 4) local.precision = op.format_.precision;
    return InFrame(TV_NAME(ToChar, Call), [&] { return MakeText(op.heap_, x.ToString(local)); });
  }
  const Thunk& f = op.operands_[1];
  // The order of these tests decides the outcome. A null literal format gives null whatever x is,
  // and a format from an Argument is refused even where x is null. A null literal x gives null,
  // but another x of type 0 is refused before anyone asks whether its value is null.
  if (IsNullLiteral(f)) return Object();
  if (f.GetExprType() == ExprType::Argument) ThrowLitOnly("ToChar");
  if (IsNullLiteral(x)) return Object();
  if (type == 0) ThrowError(kErrDataType, kToCharType);
  if (x.IsNull() || f.IsNull()) return Object();
  const Object::String format = f.ToString(op.format_);
  if (type >= 1 && type <= 3) return InFrame(TV_NAME(ToChar, Call), [&] { return NumberToChar(op, x, type, format); });
  if (type < 4 || type > 7) ThrowError(kErrDataType, kToCharType);
  PutFormat(local, type, format);
  return MakeText(op.heap_, x.GetValue()->ToString(local));
}

// ----- ToNumeric, ToInt, ToDouble

struct NumberFunction {
  const char* name;
  const char* call;
  NumberPath path;
  // FinishNumber switches on this code: 1 makes an int64, 2 a double and 3 a Decimal. It is also
  // the type that NumberResultType reports.
  int result;
  const char* count_text;
  const char* type_text;         // operator()
  const char* result_type_text;  // GetResultType
};

const NumberFunction kToNumeric{"ToNumeric", TV_NAME(ToNumeric, Call), NumberPath::kToNumeric, 3,
                                "ToNumeric():too many/few function arguments.", "ToNumeric():illegal data type.",
                                "ToNumeric():illegal data type."};
const NumberFunction kToInt{"ToInt", TV_NAME(ToInt, Call), NumberPath::kToInt, 1,
                            "ToInt():too many/few function arguments.", "ToInt():illegal data type.",
                            "ToInt:illegal data type."};
const NumberFunction kToDouble{"ToDouble", TV_NAME(ToDouble, Call), NumberPath::kToDouble, 2,
                               "ToDouble:too many/few function arguments.", "ToDouble:illegal data type.",
                               "ToDouble:illegal data type."};

// All three functions arrive with a Decimal and narrow it only here, so they share one way of
// reading digits and differ in this last step.
Object FinishNumber(const BaseOperator& op, const NumberFunction& f, const Decimal& d) {
  switch (f.result) {
    case 1: return MakeInt64(op.heap_, ToInt64(d));
    case 2: return MakeDouble(op.heap_, d.ToDouble());
    default: return MakeDecimal(op.heap_, d);
  }
}

// A plain range test does not depend on the locale and is defined for negative char values, which
// std::isdigit does not accept.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The format model places the value's characters without reading them: the
// plain text it gives must be an optional "-", digits and at most one ".",
// with at least one digit from the value ("number format error." otherwise,
// as for a text that is no number without a model). The null text passes
// as the library's own.
Decimal ReadModelText(const Object::String& value, const LString& plain) {
  // Must come before the digit checks, since this one-character text holds no digit and the loop
  // would refuse it.
  if (plain.size() == 1 && plain[0] == '\x19') return Decimal();
  bool point = false;
  // Looks for the digit in value, not in plain: "abc" is refused even if the model itself
  // contributes digits.
  bool valid = std::any_of(value.begin(), value.end(), IsDigit);
  // "-12.5" passes. "1-2" fails because the sign is not at position 0, and "1.2.3" fails because
  // point is already set at the second dot.
  for (std::size_t i = 0; valid && i < plain.size(); ++i) {
    const char c = plain[i];
    if (c == '.' && !point) {
      point = true;
    } else if (!IsDigit(c) && !(c == '-' && i == 0)) {
      valid = false;
    }
  }
  if (!valid) ThrowError(error::kNumberFormat, "number format error.");
  return Decimal::FromString(plain.c_str());
}

// The value's text for the format model: as Thunk::ToString writes it under
// format where that is plain digits cut at the format's scale. Otherwise (no
// fixed scale, which rounds to 33 significant digits and may write an
// exponent, or a precision, which writes the digits with an exponent) a
// Decimal or a finite double is written in plain digits, cut at the scale
// if the format fixes one, every digit otherwise.
Object::String ModelValueText(const Thunk& x, const ResultFormat& format) {
  // A composite operand carries its own result format, so scale and precision are judged by that
  // one rather than by the format passed in.
  const ResultFormat& used =
      x.GetExprType() == ExprType::Composite ? x.GetExpression().As<CompositeExpr>().GetResultFormat() : format;
  const bool fixed = used.scale >= 0 && used.scale <= 253;
  const Object* value = x.GetValue();
  const int type = value->GetIndex();
  // Scale 2 with precision 0 goes to ToString as it is. Scale 2 with precision 10 is written below
  // at scale 2, and a double without a fixed scale is written below at scale 253. Text and int64
  // values always take this return.
  if ((type != 2 && type != 3) || (fixed && used.precision <= 0)) return x.ToString(format);
  const int scale = fixed ? used.scale : 253;
  Object::String text;
  if (type == 2) return DoubleToString(value->GetDouble(), -1, scale, text);
  value->GetDecimal().ToString(-1, scale, text);
  return text;
}

Object NumberValue(const BaseOperator& op, const NumberFunction& f) {
  const std::size_t count = op.operands_.size();
  if (count != 1 && count != 2) ThrowError(kErrArgumentCount, f.count_text);
  const Thunk& x = op.operands_[0];
  if (count == 1) {
    if (x.IsNull()) return Object();
    return FinishNumber(op, f, x.ToDecimal());
  }
  const Thunk& fmt = op.operands_[1];
  // Tested before the nulls, so a format taken from a column is refused even on rows where x is
  // null.
  if (fmt.GetExprType() == ExprType::Argument) ThrowLitOnly(f.name);
  if (x.IsNull() || fmt.IsNull()) return Object();
  if (!x.IsStringOrNumeric()) ThrowError(kErrDataType, f.type_text);
  CheckFinite(*x.GetValue());
  // Both texts are made before the frame opens, so only the model conversion and the reading of
  // its outcome run under f.call.
  const Object::String value = ModelValueText(x, op.format_);
  const Object::String format = fmt.ToString(op.format_);
  return InFrame(f.call, [&] {
    LString out;
    ThreadNumberClient(f.path).ChartoNum(ToLString(value), ToLString(format), out);
    return FinishNumber(op, f, ReadModelText(value, out));
  });
}

int NumberResultType(const NumberFunction& f, const TypeList& types) {
  if (types.size() != 1 && types.size() != 2) ThrowError(kErrArgumentCount, f.count_text);
  // Refuses only the date and time types. Types 8 and 9 pass, and with a format the actual value
  // is judged later by IsStringOrNumeric.
  if (types[0] >= 4 && types[0] <= 7) ThrowError(kErrDataType, f.result_type_text);
  return f.result;
}

// ----- ToDate, ToTime, ToTimestamp, ToInterval

struct DateFunction {
  const char* name;
  const char* call;
  int result;
  int related;  // the one type converted besides text and the target
};

// The last two numbers pair the types in both directions: date 4 with timestamp 6, and time 5 with
// interval 7.
const DateFunction kToDate{"ToDate", TV_NAME(ToDate, Call), 4, 6};
const DateFunction kToTime{"ToTime", TV_NAME(ToTime, Call), 5, 7};
const DateFunction kToTimestamp{"ToTimestamp", TV_NAME(ToTimestamp, Call), 6, 4};
const DateFunction kToInterval{"ToInterval", TV_NAME(ToInterval, Call), 7, 5};

[[noreturn]] void ThrowDateType(const DateFunction& f) {
  const std::string text = std::string(f.name) + "():illegal data type.";
  ThrowError(kErrDataType, text.c_str());
}

// "[-]YYYYMMDD..." to the date of its first 8 (9 with the sign) characters.
Date DateOfUndelimited(const LString& out) {
  const std::size_t n = !out.empty() && out[0] == '-' ? 9 : 8;
  // Without this check the read of n characters could run past the end of a shorter text. A
  // leading "-" raises n to 9 so that the day keeps both digits.
  if (out.size() < n) throw Exception(kErrDateValue, "illegal date value.");
  return Date::FromUndelimitedString(out.data(), n);
}

Date ReadDateLiteral(const Object::String& text) {
  LString out;
  const int status = DATE_ChartoTimestamp(ToLString(text), out, 0);
  // A negative status is itself the error code and is passed on unchanged.
  if (status < 0) throw Exception(status, "DATE_ChartoTimestamp:date format error.");
  // Accepts only midnight: the text must end in six zeros. The search runs from the end because a
  // day ending in 0 lengthens the run: in YYYYMM10000000 a forward search would stop at position 7
  // and 7 + 6 is not 14, while rfind gives 8. The npos test must come first, as npos + 6 would
  // wrap round to 5.
  const std::size_t last = out.rfind("000000");
  if (last == LString::npos || last + 6 != out.size()) throw Exception(kErrDateValue, "illegal date value.");
  return DateOfUndelimited(out);
}

Object ReadWithFormat(const BaseOperator& op, const DateFunction& f, const Object::String& value,
                      const Object::String& format) {
  const LString v = ToLString(value);
  const LString m = ToLString(format);
  LString out;
  switch (f.result) {
    case 4:
      DATE_ChartoDateWithFormat(v, m, out);
      return MakeDate(op.heap_, DateOfUndelimited(out));
    case 5: {
      const int r = DATE_ChartoTimeWithFormat(v, m, out);
      if (r < 0) throw Exception(r, "DATE_ChartoTimeWithFormat:time format error.");
      return MakeTime(op.heap_, Time::FromUndelimitedString(out.data(), out.size()));
    }
    case 6: {
      const int r = DATE_ChartoTimestampWithFormat(v, m, out);
      if (r < 0) throw Exception(r, "DATE_ChartoTimestampWithFormat:timestamp format error.");
      const Object::String text(out.c_str(), qor::allocator<char>(op.heap_));
      return MakeTimestamp(op.heap_, Timestamp::FromUndelimitedString(text));
    }
    default: {
      const int r = DATE_ChartoIntervalTotalMicrosecondsWithFormat(v, m, out);
      if (r < 0) {
        // Only kErrDateValue is replaced, by kErrFormat; any other negative status keeps its code,
        // as for times and timestamps.
        throw Exception(r == kErrDateValue ? kErrFormat : r,
                        "DATE_ChartoIntervalTotalMicrosecondsWithFormat:interval format error.");
      }
      return MakeInterval(op.heap_, Interval::FromTotalMicrosecondsString(out.c_str()));
    }
  }
}

Object OneDateValue(const BaseOperator& op, const DateFunction& f, const Thunk& x, int type) {
  void* heap = op.heap_;
  // Text becomes a date through ReadDateLiteral, which refuses a time of day other than midnight.
  // The other targets use the operand's own conversions under the operator's format.
  if (type == 0) {
    switch (f.result) {
      case 4: {
        const Object::String text = x.ToString(op.format_);
        return InFrame(f.call, [&] { return MakeDate(heap, ReadDateLiteral(text)); });
      }
      case 5: return MakeTime(heap, x.ConvertStringToTime(op.format_));
      case 6: return MakeTimestamp(heap, x.ConvertStringToTimestamp(op.format_));
      default: return MakeInterval(heap, x.ConvertStringToInterval(op.format_));
    }
  }
  if (type == f.result) {
    Object copy = *x.GetValue();
    return copy;
  }
  // Past this line the type is f.related, so each case below converts from one known type: ToDate
  // from 6, ToTime from 7, ToTimestamp from 4 and ToInterval from 5.
  if (type != f.related) ThrowDateType(f);
  switch (f.result) {
    case 4: return MakeDate(heap, x.ToDate());
    case 5: {
      // An interval turns into a time only when it comes from an Argument; a literal or computed
      // one gets the type error.
      if (x.GetExprType() != ExprType::Argument) ThrowDateType(f);
      const std::int64_t us = x.GetValue()->GetInterval().GetValue();
      // A time lies within one day: 0 is accepted, and a negative interval or one of exactly
      // kMicrosecondsPerDay is refused.
      if (us < 0 || us >= kMicrosecondsPerDay) ThrowError(kErrArgumentValue, "ToTime():illegal time value.");
      return MakeTime(heap, Time(us));
    }
    case 6: return MakeTimestamp(heap, x.ToTimestamp());
    default: return MakeInterval(heap, x.ToInterval());
  }
}

bool AcceptsDateType(const DateFunction& f, int type) { return type == 0 || type == f.result || type == f.related; }

Object DateValue(const BaseOperator& op, const DateFunction& f) {
  const std::size_t count = op.operands_.size();
  if (count != 1 && count != 2) ThrowArgumentCount(f.name);
  const Thunk& x = op.operands_[0];
  if (count == 1) {
    if (x.IsNull()) return Object();
    return OneDateValue(op, f, x, x.GetType());
  }
  const Thunk& fmt = op.operands_[1];
  if (fmt.GetExprType() == ExprType::Argument) ThrowLitOnly(f.name);
  if (x.IsNull() || fmt.IsNull()) return Object();
  if (!AcceptsDateType(f, x.GetType())) ThrowDateType(f);
  // With a format, even a value already of the target type is written as text under the operator's
  // format and parsed again, so the model has to fit that text.
  const Object::String value = x.ToString(op.format_);
  const Object::String format = fmt.ToString(op.format_);
  return InFrame(f.call, [&] { return ReadWithFormat(op, f, value, format); });
}

int DateResultType(const DateFunction& f, const TypeList& types) {
  if (types.size() != 1 && types.size() != 2) ThrowArgumentCount(f.name);
  // Type 9 is let through here although AcceptsDateType refuses it; at run time a null operand
  // returns null before that test is reached.
  if (types[0] != 9 && !AcceptsDateType(f, types[0])) ThrowDateType(f);
  return f.result;
}

}  // namespace

Object ToChar::operator()() const { return InFrame(TV_NAME(ToChar, operator()), [&] { return ToCharValue(*this); }); }
int ToChar::GetResultType(const TypeList& types) const {
  return InFrame(TV_NAME(ToChar, GetResultType), [&] {
    if (types.size() != 1 && types.size() != 2) ThrowArgumentCount("ToChar");
    // Type 0 cannot be combined with a format, as in ToCharValue, unless the format's type is 9.
    if (types.size() == 2 && types[0] == 0 && types[1] != 9) ThrowError(kErrDataType, kToCharType);
    return 0;
  });
}

// Name is used as the class, as quoted text in the frame name and as the tail of the record's
// name, so ToInt requires a constant called exactly kToInt. A new function of this family needs
// its record and one line below.
#define TV_DEFINE_NUMBER(Name)                                                                                      \
  Object Name::operator()() const { return InFrame(TV_NAME(Name, operator()), [&] { return NumberValue(*this, k##Name); }); } \
  int Name::GetResultType(const TypeList& types) const {                                                            \
    return InFrame(TV_NAME(Name, GetResultType), [&] { return NumberResultType(k##Name, types); });                  \
  }
TV_DEFINE_NUMBER(ToNumeric)
TV_DEFINE_NUMBER(ToInt)
TV_DEFINE_NUMBER(ToDouble)

#define TV_DEFINE_DATE(Name)                                                                                      \
  Object Name::operator()() const { return InFrame(TV_NAME(Name, operator()), [&] { return DateValue(*this, k##Name); }); } \
  int Name::GetResultType(const TypeList& types) const {                                                          \
    return InFrame(TV_NAME(Name, GetResultType), [&] { return DateResultType(k##Name, types); });                  \
  }
TV_DEFINE_DATE(ToDate)
TV_DEFINE_DATE(ToTime)
TV_DEFINE_DATE(ToTimestamp)
TV_DEFINE_DATE(ToInterval)

}  // namespace qor::zo::engine::expr
