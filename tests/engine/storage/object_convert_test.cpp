/*
 * Checks how a stored value converts to integers, doubles, decimals, dates, times, timestamps and
 * intervals, and how a refused conversion reports itself. Most tests walk a table of sources,
 * running each conversion inside Catch, which turns an exception into a code and a text to
 * compare. The text is the message followed by a trail of '@' frames, innermost first. Separate
 * checks cover conversions through ObjectRef, which take a caller's slot: a value already of the
 * wanted type is returned by reference and leaves the slot alone, while a converted one is written
 * to the slot.
 */
#include <cmath>
#include <limits>

#include "tests/engine/storage/object_test_util.h"

namespace {

using namespace object_test;

// The value is compared only when code is 0. Rows that expect an error carry a 0 there as filler.
struct IntCase {
  Object source;
  std::int64_t value;
  int code;  // 0: success
};

TEST(ObjectToInt64, WorkedExamples) {
  // Text is read as a floating-point number and then checked for being whole. So "1e3" and "0x1A"
  // are accepted, and "9007199254740993" (2^53 + 1) comes back as 9007199254740992. Leading blanks
  // pass and trailing ones do not, empty text gives 0, and reading stops at an embedded NUL. The
  // range is lopsided: -2^63 fits and gives INT64_MIN, but 2^63 is refused as not an integer.
  const IntCase cases[] = {
      {Text("42"), 42, 0},          {Text(" 42"), 42, 0},           {Text("42 "), 0, kNumberFormat},
      {Text(""), 0, 0},             {Text("+7"), 7, 0},             {Text("-0"), 0, 0},
      {Text("1e3"), 1000, 0},       {Text("12.000"), 12, 0},        {Text("12.5"), 0, kNotInteger},
      {Text("abc"), 0, kNumberFormat}, {Text("0x1A"), 26, 0},       {Text("9007199254740993"), 9007199254740992, 0},
      {Text(std::string("12\0x", 4)), 12, 0}, {Text("7", 8), 7, 0}, {Int(-5), -5, 0},
      {Dbl(3.0), 3, 0},             {Dbl(-3.0), -3, 0},             {Dbl(-0.0), 0, 0},
      {Dbl(2.5), 0, kNotInteger},   {Dbl(-2.5), 0, kNotInteger},    {Dbl(1e-300), 0, kNotInteger},
      {Dec("5.000"), 5, 0},         {Dec("-7"), -7, 0},             {Dec("0.5"), 0, kNotInteger},
      {Dec("-0.25"), 0, kNotInteger}, {DateObj(2024, 1, 1), 0, kInvalidDataType},
      {TimeObj(0, 0, 0, 0), 0, kInvalidDataType}, {TsObj(2024, 1, 1, 0, 0, 0, 0), 0, kInvalidDataType},
      {IvObj(0), 0, kInvalidDataType},
      // Outside the int64 range, infinities and NaN: not an integer.
      {Text("inf"), 0, kNotInteger}, {Text("nan"), 0, kNotInteger}, {Text("1e300"), 0, kNotInteger},
      {Dbl(9223372036854775808.0), 0, kNotInteger}, {Dbl(-9223372036854775808.0), INT64_MIN, 0},
      {Dec("9223372036854775808"), 0, kNotInteger}, {Dec("-9223372036854775808"), INT64_MIN, 0},
      {Object(), 0, kInvalidDataType},
  };
  for (const IntCase& c : cases) {
    std::int64_t value = 0;
    const auto e = tv_test::Catch([&] { value = c.source.ToInt64(); });
    EXPECT_EQ(e.code, c.code) << e.text;
    if (c.code == 0) {
      EXPECT_EQ(value, c.value);
    } else {
      // The public entry point is the outermost frame, so it ends the trail whichever inner step
      // refused.
      EXPECT_TRUE(EndsWith(e.text, "@qor::zo::engine::Object::ToInt64")) << e.text;
    }
  }
}

TEST(ObjectToInt64, Trails) {
  const std::string call = "@qor::zo::engine::detail::<unnamed>::ToInt64::Call";
  const std::string op = "@qor::zo::engine::detail::<unnamed>::ToInt64::operator()";
  const std::string entry = "@qor::zo::engine::Object::ToInt64";
  // "x" fails while the text is parsed, one Call deep. "1.5" parses, and its value then goes to a
  // second Call that tests for a whole number, so that frame appears twice. A date is refused in
  // the first Call.
  EXPECT_EQ(tv_test::Catch([] { Text("x").ToInt64(); }).text, "number format error." + call + op + entry);
  EXPECT_EQ(tv_test::Catch([] { Text("1.5").ToInt64(); }).text,
            "parameter not an integer." + call + call + op + entry);
  EXPECT_EQ(tv_test::Catch([] { DateObj(2024, 1, 1).ToInt64(); }).text, "invalid data type." + call + op + entry);
}

TEST(ObjectToInt64, Views) {
  std::int64_t slot = 99;
  const std::int64_t held = 5;
  const ObjectRef view(held);
  // Two calls returning the same address show that the result is the held integer itself and not a
  // temporary. The slot keeps its 99.
  EXPECT_EQ(&view.ToInt64(slot, ResultFormat()), &view.ToInt64(slot, ResultFormat()));
  EXPECT_EQ(view.ToInt64(slot, ResultFormat()), 5);
  EXPECT_EQ(slot, 99);
  // A named object is used because the view refers to it and must not outlive it.
  const Object five = Text("5");
  EXPECT_EQ(&ObjectRef(five).ToInt64(slot, ResultFormat()), &slot);
  EXPECT_EQ(slot, 5);
  const Object x = Text("x");
  // The trail names Object::ToInt64 even when the call comes through a view.
  const auto e = tv_test::Catch([&] { ObjectRef(x).ToInt64(slot, ResultFormat()); });
  EXPECT_EQ(e.code, kNumberFormat);
  EXPECT_TRUE(EndsWith(e.text, "@qor::zo::engine::Object::ToInt64"));
  // An ObjectRef bound to nothing is refused with the same code as a null Object.
  EXPECT_EQ(tv_test::Catch([&] { ObjectRef().ToInt64(slot, ResultFormat()); }).code, kInvalidDataType);
}

TEST(ObjectToDouble, WorkedExamples) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    Object source;
    double value;
    int code;
  };
  // Text too large for a double gives an infinity here, not an error, and a comma is not taken as
  // a decimal point. The integer 2^53 + 1 lies halfway between two doubles and rounds to the even
  // one, 9007199254740992. INT64_MIN is a power of two and converts exactly.
  const Case cases[] = {
      {Text("1.5"), 1.5, 0},   {Text(" 1.5"), 1.5, 0},  {Text("1.5 "), 0, kNumberFormat}, {Text(""), 0.0, 0},
      {Text("2e-3"), 0.002, 0}, {Text("1e400"), inf, 0}, {Text("-1e400"), -inf, 0},       {Text("inf"), inf, 0},
      {Text("0x10"), 16.0, 0}, {Text("1,5"), 0, kNumberFormat}, {Text(std::string("2\0z", 3)), 2.0, 0},
      {Int(9007199254740993), 9007199254740992.0, 0}, {Int(-1), -1.0, 0}, {Int(INT64_MIN), -9223372036854775808.0, 0},
      {Dec("0.1"), 0.1, 0},    {Dec("-2.50"), -2.5, 0},  {DateObj(2024, 1, 1), 0, kInvalidDataType},
      {TimeObj(1, 0, 0, 0), 0, kInvalidDataType}, {TsObj(2024, 1, 1, 0, 0, 0, 0), 0, kInvalidDataType},
      {IvObj(5), 0, kInvalidDataType},
  };
  for (const Case& c : cases) {
    double value = 0;
    const auto e = tv_test::Catch([&] { value = c.source.ToDouble(); });
    EXPECT_EQ(e.code, c.code) << e.text;
    if (c.code == 0) {
      EXPECT_EQ(value, c.value);
    }
  }
  // -0.0 compares equal to 0.0 and NaN is unequal even to itself, so neither could be checked by
  // the table's EXPECT_EQ.
  EXPECT_TRUE(std::signbit(Text("-0").ToDouble()));
  EXPECT_TRUE(std::isnan(Text("nan").ToDouble()));
  double slot = 7;
  const double held = 2.5;
  const ObjectRef held_view(held);
  EXPECT_EQ(&held_view.ToDouble(slot, ResultFormat()), &held_view.ToDouble(slot, ResultFormat()));
  EXPECT_EQ(slot, 7);
  const Object three = Int(3);
  // An integer has to be converted, so here the slot is overwritten with 3.0, whereas the double
  // view above left it at 7.
  EXPECT_EQ(ObjectRef(three).ToDouble(slot, ResultFormat()), 3.0);
  EXPECT_EQ(slot, 3.0);
}

