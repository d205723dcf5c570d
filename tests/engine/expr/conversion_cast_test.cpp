// Conversions, casts and date and time arithmetic through the dispatcher.
#include <limits>

#include "tests/engine/expr/function_cases.h"

namespace expr_test {
namespace {

// Operator codes for the dispatcher. The arithmetic ones are listed here because the last test
// applies them to dates, times and intervals.
enum { kAdd = 1, kSub = 2, kMul = 3, kDiv = 4, kNegate = 0, kToChar = 104, kToNumeric = 105, kToInt = 106,
       kToDouble = 107, kToDate = 108, kToTime = 109, kToTimestamp = 110, kToInterval = 111,
       kCastNumeric = 113, kCastInt = 114, kCastChar = 115, kCastTime = 116, kCastTimestamp = 117,
       kCastInterval = 118 };
// The hex literals exceed the largest int and are therefore unsigned. The cast turns them into the
// negative int values that the error codes are compared as.
constexpr int kCastValue = static_cast<int>(0x8000550Bu);
constexpr int kPrecisionSize = static_cast<int>(0x80005413u);

TEST(Conversions, ToCharAndNumbers) {
  // Conversion to an integer cuts the fraction, so 12.9 gives 12 and -2.7 gives -2, whereas the
  // casts further down round. The largest 64-bit integer must come back exactly, which a detour
  // through double would break. A null format gives null even for a text value, although a text
  // with a real format is refused.
  RunFnCases({
      {kToChar, {Int(42)}, Text("42")},
      {kToChar, {Text("abc")}, Text("abc")},
      {kToChar, {DateObj(2024, 3, 5)}, Text("2024/03/05")},
      {kToChar, {TsObj(2024, 3, 5, 13, 7, 9, 500000)}, Text("2024/03/05 13:07:09")},
      {kToChar, {TimeObj(13, 7, 9, 250000)}, Text("13:07:09")},
      {kToChar, {DateObj(2024, 3, 5), Null()}, Null()},
      {kToChar, {Text("a"), Null()}, Null()},
      {kToChar, {Text("a"), Text("999")}, {}, kDataType, "ToChar():illegal data type."},
      {kToChar, {Int(1), Int(2), Int(3)}, {}, kArgCount, "ToChar():too many/few function arguments."},
      {kToNumeric, {Text("12.9")}, Dec("12.9")},
      {kToInt, {Text("12.9")}, Int(12)},
      {kToDouble, {Text("12.9")}, Dbl(12.9)},
      {kToInt, {Dbl(-2.7)}, Int(-2)},
      {kToDouble, {Dbl(0.30000000000000004)}, Dbl(0.3)},
      {kToInt, {Int(9223372036854775807)}, Int(9223372036854775807)},
      {kToInt, {Text("x")}, {}, kNumberFormat, "number format error."},
      {kToInt, {DateObj(2021, 1, 1)}, {}, kDataType, "invalid data type."},
      {kToDouble, {}, {}, kArgCount, "ToDouble:too many/few function arguments."},
      {kToNumeric, {DateObj(2021, 1, 1), Text("999")}, {}, kDataType, "ToNumeric():illegal data type."},
      {kToNumeric, {Null(), Text("999")}, Null()},
  });
  const Object year44 = Call(kToChar, {DateObj(-44, 3, 15)});
  // Calling rfind with position 0 tests for a prefix: the year is written as a sign and four
  // digits.
  EXPECT_EQ(Bytes(year44).rfind("-0044", 0), 0u) << Bytes(year44);
  // A format from a column is refused even when the column is null.
  const auto lit = Catch([] { CallExprs(kToChar, {Lit(Int(1)), Arg(0)}, Values({Null()})); });
  EXPECT_EQ(lit.code, kArgValue);
  // The text is cut at the first at sign, so the function trace after it does not matter here.
  EXPECT_EQ(lit.text.substr(0, lit.text.find('@')), "ToChar():Lit only.");
  // The format rule does not depend on the column being null: here it holds '9' and is refused as
  // well.
  const auto lit_int = Catch([] { CallExprs(kToInt, {Lit(Text("1")), Arg(0)}, Values({Text("9")})); });
  EXPECT_EQ(lit_int.text.substr(0, lit_int.text.find('@')), "ToInt():Lit only.");
}

TEST(Conversions, Dates) {
  // A text converts to a date only if its time is midnight, while a timestamp simply loses its
  // time. Intervals count microseconds: 1:30:00 is 5400 seconds, hence 5400000000. With HH:HH,
  // 1:30 adds up to 31 hours, or 111600 seconds.
  RunFnCases({
      {kToDate, {Text("2024-03-05")}, DateObj(2024, 3, 5)},
      {kToDate, {Text("2024-03-05 00:00:00")}, DateObj(2024, 3, 5)},
      {kToDate, {Text("2024-03-05 10:00:00")}, {}, kDateErr, "illegal date value."},
      {kToDate, {TsObj(2024, 3, 5, 10, 0, 0, 0)}, DateObj(2024, 3, 5)},
      {kToTimestamp, {DateObj(2024, 3, 5)}, TsObj(2024, 3, 5, 0, 0, 0, 0)},
      {kToInterval, {TimeObj(1, 30, 0, 0)}, IvObj(5400000000)},
      {kToInterval, {Text("1 2"), Text("DD DD")}, IvObj(259200000000)},  // a field named twice adds up
      {kToInterval, {Text("1:30"), Text("HH:HH")}, IvObj(111600000000)},
      {kToTime, {IvObj(3600000000)}, {}, kDataType, "ToTime():illegal data type."},
      {kToTime, {TsObj(2024, 3, 5, 10, 0, 0, 0), Text("HH")}, {}, kDataType, "ToTime():illegal data type."},
      {kToInterval, {DateObj(2024, 3, 5), Text("DD")}, {}, kDataType, "ToInterval():illegal data type."},
  });
  // The table above refuses an interval for this conversion, yet through a column it succeeds:
  // 3600000000 microseconds become 01:00:00. A negative interval has no time of day and is refused
  // below.
  EXPECT_EQ(CallExprs(kToTime, {Arg(0)}, Values({IvObj(3600000000)})), TimeObj(1, 0, 0, 0));
  const auto bad = Catch([] { CallExprs(kToTime, {Arg(0)}, Values({IvObj(-3600000000)})); });
  EXPECT_EQ(bad.text.substr(0, bad.text.find('@')), "ToTime():illegal time value.");
  const auto unknown = Catch([] { Call(kToDate, {Text("not a date")}); });
  // Only the sign of the code is checked, together with the message up to the trace.
  EXPECT_LT(unknown.code, 0);
  EXPECT_EQ(unknown.text.substr(0, unknown.text.find('@')), "DATE_ChartoTimestamp:date format error.");
}

TEST(Casts, Values) {
  // CAST_NUMERIC takes a value, a precision and a scale, and a null value returns null before the
  // other two are examined. The integer part may have precision minus scale digits: with 5 and 2,
  // 999.995 has three and passes, rounding to 1000.00, while 1000.01 has four and is refused.
  // Halves round away from zero, so -2.5 becomes -3. Character casts count characters, not bytes:
  // a length of 2 keeps two three-byte characters. Times wrap within a day, so -1 hour is 23:00,
  // but a timestamp carries into the next day.
  RunFnCases({
      {kCastNumeric, {Null(), Int(99), Int(-5)}, Null()},
      {kCastNumeric, {Dec("999.995"), Int(5), Int(2)}, Dec("1000.00")},
      {kCastNumeric, {Dec("1000.01"), Int(5), Int(2)}, {}, kCastValue, "CAST_NUMERIC():illegal data value."},
      {kCastNumeric, {Dec("0.5"), Int(2), Int(3)}, Dec("0.5")},
      {kCastNumeric, {Dec("1.5"), Int(2), Int(2)}, {}, kCastValue, "CAST_NUMERIC():illegal data value."},
      {kCastNumeric, {Dec("123.456"), Int(5), Int(2)}, Dec("123.46")},
      {kCastNumeric, {Dec("-0.005"), Int(5), Int(2)}, Dec("-0.01")},
      {kCastNumeric, {Dec("1"), Int(4000000000), Int(2)}, {}, kArgValue,
       "CastNumeric():illegal function argument.(precision or scale out of range)"},
      {kCastNumeric, {Dec("1"), Int(5), Int(-1000000)}, {}, kArgValue,
       "CastNumeric():illegal function argument.(precision or scale out of range)"},
      {kCastInt, {Dbl(2.5)}, Int(3)},
      {kCastInt, {Dbl(-2.5)}, Int(-3)},
      {kCastInt, {Dec("9223372036854775807.4")}, Int(9223372036854775807)},
      {kCastInt, {Dec("9223372036854775807.5")}, {}, kCastValue, "CastInt():illegal data value."},
      {kCastChar, {Text("\xE3\x81\x82\xE3\x81\x84\xE3\x81\x86"), Int(2)}, Text("\xE3\x81\x82\xE3\x81\x84")},
      {kCastChar, {Text("abc"), Int(0)}, Text("")},
      {kCastChar, {Text("abc"), Int(-1)}, Text("")},
      {kCastChar, {Text("abc"), Int(10)}, Text("abc")},
      {kCastChar, {TimeObj(1, 2, 3, 456)}, {}, kArgCount},
      {kCastChar, {TimeObj(1, 2, 3, 456), Int(20)}, Text("01:02:03")},
      {kCastTime, {IvObj(-3600000000), Int(0)}, TimeObj(23, 0, 0, 0)},
      {kCastTime, {IvObj(25 * 3600000000LL), Int(0)}, TimeObj(1, 0, 0, 0)},
      {kCastTime, {TimeObj(23, 59, 59, 500000), Int(0)}, TimeObj(0, 0, 0, 0)},
      {kCastTimestamp, {TsObj(2021, 12, 31, 23, 59, 59, 500000), Int(0)}, TsObj(2022, 1, 1, 0, 0, 0, 0)},
      {kCastTime, {TimeObj(1, 0, 0, 0), Int(7)}, {}, kPrecisionSize, "CastTime()::illegal PRECISION SIZE."},
      {kCastTimestamp, {TsObj(2021, 1, 1, 0, 0, 0, 0), Int(-1)}, {}, kPrecisionSize,
       "CastTimestamp()::illegal PRECISION SIZE."},
      {kCastInterval, {IvObj(1), Int(7)}, {}, kPrecisionSize, "CastInterval()::illegal PRECISION SIZE."},
      {kCastInterval, {IvObj(1500000), Int(0)}, IvObj(2000000)},
  });
}

// A cast into an integer or a Decimal refuses an infinity or a NaN; as
// text they keep their names.
TEST(Casts, NonFiniteDoubles) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // A non-finite value fails with the overflow error and not with the cast's own error for values
  // that do not fit. Even the widest precision used here, 38, does not admit a NaN.
  RunFnCases({
      {kCastInt, {Dbl(nan)}, {}, kOverflow, "Arithmetic overflow error."},
      {kCastInt, {Dbl(inf)}, {}, kOverflow, "Arithmetic overflow error."},
      {kCastInt, {Dbl(-inf)}, {}, kOverflow, "Arithmetic overflow error."},
      {kCastNumeric, {Dbl(inf), Int(5), Int(2)}, {}, kOverflow, "Arithmetic overflow error."},
      {kCastNumeric, {Dbl(-inf), Int(5), Int(2)}, {}, kOverflow, "Arithmetic overflow error."},
      {kCastNumeric, {Dbl(nan), Int(38), Int(0)}, {}, kOverflow, "Arithmetic overflow error."},
      {kCastNumeric, {Dbl(2.345), Int(5), Int(2)}, Dec("2.35")},
      {kCastChar, {Dbl(inf), Int(10)}, Text("inf")},
      {kCastChar, {Dbl(-inf), Int(10)}, Text("-inf")},
      {kCastChar, {Dbl(nan), Int(10)}, Text("nan")},
  });
}

// CastNumeric rounds on all the digits a Decimal holds (up to 48).
TEST(Casts, CastNumericOfLongDecimals) {
  // The values have more digits than a double can hold, so a detour through double would change
  // them. With scale 0, a 37-digit integer part followed by .891 goes up by one in its last digit.
  // A negative scale rounds left of the point: with -3, an ending of 345678 becomes 346000. The
  // row of 38 nines gains a digit when rounded and is accepted at precision 38, but refused at 37.
  RunFnCases({
      {kCastNumeric, {Dec("1234567890123456789012345678901234567.891"), Int(38), Int(0)},
       Dec("1234567890123456789012345678901234568")},
      {kCastNumeric, {Dec("-1234567890123456789012345678901234567.891"), Int(38), Int(0)},
       Dec("-1234567890123456789012345678901234568")},
      {kCastNumeric, {Dec("1234567890123456789012345678901234567.891"), Int(40), Int(2)},
       Dec("1234567890123456789012345678901234567.89")},
      {kCastNumeric, {Dec("1234567890123456789012345678901234.5"), Int(34), Int(0)},
       Dec("1234567890123456789012345678901235")},
      {kCastNumeric, {Dec("-1234567890123456789012345678901234.5"), Int(34), Int(0)},
       Dec("-1234567890123456789012345678901235")},
      {kCastNumeric, {Dec("1234567890123456789012345678901234567890.12345675"), Int(48), Int(7)},
       Dec("1234567890123456789012345678901234567890.1234568")},
      {kCastNumeric, {Dec("1234567890123456789012345678901234567890.12345675"), Int(48), Int(8)},
       Dec("1234567890123456789012345678901234567890.12345675")},
      {kCastNumeric, {Dec("99999999999999999999999999999999999999.5"), Int(38), Int(0)},
       Dec("100000000000000000000000000000000000000")},
      {kCastNumeric, {Dec("99999999999999999999999999999999999999.5"), Int(37), Int(0)}, {}, kCastValue,
       "CAST_NUMERIC():illegal data value."},
      {kCastNumeric, {Dec("-12345678901234567890123456789012345678.5"), Int(37), Int(0)}, {}, kCastValue,
       "CAST_NUMERIC():illegal data value."},
      {kCastNumeric, {Dec("12345678901234567890123456789012345678"), Int(38), Int(-3)},
       Dec("12345678901234567890123456789012346000")},
  });
}

TEST(TemporalArithmetic, Pairs) {
  // Keeps six decimals of a second, so that the quotient checked after the table is not rounded to
  // whole seconds.
  qor::zo::engine::ResultFormat six;
  six.precision = 6;
  // Adding or subtracting an interval or a time turns a date into a timestamp, and adding two
  // times gives an interval, which may exceed a day: 23 plus 2 hours is 25. Dividing a time by a
  // time gives a plain ratio, 12 hours over 6 being 2. Products keep microseconds, with half of
  // one rounding away from zero. Without a format, a quotient is rounded to whole seconds, so 3
  // seconds over 2 gives 2.
  RunFnCases({
      {kAdd, {DateObj(2020, 2, 28), IvObj(86400000000)}, TsObj(2020, 2, 29, 0, 0, 0, 0)},
      {kAdd, {DateObj(2020, 2, 28), TimeObj(1, 2, 3, 4)}, TsObj(2020, 2, 28, 1, 2, 3, 4)},
      {kAdd, {DateObj(2020, 2, 28), DateObj(2020, 2, 28)}, {}, kInvalidOp},
      {kAdd, {DateObj(2020, 2, 28), Int(1)}, {}, kInvalidOp},
      {kAdd, {TimeObj(23, 0, 0, 0), TimeObj(2, 0, 0, 0)}, IvObj(25 * 3600000000LL)},
      {kSub, {DateObj(2020, 1, 2), TimeObj(1, 0, 0, 0)}, TsObj(2020, 1, 1, 23, 0, 0, 0)},
      {kSub, {DateObj(2020, 1, 1), DateObj(1900, 1, 1)}, {}, kIntervalRange},
      {kSub, {TimeObj(1, 0, 0, 0), DateObj(2020, 1, 1)}, {}, kInvalidOp},
      {kMul, {IvObj(1), Dec("0.5")}, IvObj(1)},
      {kMul, {IvObj(-1), Dec("0.5")}, IvObj(-1)},
      {kDiv, {IvObj(5), Int(0)}, {}, kZeroDiv, "zero division error."},
      {kDiv, {IvObj(5), IvObj(0)}, {}, kZeroDiv, "zero division error."},
      {kDiv, {TimeObj(1, 0, 0, 0), TimeObj(0, 0, 0, 0)}, {}, kZeroDiv, "zero division error."},
      {kDiv, {IvObj(3000000), Int(2)}, IvObj(2000000)},
      {kDiv, {IvObj(-3000000), Int(2)}, IvObj(-2000000)},
      {kDiv, {TimeObj(12, 0, 0, 0), TimeObj(6, 0, 0, 0)}, Dec("2")},
      {kNegate, {TimeObj(1, 30, 0, 0)}, IvObj(-5400000000)},
      {kNegate, {DateObj(2020, 1, 1)}, {}, kInvalidOp},
  });
  // The same division as in the table, now with six decimals, keeps its 1.5 seconds.
  RunFnCases({{kDiv, {IvObj(3000000), Int(2)}, IvObj(1500000)}}, six);
  qor::zo::engine::ResultFormat low;
  // A negative precision rounds to the left of the point: 30 seconds over 2 is 15, which at -1
  // becomes 20 seconds. At -13 the precision itself is refused.
  low.precision = -1;
  RunFnCases({{kDiv, {IvObj(30000000), Int(2)}, IvObj(20000000)}}, low);
  low.precision = -13;
  RunFnCases({{kDiv, {IvObj(30000000), Int(2)}, {}, kDateErr, "invalid precision value."}}, low);
}

}  // namespace
}  // namespace expr_test
