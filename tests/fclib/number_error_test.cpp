// Error cases of the decimal exports: exponents out of range, non-finite
// doubles, special and malformed operands, null pointers and the bound on
// text output.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/fclib/fclib_client.h"

namespace {

using fclib_test::Describe;
using fclib_test::FclibClient;
using fclib_test::Make;
using fclib_test::SameBytes;

FclibClient& Lib() { return fclib_test::LibWithoutSettings(); }

const NUMBER kZero = Make(0, 0, {});
// Differs from kZero only in the state byte, so SameBytes can tell the two apart although neither
// has any words.
const NUMBER kSpecial = Make(0, 0, {}, NUM_STATE_SPECIAL);
const uint32_t n9 = 99999999;

class NumberErrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed assertion in SetUp makes gtest skip the test body, so no test calls through a null
    // pointer.
    ASSERT_TRUE(Lib().handle != nullptr && Lib().error.empty()) << Lib().error;
    Lib().NumSetup(5);
  }
  // The library is shared by the whole process, so a test that switches to double mode must not
  // leave that mode to the next one.
  void TearDown() override { Lib().NumSetup(5); }
  static NUMBER Num(const char* text) {
    NUMBER n;
    Lib().NumFromStr(&n, text);
    return n;
  }
};

TEST_F(NumberErrorTest, TextBeyondTheExponentRangeIsSpecial) {
  const std::string huge_integer(1100, '7');
  const std::string tiny_fraction = "0." + std::string(1100, '0') + "1";
  struct Case { std::string text; NUMBER expected; };
  // One exponent step is eight decimal digits, so the ends are 127 x 8 = 1016 and -128 x 8 =
  // -1024. A text of 1100 digits fills 138 groups; even its top six would start at group 132,
  // above 127. The row 1e99999999999 has an exponent too big for a 32-bit int, which must not wrap
  // into a valid one.
  const std::vector<Case> cases = {
      {"1e2000", kSpecial},
      {"-5.5e1070", kSpecial},
      {"1e99999999999", kSpecial},
      {huge_integer, kSpecial},
      // Too small for the form: cut toward zero like any other lost digits.
      {"1e-2000", kZero},
      {tiny_fraction, kZero},
      // The ends of the range still read.
      {"1e1016", Make(0, 127, {1})},
      {"1e-1024", Make(0, -128, {1})},
  };
  for (const Case& c : cases) {
    const NUMBER n = Num(c.text.c_str());
    EXPECT_TRUE(SameBytes(n, c.expected)) << c.text.substr(0, 20) << " gave " << Describe(n);
  }
}

TEST_F(NumberErrorTest, ResultsBeyondTheExponentRangeAreSpecial) {
  using Op = void (*FclibClient::*)(NUMBER*, const NUMBER*);
  struct Case { const char* what; Op op; NUMBER a, b, expected; };
  // Exponents add in a product and subtract in a quotient: 100 + 100 = 200 and 127 - -128 = 255
  // are both above 127. The sum needs a seventh word, and dropping the lowest one would raise the
  // exponent to 128. The product at 127 + 1 = 128 survives because a zero word below the 1 brings
  // the exponent back to 127.
  const std::vector<Case> cases = {
      {"product too large", &FclibClient::NumMul, Make(0, 100, {1}), Make(0, 100, {1}), kSpecial},
      {"quotient too large", &FclibClient::NumDiv, Make(0, 127, {1}), Make(0, -128, {1}), kSpecial},
      {"sum carries out of the top position", &FclibClient::NumAdd,
       Make(0, 127, {n9, n9, n9, n9, n9, n9}), Make(0, 127, {n9, n9, n9, n9, n9, n9}), kSpecial},
      // A product that only needs a shift stays exact.
      {"product at the top position", &FclibClient::NumMul, Make(0, 127, {1}), Make(0, 1, {1}),
       Make(0, 127, {0, 1})},
      {"quotient too small", &FclibClient::NumDiv, Make(0, -128, {1}), Make(0, 1, {1}), kZero},
      {"product too small", &FclibClient::NumMul, Make(0, -100, {5}), Make(0, -100, {5}), kZero},
  };
  for (const Case& c : cases) {
    NUMBER a = c.a;
    (Lib().*c.op)(&a, &c.b);
    EXPECT_TRUE(SameBytes(a, c.expected)) << c.what << " gave " << Describe(a);
  }
  // Repeated squaring never wraps into a small value.
  NUMBER x = Num("12345.678");
  for (int i = 0; i < 20; ++i) {
    // The operations change their first argument in place, so the second factor is a separate
    // copy. The ninth squaring would be near 10^2094, far out of range, and the remaining rounds
    // must keep the special value.
    const NUMBER y = x;
    Lib().NumMul(&x, &y);
  }
  EXPECT_TRUE(SameBytes(x, kSpecial)) << Describe(x);
}