TEST(ObjectToDecimal, WorkedExamples) {
  struct Case {
    Object source;
    const char* value;
    int code;
  };
  // Decimal text is read more strictly than integer or double text: blanks on either side, empty
  // text, hex, "inf" and "nan" are format errors, while ".5", "5." and leading zeros pass. A
  // double is turned into short decimal digits first: 0.1 gives exactly 0.1, and 2^60, which is
  // 1152921504606846976, gives 1152921504606847000. Infinities and NaN have no decimal form and
  // report overflow.
  const Case cases[] = {
      {Text("12.50"), "12.5", 0}, {Text("+5"), "5", 0},   {Text("-5"), "-5", 0}, {Text(".5"), "0.5", 0},
      {Text("5."), "5", 0},       {Text("-0"), "0", 0},   {Text("1e3"), "1000", 0}, {Text("1E-2"), "0.01", 0},
      {Text("007"), "7", 0},      {Text(""), "", kNumberFormat}, {Text(" 5"), "", kNumberFormat},
      {Text("5 "), "", kNumberFormat}, {Text("-"), "", kNumberFormat}, {Text("e5"), "", kNumberFormat},
      {Text("1.2.3"), "", kNumberFormat}, {Text("1e2e3"), "", kNumberFormat}, {Text("1e.5"), "", kNumberFormat},
      {Text("0x10"), "", kNumberFormat}, {Text("inf"), "", kNumberFormat}, {Text("nan"), "", kNumberFormat},
      {Text("1,000"), "", kNumberFormat}, {Int(INT64_MIN), "-9223372036854775808", 0},
      {Dbl(0.1), "0.1", 0}, {Dbl(1.0 / 3), "0.3333333333333333", 0}, {Dbl(1152921504606846976.0), "1152921504606847000", 0},
      {Dbl(std::numeric_limits<double>::infinity()), "", kArithmeticOverflow},
      {Dbl(-std::numeric_limits<double>::infinity()), "", kArithmeticOverflow},
      {Dbl(std::nan("")), "", kArithmeticOverflow}, {Dbl(-0.0), "0", 0},
      {DateObj(2024, 1, 1), "", kInvalidDataType}, {IvObj(0), "", kInvalidDataType},
  };
  for (const Case& c : cases) {
    Decimal value;
    const auto e = tv_test::Catch([&] { value = c.source.ToDecimal(); });
    EXPECT_EQ(e.code, c.code) << c.value << " " << e.text;
    if (c.code == 0) {
      String text;
      // Comparing as text also checks the normal form: "12.50" must print as 12.5 and "1E-2" as
      // 0.01.
      EXPECT_EQ(Str(value.ToString(0, -1, text)), c.value);
      // Zero must not carry a sign. The rows for the text "-0" and the double -0.0 are the ones
      // that test this.
      EXPECT_FALSE(value.IsZero() && value.IsNegative());
    }
  }
  // The parse error starts in Decimal::FromString. This conversion has no Call frame between that
  // and operator(), unlike ToInt64.
  EXPECT_EQ(tv_test::Catch([] { Text("x").ToDecimal(); }).text,
            "number format error.@qor::zo::Decimal::FromString"
            "@qor::zo::engine::detail::<unnamed>::ToDecimal::operator()@qor::zo::engine::Object::ToDecimal");
  Decimal slot;
  const Object seven = Int(7);
  EXPECT_EQ(&ObjectRef(seven).ToDecimal(slot, ResultFormat()), &slot);
  EXPECT_EQ(slot, Decimal(7));
}

