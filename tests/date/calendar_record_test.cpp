// The LDATE record members of LDATELib.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "date/ldatelib.h"
#include "tests/date/calendar_test_support.h"

namespace {

using caltest::ErrorOf;
using caltest::Num;
using caltest::Text;

// Zero-initialised apart from the state, so these tests depend on nothing but how the state is
// handled.
NUMBER Special() {
  NUMBER n{};
  n.state = NUM_STATE_SPECIAL;
  return n;
}

// NULL ranks above a value and equal to another NULL. A special value gives -2 instead of an
// order, even against NULL, so callers must not treat every negative result as less.
TEST(CalendarRecord, CompareOrdersNullLast) {
  LDATELib lib;
  const LDATE one = Num("1.5"), two = Num("2"), null = caltest::Null(), special = Special();
  EXPECT_EQ(lib.DateComp(&one, &two), -1);
  EXPECT_EQ(lib.DateComp(&two, &one), 1);
  EXPECT_EQ(lib.DateComp(&one, &one), 0);
  EXPECT_EQ(lib.DateComp(&null, &one), 1);
  EXPECT_EQ(lib.DateComp(&one, &null), -1);
  EXPECT_EQ(lib.DateComp(&null, &null), 0);
  EXPECT_EQ(lib.DateComp(&special, &one), -2);
  EXPECT_EQ(lib.DateComp(&null, &special), -2);
}

TEST(CalendarRecord, NullAndSubtract) {
  LDATELib lib;
  LDATE date = Num("12345.678");
  EXPECT_FALSE(lib.DateIsNull(&date));
  lib.DateNull(&date);
  EXPECT_TRUE(lib.DateIsNull(&date));
  const NUMBER null = caltest::Null();
  // The whole record is compared byte by byte, so setting a date to NULL has to reset its other
  // members too, not just the state.
  EXPECT_EQ(std::memcmp(&date, &null, sizeof date), 0);

  LDATE a = Num("100.25");
  const LDATE b = Num("0.5");
  // The result replaces the first argument. Subtracting NULL turns it to NULL, and subtracting a
  // special value turns it special.
  lib.DateSub(&a, &b);
  EXPECT_EQ(Text(a), "99.75");
  lib.DateSub(&a, &null);
  EXPECT_TRUE(lib.DateIsNull(&a));
  LDATE c = Num("1");
  const LDATE special = Special();
  lib.DateSub(&c, &special);
  EXPECT_EQ(c.state, NUM_STATE_SPECIAL);
}

// The limits are inclusive at 3153600000 seconds, which is 36500 days of 86400. One microsecond
// beyond either end fails.
TEST(CalendarRecord, IntervalRange) {
  LDATELib lib;
  for (const char* inside : {"-3153600000", "3153600000", "0", "-3153599999.999999"}) {
    EXPECT_EQ(ErrorOf([&] { lib.CheckIntervalRange(Num(inside)); }).first, 0) << inside;
  }
  const std::pair<int, std::string> outside{caltest::kRangeError, "invalid intervarl range."};
  for (const char* text : {"3153600000.000001", "-3153600000.000001", "99999999999"}) {
    EXPECT_EQ(ErrorOf([&] { lib.CheckIntervalRange(Num(text)); }), outside) << text;
  }
  // NULL counts as out of range, while a special value passes the check.
  EXPECT_EQ(ErrorOf([&] { lib.CheckIntervalRange(caltest::Null()); }), outside);
  EXPECT_EQ(ErrorOf([&] { lib.CheckIntervalRange(Special()); }).first, 0);
}

}  // namespace
