// The decimal number exports of libTVFCLib.so, bound by name through dlopen
// as a client binds them: layout, comparison, the four operations, text
// conversion, double mode and the error cases.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "tests/fclib/fclib_client.h"

namespace {

using fclib_test::Describe;
using fclib_test::FclibClient;
using fclib_test::Make;
using fclib_test::SameBytes;

const NUMBER kZero = Make(0, 0, {});

FclibClient& Lib() { return fclib_test::LibWithoutSettings(); }

class NumberTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Lib().handle != nullptr) << Lib().error;
    ASSERT_TRUE(Lib().error.empty()) << Lib().error;
    Lib().NumSetup(5);
  }
  void TearDown() override { Lib().NumSetup(5); }

  static NUMBER Num(const char* text) {
    NUMBER n;
    // Filled with junk first, so that a byte NumFromStr fails to write shows up in SameBytes.
    std::memset(&n, 0xAB, sizeof n);
    Lib().NumFromStr(&n, text);
    return n;
  }
  static std::string Text(const NUMBER& n, int form = 0, int decimals = -1) {
    char out[NUM_TEXT_SIZE];
    // NumToStr returns the buffer it was given; the conversion to std::string copies the text
    // before that buffer goes out of scope.
    return Lib().NumToStr(&n, out, form, decimals);
  }
};

// n decimal digits of the fraction p/q (p < q).
std::string FractionDigits(uint64_t p, uint64_t q, int n) {
  std::string s;
  // Long division, one digit per round, with the remainder carried in p. For 1/7: 10 / 7 gives 1
  // and leaves 3, then 30 / 7 gives 4 and leaves 2, so the text starts "14". Because p stays below
  // q, each quotient is a single digit. The digits are cut, never rounded, which is what the
  // division tests compare against.
  for (int i = 0; i < n; ++i) {
    p *= 10;
    s += static_cast<char>('0' + p / q);
    p %= q;
  }
  return s;
}

// ---- the value and the table ----

TEST_F(NumberTest, LoadsInDecimalMode) {
  EXPECT_EQ(Lib().NumType(), 5);
  // Four one-byte fields and six words of four bytes make 28.
  EXPECT_EQ(Lib().NumSize(), 28);
  EXPECT_EQ(Lib().FCLMODE(), 0);
}

TEST_F(NumberTest, SetupSelectsTypeAndSize) {
  struct Case { int mode, type, size; };
  // Mode 7 reads back as type 0, so NumType does not simply echo the argument. The sizes differ
  // too: 8 bytes for the double types and 28 for the decimal one.
  for (const Case& c : {Case{1, 1, 8}, Case{7, 0, 8}, Case{0, 0, 8}, Case{5, 5, 28}}) {
    Lib().NumSetup(c.mode);
    EXPECT_EQ(Lib().NumType(), c.type) << "mode " << c.mode;
    EXPECT_EQ(Lib().NumSize(), c.size) << "mode " << c.mode;
  }
}

TEST_F(NumberTest, CompareTable) {
  struct Case { NUMBER a, b; int expected; };
  // The number of words must not decide the order: 100000000 is one word at exponent 1, while
  // 99999999.99 needs two words and is still smaller. For two negative values the order of the
  // magnitudes is turned round.
  const std::vector<Case> cases = {
      {Make(0, 0, {1}), Make(0, -1, {0, 1}), 0},  // same value, two layouts
      {Num("-2"), Num("-3"), 1},
      {Num("0"), Num("-0.5"), 1},
      {Num("-0.5"), Num("0"), -1},
      {Num("0"), Num("0"), 0},
      {Num("0"), Num("7"), -1},
      {Num("123.45"), Num("123.44"), 1},
      {Num("100000000"), Num("99999999.99"), 1},
      {Num("-100000000"), Num("-99999999.99"), -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Lib().NumComp(&c.a, &c.b), c.expected) << Describe(c.a) << " vs " << Describe(c.b);
  }
}