TEST(ObjectToTemporal, DateTimeTimestamp) {
  // The time of day is cut off, not rounded: one microsecond before midnight still gives the same
  // date.
  EXPECT_EQ(TsObj(2024, 2, 29, 23, 59, 59, 999999).ToDate(), Date(2024, 2, 29));
  EXPECT_EQ(TsObj(1, 1, 1, 0, 0, 0, 0).ToDate(), Date(1, 1, 1));
  EXPECT_EQ(DateObj(-9999, 1, 1).ToDate(), Date(-9999, 1, 1));
  EXPECT_EQ(Text("2024-01-31").ToDate(), Date(2024, 1, 31));
  // Date text may carry a time if it is midnight. With 10:00:00 the same text is refused, as the
  // next test shows.
  EXPECT_EQ(Text("2024-01-31 00:00:00").ToDate(), Date(2024, 1, 31));
  EXPECT_EQ(Text("-0044-03-15").ToDate(), Date(-44, 3, 15));
  // The length of 13 takes in the NUL and the two letters behind it, and reading stops at the NUL.
  EXPECT_EQ(Text(std::string("2024-01-31\0zz", 13)).ToDate(), Date(2024, 1, 31));
  EXPECT_EQ(TsObj(2024, 2, 29, 23, 59, 59, 999999).ToTime(), Time(23, 59, 59, 999999));
  EXPECT_EQ(TsObj(2024, 2, 29, 0, 0, 0, 0).ToTime(), Time(0, 0, 0, 0));
  EXPECT_EQ(IvObj(0).ToTime(), Time(0, 0, 0, 0));
  // The last microsecond of a day is the largest interval that is also a time of day. The refusals
  // below use its two outer neighbours, 86400000000 and -1.
  EXPECT_EQ(IvObj(86399999999).ToTime(), Time(23, 59, 59, 999999));
  EXPECT_EQ(Text("10:30:15").ToTime(), Time(10, 30, 15, 0));
  // The fraction is read as a part of a second, so ".5" means 500000 microseconds and not 5.
  EXPECT_EQ(Text("10:30:15.5").ToTime(), Time(10, 30, 15, 500000));
  EXPECT_EQ(DateObj(2024, 2, 29).ToTimestamp(), Timestamp(2024, 2, 29, 0, 0, 0, 0));
  EXPECT_EQ(DateObj(-9999, 1, 1).ToTimestamp(), Timestamp(-9999, 1, 1, 0, 0, 0, 0));
  EXPECT_EQ(Text("2024-01-31 10:30:15").ToTimestamp(), Timestamp(2024, 1, 31, 10, 30, 15, 0));
  EXPECT_EQ(Text("2024-01-31 10:30:15.5").ToTimestamp(), Timestamp(2024, 1, 31, 10, 30, 15, 500000));
  EXPECT_EQ(Text("2024-01-31").ToTimestamp(), Timestamp(2024, 1, 31, 0, 0, 0, 0));
  // 1 h 2 min 3 s is 3723 seconds, or 3723000000 microseconds, plus the 4.
  EXPECT_EQ(TimeObj(1, 2, 3, 4).ToInterval(), Interval(3723000004));
  EXPECT_EQ(TimeObj(23, 59, 59, 999999).ToInterval(), Interval(86399999999));
  EXPECT_EQ(TimeObj(0, 0, 0, 0).ToInterval(), Interval(0));
  // 36500 days * 86400 s * 1000000 gives 3153600000000000. This is the largest whole number of
  // days accepted from text, in either direction, and 36501 is refused below.
  EXPECT_EQ(Text("36500 00:00:00").ToInterval(), Interval(3153600000000000));
  EXPECT_EQ(Text("-36500 00:00:00").ToInterval(), Interval(-3153600000000000));
}

