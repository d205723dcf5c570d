/*
 * Implements six casts as functions over BaseOperator, each called from an operator() and paired
 * with a GetResultType that checks the operand count and, except for CastChar, the type code of
 * the value. A cast checks its count, returns a null Object for a null value, and only then reads
 * precision, scale or length. Numeric casts round and then test the range, the text cast cuts by
 * character, and the temporal casts end in RoundToPrecision. Results are built on op.heap_.
 */
#include "engine/expr/cast_functions.h"

#include <string>

#include "common/mbstring.h"
#include "engine/base/date_time_arithmetic.h"
#include "engine/expr/function_support.h"

namespace qor::zo::engine::expr {

namespace {

#define TV_NAME(Name, Step) "qor::zo::engine::expr::" #Name "::" #Step

// The u suffix and the cast are needed because these codes exceed the largest int; as int they are
// negative.
constexpr int kErrCastValue = static_cast<int>(0x8000550Bu);
constexpr int kErrPrecisionSize = static_cast<int>(0x80005413u);
constexpr int kMaxDigits = 48;

void NeedCount(const BaseOperator& op, std::size_t n, const char* name) {
  if (op.operands_.size() != n) ThrowArgumentCount(name);
}

Object CastNumericValue(const BaseOperator& op) {
  NeedCount(op, 3, "CastNumeric");
  const Thunk& x = op.operands_[0];
  if (x.IsNull()) return Object();
  const std::int64_t p = op.operands_[1].ToInt64();
  const std::int64_t s = op.operands_[2].ToInt64();
  // This test must precede the string below: it caps p - s at 96, so bound_text has at most 97
  // characters, and it makes narrowing s to int lossless.
  if (p < 0 || p > kMaxDigits || s < -kMaxDigits || s > kMaxDigits) {
    ThrowError(kErrArgumentValue, "CastNumeric():illegal function argument.(precision or scale out of range)");
  }
  // With p = 5 and s = 2 the text is "1000"; with p = 2 and s = 4 no zeros are added and the bound
  // is 1.
  const std::string bound_text = "1" + std::string(p > s ? static_cast<std::size_t>(p - s) : 0, '0');
  const Decimal bound(bound_text.c_str());
  // Rounding goes first because it can carry a value upward, and the bound must be tested on the
  // value that is returned.
  const Decimal rounded = CutDecimal(NumberPath::kCast, x.ToDecimal(), static_cast<int>(s), true);
  if (rounded > bound || rounded < -bound) ThrowError(kErrCastValue, "CAST_NUMERIC():illegal data value.");
  return MakeDecimal(op.heap_, rounded);
}

Object CastIntValue(const BaseOperator& op) {
  NeedCount(op, 1, "CastInt");
  const Thunk& x = op.operands_[0];
  if (x.IsNull()) return Object();
  const Decimal rounded = x.ToDecimal().Round();
  // The limits are Decimals so that the test happens before the value is narrowed to 64 bits;
  // being static, they are parsed once.
  static const Decimal kMax("9223372036854775807");
  static const Decimal kMin("-9223372036854775808");
  if (rounded > kMax || rounded < kMin) ThrowError(kErrCastValue, "CastInt():illegal data value.");
  return MakeInt64(op.heap_, ToInt64(rounded));
}

// The first length characters of text (lead-byte lengths).
Object Cut(void* heap, const Object::String& text, std::int64_t length) {
  // A zero or negative length gives an empty text, not null.
  if (text.empty() || length <= 0) return MakeText(heap, text.data(), 0);
  std::size_t at = 0;
  std::int64_t n = 0;
  while (at < text.size() && n < length) {
    // Steps by whole characters so that the cut does not split one: for characters of 1, 2 and 1
    // bytes and length 2, at goes 0, 1, 3 and three bytes are kept.
    at += static_cast<std::size_t>(gUTF8HowBytes_Char(text.data() + at));
    ++n;
  }
  // A last character whose lead byte promises more bytes than remain pushes at past the end, so
  // the size caps it.
  return MakeText(heap, text.data(), at < text.size() ? at : text.size());
}

Object CastCharValue(const BaseOperator& op) {
  NeedCount(op, 2, "CastChar");
  const Thunk& x = op.operands_[0];
  if (x.IsNull()) return Object();
  const int type = x.GetType();
  ResultFormat local;
  const std::int64_t length = op.operands_[1].ToInt64();
  // Codes 0 to 3 print under the operator's own format_; codes 4 to 7 use the fixed patterns set
  // in local instead. Higher codes are refused here, at evaluation, since GetResultType checks
  // only the operand count.
  if (type <= 3) {
    const Object::String text = x.ToString(op.format_);
    return InFrame(TV_NAME(CastChar, Cut), [&] { return Cut(op.heap_, text, length); });
  }
  if (type > 7) ThrowError(kErrDataType, "CastChar():illegal data type.");
  switch (type) {
    case 4: local.date_format = Object::String("SYYYY/MM/DD"); break;
    case 5: local.time_format = Object::String("HH:MI:SS"); break;
    case 6: local.timestamp_format = Object::String("SYYYY/MM/DD HH:MI:SS"); break;
    default: local.interval_format = Object::String("DD HH:MI:SS"); break;
  }
  return InFrame(TV_NAME(CastChar, Call), [&] {
    const Object::String text = x.ToString(local);
    return InFrame(TV_NAME(CastChar, Cut), [&] { return Cut(op.heap_, text, length); });
  });
}

int Precision(const BaseOperator& op, const char* text) {
  const std::int64_t p = op.operands_[1].ToInt64();
  // As unsigned, -1 becomes a huge number, so one comparison rejects negatives and anything above
  // 6.
  if (static_cast<std::uint64_t>(p) > 6) ThrowError(kErrPrecisionSize, text);
  return static_cast<int>(p);
}

Object CastTimeValue(const BaseOperator& op) {
  NeedCount(op, 2, "CastTime");
  const Thunk& x = op.operands_[0];
  if (x.IsNull()) return Object();
  const int p = Precision(op, "CastTime()::illegal PRECISION SIZE.");
  Time t;
  if (x.GetType() == 7) {
    // The remainder keeps the sign of the dividend, so a day is added to a negative one: -1 hour
    // becomes 23:00, while 25 hours becomes 01:00.
    std::int64_t us = x.GetValue()->GetInterval().GetValue() % kMicrosecondsPerDay;
    if (us < 0) us += kMicrosecondsPerDay;
    t = Time(us);
  } else {
    t = x.ToTime();
  }
  return MakeTime(op.heap_, RoundToPrecision(t, p));
}

Object CastTimestampValue(const BaseOperator& op) {
  NeedCount(op, 2, "CastTimestamp");
  const Thunk& x = op.operands_[0];
  if (x.IsNull()) return Object();
  const int p = Precision(op, "CastTimestamp()::illegal PRECISION SIZE.");
  return MakeTimestamp(op.heap_, RoundToPrecision(x.ToTimestamp(), p));
}

Object CastIntervalValue(const BaseOperator& op) {
  NeedCount(op, 2, "CastInterval");
  const Thunk& x = op.operands_[0];
  if (x.IsNull()) return Object();
  const int p = Precision(op, "CastInterval()::illegal PRECISION SIZE.");
  return MakeInterval(op.heap_, RoundToPrecision(x.ToInterval(), p));
}

void NeedTypes(const TypeList& types, std::size_t n, const char* name) {
  if (types.size() != n) ThrowArgumentCount(name);
}

bool IsTemporal(int t) { return t >= 4 && t <= 7; }

}  // namespace

Object CastNumeric::operator()() const {
  return InFrame(TV_NAME(CastNumeric, operator()), [&] { return CastNumericValue(*this); });
}
int CastNumeric::GetResultType(const TypeList& types) const {
  return InFrame(TV_NAME(CastNumeric, GetResultType), [&] {
    NeedTypes(types, 3, "CastNumeric");
    if (IsTemporal(types[0])) ThrowError(kErrDataType, "CastNumeric:illegal data type.");
    return 3;
  });
}

Object CastInt::operator()() const { return InFrame(TV_NAME(CastInt, operator()), [&] { return CastIntValue(*this); }); }
int CastInt::GetResultType(const TypeList& types) const {
  return InFrame(TV_NAME(CastInt, GetResultType), [&] {
    NeedTypes(types, 1, "CastInt");
    if (IsTemporal(types[0])) ThrowError(kErrDataType, "CastInt:illegal data type.");
    return 1;
  });
}

Object CastChar::operator()() const {
  return InFrame(TV_NAME(CastChar, operator()), [&] { return CastCharValue(*this); });
}
int CastChar::GetResultType(const TypeList& types) const {
  return InFrame(TV_NAME(CastChar, GetResultType), [&] {
    NeedTypes(types, 2, "CastChar");
    return 0;
  });
}

// The ok argument is an expression over t, the local declared in the macro body, so each use below
// must spell that name.
#define TV_DEFINE_TEMPORAL_CAST(Name, fn, ok, text, result)                     \
  Object Name::operator()() const {                                             \
    return InFrame(TV_NAME(Name, operator()), [&] { return fn(*this); });       \
  }                                                                             \
  int Name::GetResultType(const TypeList& types) const {                        \
    return InFrame(TV_NAME(Name, GetResultType), [&] {                          \
      NeedTypes(types, 2, #Name);                                               \
      const int t = types[0];                                                   \
      if (!(ok)) ThrowError(kErrDataType, text);                                \
      return result;                                                            \
    });                                                                         \
  }

TV_DEFINE_TEMPORAL_CAST(CastTime, CastTimeValue, t == 0 || t == 5 || t == 7 || t == 9, "ToTime():illegal data type.", 5)
TV_DEFINE_TEMPORAL_CAST(CastTimestamp, CastTimestampValue, t == 0 || t == 4 || t == 6 || t == 9,
                        "ToTimestamp():illegal data type.", 6)
TV_DEFINE_TEMPORAL_CAST(CastInterval, CastIntervalValue, t == 0 || t == 5 || t == 7 || t == 9,
                        "ToInterval():illegal data type.", 7)

}  // namespace qor::zo::engine::expr