TEST_F(NumberTest, NegIntFracInPlace) {
  struct Case { void (*FclibClient::*op)(NUMBER*); const char* in; NUMBER expected; };
  // NumInt cuts toward zero, so -1.5 gives -1 and not -2, and NumFrac keeps the sign of its input.
  // Wherever the result is zero it must be the plain zero with no sign, which is why negating 0
  // gives kZero.
  const std::vector<Case> cases = {
      {&FclibClient::NumNeg, "0", kZero},
      {&FclibClient::NumNeg, "12.5", Make(1, -1, {50000000, 12})},
      {&FclibClient::NumInt, "-1.5", Make(1, 0, {1})},
      {&FclibClient::NumInt, "0.25", kZero},
      {&FclibClient::NumInt, "100000000", Make(0, 1, {1})},
      {&FclibClient::NumFrac, "-1.5", Make(1, -1, {50000000})},
      {&FclibClient::NumFrac, "7", kZero},
  };
  for (const Case& c : cases) {
    NUMBER n = Num(c.in);
    (Lib().*c.op)(&n);
    EXPECT_TRUE(SameBytes(n, c.expected)) << c.in << " gave " << Describe(n);
  }
}

TEST_F(NumberTest, MinAndMaxKeepTheStateByte) {
  // The odd state value is a marker: both calls must replace the number and leave this byte alone.
  NUMBER hi = Make(0, 0, {}, 0x77), lo = Make(0, 0, {}, 0x77);
  Lib().NumMax(&hi);
  Lib().NumMin(&lo);
  // At exponent -1 the lowest word holds the decimals, which gives 40 digits before the point and
  // 8 after it. This is not the largest value the form can hold, since exponents go up to 127.
  const NUMBER bound = Make(0, -1, {99999999, 99999999, 99999999, 99999999, 99999999, 99999999}, 0x77);
  NUMBER neg_bound = bound;
  neg_bound.sign = 1;
  EXPECT_TRUE(SameBytes(hi, bound)) << Describe(hi);
  EXPECT_TRUE(SameBytes(lo, neg_bound)) << Describe(lo);
  EXPECT_EQ(Text(hi), std::string(40, '9') + "." + std::string(8, '9'));
}

TEST_F(NumberTest, ComposedEntries) {
  const NUMBER a = Num("4.5");
  const NUMBER five = Num("5");
  EXPECT_EQ(Lib().NumCompInt(&a, 5), Lib().NumComp(&a, &five));
  EXPECT_EQ(Lib().NumCompInt(&five, 5), 0);
  NUMBER inc = a, sub = a;
  const NUMBER one = Num("1");
  // A negative step must behave exactly like a subtraction, down to the bytes.
  Lib().NumInc(&inc, -1);
  Lib().NumSub(&sub, &one);
  EXPECT_TRUE(SameBytes(inc, sub));
  NUMBER dec = a;
  Lib().NumDec(&dec, 10);
  EXPECT_EQ(Text(dec), "-5.5");
  NUMBER copy = kZero;
  Lib().NumCopy(&copy, &a);
  EXPECT_TRUE(SameBytes(copy, a));
  EXPECT_EQ(Lib().NumIsZero(&kZero), 1);
  EXPECT_EQ(Lib().NumIsZero(&a), 0);
  NUMBER z = a;
  Lib().NumZero(&z);
  EXPECT_TRUE(SameBytes(z, kZero));
}

// ---- add, subtract, multiply, divide ----