TEST(ObjectToTemporal, Refusals) {
  struct Case {
    // The conversion is stored as a callable so that it runs inside Catch in the loop and not
    // while the table is built.
    std::function<void()> f;
    int code;
    std::string message;
  };
  const std::string bad_type = "invalid data type.";
  // Most refusals are by type, but some depend on the value. An interval outside one day shares
  // the code of the not-an-integer error and is told apart by its message. A time is not rejected
  // by type when a timestamp is asked for: it fails on an invalid month instead. The interval text
  // errors have codes with the top bit set, hence the casts to int.
  const Case cases[] = {
      {[] { Int(20240131).ToDate(); }, kInvalidDataType, bad_type},
      {[] { Dbl(1.0).ToDate(); }, kInvalidDataType, bad_type},
      {[] { Dec("1").ToDate(); }, kInvalidDataType, bad_type},
      {[] { TimeObj(1, 0, 0, 0).ToDate(); }, kInvalidDataType, bad_type},
      {[] { IvObj(0).ToDate(); }, kInvalidDataType, bad_type},
      {[] { Text("2024-01-31 10:00:00").ToDate(); }, kDateValue, "DATE_ChartoDate:date format error."},
      {[] { Text("abc").ToDate(); }, kDateValue, "DATE_ChartoDate:date format error."},
      {[] { IvObj(86400000000).ToTime(); }, kNotInteger, "ToTime():illegal time value."},
      {[] { IvObj(-1).ToTime(); }, kNotInteger, "ToTime():illegal time value."},
      {[] { Int(103000).ToTime(); }, kInvalidDataType, bad_type},
      {[] { DateObj(2024, 1, 1).ToTime(); }, kInvalidDataType, bad_type},
      {[] { Text("abc").ToTime(); }, kDateValue, "DATE_ChartoTime:interval format error."},
      {[] { Int(20240131103000).ToTimestamp(); }, kInvalidDataType, bad_type},
      {[] { IvObj(0).ToTimestamp(); }, kInvalidDataType, bad_type},
      {[] { Text("abc").ToTimestamp(); }, kDateValue, "DATE_ChartoTimestamp:timestamp format error."},
      {[] { TimeObj(1, 0, 0, 0).ToTimestamp(); }, kDateValue, "invalid month value."},
      {[] { Int(0).ToInterval(); }, kInvalidDataType, bad_type},
      {[] { DateObj(2024, 1, 1).ToInterval(); }, kInvalidDataType, bad_type},
      {[] { TsObj(2024, 1, 1, 0, 0, 0, 0).ToInterval(); }, kInvalidDataType, bad_type},
      {[] { Text("36501 00:00:00").ToInterval(); }, static_cast<int>(0x80006005u),
       "DATE_ChartoIntervalTotalMicroseconds:interval format error."},  // the date library refuses it itself
      {[] { Text("abc").ToInterval(); }, static_cast<int>(0x80006000u),
       "DATE_ChartoIntervalTotalMicroseconds:interval format error."},
      {[] { Object().ToDate(); }, kInvalidDataType, bad_type},
      {[] { Object().ToInterval(); }, kInvalidDataType, bad_type},
  };
  for (const Case& c : cases) {
    const auto e = tv_test::Catch(c.f);
    // Checked on its own so that a conversion that wrongly succeeds is reported as such, besides
    // failing on the code.
    EXPECT_TRUE(e.raised);
    EXPECT_EQ(e.code, c.code) << e.text;
    // Text before the first '@' is the message alone. The trails are compared in full only for the
    // chosen cases after the loop.
    EXPECT_EQ(e.text.substr(0, e.text.find('@')), c.message);
  }
  EXPECT_EQ(tv_test::Catch([] { Int(1).ToDate(); }).text,
            "invalid data type.@qor::zo::engine::detail::<unnamed>::ToDate::Call"
            "@qor::zo::engine::detail::<unnamed>::ToDate::operator()@qor::zo::engine::Object::ToDate");
  // The Date constructor is the innermost frame, which shows that the time was refused while the
  // date part was being built.
  EXPECT_TRUE(EndsWith(tv_test::Catch([] { TimeObj(1, 0, 0, 0).ToTimestamp(); }).text,
                       "@qor::zo::Date::Date@qor::zo::engine::detail::<unnamed>::ToTimestamp::operator()"
                       "@qor::zo::engine::Object::ToTimestamp"));
}

