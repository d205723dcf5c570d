#pragma once
// What the scalar functions share: the "invlaid data type." error, the
// floating-point status window with its reported flag values, the Decimal
// form of a double result, a per-thread decimal library client for each
// conversion path, the reading of date operands as timestamps, result
// builders for the temporal values and text, and the data type groups with
// their common and comparison types.
//
// Floating-point flags are reported as 2 underflow, 4 overflow, 8 divide by
// zero and 16 invalid (inexact, 1, is cleared and never reported); the
// platform's own flag bits are mapped to these values.
#include <cstdint>

#include "engine/expr/operator_base.h"

class LFCLib;
struct NUMBER;

namespace qor::zo::engine::expr {

inline constexpr int kErrFunctionResult = static_cast<int>(0x80100001u);

// 0x8000B005 "invlaid data type.".
[[noreturn]] void ThrowInvalidDataType();
// code and text, the text of the form "<Name>...": for the texts each
// function spells itself.
[[noreturn]] void ThrowError(int code, const char* text);

// The raised tested flags of the environment as the sum of 2, 4, 8 and 16.
int TestedFloatFlags();
void ClearFloatFlags();
// 0x80100001 "illegal function result. except_code=(<flags>)." when any
// tested flag is raised since the last ClearFloatFlags.
void CheckFloatFlags();

// The double as "%.33e" read back as a Decimal: 34 significant digits of
// its exact binary value. An infinity or a NaN throws 0x80100002
// "Arithmetic overflow error.".
Decimal DoubleToDecimal(double value);

// The calling thread's own decimal library client for one path, made on
// first use and destroyed with the thread.
enum class NumberPath { kTruncRound, kToCharInt, kToCharDouble, kToCharDecimal, kToNumeric, kToInt, kToDouble, kCast, kCount };
LFCLib& ThreadNumberClient(NumberPath path);

// The Decimal as the number library's NUMBER: its own 28 bytes in the
// ordinary state, every one of its up to 48 digits.
void DecimalToNumber(const Decimal& value, NUMBER& out);

// The value cut (trunc, toward zero) or rounded (half away from zero) at
// 10^-places by the path's number library client, on the value's own
// digits: no text form in between, which would keep only 33 of its 48.
Decimal CutDecimal(NumberPath path, const Decimal& value, int places, bool round);

// A text, Date or Timestamp value as a timestamp (text through the date
// library's literal reader with format, a Date at its midnight).
Timestamp OperandTimestamp(const Thunk& operand, int type, const ResultFormat& format);

Object MakeText(void* heap, const Object::String& value);
Object MakeText(void* heap, const char* data, std::size_t size);
Object MakeDate(void* heap, const Date& value);
Object MakeTime(void* heap, const Time& value);
Object MakeTimestamp(void* heap, const Timestamp& value);
Object MakeInterval(void* heap, const Interval& value);

// Data type groups: text {0}, numeric {1, 2, 3}, date {4, 6}, time {5, 7};
// null (9) fits every group; a first non-null code 8 lets the list pass.
bool IsSameDataTypeGroup(const TypeList& types);
// 0 without a non-null code; the numeric promotion (3 over 2 over 1) when
// the first non-null code is numeric; else that first code.
int GetCommonResultType(const TypeList& types);
// The type two values are compared in for equality: numeric promotion,
// 6 over 4 for dates, 7 for times and intervals, 0 otherwise.
int GetCompType(const TypeList& types);

}  // namespace qor::zo::engine::expr