TEST_F(NumberTest, ArithmeticTable) {
  using Op = void (*FclibClient::*)(NUMBER*, const NUMBER*);
  const Op add = &FclibClient::NumAdd, sub = &FclibClient::NumSub, mul = &FclibClient::NumMul,
           div = &FclibClient::NumDiv;
  const uint32_t n9 = 99999999;
  // Equal to 10^48 - 1, the largest integer that fills all six words at exponent 0.
  const NUMBER six9 = Make(0, 0, {n9, n9, n9, n9, n9, n9});
  struct Case { const char* what; Op op; NUMBER a, b, expected; };
  // Results keep their top six words and drop zero words at both ends. 10^40 + 10^-8 would span
  // seven groups, from 5 down to -1, so the small operand vanishes. The square of six9 is 10^96 -
  // 2 x 10^48 + 1, whose upper half is 99999998 followed by five words of 9s at exponent 6.
  // 99999999 squared is 9999999800000001, so it fits whole in two words. Division by zero gives
  // plain zero, not the special value.
  const std::vector<Case> cases = {
      {"99999999 + 1", add, Num("99999999"), Num("1"), Make(0, 1, {1})},
      {"1 + 0.00000001", add, Num("1"), Num("0.00000001"), Make(0, -1, {1, 1})},
      {"10^40 + 10^-8", add, Make(0, 5, {1}), Make(0, -1, {1}), Make(0, 5, {1})},
      {"six words of 9s + 1", add, six9, Num("1"), Make(0, 6, {1})},
      {"-3 + 5", add, Num("-3"), Num("5"), Make(0, 0, {2})},
      {"0 + -7", add, kZero, Num("-7"), Make(1, 0, {7})},
      {"5 - 5", sub, Num("5"), Num("5"), kZero},
      {"3 - 5", sub, Num("3"), Num("5"), Make(1, 0, {2})},
      {"-3 - -5", sub, Num("-3"), Num("-5"), Make(0, 0, {2})},
      {"0 - 7", sub, kZero, Num("7"), Make(1, 0, {7})},
      {"7 - 0", sub, Num("7"), kZero, Make(0, 0, {7})},
      {"0.5 - -0.25", sub, Num("0.5"), Num("-0.25"), Make(0, -1, {75000000})},
      {"99999999 x 99999999", mul, Num("99999999"), Num("99999999"), Make(0, 0, {1, 99999998})},
      {"six 9s x six 9s", mul, six9, six9, Make(0, 6, {99999998, n9, n9, n9, n9, n9})},
      {"-1.5 x 2", mul, Num("-1.5"), Num("2"), Make(1, 0, {3})},
      {"0 x 5", mul, kZero, Num("5"), kZero},
      {"10 / 4000", div, Num("10"), Num("4000"), Make(0, -1, {250000})},
      {"10 / 0", div, Num("10"), kZero, kZero},
      {"0 / 10", div, kZero, Num("10"), kZero},
      {"-7 / 2", div, Num("-7"), Num("2"), Make(1, -1, {50000000, 3})},
      {"7 / -2", div, Num("7"), Num("-2"), Make(1, -1, {50000000, 3})},
      {"1 / 3", div, Num("1"), Num("3"),
       Make(0, -6, {33330000, 33333333, 33333333, 33333333, 33333333, 33333333})},
      {"2 / 3", div, Num("2"), Num("3"),
       Make(0, -6, {66660000, 66666666, 66666666, 66666666, 66666666, 66666666})},
      {"6 / 3", div, Num("6"), Num("3"), Make(0, 0, {2})},
      {"1e16 / 1e8", div, Num("10000000000000000"), Num("100000000"), Make(0, 1, {1})},
  };
  for (const Case& c : cases) {
    // The operation writes into its first argument, so it works on a copy and the row stays as it
    // was.
    NUMBER a = c.a;
    (Lib().*c.op)(&a, &c.b);
    EXPECT_TRUE(SameBytes(a, c.expected)) << c.what << " gave " << Describe(a);
  }
}

// The normal form of a NUMBER's value, built word by word.
NUMBER NormalForm(const NUMBER& n) {
  // Skips zero words at both ends. Only those at the low end move the exponent: {0, 5, 0} at
  // exponent 2 becomes {5} at exponent 3. If no word is left the result is kZero, which also drops
  // the sign.
  int low = 0, high = n.count;
  while (low < high && n.word[low] == 0) ++low;
  while (high > low && n.word[high - 1] == 0) --high;
  NUMBER out = kZero;
  if (low == high) return out;
  out.count = static_cast<uint8_t>(high - low);
  out.sign = n.sign;
  out.exponent = static_cast<int8_t>(n.exponent + low);
  for (int i = low; i < high; ++i) out.word[i - low] = n.word[i];
  return out;
}