TEST(ObjectToTemporal, Views) {
  const ResultFormat f;
  // The slot starts with a date unlike the held one, so the check that it is unchanged can tell if
  // it was written.
  Date dslot(2000, 1, 1);
  const Date d(2024, 5, 6);
  const ObjectRef date_view(d);
  EXPECT_EQ(&date_view.ToDate(dslot, f), &date_view.ToDate(dslot, f));
  EXPECT_EQ(dslot, Date(2000, 1, 1));
  const Object text = Text("2024-01-31");
  EXPECT_EQ(&ObjectRef(text).ToDate(dslot, f), &dslot);
  EXPECT_EQ(dslot, Date(2024, 1, 31));
  const Object i = Int(1);
  EXPECT_TRUE(EndsWith(tv_test::Catch([&] { ObjectRef(i).ToDate(dslot, f); }).text,
                       "@qor::zo::engine::Object::ToDate"));
  Time tslot;
  // 3600000000 microseconds is one hour, which gives 01:00:00 both as the result and in the slot.
  const Object hour = IvObj(3600000000);
  EXPECT_EQ(ObjectRef(hour).ToTime(tslot, f), Time(1, 0, 0, 0));
  EXPECT_EQ(tslot, Time(1, 0, 0, 0));
  Timestamp tsslot;
  const Object day = DateObj(2024, 2, 29);
  EXPECT_EQ(&ObjectRef(day).ToTimestamp(tsslot, f), &tsslot);
  EXPECT_EQ(tsslot, Timestamp(2024, 2, 29, 0, 0, 0, 0));
  Interval islot;
  const Interval iv(42);
  EXPECT_EQ(ObjectRef(iv).ToInterval(islot, f), Interval(42));
  // The view already holds an interval, so the slot keeps its default of zero.
  EXPECT_EQ(islot, Interval(0));
}

}  // namespace