TEST_F(NumberErrorTest, NonFiniteDoublesAreSpecial) {
  for (double v : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                   std::numeric_limits<double>::quiet_NaN()}) {
    // Starts as 1, so a call that wrote nothing would be noticed.
    NUMBER n = Make(0, 0, {1});
    Lib().NumFromDbl(&n, v);
    EXPECT_TRUE(SameBytes(n, kSpecial)) << v << " gave " << Describe(n);
  }
  NUMBER n;
  Lib().NumFromDbl(&n, 1e300);
  EXPECT_EQ(n.state, 0);
  // 300 = 37 x 8 + 4, so 10^300 is the single word 10000 at exponent 37. A count of 1 shows that
  // the digits of the double's binary error are not carried over.
  EXPECT_EQ(n.count, 1);
}

TEST_F(NumberErrorTest, SpecialAndMalformedOperandsGiveSpecial) {
  NUMBER too_many = Make(0, 0, {1});
  // One more than the six words a NUMBER holds.
  too_many.count = 7;
  // The smallest word value that is out of range, since a word runs from 0 to NUM_WORD_BASE - 1.
  NUMBER bad_word = Make(0, 0, {NUM_WORD_BASE});
  const NUMBER one = Num("1");
  const std::vector<NUMBER> bad = {kSpecial, too_many, bad_word};
  for (const NUMBER& b : bad) {
    for (auto op : {&FclibClient::NumAdd, &FclibClient::NumSub, &FclibClient::NumMul,
                    &FclibClient::NumDiv}) {
      // Each bad value is tried on both sides, because target and operand arrive through different
      // arguments.
      NUMBER a = one;
      (Lib().*op)(&a, &b);
      EXPECT_TRUE(SameBytes(a, kSpecial)) << Describe(b) << " as operand gave " << Describe(a);
      a = b;
      (Lib().*op)(&a, &one);
      EXPECT_TRUE(SameBytes(a, kSpecial)) << Describe(b) << " as target gave " << Describe(a);
    }
    for (auto op : {&FclibClient::NumNeg, &FclibClient::NumInt, &FclibClient::NumFrac}) {
      NUMBER a = b;
      (Lib().*op)(&a);
      EXPECT_TRUE(SameBytes(a, kSpecial)) << Describe(a);
    }
    NUMBER a = b;
    Lib().NumInc(&a, 1);
    EXPECT_TRUE(SameBytes(a, kSpecial));
  }
  // Malformed values compare as 0 and print as the empty text.
  char out[NUM_TEXT_SIZE];
  // 0 is also the answer for equal values, so a caller cannot tell from NumComp alone that an
  // operand was malformed.
  EXPECT_EQ(Lib().NumComp(&too_many, &one), 0);
  EXPECT_EQ(Lib().NumComp(&one, &bad_word), 0);
  EXPECT_EQ(Lib().NumCompInt(&too_many, 5), 0);
  EXPECT_STREQ(Lib().NumToStr(&too_many, out, 0, -1), "");
  EXPECT_STREQ(Lib().NumToStr(&bad_word, out, 1, -1), "");
  // The state byte is otherwise not read: special prints as zero.
  EXPECT_STREQ(Lib().NumToStr(&kSpecial, out, 0, -1), "0");
}