TEST_F(NumberTest, SumsOfFarApartOperandsAreInNormalForm) {
  // Exponents so far apart that lining the operands up cuts part or all of
  // the smaller one, in both orders and every sign combination.
  std::mt19937_64 random(41);
  for (int i = 0; i < 4000; ++i) {
    NUMBER v[2];
    // Exponents stay between -32 and 19, well inside the range, so no result here turns special.
    const int base_exponent = static_cast<int>(random() % 40) - 20;
    for (int k = 0; k < 2; ++k) {
      v[k] = kZero;
      v[k].count = static_cast<uint8_t>(1 + random() % 6);
      for (int j = 0; j < v[k].count; ++j) v[k].word[j] = static_cast<uint32_t>(random() % NUM_WORD_BASE);
      // The lowest and highest words are forced away from zero, so both operands start in normal
      // form and a stray zero word in a result must come from the operation.
      if (v[k].word[0] == 0) v[k].word[0] = 1;
      if (v[k].word[v[k].count - 1] == 0) v[k].word[v[k].count - 1] = 9;
      v[k].sign = static_cast<uint8_t>(random() & 1);
      // The second operand sits 1 to 12 places lower. With up to six words it may overlap the
      // first one, be cut in part or fall away completely.
      v[k].exponent = static_cast<int8_t>(base_exponent - (k == 0 ? 0 : 1 + static_cast<int>(random() % 12)));
    }
    for (int order = 0; order < 2; ++order) {
      NUMBER sum = v[order], difference = v[order], incremented = v[order];
      Lib().NumAdd(&sum, &v[1 - order]);
      Lib().NumSub(&difference, &v[1 - order]);
      Lib().NumInc(&incremented, 1);
      // Checks the form only, by comparing the result with its own trimmed copy; the values
      // themselves are covered by the tables.
      ASSERT_TRUE(SameBytes(sum, NormalForm(sum))) << Describe(v[order]) << " + " << Describe(v[1 - order]);
      ASSERT_TRUE(SameBytes(difference, NormalForm(difference)))
          << Describe(v[order]) << " - " << Describe(v[1 - order]);
      ASSERT_TRUE(SameBytes(incremented, NormalForm(incremented))) << Describe(v[order]) << " + 1";
    }
  }
  // 1e-41 lies in group -6 and 1 in group 0, seven groups in all, so the small part is cut. The
  // result must be the single word 1, with no zero words left below it.
  NUMBER one = Num("1e-41");
  const NUMBER one_exact = Num("1");
  Lib().NumInc(&one, 1);
  EXPECT_TRUE(SameBytes(one, one_exact)) << Describe(one);
}

TEST_F(NumberTest, DivisionDigitsAreCutNotRounded) {
  NUMBER a = Num("1");
  const NUMBER seven = Num("7");
  Lib().NumDiv(&a, &seven);
  EXPECT_EQ(a.exponent, -6);
  EXPECT_EQ(a.count, 6);
  // The lowest word ends in four zeros, so 6 x 8 - 4 = 44 decimals are left to compare.
  EXPECT_EQ(a.word[0] % 10000, 0u);
  EXPECT_EQ(Text(a), "0." + FractionDigits(1, 7, 44));

  NUMBER b = Num("100");
  Lib().NumDiv(&b, &seven);
  EXPECT_EQ(b.exponent, -5);
  EXPECT_EQ(b.count, 6);
  EXPECT_EQ(b.word[5], 14u);
  // 100 / 7 is 14 with remainder 2, so the decimals are those of 2/7. Five words lie after the
  // point, which makes 40 digits.
  EXPECT_EQ(Text(b), "14." + FractionDigits(2, 7, 40));

  NUMBER c = Num("1");
  const NUMBER d = Num("12345678");
  Lib().NumDiv(&c, &d);
  EXPECT_EQ(c.exponent, -6);
  EXPECT_EQ(c.count, 6);
  // 100000000 / 12345678 is about 8.1, so the first group after the point is 00000008 and the top
  // word holds just 8.
  EXPECT_EQ(c.word[5], 8u);
  // All six words are decimals here, giving 48 places. The text leaves out zeros at the end, so
  // the expected digits lose theirs as well before the comparison.
  const std::string digits = FractionDigits(1, 12345678, 48);
  std::string expected = "0." + digits;
  while (expected.back() == '0') expected.pop_back();
  EXPECT_EQ(Text(c), expected);
}

TEST_F(NumberTest, MultiplyThenDivideRoundTrips) {
  // (a * b) / b == a for values whose product keeps all its words.
  const char* values[] = {"123.45", "-98765.4321", "0.000123", "31415926.5358979", "-7"};
  for (const char* x : values) {
    for (const char* y : values) {
      NUMBER a = Num(x);
      const NUMBER b = Num(y);
      // With a negative y the sign flips twice, once in the product and once in the quotient, and
      // so returns to that of x.
      Lib().NumMul(&a, &b);
      Lib().NumDiv(&a, &b);
      EXPECT_EQ(Text(a), Text(Num(x))) << x << " * " << y << " / " << y;
    }
  }
}

