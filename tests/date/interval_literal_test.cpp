// Interval literals "[-]DD HH:MI:SS[.ffffff]" to total seconds and
// microseconds.
#include <gtest/gtest.h>

#include <string>

#include "date/interval.h"
#include "tests/common/lfclib_test.h"
#include "tests/common/raised.h"

namespace {

using lfclib_test::Num;
using lfclib_test::Text;

constexpr int kFormat = static_cast<int>(0x80006000u);
constexpr int kValue = static_cast<int>(0x80006001u);
constexpr int kRange = static_cast<int>(0x80006005u);
constexpr int kArgument = static_cast<int>(0x8000B006u);

// On success result is the number of fraction digits the text carries, such as 3 for "-0
// 0:0:0.050"; a failure returns one of the negative codes above.
struct Case {
  const char* text;
  int result;
  const char* expected;  // nullptr: out unchanged
};

// Runs one row and compares both the return value and out. Because out starts as "before", a
// conversion that writes to it and then fails is noticed. The parameter is a plain function
// pointer, so the lambdas passed in can capture nothing and fix the flag argument inside their
// bodies.
void Check(int (*call)(const LString&, LString&), const Case& c) {
  LString out = "before";
  EXPECT_EQ(call(c.text, out), c.result) << c.text;
  EXPECT_EQ(std::string(out.c_str()), c.expected ? c.expected : "before") << c.text;
}

TEST(IntervalTotalSec, ReadsLiterals) {
  // Hours, minutes and seconds have no limit of their own, only the total does: "1 2:3:4" is 86400
  // + 7200 + 180 + 4 = 93784, and 48 hours give 172800. The limit of 36500 days, 3153600000
  // seconds, is itself accepted, while one microsecond more is out of range. A minus sign is
  // dropped from a whole zero but kept in "-0.050", whose trailing zero also stays.
  const Case withFraction[] = {
      {"1 2:3:4", 0, "93784"},
      {"-1 00:00:00", 0, "-86400"},
      {"0 48:00:00", 0, "172800"},
      {"-0 00:00:00", 0, "0"},
      {"1 2:3:4.5", 1, "93784.5"},
      {"-0 0:0:0.050", 3, "-0.050"},
      {"1 2-3/4", 0, "93784"},
      {"36500 00:00:00", 0, "3153600000"},
      {"0 0:0:3153600000", 0, "3153600000"},
      {"36500 00:00:01", kRange, nullptr},
      {"36500 00:00:00.000001", kRange, nullptr},
      {"99999 999999:99999999:9999999999", kRange, nullptr},
      {"1 2:3:4.1234567", kValue, nullptr},
      {"1 2:3", kValue, nullptr},
      {"1:2:3:4", kValue, nullptr},
      {"1 2:3:4a", kValue, nullptr},
      {"", kValue, nullptr},
      {"\x19", kValue, nullptr},
      {"1\t2:3:4", kFormat, nullptr},  // white space the field reader does not take
  };
  for (const Case& c : withFraction) {
    Check([](const LString& t, LString& o) { return DATE_ChartoIntervalTotalSec(t, o, true); }, c);
  }
  // With the flag false a fraction is an error, although the same text gives 93784.5 in the table.
  Check([](const LString& t, LString& o) { return DATE_ChartoIntervalTotalSec(t, o, false); },
        {"1 2:3:4.5", kValue, nullptr});
}

TEST(IntervalTotalSecWithPrecision, CutsOrPadsTheFraction) {
  struct PCase {
    const char* text;
    unsigned precision;
    int result;
    const char* expected;
  };
  // The fraction is cut and never rounded, so .5678 at precision 2 gives .56, and a missing one is
  // filled with zeros. Seven digits are accepted here because the surplus is cut, whereas the call
  // without a precision rejects them. Success returns 0, not a digit count. Precisions end at 6,
  // so 7 is an argument error.
  const PCase cases[] = {
      {"1 2:3:4", 2, 0, "93784.00"},
      {"1 2:3:4", 0, 0, "93784"},
      {"1 2:3:4.1234567", 3, 0, "93784.123"},
      {"1 2:3:4.5678", 2, 0, "93784.56"},
      {"1 2:3:4.5678", 0, 0, "93784"},
      {"-0 00:00:00.5", 1, 0, "-0.5"},
      {"36500 00:00:00", 6, 0, "3153600000.000000"},
      {"36500 00:00:00.000001", 6, kRange, nullptr},
      {"36500 00:00:00.0000001", 6, 0, "3153600000.000000"},  // cut before the limit test
      {"36500 00:00:01", 0, kRange, nullptr},
      {"1 2:3", 2, kValue, nullptr},
      {"x", 2, kValue, nullptr},
      {"1 2:3:4", 7, kArgument, nullptr},
  };
  for (const PCase& c : cases) {
    LString out = "before";
    EXPECT_EQ(DATE_ChartoIntervalTotalSecWithPrecision(c.text, c.precision, out), c.result)
        << c.text << " at " << c.precision;
    EXPECT_EQ(std::string(out.c_str()), c.expected ? c.expected : "before") << c.text;
  }
}

TEST(IntervalTotalMicroseconds, ValidAndInvalidInputs) {
  // The result is the whole seconds followed by exactly six digits, with no leading zeros removed:
  // zero reads "0" plus "000000", and minus one microsecond reads "-0000001". A text the literal
  // reader refuses gets a second reading by the model, and the code of that reading is returned.
  // This is why an empty text gives kFormat here but kValue from the total seconds call.
  const Case allowed[] = {
      {"1 2:3:4.5", 1, "93784500000"},
      {"-1 00:00:00", 0, "-86400000000"},
      {"0 00:00:00", 0, "0000000"},
      {"-0 00:00:00.000001", 6, "-0000001"},
      {"36500 00:00:00", 0, "3153600000000000"},
      {"1:2:3:4", 0, "93784000000"},         // read by the "DD HH:MI:SS" model
      {"1 2:3:4.123456", 6, "93784123456"},
      {"\x19", 0, "\x19"},                   // NULL stays NULL
      {"36500 00:00:00.5", kFormat, nullptr},  // the model reading answers last
      {"36501 00:00:00", kRange, nullptr},
      {"1 2:3:4.1234567", kFormat, nullptr},
      {"1 2:3", kFormat, nullptr},
      {"a 2:3:4", kFormat, nullptr},
      {"", kFormat, nullptr},
      {"1 2:3:4:5", kFormat, nullptr},
  };
  for (const Case& c : allowed) {
    Check([](const LString& t, LString& o) { return DATE_ChartoIntervalTotalMicroseconds(t, o, true); },
          c);
  }
  // Without fractions the literal fails and the model reading rejects the point too.
  Check([](const LString& t, LString& o) { return DATE_ChartoIntervalTotalMicroseconds(t, o, false); },
        {"1 2:3:4.5", kFormat, nullptr});
}

TEST(IntervalTotalSecNoCheck, ReadsTheFixedLayout) {
  struct NCase {
    const char* text;
    unsigned precision;
    const char* expected;
  };
  // The result is a NUMBER, so precision only cuts and never pads: zero at precision 3 prints as
  // "0", and .5678 at precision 6 keeps its four digits.
  const NCase cases[] = {
      {"1 02:03:04", 0, "93784"},
      {"-1 02:03:04", 0, "-93784"},
      {"1 02:03:04.5678", 2, "93784.56"},
      {"-1 02:03:04.5678", 6, "-93784.5678"},
      {"1 02:03:04.5678", 0, "93784"},
      {"0 00:00:00", 3, "0"},
  };
  for (const NCase& c : cases) {
    NUMBER out = Num("7");
    DATE_ChartoIntervalTotalSecNoCheck(c.text, c.precision, &out);
    EXPECT_EQ(Text(out), c.expected) << c.text;
  }
}

TEST(IntervalTotalSecNoCheck, RejectsTextsTooShortForTheLayout) {
  // Each text misses part of the layout: the space after the days, the seconds, the second digit
  // of the seconds, or the day digits before the space.
  const char* bad[] = {"", "1", "102:03:04", "1 02:03", "1 02:03:0", " 02:03:04"};
  for (const char* text : bad) {
    NUMBER out = Num("7");
    EXPECT_EQ(Raised([&] { DATE_ChartoIntervalTotalSecNoCheck(text, 0, &out); }).first, kValue)
        << text;
    // The raise must come before anything is stored, so the earlier 7 is still there.
    EXPECT_EQ(Text(out), "7");
  }
  NUMBER out = Num("7");
  EXPECT_EQ(Raised([&] { DATE_ChartoIntervalTotalSecNoCheck("1 02:03:04", 7, &out); }).first,
            kArgument);
  // Twenty nines do not fit in 64 bits. The layout itself is right, so the answer is a range error
  // and not a value error.
  EXPECT_EQ(Raised([&] { DATE_ChartoIntervalTotalSecNoCheck("99999999999999999999 02:03:04", 0, &out); }).first,
            kRange);
}

}  // namespace
