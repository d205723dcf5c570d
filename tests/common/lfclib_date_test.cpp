/*
 * Tests arithmetic, comparison and integer conversion on decimal numbers, with NULL and special
 * operands among the ordinary ones. Operands are written as text or as a state and turned into a
 * NUMBER for each call. The operations write their result over the first operand, so the tests
 * work on copies. Most cases share the client from Lib(), whose status must stay 0; the overflow
 * test makes clients of its own.
 */
#include <cstdint>
#include <limits>

#include "tests/common/lfclib_test.h"

namespace {

using namespace lfclib_test;

// An operand: a number text, or NULL / special.
struct Operand {
  const char* text;  // nullptr: `state`
  uint8_t state = 0;
  NUMBER Get() const { return text != nullptr ? Num(text) : State(state); }
};
const Operand kNull{nullptr, NUM_STATE_NULL};
const Operand kSpecial{nullptr, NUM_STATE_SPECIAL};

// An expected value with text must match that text and have state 0; one without must carry
// nothing but its state.
struct BinaryCase {
  const char* op;
  Operand a, b;
  Operand expected;
};

// Special beats NULL and NULL beats a number, whichever side it is on. The remainder takes the
// sign of the dividend, so -7 mod 3 is -1 and 7 mod -3 is 1. A zero divisor raises nothing here: 7
// mod 0 gives back 7.
TEST(LFCLibArithmetic, StateRuleAndValues) {
  const BinaryCase cases[] = {
      {"add", {"1.5"}, {"2.25"}, {"3.75"}},
      {"add", kNull, kSpecial, kSpecial},
      {"add", kNull, {"5"}, kNull},
      {"add", {"5"}, kNull, kNull},
      {"add", kSpecial, {"5"}, kSpecial},
      {"sub", {"7"}, {"10"}, {"-3"}},
      {"sub", {"7"}, kNull, kNull},
      {"sub", kSpecial, kNull, kSpecial},
      {"mul", {"1.5"}, {"-2"}, {"-3"}},
      {"mul", kNull, {"0"}, kNull},
      {"mul", {"0"}, kSpecial, kSpecial},
      {"mod", {"7"}, {"3"}, {"1"}},
      {"mod", {"-7"}, {"3"}, {"-1"}},
      {"mod", {"7"}, {"-3"}, {"1"}},
      {"mod", {"2"}, {"5"}, {"2"}},
      {"mod", {"7"}, {"0"}, {"7"}},
      {"mod", {"7.5"}, {"2"}, {"1.5"}},
      {"mod", {"6"}, {"3"}, {"0"}},
      {"mod", kNull, {"3"}, kNull},
      {"mod", {"7"}, kSpecial, kSpecial},
      {"mod", kSpecial, kNull, kSpecial},
      // Quotients beyond six words need more than one round.
      {"mod", {"1234567890123456789012345678901234567890.12345678"}, {"7e-20"},
       {"0.00000000000000000001"}},
      {"mod", {"-123456789012345678901234567890.5"}, {"0.0000003"}, {"-0.0000002"}},
  };
  for (const BinaryCase& c : cases) {
    NUMBER a = c.a.Get();
    const NUMBER b = c.b.Get();
    const std::string op = c.op;
    if (op == "add") Lib().NumAdd(a, b);
    if (op == "sub") Lib().NumSub(a, b);
    if (op == "mul") Lib().NumMul(a, b);
    if (op == "mod") Lib().NumMod(a, b);
    // Rebuilds the first operand from the table, because a already holds the result.
    const std::string what = op + " " + Text(c.a.Get()) + " " + Text(b);
    if (c.expected.text != nullptr) {
      EXPECT_EQ(a.state, 0) << what;
      EXPECT_EQ(Text(a), c.expected.text) << what;
    } else {
      EXPECT_TRUE(IsStateOnly(a, c.expected.state)) << what << " state " << int(a.state);
    }
    EXPECT_EQ(Lib().GetStatus(), 0) << what;
  }
}

// The second result ignores the signs: -7 against 5 gives -1, but 1 by magnitude. NULL ranks above
// any number and equals NULL, while a special operand gives -2 on either side.
struct CompareCase {
  Operand a, b;
  int comp;
  int abs_comp;
};

TEST(LFCLibArithmetic, Comparisons) {
  const CompareCase cases[] = {
      {kNull, kNull, 0, 0},
      {kNull, {"5"}, 1, 1},
      {{"5"}, kNull, -1, -1},
      {kSpecial, {"5"}, -2, -2},
      {{"5"}, kSpecial, -2, -2},
      {kNull, kSpecial, -2, -2},
      {{"2"}, {"3"}, -1, -1},
      {{"3"}, {"2"}, 1, 1},
      {{"-7"}, {"5"}, -1, 1},
      {{"-5"}, {"5"}, -1, 0},
      {{"3"}, {"-4"}, 1, -1},
  };
  for (const CompareCase& c : cases) {
    const NUMBER a = c.a.Get(), b = c.b.Get();
    EXPECT_EQ(Lib().NumComp(a, b), c.comp) << Text(a) << " " << Text(b);
    EXPECT_EQ(Lib().NumABSComp(a, b), c.abs_comp) << Text(a) << " " << Text(b);
  }
}

// Both parts cut toward zero and keep the sign, so -1.5 splits into -1 and -0.5, which add up to
// it again.
TEST(LFCLibArithmetic, FracIntAndFromInt) {
  NUMBER n = Num("-1.5");
  Lib().NumFrac(n);
  EXPECT_EQ(Text(n), "-0.5");
  n = Num("-1.5");
  Lib().NumInt(n);
  EXPECT_EQ(Text(n), "-1");
  for (uint8_t state : {uint8_t{NUM_STATE_NULL}, uint8_t{NUM_STATE_SPECIAL}}) {
    n = State(state);
    Lib().NumFrac(n);
    EXPECT_TRUE(IsStateOnly(n, state));
    Lib().NumInt(n);
    EXPECT_TRUE(IsStateOnly(n, state));
  }
  // The magnitude of the least int does not fit an int, so a plain negation before the conversion
  // would overflow.
  Lib().NumFromInt(std::numeric_limits<int>::min(), n);
  EXPECT_EQ(Text(n), "-2147483648");
}

struct ToInt64Case {
  Operand value;
  int64_t expected;
};

// Fractions are cut, not rounded, so 0.99 gives 0 and -123.9 gives -123. NULL and special also
// give 0, so a caller cannot tell them from a real zero by the result.
TEST(LFCLibArithmetic, NumToInt64) {
  const ToInt64Case cases[] = {
      {{"123.9"}, 123},
      {{"-123.9"}, -123},
      {{"0.99"}, 0},
      {{"-9223372036854775808"}, std::numeric_limits<int64_t>::min()},
      {{"9223372036854775807"}, std::numeric_limits<int64_t>::max()},
      // 19 digits beyond the range saturate.
      {{"9999999999999999999"}, std::numeric_limits<int64_t>::max()},
      {{"-9999999999999999999"}, std::numeric_limits<int64_t>::min()},
      {kNull, 0},
      {kSpecial, 0},
  };
  for (const ToInt64Case& c : cases) {
    EXPECT_EQ(Lib().NumToInt64(c.value.Get()), c.expected) << Text(c.value.Get());
    EXPECT_EQ(Lib().GetStatus(), 0);
  }
}

// From 20 integer digits on the conversion raises, where 19 digits beyond the range only saturate.
TEST(LFCLibArithmetic, NumToInt64Overflow) {
  for (const char* text : {"12345678901234567890", "-12345678901234567890", "1e30"}) {
    // A client of its own keeps the failed status away from the shared one.
    LFCLib lib;
    const Caught c = CatchL([&] { lib.NumToInt64(Num(text)); });
    EXPECT_TRUE(c.thrown) << text;
    EXPECT_EQ(c.code, static_cast<int>(0x80100002u)) << text;
    EXPECT_EQ(c.message, "numeric to integer convert overflow.@LFCLib::NumToInt64") << text;
    // Unlike a zero divisor in NumDiv, this failure is left in the status as well as thrown.
    EXPECT_EQ(lib.GetStatus(), static_cast<int>(0x80100002u)) << text;
    // The next member call starts with a clear status.
    NUMBER n = Num("1");
    lib.NumSub(n, Num("1"));
    EXPECT_EQ(lib.GetStatus(), 0);
  }
}

}  // namespace