// ---- text and number conversion ----

TEST_F(NumberTest, FromTextTable) {
  struct Case { const char* text; NUMBER expected; };
  // Digits are grouped in eights from the decimal point outward, and the last group of decimals is
  // filled up with zeros: .5 becomes 50000000 at exponent -1. Written exponents are fitted to the
  // same groups, so 5e-17 is 50000000 at exponent -3. Reading stops at the first character that
  // does not fit and keeps what came before: "12x34" gives 12, and "7e- 1" gives 7 because the
  // blank after the minus ends the exponent.
  const std::vector<Case> cases = {
      {"123.45", Make(0, -1, {45000000, 123})},
      {"  -0012.500", Make(1, -1, {50000000, 12})},
      {"+.5", Make(0, -1, {50000000})},
      {"-0", kZero},
      {"abc", kZero},
      {"", kZero},
      {"- 5", kZero},
      {"1e5", Make(0, 0, {100000})},
      {"1.5e3", Make(0, 0, {1500})},
      {"1e-9", Make(0, -2, {10000000})},
      {"1E+08", Make(0, 1, {1})},
      {"5e", Make(0, 0, {5})},
      // The exponent as the C run-time reads an int: blanks, a sign, digits.
      {"1e \t2", Make(0, 0, {100})},
      {"3e+1x", Make(0, 0, {30})},
      {"5e-17", Make(0, -3, {50000000})},
      {"7e- 1", Make(0, 0, {7})},
      {"0.00000000123", Make(0, -2, {12300000})},
      {"123456789.123456789123456789",
       Make(0, -3, {89000000, 91234567, 12345678, 23456789, 1})},
      {"12x34", Make(0, 0, {12})},
      {"100000000", Make(0, 1, {1})},
  };
  for (const Case& c : cases) {
    const NUMBER n = Num(c.text);
    EXPECT_TRUE(SameBytes(n, c.expected)) << '"' << c.text << "\" gave " << Describe(n);
  }
  EXPECT_EQ(Text(Num("123456789.123456789123456789")), "123456789.123456789123456789");
}

TEST_F(NumberTest, LongIntegerKeepsItsTopGroups) {
  std::string digits = "12345";
  for (int i = 0; i < 48; ++i) digits += static_cast<char>('1' + i % 9);
  ASSERT_EQ(digits.size(), 53u);
  // 53 digits make seven groups, a top one of 5 digits and six of 8. Only six are kept, so the
  // lowest 8 digits turn into zeros and the exponent rises to 1.
  const NUMBER n = Num(digits.c_str());
  EXPECT_EQ(n.count, 6);
  EXPECT_EQ(n.exponent, 1);
  EXPECT_EQ(Text(n), digits.substr(0, 45) + "00000000");
}

TEST_F(NumberTest, FromIntAndDouble) {
  NUMBER n;
  // The magnitude 2147483648 does not fit a positive int, so negating the argument as an int would
  // overflow. In words it is 21 and 47483648.
  Lib().NumFromInt(&n, INT_MIN);
  EXPECT_TRUE(SameBytes(n, Make(1, 0, {47483648, 21}))) << Describe(n);
  Lib().NumFromInt(&n, 100000000);
  EXPECT_TRUE(SameBytes(n, Make(0, 1, {1}))) << Describe(n);
  Lib().NumFromInt(&n, -42);
  EXPECT_TRUE(SameBytes(n, Make(1, 0, {42}))) << Describe(n);
  Lib().NumFromDbl(&n, 0.1);
  // The result is exactly 0.1, without the tail of digits that the nearest double really has.
  EXPECT_TRUE(SameBytes(n, Make(0, -1, {10000000}))) << Describe(n);
  Lib().NumFromDbl(&n, -1234.5);
  EXPECT_EQ(Text(n), "-1234.5");
  Lib().NumFromDbl(&n, 0.0);
  EXPECT_TRUE(SameBytes(n, kZero));
}