TEST_F(NumberErrorTest, NullPointersAreIgnored) {
  NUMBER a = Num("3");
  // The filler text makes it visible that a null value still writes an empty text into the buffer.
  // A null buffer, by contrast, gives a null result.
  char out[NUM_TEXT_SIZE] = "unchanged";
  Lib().NumFromStr(nullptr, "1");
  Lib().NumFromInt(nullptr, 1);
  Lib().NumFromDbl(nullptr, 1.0);
  Lib().NumZero(nullptr);
  Lib().NumMin(nullptr);
  Lib().NumMax(nullptr);
  Lib().NumNeg(nullptr);
  Lib().NumInt(nullptr);
  Lib().NumFrac(nullptr);
  Lib().NumAdd(nullptr, &a);
  Lib().NumAdd(&a, nullptr);
  Lib().NumSub(&a, nullptr);
  Lib().NumMul(&a, nullptr);
  Lib().NumDiv(&a, nullptr);
  Lib().NumInc(nullptr, 1);
  Lib().NumDec(nullptr, 1);
  Lib().NumCopy(nullptr, &a);
  Lib().NumCopy(&a, nullptr);
  EXPECT_EQ(Lib().NumComp(nullptr, &a), 0);
  EXPECT_EQ(Lib().NumCompInt(nullptr, 1), 0);
  EXPECT_EQ(Lib().NumIsZero(nullptr), 0);
  EXPECT_EQ(Lib().NumToStr(&a, nullptr, 0, -1), nullptr);
  EXPECT_STREQ(Lib().NumToStr(nullptr, out, 0, -1), "");
  Lib().NumFromStr(&a, nullptr);
  // A null text is expected to leave zero, as a text without a number does.
  EXPECT_TRUE(SameBytes(a, kZero));
}

// NumToStr never writes more than NUM_TEXT_SIZE bytes, whatever decimals
// asks for, and the longest values fit whole.
TEST_F(NumberErrorTest, TextOutputStaysWithinItsBuffer) {
  struct Case { NUMBER value; int form, decimals; std::size_t length; };
  // The first two rows ask for more decimals than fit and are cut at NUM_TEXT_MAX. Six full words
  // at exponent 127 print 48 digits and 8 x 127 zeros, with one more character for a minus sign.
  // At exponent -128 the text is "-0." and then 8 x 128 decimals.
  const std::vector<Case> cases = {
      {Num("1.5"), 0, 100000, NUM_TEXT_MAX},
      {Num("7"), 0, INT_MAX, NUM_TEXT_MAX},
      {Make(0, 127, {n9, n9, n9, n9, n9, n9}), 0, -1, 48 + 8 * 127},
      {Make(1, 127, {n9, n9, n9, n9, n9, n9}), 0, 0, 49 + 8 * 127},
      {Make(1, -128, {n9, n9, n9, n9, n9, n9}), 0, -1, 3 + 8 * 128},
  };
  for (const Case& c : cases) {
    // The 64 extra bytes are a guard zone: each must still be X after the call.
    std::vector<char> buffer(NUM_TEXT_SIZE + 64, 'X');
    Lib().NumToStr(&c.value, buffer.data(), c.form, c.decimals);
    const std::size_t len = std::strlen(buffer.data());
    EXPECT_EQ(len, c.length) << Describe(c.value);
    for (std::size_t i = NUM_TEXT_SIZE; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 'X') << i;
  }
  Lib().NumSetup(1);
  double v = 1e300;
  NUMBER d;
  // In double mode the value is a plain double in the first 8 bytes of the NUMBER. 1e300 has 301
  // digits before the point, so 5000 decimals would run far past the buffer.
  std::memcpy(&d, &v, sizeof v);
  std::vector<char> buffer(NUM_TEXT_SIZE + 64, 'X');
  Lib().NumToStr(&d, buffer.data(), 0, 5000);
  EXPECT_LE(std::strlen(buffer.data()), static_cast<std::size_t>(NUM_TEXT_MAX));
  for (std::size_t i = NUM_TEXT_SIZE; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 'X') << i;
  EXPECT_EQ(std::string(buffer.data()).substr(0, 5), "10000");
}

}  // namespace
