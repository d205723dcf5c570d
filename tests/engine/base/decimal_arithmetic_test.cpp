/*
 * Checks Decimal's operators, in-place members and rounding. A value is a sign, up to six words in
 * base 100,000,000 and an exponent that counts words, so one number can be stored in several ways.
 * Tests therefore compare in two manners: Plain gives the number as text, while Bytes compares the
 * stored form, including count, sign and exponent. Hand-worked tables cover the edges, and seeded
 * random operands are compared with 128-bit integers or with a rebuilt normal form.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "engine/base/decimal.h"
#include "tests/engine/base/value_test_util.h"

namespace {

using qor::zo::Decimal;
using value_test::Bytes;
using value_test::Catch;
using value_test::MakeDecimal;
using value_test::Text;

constexpr int kZeroDivide = static_cast<int>(0x80100000u);
// The same code reports an exponent that is too small, not just one that is too large.
constexpr int kOverflow = static_cast<int>(0x80100002u);

Decimal D(const char* text) { return Decimal::Parse(text); }

// Full plain text, no rounding.
std::string Plain(const Decimal& d) { return Text(d, -1, 253); }

// The result is an owning string because one row builds its text at run time; a pointer into that
// temporary would dangle.
struct BinaryCase {
  const char* a;
  char op;
  const char* b;
  std::string result;
};

// Any character other than the four named ones selects the remainder, so a mistyped operator in a
// table is not reported as such.
Decimal Apply(const Decimal& a, char op, const Decimal& b) {
  switch (op) {
    case '+':
      return a + b;
    case '-':
      return a - b;
    case '*':
      return a * b;
    case '/':
      return a / b;
    default:
      return a % b;
  }
}

TEST(DecimalArithmetic, WorkedExamples) {
  const std::string thirds(44, '3');
  // Some rows pin down rules. 1e40 plus 1e-40 spans more than six words, so the small operand
  // vanishes in either order. The remainder takes the sign of the dividend: -7 % 3 is -1 and 7 %
  // -3 is 1. A zero product has no sign.
  const BinaryCase cases[] = {
      {"0.1", '+', "0.2", "0.3"},
      {"1", '-', "1", "0"},
      {"-5", '+', "3", "-2"},
      {"3", '-', "5", "-2"},
      {"5", '-', "-3", "8"},
      {"-5", '-', "-3", "-2"},
      {"-3", '-', "-5", "2"},
      {"0", '-', "7", "-7"},
      {"0", '+', "-7", "-7"},
      {"99999999", '+', "1", "100000000"},
      {"1e40", '+', "1e-40", "10000000000000000000000000000000000000000"},
      {"1e-40", '+', "1e40", "10000000000000000000000000000000000000000"},
      {"1.5", '+', "-1.25", "0.25"},
      {"0.5", '*', "0.5", "0.25"},
      {"-2", '*', "3", "-6"},
      {"0", '*', "-3", "0"},
      {"123456789", '*', "987654321", "121932631112635269"},
      {"10", '/', "4", "2.5"},
      {"1", '/', "8", "0.125"},
      {"-7", '/', "2", "-3.5"},
      {"1", '/', "3", "0." + thirds},
      {"0", '/', "3", "0"},
      {"7", '%', "3", "1"},
      {"-7", '%', "3", "-1"},
      {"7", '%', "-3", "1"},
      {"7.5", '%', "2", "1.5"},
      {"6", '%', "3", "0"},
      {"2", '%', "7", "2"},
      {"0", '%', "7", "0"},
  };
  for (const BinaryCase& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " " + c.op + " " + c.b);
    const Decimal r = Apply(D(c.a), c.op, D(c.b));
    EXPECT_EQ(Plain(r), c.result);
  }
  // 2 / 3 is truncated: its last digit is a 6.
  const std::string q = Plain(D("2") / D("3"));
  EXPECT_EQ(q.back(), '6');
  EXPECT_EQ(q.find('7'), std::string::npos);
}

// Builds the text by hand, as std::to_string has no overload for __int128. Zero returns early
// because the digit loop would yield an empty string. The negation is done in the unsigned type,
// where even the smallest value cannot overflow.
std::string Int128Text(__int128 v) {
  if (v == 0) return "0";
  const bool negative = v < 0;
  unsigned __int128 m = negative ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
  std::string digits;
  while (m != 0) {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
    m /= 10;
  }
  return negative ? "-" + digits : digits;
}

TEST(DecimalArithmetic, AgreesWithIntegerArithmetic) {
  // The fixed seed makes a failing pair reproducible.
  std::mt19937_64 random(20240305);
  for (int i = 0; i < 3000; ++i) {
    // Mixed magnitudes, so that divisors of one to three words all occur.
    const int shift_a = static_cast<int>(random() % 64);
    const int shift_b = static_cast<int>(random() % 64);
    // The right shift keeps the sign, so a shift of 63 leaves just 0 or -1, while small shifts
    // leave nearly full 64-bit values. Zero divisors do occur and are skipped below.
    const auto a = static_cast<std::int64_t>(random()) >> shift_a;
    const auto b = static_cast<std::int64_t>(random()) >> shift_b;
    SCOPED_TRACE(std::to_string(a) + " " + std::to_string(b));
    const Decimal da(a);
    const Decimal db(b);
    // Widening comes before the arithmetic: the sum or product of two 64-bit values may not fit 64
    // bits.
    const __int128 wa = a;
    const __int128 wb = b;
    ASSERT_EQ(Plain(da + db), Int128Text(wa + wb));
    ASSERT_EQ(Plain(da - db), Int128Text(wa - wb));
    ASSERT_EQ(Plain(da * db), Int128Text(wa * wb));
    if (b != 0) {
      // Integer division in C++ drops the fraction toward zero, which is what Truncate does, so
      // the two agree for negative quotients too.
      ASSERT_EQ(Plain((da / db).Truncate()), Int128Text(wa / wb));
      ASSERT_EQ(Plain(da % db), Int128Text(wa % wb));
      // A product is at most 2^126, which has 38 digits and fits the six words exactly; dividing
      // it by b must therefore give back a with no loss.
      ASSERT_EQ(Plain((da * db) / db), Plain(da));
    }
  }
}

TEST(DecimalArithmetic, ResultsAreInNormalForm) {
  // Comparing bytes catches a zero that kept a sign or an exponent, which a comparison of values
  // could let pass.
  EXPECT_EQ(Bytes(D("1") - D("1")), Bytes(Decimal()));
  EXPECT_EQ(Bytes(D("-2.5") + D("2.5")), Bytes(Decimal()));
  // The carry turns the words into 0 and 1. The zero low word is dropped and the exponent rises to
  // 1, so the single word 1 stands for 100,000,000.
  const Decimal sum = D("99999999") + D("1");
  EXPECT_EQ(sum.GetCount(), 1);
  EXPECT_EQ(sum.GetExponent(), 1);
  EXPECT_EQ(sum.GetWord(0), 1u);
  // Six words of 99,999,999 plus 1 is exactly 10^48.
  const Decimal nines = MakeDecimal(6, false, 0, {99999999, 99999999, 99999999, 99999999, 99999999, 99999999});
  const Decimal big = nines + Decimal(1);
  EXPECT_EQ(big.GetCount(), 1);
  EXPECT_EQ(big.GetExponent(), 6);
  EXPECT_EQ(big.GetWord(0), 1u);
  EXPECT_EQ(Bytes(D("10") / D("4")), Bytes(D("2.5")));
  EXPECT_EQ(Bytes(D("0") * D("-3")), Bytes(Decimal()));
}

// The normal form of a value given by its fields, built word by word.
Decimal NormalForm(const Decimal& d) {
  // Narrows the range from both ends until it starts and ends with a nonzero word; an empty range
  // means the value is zero.
  int low = 0;
  int high = d.GetCount();
  while (low < high && d.GetWord(low) == 0) ++low;
  while (high > low && d.GetWord(high - 1) == 0) --high;
  if (low == high) return Decimal();
  // The raw form is 28 bytes: count, sign, exponent, one unused byte left zero here, then six
  // 4-byte words with the lowest first.
  std::uint8_t raw[28] = {};
  raw[0] = static_cast<std::uint8_t>(high - low);
  raw[1] = d.IsNegative() ? 1 : 0;
  // Each low word dropped raises the exponent by one, which keeps the value: words {0, 5} with
  // exponent -1 become {5} with exponent 0.
  raw[2] = static_cast<std::uint8_t>(static_cast<std::int8_t>(d.GetExponent() + low));
  for (int i = low; i < high; ++i) {
    const std::uint32_t w = d.GetWord(i);
    std::memcpy(raw + 4 + 4 * (i - low), &w, 4);
  }
  return Decimal(raw);
}

TEST(DecimalArithmetic, SumsOfFarApartOperandsAreInNormalForm) {
  // Operands whose exponents lie so far apart that lining them up cuts part
  // or all of the smaller one, in both orders and all sign combinations.
  std::mt19937_64 random(41);
  for (int i = 0; i < 4000; ++i) {
    std::uint32_t words[2][6] = {};
    Decimal v[2];
    const int base_exponent = static_cast<int>(random() % 40) - 20;
    for (int k = 0; k < 2; ++k) {
      const int count = 1 + static_cast<int>(random() % 6);
      for (int j = 0; j < count; ++j) words[k][j] = static_cast<std::uint32_t>(random() % Decimal::kBase);
      // Both end words are made nonzero so that the operands start out in normal form. With a
      // single word both lines look at the same one.
      if (words[k][0] == 0) words[k][0] = 1;
      if (words[k][count - 1] == 0) words[k][count - 1] = 9;
      // The second operand's exponent lies 1 to 12 words below the first's, so the gap ranges from
      // a partial overlap to none within six words.
      const int exponent = base_exponent - (k == 0 ? 0 : 1 + static_cast<int>(random() % 12));
      v[k] = MakeDecimal(count, (random() & 1) != 0, exponent,
                         {words[k][0], words[k][1], words[k][2], words[k][3], words[k][4], words[k][5]});
    }
    for (int order = 0; order < 2; ++order) {
      const Decimal& a = v[order];
      const Decimal& b = v[1 - order];
      SCOPED_TRACE(Text(a, 1, 0) + " " + Text(b, 1, 0));
      const Decimal sum = a + b;
      const Decimal difference = a - b;
      // Incrementing adds a one at exponent 0. Operand exponents run from -32 to 19, so that one
      // falls above, inside or below the operand's words.
      Decimal incremented = a;
      incremented++;
      // This checks the form of the result only, against its own words; the fixed cases after the
      // loop check values.
      ASSERT_EQ(Bytes(sum), Bytes(NormalForm(sum)));
      ASSERT_EQ(Bytes(difference), Bytes(NormalForm(difference)));
      ASSERT_EQ(Bytes(incremented), Bytes(NormalForm(incremented)));
    }
  }
  // 1e-41 + 1 is the one word 1.
  const Decimal one = D("1e-41") + D("1");
  // 1e-41 is the word 10000000 at exponent -6. Six words counted down from the 1 at exponent 0 end
  // at -5, so it is cut off completely and must leave no zero words behind.
  EXPECT_EQ(Bytes(one), Bytes(D("1")));
  EXPECT_EQ(Text(one, 1, 0), "1");
  Decimal tiny = D("1e-41");
  tiny++;
  EXPECT_EQ(Bytes(tiny), Bytes(D("1")));
  EXPECT_EQ(Bytes(D("1e-41") - D("-1")), Bytes(D("1")));
}

TEST(DecimalArithmetic, WideResultsKeepTheirTopSixWords) {
  // 48 significant digits times 48: the lowest words are dropped toward zero.
  const Decimal nines = MakeDecimal(6, false, 0, {99999999, 99999999, 99999999, 99999999, 99999999, 99999999});
  // The exact square is 10^96 - 2 * 10^48 + 1, twelve words long. The upper six are five times
  // 99999999 and then 99999998; the lower six are dropped, which makes the exponent 6.
  const Decimal square = nines * nines;
  EXPECT_EQ(square.GetCount(), 6);
  EXPECT_EQ(square.GetExponent(), 6);
  EXPECT_EQ(square.GetWord(5), 99999999u);
  EXPECT_EQ(square.GetWord(0), 99999998u);
  EXPECT_LT(square, D("1e96"));
  // 1 / 7 holds 41 to 48 significant digits, truncated.
  const std::string seventh = Plain(D("1") / D("7"));
  EXPECT_EQ(seventh.substr(0, 20), "0.142857142857142857");
  // The subtracted 2 stands for the leading "0.".
  EXPECT_GE(seventh.size() - 2, 41u);
  EXPECT_LE(seventh.size() - 2, 48u);
  // Multi-word divisors.
  EXPECT_EQ(Plain(D("121932631112635269") / D("987654321")), "123456789");
  EXPECT_EQ(Plain(D("1e30") / D("1e15")), "1000000000000000");
  EXPECT_EQ(Plain(D("9999999999999999.5") / D("0.5")), "19999999999999999");
  const Decimal x = D("12345678901234567890.123456789");
  EXPECT_EQ(Plain((x * D("3.25")) / D("3.25")), "12345678901234567890.123456789");
}

TEST(DecimalArithmetic, DivisionShortcutsAndZeroDivide) {
  const Decimal x = MakeDecimal(2, false, -1, {0, 5});  // 5 with a zero low word
  // Dividing by one returns the dividend with its zero low word still in place, so this result is
  // not brought to normal form; dividing by minus one changes just the sign.
  EXPECT_EQ(Bytes(x / D("1")), Bytes(x));
  EXPECT_EQ(Bytes(x / D("-1")), Bytes(-x));
  EXPECT_EQ(Bytes(x / D("1.0")), Bytes(x));
  for (char op : {'/', '%'}) {
    const auto f = Catch([&] { Apply(D("5"), op, Decimal()); });
    EXPECT_EQ(f.code, kZeroDivide);
    EXPECT_EQ(f.text, "zero div error.");
  }
  Decimal y = D("5");
  // The in-place member must report the same error as the operators.
  EXPECT_EQ(Catch([&] { y.Divide(Decimal()); }).code, kZeroDivide);
}

TEST(DecimalArithmetic, ExponentOverflowIsAnError) {
  // 1e1000 is the word 1 at exponent 125, and 1e-1000 lies at -125. The exponent is a signed byte,
  // so the 250 or -250 that these products and quotients need does not fit.
  const Decimal huge = D("1e1000");
  const Decimal tiny = D("1e-1000");
  const auto product = Catch([&] { (void)(huge * huge); });
  EXPECT_EQ(product.code, kOverflow);
  EXPECT_EQ(product.text, "Arithmetic overflow error.");
  EXPECT_EQ(Catch([&] { (void)(tiny * tiny); }).code, kOverflow);
  EXPECT_EQ(Catch([&] { (void)(huge / tiny); }).code, kOverflow);
  EXPECT_EQ(Catch([&] { (void)(tiny / huge); }).code, kOverflow);
  // A carry out of word 5 at the largest exponent.
  const Decimal max_round = MakeDecimal(6, false, 127, {99999999, 99999999, 99999999, 99999999, 99999999, 99999999});
  // The doubled value needs a seventh word. Dropping the lowest one would raise the exponent to
  // 128, past the limit of 127.
  EXPECT_EQ(Catch([&] { (void)(max_round + max_round); }).code, kOverflow);
  EXPECT_EQ(Catch([&] { (void)(-max_round - max_round); }).code, kOverflow);
  // The same exponent is fine here: the carry goes into a free second word and the exponent stays
  // at 127, printed as 127 * 8 = 1016.
  const Decimal top = MakeDecimal(1, false, 127, {99999999});
  EXPECT_EQ(Text(top + top, 1, 0), "199999998e1016");
  EXPECT_EQ(Catch([&] { (void)Decimal::RoundToDigits(max_round, 15); }).code, kOverflow);
  // Products that fit stay exact.
  EXPECT_EQ(Text(huge * tiny), "1");
}

TEST(DecimalArithmetic, SignOperations) {
  EXPECT_EQ(Plain(-D("2.5")), "-2.5");
  EXPECT_EQ(Plain(-D("-2.5")), "2.5");
  // Negating zero must not set the sign, or zero would have two stored forms.
  EXPECT_EQ(Bytes(-Decimal()), Bytes(Decimal()));
  EXPECT_EQ(Plain(D("-2.5").Abs()), "2.5");
  Decimal i = D("99999999");
  // The postfix form returns the value from before the increment, while the variable itself
  // carries into a new word.
  const Decimal old = i++;
  EXPECT_EQ(Plain(old), "99999999");
  EXPECT_EQ(Plain(i), "100000000");
  Decimal s = D("1.5");
  s += D("0");
  EXPECT_EQ(Plain(s), "1.5");
  s += D("-0.25");
  s *= D("4");
  EXPECT_EQ(Plain(s), "5");
  Decimal t = D("3");
  // Works in place down to zero and then on from zero, where the result must take the negated
  // operand.
  t.Subtract(D("3"));
  EXPECT_TRUE(t.IsZero());
  t.Subtract(D("2"));
  EXPECT_EQ(Plain(t), "-2");
}

// One value with its expected text for each direction: toward zero, up, down, and to the nearest
// with halves going away from zero, so 2.5 gives 3 and -2.5 gives -3.
struct RoundCase {
  const char* value;
  const char* truncate;
  const char* ceil;
  const char* floor;
  const char* round;
};

TEST(DecimalRounding, FourDirections) {
  const RoundCase cases[] = {
      {"2.5", "2", "3", "2", "3"},
      {"-2.5", "-2", "-2", "-3", "-3"},
      {"2.49999999", "2", "3", "2", "2"},
      {"0.5", "0", "1", "0", "1"},
      {"0.4", "0", "1", "0", "0"},
      {"-2.7", "-2", "-2", "-3", "-3"},
      {"2.1", "2", "3", "2", "2"},
      {"-2.1", "-2", "-2", "-3", "-2"},
      {"-0.5", "0", "0", "-1", "-1"},
      {"2.9", "2", "3", "2", "3"},
      {"7", "7", "7", "7", "7"},
      {"0", "0", "0", "0", "0"},
      {"1e20", "100000000000000000000", "100000000000000000000", "100000000000000000000", "100000000000000000000"},
      // The whole fraction counts for Ceil and Floor.
      {"1.000000001", "1", "2", "1", "1"},
      {"-1.000000001", "-1", "-1", "-2", "-1"},
      {"0.000000001", "0", "1", "0", "0"},
      {"-0.000000001", "0", "0", "-1", "0"},
      {"1e-900", "0", "1", "0", "0"},
      {"99999999.5", "99999999", "100000000", "99999999", "100000000"},
      {"9999999999999999.99999999", "9999999999999999", "10000000000000000", "9999999999999999",
       "10000000000000000"},
  };
  for (const RoundCase& c : cases) {
    SCOPED_TRACE(c.value);
    const Decimal v = D(c.value);
    EXPECT_EQ(Plain(v.Truncate()), c.truncate);
    EXPECT_EQ(Plain(v.Ceil()), c.ceil);
    EXPECT_EQ(Plain(v.Floor()), c.floor);
    EXPECT_EQ(Plain(v.Round()), c.round);
  }
  // Results are normal: Ceil(-0.5) is positive zero, Round(99999999.5) one word.
  EXPECT_EQ(Bytes(D("-0.5").Ceil()), Bytes(Decimal()));
  const Decimal r = D("99999999.5").Round();
  EXPECT_EQ(r.GetCount(), 1);
  EXPECT_EQ(r.GetExponent(), 1);
  EXPECT_EQ(r.GetWord(0), 1u);
  // A carry out of word 5.
  const Decimal six_words = MakeDecimal(6, false, -1, {50000000, 99999999, 99999999, 99999999, 99999999, 99999999});
  const Decimal up = six_words.Round();
  EXPECT_EQ(up.GetCount(), 1);
  EXPECT_EQ(up.GetExponent(), 5);
  EXPECT_EQ(up.GetWord(0), 1u);
}

TEST(DecimalRounding, ToSignificantDigits) {
  // The first 15 digits end in 345 and the next digit is 6, so they become 346 and the remaining
  // four places turn to zeros.
  EXPECT_EQ(Plain(Decimal::RoundToDigits(D("1234567890123456789"), 15)), "1234567890123460000");
  EXPECT_EQ(Plain(Decimal::RoundToDigits(D("0.9999999999999999"), 15)), "1");
  EXPECT_EQ(Plain(Decimal::RoundToDigits(D("-0.12345"), 3)), "-0.123");
  EXPECT_EQ(Plain(Decimal::RoundToDigits(D("0.12355"), 3)), "0.124");
  EXPECT_EQ(Plain(Decimal::RoundToDigits(D("123"), 15)), "123");
  // A digit count of 0 leaves the value unrounded instead of clearing it.
  EXPECT_EQ(Bytes(Decimal::RoundToDigits(D("1.23"), 0)), Bytes(D("1.23")));
  EXPECT_TRUE(Decimal::RoundToDigits(Decimal(), 15).IsZero());
  // The cleared words stay in place; the value still compares and hashes as
  // its normal form.
  const Decimal kept = Decimal::RoundToDigits(D("1.000000000000000001"), 15);
  EXPECT_EQ(kept.GetCount(), 4);
  EXPECT_EQ(kept.GetWord(0), 0u);
  EXPECT_EQ(kept, D("1"));
  // Values that compare equal must hash equal, or hashed containers would miss a value stored in
  // another form.
  EXPECT_EQ(std::hash<Decimal>()(kept), std::hash<Decimal>()(D("1")));
  // A carry out of word 5.
  const Decimal nines = MakeDecimal(6, false, 0, {99999999, 99999999, 99999999, 99999999, 99999999, 99999999});
  const Decimal up = Decimal::RoundToDigits(nines, 15);
  EXPECT_EQ(up, D("1e48"));
  // The cleared words are kept here as well: the 1 sits in word 5 and the exponent is 1, giving
  // 10^(8 * 6) = 10^48. Adding 1 to the same nines stores that number as one word at exponent 6.
  EXPECT_EQ(up.GetExponent(), 1);
  EXPECT_EQ(up.GetWord(5), 1u);
}

}  // namespace