TEST_F(NumberTest, ToTextTable) {
  struct Case { const char* value; int form, decimals; const char* expected; };
  // As the form argument this value selects one digit before the point and an exponent, as in
  // 1.2345e2.
  const int sci = INT_MAX;
  // Form 1 prints the words as one integer with an exponent that is a multiple of eight, so 123.45
  // becomes 12345000000e-8. Decimals work only in form 0, where extra digits are cut and missing
  // ones filled with zeros: 123.45 gives 123.4 with one decimal and 123.450 with three. Form -1
  // and form 2 ignore them. The minus sign stays in "-0.00" but not when -0.5 is cut to "0".
  const std::vector<Case> cases = {
      {"123.45", 0, -1, "123.45"},         {"123.45", 1, -1, "12345000000e-8"},
      {"123.45", sci, -1, "1.2345e2"},     {"100000000", 0, -1, "100000000"},
      {"100000000", 1, -1, "1e8"},         {"100000000", sci, -1, "1e8"},
      {"0.00000000123", 0, -1, "0.00000000123"},
      {"0.00000000123", 1, -1, "12300000e-16"},
      {"0.00000000123", sci, -1, "1.23e-9"},
      {"1.5", 1, -1, "150000000e-8"},      {"5", 1, -1, "5"},
      {"1", sci, -1, "1e0"},               {"0.001", sci, -1, "1e-3"},
      {"0", 0, -1, "0"},                   {"0", sci, -1, "0"},
      {"123.45", 0, 1, "123.4"},           {"123.45", 0, 3, "123.450"},
      {"123.45", 0, 0, "123"},             {"123.45", -1, 5, "123.45"},
      {"123", 0, 2, "123.00"},             {"123", -1, 2, "123"},
      {"-0.5", 0, 0, "0"},                 {"-0.001", 0, 2, "-0.00"},
      {"-12.5", 0, -1, "-12.5"},           {"250000000.5", 2, 0, "25000000050000000e-8"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Text(Num(c.value), c.form, c.decimals), c.expected)
        << c.value << " form " << c.form << " decimals " << c.decimals;
  }
}

TEST_F(NumberTest, TextRoundTripsOnRandomValues) {
  // Fixed-point and digits-and-exponent texts read back as the same value.
  std::mt19937 rng(7);
  // An exponent of at most 121 with six words puts the top word at group 126 or lower, so each
  // value stays inside the range when it is read back.
  std::uniform_int_distribution<int> words(1, NUM_MAX_WORDS), exponent(-128, 121), bit(0, 1);
  std::uniform_int_distribution<uint32_t> digit(0, NUM_WORD_BASE - 1);
  for (int i = 0; i < 2000; ++i) {
    NUMBER n = Make(bit(rng), exponent(rng), {});
    n.count = static_cast<uint8_t>(words(rng));
    for (int w = 0; w < n.count; ++w) n.word[w] = digit(rng);
    // Nonzero end words keep the value in normal form.
    if (n.word[0] == 0) n.word[0] = 1;
    if (n.word[n.count - 1] == 0) n.word[n.count - 1] = 1;
    for (int form : {0, 1}) {
      const std::string text = Text(n, form, -1);
      const NUMBER back = Num(text.c_str());
      EXPECT_EQ(Lib().NumComp(&back, &n), 0) << Describe(n) << " form " << form << ": " << text;
      // Printing the value again must give the same text, which catches a form that changes
      // although the value compares equal.
      EXPECT_EQ(Text(back, form, -1), text);
    }
  }
}

// ---- double mode ----

TEST_F(NumberTest, DoubleMode) {
  Lib().NumSetup(1);
  auto D = [](double v) {
    NUMBER n;
    // A double takes up only the first 8 bytes; the filler in the rest stands for whatever a
    // caller's memory may hold.
    std::memset(&n, 0xCD, sizeof n);
    std::memcpy(&n, &v, sizeof v);
    return n;
  };
  auto V = [](const NUMBER& n) {
    double v;
    std::memcpy(&v, &n, sizeof v);
    return v;
  };
  NUMBER n;
  Lib().NumMin(&n);
  // The smallest positive normal double, not the most negative one. In decimal mode NumMin gives
  // the negative bound instead, so the two modes differ in meaning here.
  EXPECT_EQ(V(n), DBL_MIN);
  EXPECT_GT(V(n), 0.0);
  Lib().NumMax(&n);
  EXPECT_EQ(V(n), DBL_MAX);
  n = D(-2.7);
  Lib().NumInt(&n);
  EXPECT_EQ(V(n), -2.0);
  n = D(-1.5);
  Lib().NumFrac(&n);
  EXPECT_EQ(V(n), -0.5);
  const NUMBER nan = D(std::nan("")), one = D(1.0);
  // NaN has no order, so both directions give 0, the same answer as for equal values.
  EXPECT_EQ(Lib().NumComp(&nan, &one), 0);
  EXPECT_EQ(Lib().NumComp(&one, &nan), 0);
  const NUMBER two = D(2.0);
  EXPECT_EQ(Lib().NumComp(&one, &two), -1);
  EXPECT_EQ(Lib().NumCompInt(&two, 2), 0);
  n = D(1.0);
  const NUMBER zero = D(0.0);
  Lib().NumDiv(&n, &zero);
  // Follows floating-point rules and gives infinity, while the decimal mode gives zero for the
  // same division.
  EXPECT_TRUE(std::isinf(V(n)));
  n = D(3.0);
  Lib().NumMul(&n, &two);
  Lib().NumInc(&n, 1);
  EXPECT_EQ(V(n), 7.0);
  Lib().NumFromStr(&n, "  12.5e1xyz");
  EXPECT_EQ(V(n), 125.0);
  // The C function strtod would accept all of these as hex numbers, infinities or NaN, so they
  // show that only plain decimal texts are read. "0x10" gives 0 and not 16.
  for (const char* no_number : {"0x10", "inf", "nan", "-Infinity", "0x1p3"}) {
    Lib().NumFromStr(&n, no_number);
    EXPECT_EQ(V(n), 0.0) << no_number;
  }
  Lib().NumFromInt(&n, -3);
  EXPECT_EQ(V(n), -3.0);
  Lib().NumZero(&n);
  EXPECT_EQ(Lib().NumIsZero(&n), 1);

  // NumCopy moves the number size: 8 bytes.
  NUMBER dst;
  std::memset(&dst, 0x11, sizeof dst);
  const NUMBER src = D(6.25);
  Lib().NumCopy(&dst, &src);
  EXPECT_EQ(V(dst), 6.25);
  // Byte 8 is the first one after the double. If NumCopy moved the full 28 bytes, the 0x11 marker
  // would be gone.
  EXPECT_EQ(reinterpret_cast<unsigned char*>(&dst)[8], 0x11);

  const NUMBER x = D(1.5);
  EXPECT_EQ(Text(x, 0, -1), "1.5");
  EXPECT_EQ(Text(x, 0, 3), "1.500");
  EXPECT_EQ(Text(x, 0, 0), "2");  // formatted with "%.0f": rounded by the format
  const std::string e = Text(x, 1, -1);
  // Only the leading digits and the presence of an exponent are checked, not the whole text.
  EXPECT_EQ(e.substr(0, 6), "1.5000") << e;
  EXPECT_NE(e.find('e'), std::string::npos) << e;
}

// ---- formula mode and inert entries ----

TEST_F(NumberTest, FclibSetModeAndInertEntries) {
  EXPECT_EQ(Lib().FCLMODE(), 0);
  Lib().FCLSETMODE(7);
  EXPECT_EQ(Lib().FCLMODE(), 7);
  Lib().FCLSETMODE(1);
  EXPECT_EQ(Lib().FCLMODE(), 1);
  // The fixture restores only the number type through NumSetup, so the formula mode has to be put
  // back here for later tests in the same process.
  Lib().FCLSETMODE(0);
  EXPECT_EQ(Lib().FCLMODE(), 0);
  // The formula number mode and the Num* table are independent.
  EXPECT_EQ(Lib().NumType(), 5);
  EXPECT_EQ(Lib().LoadMPL32(), 1);
  Lib().FreeMPL32();
  // The answer is 1 for each mode listed, including 9 and the repeated 2, and also for a null mode
  // pointer in the next check.
  for (int mode : {0, 1, 2, 3, 9, 2}) EXPECT_EQ(Lib().FCLINIT(nullptr, &mode), 1) << mode;
  EXPECT_EQ(Lib().FCLINIT(nullptr, nullptr), 1);
}

}  // namespace
