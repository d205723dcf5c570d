/*
 * Checks Decimal, a 28-byte number made of a count, a sign, a signed exponent byte, a state byte
 * and up to six words of eight decimal digits, lowest word first. Its value is the sum of word i
 * times 10^(8 * (i + exponent)). Text, integers, doubles and raw bytes go in, and the fields, the
 * printed text or the bytes that come out are compared with fixed results. MakeDecimal builds
 * forms with zero words at either end, so comparison, hashing and the order prefix meet equal
 * values with different bytes. Catch runs a failing call and returns its code and message. The
 * tests share no mutable state.
 */
#include "engine/base/decimal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "engine/base/memory_stream.h"
#include "engine/base/serialization.h"
#include "tests/engine/base/value_test_util.h"

namespace {

using qor::zo::Decimal;
using value_test::Bytes;
using value_test::Catch;
using value_test::MakeDecimal;
using value_test::Text;

// The codes lie above the int maximum, so they are written as unsigned literals and cast; as ints
// they are negative.
constexpr int kFormatError = static_cast<int>(0x80004005u);
constexpr int kBadStream = static_cast<int>(0x9020FFFFu);
constexpr int kOverflow = static_cast<int>(0x80100002u);

// Field-level results of parsing.
struct ParseCase {
  const char* text;
  int count;
  bool negative;
  // Counts whole words, that is powers of 10^8, and not decimal digits: 1e16 has exponent 2 and
  // the single word 1.
  int exponent;
  // Lowest word first, with the unused words left out. For 123456789 this is {23456789, 1}, since
  // 1 * 10^8 + 23456789 gives the value back.
  std::vector<std::uint32_t> words;
};

// The normal form has no zero word at either end; zero words at the low end become exponent
// instead. 2.5E+9 is 25 * 10^8, hence word 25 and exponent 1, while 0.5 is 50000000 * 10^-8. Zero
// in each spelling has count 0, exponent 0 and no sign. Parse is lenient: it skips leading blanks
// and stops at the first character that does not fit, so 12abc reads as 12 and abc as zero.
TEST(DecimalParse, GivesTheNormalForm) {
  const ParseCase cases[] = {
      {"0", 0, false, 0, {}},
      {"-0", 0, false, 0, {}},
      {"+0", 0, false, 0, {}},
      {"000", 0, false, 0, {}},
      {".", 0, false, 0, {}},
      {"0.000", 0, false, 0, {}},
      {"0e5", 0, false, 0, {}},
      {"-0.0", 0, false, 0, {}},
      {"", 0, false, 0, {}},
      {"abc", 0, false, 0, {}},
      {"100000000", 1, false, 1, {1}},
      {"0.00000001", 1, false, -1, {1}},
      {"0.5", 1, false, -1, {50000000}},
      {"  -12.5", 2, true, -1, {50000000, 12}},
      {"123456789", 2, false, 0, {23456789, 1}},
      {"0.000000000000000001", 1, false, -3, {1000000}},
      {"1.5e3", 1, false, 0, {1500}},
      {"1e-3", 1, false, -1, {100000}},
      {"2.5E+9", 1, false, 1, {25}},
      {"1e0", 1, false, 0, {1}},
      {"1e16", 1, false, 2, {1}},
      {"12abc", 1, false, 0, {12}},
      {"5.", 1, false, 0, {5}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.text);
    const Decimal d = Decimal::Parse(c.text);
    EXPECT_EQ(d.GetCount(), c.count);
    EXPECT_EQ(d.IsNegative(), c.negative);
    EXPECT_EQ(d.GetExponent(), c.exponent);
    EXPECT_EQ(d.GetState(), 0);
    // The loop runs to kMaxWords and not to the count, so words above the count must be zero as
    // well. The tests that compare whole values byte by byte rely on this.
    for (int i = 0; i < Decimal::kMaxWords; ++i)
      EXPECT_EQ(d.GetWord(i), i < static_cast<int>(c.words.size()) ? c.words[i] : 0u) << "word " << i;
  }
}

// Digits are grouped in eights from the units place, so a 49-digit integer needs a seventh word
// for its single leading digit, and the lowest word has to go. Here the dropped 99999999 would
// carry if it were rounded, yet nothing changes above it. The five zero words below the 9 are then
// stripped, which leaves 9 * 10^(8 * 6).
TEST(DecimalParse, LongIntegerKeepsItsTopWordsWithoutRounding) {
  // 49 digits: the lowest word is dropped, the digits below are lost.
  const std::string text = "9" + std::string(40, '0') + "99999999";
  const Decimal d = Decimal::Parse(text.c_str());
  EXPECT_EQ(d.GetCount(), 1);
  EXPECT_EQ(d.GetExponent(), 6);
  EXPECT_EQ(d.GetWord(0), 9u);
  EXPECT_EQ(Text(d, -1, 253), "9" + std::string(48, '0'));

  // The top word is the lone 1 and five full words follow it, so 1 + 40 = 41 digits survive. None
  // of the kept words is zero, so the count stays 6 and the dropped word shows up as exponent 1.
  const std::string full = "1234567" + std::string(41, '9') + "9";  // 49 digits
  const Decimal e = Decimal::Parse(full.c_str());
  EXPECT_EQ(e.GetCount(), 6);
  EXPECT_EQ(e.GetExponent(), 1);
  EXPECT_EQ(Text(e, -1, 253), full.substr(0, 41) + "00000000");
}

TEST(DecimalParse, ExponentBeyondItsByteIsAFormatError) {
  // The exponent byte ends at 127 words, and 1e1070 would need 1070 / 8 = 133. The exponents of
  // eleven digits and of the int maximum check that reading the number after the e does not wrap
  // round to a small, valid exponent.
  for (const char* text : {"1e2000", "1e1070", "-5e99999999999", "1e-1100", "1e2147483647"}) {
    SCOPED_TRACE(text);
    const auto f = Catch([&] { Decimal::Parse(text); });
    EXPECT_TRUE(f.raised);
    EXPECT_EQ(f.code, kFormatError);
  }
  // These two texts have no e. Their exponent comes from the position of the digits alone,
  // 10^-1101 and 10^1100, and must meet the same limits.
  const std::string many_zeros = "0." + std::string(1100, '0') + "1";
  EXPECT_EQ(Catch([&] { Decimal::Parse(many_zeros.c_str()); }).code, kFormatError);
  const std::string long_integer = "1" + std::string(1100, '0');
  EXPECT_EQ(Catch([&] { Decimal::Parse(long_integer.c_str()); }).code, kFormatError);
  // The extremes of the byte are still fine.
  EXPECT_EQ(Decimal::Parse("1e1016").GetExponent(), 127);
  // 1023 is 8 * 127 + 7, so the seven spare powers of ten go into the word as 10^7. One power more
  // needs exponent 128, which a signed byte cannot hold. At the other end 1e-1024 is exactly 8 *
  // -128, and 1e-1025 would need -129.
  EXPECT_EQ(Decimal::Parse("1e1023").GetWord(0), 10000000u);
  EXPECT_EQ(Catch([] { Decimal::Parse("1e1024"); }).code, kFormatError);
  EXPECT_EQ(Decimal::Parse("1e-1024").GetExponent(), -128);
  EXPECT_EQ(Catch([] { Decimal::Parse("1e-1025"); }).code, kFormatError);
  // Zero never fails, whatever its exponent says.
  EXPECT_TRUE(Decimal::Parse("0e99999").IsZero());
}

TEST(DecimalFromString, ValidatesBeforeParsing) {
  // Several of these are texts that Parse would forgive, such as the empty one or one with a
  // leading blank or a trailing letter. FromString wants the whole text to be one number: an
  // exponent needs digits, and a lone sign is not enough.
  for (const char* bad : {"", " 1", "1 ", "1x", "1e", "1.2.3", "..5", "1e.5", "1e5e5", "--1", "x1", "-", "e5"}) {
    SCOPED_TRACE(bad);
    const auto f = Catch([&] { Decimal::FromString(bad); });
    EXPECT_TRUE(f.raised);
    EXPECT_EQ(f.code, kFormatError);
    // A message is followed by an @ and the name of the function it passed through, so the exact
    // text also fixes which function reports the error.
    EXPECT_EQ(f.text, "number format error.@qor::zo::Decimal::FromString");
  }
  struct Good {
    const char* text;
    const char* value;
  };
  for (const Good& g : {Good{"-.5", "-0.5"}, Good{"5.", "5"}, Good{"+7", "7"}, Good{"1e+5", "100000"},
                        Good{"1e-5", "0.00001"}, Good{"007.50", "7.5"}, Good{"\x19", "0"}}) {
    SCOPED_TRACE(g.text);
    EXPECT_EQ(Text(Decimal::FromString(g.text)), g.value);
  }
  // A null pointer reads as zero, unlike the empty string above, which is an error.
  EXPECT_TRUE(Decimal::FromString(nullptr).IsZero());
  EXPECT_TRUE(Decimal(static_cast<const char*>(nullptr)).IsZero());
  // 1e5000 is well formed but out of range. The caller sees the same code and the same text as for
  // a malformed number.
  const auto overflow = Catch([] { Decimal::FromString("1e5000"); });
  EXPECT_EQ(overflow.code, kFormatError);
  EXPECT_EQ(overflow.text, "number format error.@qor::zo::Decimal::FromString");
}

TEST(DecimalConstruct, FromIntegersAndDoubles) {
  // The minimum is the hard case: its magnitude, 9223372036854775808, is one above the int64
  // maximum, so negating it within that type would overflow.
  EXPECT_EQ(Text(Decimal(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
  EXPECT_EQ(Text(Decimal(std::numeric_limits<std::int64_t>::max())), "9223372036854775807");
  EXPECT_EQ(Bytes(Decimal(0)), Bytes(Decimal()));
  const Decimal hundred_million(100000000);
  EXPECT_EQ(hundred_million.GetCount(), 1);
  EXPECT_EQ(hundred_million.GetExponent(), 1);
  EXPECT_EQ(Text(Decimal(-1234567890123LL)), "-1234567890123");

  // The double nearest to 0.1 is about 0.1000000000000000055, yet the bytes are those of the
  // parsed text. The constructor thus keeps a short decimal form of the double and not its exact
  // binary value.
  EXPECT_EQ(Bytes(Decimal(0.1)), Bytes(Decimal::Parse("0.1")));
  EXPECT_EQ(Text(Decimal(0.1)), "0.1");
  EXPECT_EQ(Text(Decimal(-2.5)), "-2.5");
  EXPECT_EQ(Text(Decimal(1e300), 0, 255), "1e300");
  EXPECT_EQ(Text(Decimal(1.0 / 3.0)), "0.3333333333333333");
  // Negative zero must lose its sign here, because Load refuses a zero whose sign byte is set.
  EXPECT_EQ(Bytes(Decimal(-0.0)), Bytes(Decimal()));
  // A non-finite double has no Decimal: never a silent zero.
  for (double d : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), std::nan("")}) {
    // The cast to void is needed: a bare Decimal(d); would declare a new variable named d, and the
    // conversion under test would never run.
    const auto e = Catch([&] { (void)Decimal(d); });
    EXPECT_EQ(e.code, kOverflow) << d;
    // Cutting at the @ compares the message alone and leaves the function names after it open.
    EXPECT_EQ(e.text.substr(0, e.text.find('@')), "Arithmetic overflow error.") << d;
  }
}

TEST(OrderedDecimal, PlacesEveryDoubleAmongTheDecimals) {
  using qor::zo::OrderedDecimal;
  const double inf = std::numeric_limits<double>::infinity();
  // Ascending; equal ranks are equal values of the two kinds.
  struct Entry {
    OrderedDecimal value;
    int rank;
  };
  // The infinities lie outside all the finite entries, and finite doubles are placed by their
  // decimal value: OrderedDecimal(0.1) ties with the parsed 0.1 at rank 5, and -0.0 ties with zero
  // at rank 4. The second positive infinity checks that two separate infinities are equal.
  const Entry ascending[] = {
      {OrderedDecimal(-inf), 0},         {OrderedDecimal(-1e300), 1},     {Decimal::Parse("-1e300"), 1},
      {Decimal::Parse("-5"), 2},         {OrderedDecimal(-0.5), 3},       {OrderedDecimal(-0.0), 4},
      {Decimal::kZero, 4},               {Decimal::Parse("0.1"), 5},      {OrderedDecimal(0.1), 5},
      {Decimal::Parse("1e100"), 6},      {OrderedDecimal(1e300), 7},      {OrderedDecimal(inf), 8},
      {OrderedDecimal(inf), 8},
  };
  for (const Entry& a : ascending) {
    for (const Entry& b : ascending) {
      SCOPED_TRACE(std::to_string(a.rank) + " vs " + std::to_string(b.rank));
      EXPECT_EQ(a.value < b.value, a.rank < b.rank);
      EXPECT_EQ(a.value <= b.value, a.rank <= b.rank);
      EXPECT_EQ(a.value == b.value, a.rank == b.rank);
      EXPECT_EQ(a.value > b.value, a.rank > b.rank);
    }
  }
  // A NaN is unordered with everything, itself included: only <> holds.
  const OrderedDecimal nan(std::nan(""));
  for (const Entry& a : ascending) {
    // The test looks at <=> itself, since a relational operator that returns false cannot tell
    // unordered from an ordinary order the other way. Both operand orders are tried.
    EXPECT_TRUE((nan <=> a.value) == std::partial_ordering::unordered);
    EXPECT_TRUE((a.value <=> nan) == std::partial_ordering::unordered);
    EXPECT_FALSE(a.value == nan);
    EXPECT_TRUE(a.value != nan);
  }
  EXPECT_FALSE(nan == nan);
  // Only a finite value yields its Decimal.
  EXPECT_EQ(OrderedDecimal(2.5).ToDecimal(), Decimal::Parse("2.5"));
  for (const OrderedDecimal& v : {OrderedDecimal(inf), OrderedDecimal(-inf), nan}) {
    EXPECT_FALSE(v.IsFinite());
    EXPECT_EQ(Catch([&] { (void)v.ToDecimal(); }).code, kOverflow);
  }
}

TEST(DoubleToString, NonFiniteNamesAndFiniteDigits) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    int precision;
    int scale;
    const char* text;
  };
  // Precision and scale have no effect on the names. An infinity keeps its sign, while a NaN and a
  // negative zero lose theirs.
  const Case cases[] = {
      {inf, 0, -1, "inf"},  {-inf, 0, -1, "-inf"}, {std::nan(""), 0, -1, "nan"}, {-std::nan(""), 0, 2, "nan"},
      {inf, 0, 2, "inf"},   {inf, 5, 255, "inf"},  {2.5, 0, 2, "2.50"},          {1.0 / 3.0, 0, -1, "0.3333333333333333"},
      {-0.0, 0, -1, "0"},
  };
  for (const Case& c : cases) {
    // The string starts with old content, so a call that appended to it instead of replacing it
    // would fail.
    qor::basic_string<char> out("stale");
    EXPECT_EQ(std::string(qor::zo::DoubleToString(c.value, c.precision, c.scale, out).c_str()), c.text) << c.value;
  }
}

TEST(DecimalConstruct, ConstantsAndRawBytes) {
  EXPECT_EQ(Bytes(Decimal::kZero), std::string(28, '\0'));
  const Decimal* digits[] = {&Decimal::kZero, &Decimal::kOne, &Decimal::kTwo,   &Decimal::kThree, &Decimal::kFour,
                             &Decimal::kFive, &Decimal::kSix, &Decimal::kSeven, &Decimal::kEight, &Decimal::kNine};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(Bytes(*digits[i]), Bytes(Decimal(i))) << i;
  // The header reads count 2, sign 1, exponent 0xFF, which is -1, and state 7; the little-endian
  // words 5 and 3 follow. The value is -(3 + 5 * 10^-8) = -3.00000005. The state is kept but
  // leaves no trace in the text.
  std::uint8_t raw[28] = {2, 1, 0xFF, 7, 5, 0, 0, 0, 3};
  const Decimal d(raw);
  EXPECT_EQ(Bytes(d), std::string(reinterpret_cast<const char*>(raw), 28));
  EXPECT_EQ(d.GetState(), 7);
  EXPECT_EQ(Text(d), "-3.00000005");
}

struct TextCase {
  const char* value;
  // Selects a form, not a number of digits. In the cases below 0 pads the fraction with zeros up
  // to the scale, -1 drops trailing zeros, and 1 ignores the scale and prints the words as one
  // integer with a power of ten: 1.5 has the words {50000000, 1} and exponent -1, which gives
  // 150000000e-8.
  int precision;
  // From 0 to 253 this is the number of fraction digits, cut without rounding, so 1.239 at 2 gives
  // 1.23. A scale of 255 asks for at most 15 significant digits, and -1 or 254 for at most 33.
  int scale;
  const char* text;
};

// At scale 255 an integer of 15 digits stays plain and one of 16 turns to scientific form. The
// rounding there may carry through all digits: sixteen nines after the point print as 1, and the
// integer of sixteen nines prints as 1e16. The sign is a case of its own: -0.5 cut at scale 0
// prints 0, while -0.001 at scale 2 keeps its sign as -0.00 unless trailing zeros are dropped.
TEST(DecimalToString, EachLayoutAndScale) {
  const TextCase cases[] = {
      {"1.5", 0, -1, "1.5"},
      {"1.5", 0, 3, "1.500"},
      {"1.5", -1, 3, "1.5"},
      {"1.5", 0, 0, "1"},
      {"-0.5", 0, 0, "0"},
      {"1.239", 0, 2, "1.23"},
      {"-0.001", 0, 2, "-0.00"},
      {"-0.001", -1, 2, "0"},
      {"12", 0, 2, "12.00"},
      {"12", 1, 2, "12"},
      {"1e15", 0, 255, "1e15"},
      {"123456789012345678", 0, 255, "1.23456789012346e17"},
      {"0.9999999999999999", 0, 255, "1"},
      {"9999999999999999", 0, 255, "1e16"},
      {"999999999999999", 0, 255, "999999999999999"},
      {"0", 0, 255, "0"},
      {"0", 1, 255, "0"},
      {"0", 0, 3, "0.000"},
      {"1.5", 1, 0, "150000000e-8"},
      {"-1.5", 1, 255, "-150000000e-8"},
      {"100000000", 1, 0, "1e8"},
      {"12345", 1, 0, "12345"},
      {"1e-20", 0, 255, "1e-20"},
      {"1e-20", 0, 254, "0.00000000000000000001"},
      {"1e-40", 0, 254, "1e-40"},
      {"0.01", 0, 255, "0.01"},
      {"12345678901234567890123456789012345678", 0, -1, "1.23456789012345678901234567890123e37"},
      {"1234567890123456789012345678901234", 0, 254, "1.23456789012345678901234567890123e33"},
      {"123456789012345678901234567890123", 0, 254, "123456789012345678901234567890123"},
      {"-12.5", 0, -1, "-12.5"},
      {"100000000.5", 0, -1, "100000000.5"},
      {"0.00000001", 0, -1, "0.00000001"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(std::string(c.value) + " " + std::to_string(c.precision) + "," + std::to_string(c.scale));
    EXPECT_EQ(Text(Decimal::Parse(c.value), c.precision, c.scale), c.text);
  }
}

TEST(DecimalToString, ScaleAbove255CutsAt253) {
  // The 5 and the 252 zeros make 253 fraction digits, although 1000 were asked for.
  EXPECT_EQ(Text(Decimal::Parse("1.5"), 0, 1000), "1.5" + std::string(252, '0'));
  EXPECT_EQ(Text(Decimal::Parse("1.5"), -1, 1000), "1.5");
}

TEST(DecimalToString, ExtremeExponentsFitTheBuffer) {
  // The largest magnitude of the format: a sign, 48 nines and 8 * 127 = 1016 zeros, 1065
  // characters in plain form. Rounded to 15 digits the nines carry, so 9.99...e1063 becomes
  // 1e1064.
  const Decimal big = MakeDecimal(6, true, 127, {99999999, 99999999, 99999999, 99999999, 99999999, 99999999});
  const std::string plain = Text(big, 0, 0);
  EXPECT_EQ(plain.size(), 1u + 48 + 8 * 127);
  EXPECT_EQ(Text(big, 0, 255), "-1e1064");
  // The top word stands at 5 - 128 = -123 words, so the value starts at 12345678 * 10^-984 =
  // 1.2345678e-977. The 1 in the lowest word is at 10^-1024, far below the 33 digits printed, and
  // at scale 253 no digit but zeros is left.
  const Decimal tiny = MakeDecimal(6, false, -128, {1, 0, 0, 0, 0, 12345678});
  EXPECT_EQ(Text(tiny, 0, 253).size(), 2u + 253);
  EXPECT_EQ(Text(tiny, 0, -1), "1.2345678e-977");
}

TEST(DecimalToDouble, ReadsTheThirtyThreeDigitText) {
  EXPECT_DOUBLE_EQ(Decimal::Parse("1.5").ToDouble(), 1.5);
  EXPECT_DOUBLE_EQ(Decimal::Parse("-0.1").ToDouble(), -0.1);
  EXPECT_DOUBLE_EQ(Decimal::Parse("123456789012345678901234567890123456").ToDouble(), 1.2345678901234568e35);
  EXPECT_EQ(Decimal().ToDouble(), 0.0);
  // The value is a valid Decimal but lies below the smallest double, so it becomes 0 and raises
  // nothing.
  EXPECT_EQ(Decimal::Parse("1e-400").ToDouble(), 0.0);
}

TEST(DecimalCompare, OrdersByValueWhateverTheForm) {
  // Word 1 at exponent -1 stands at 10^0, so the words {0, 5} are worth 5.
  const Decimal two_words_low_zero = MakeDecimal(2, false, -1, {0, 5});  // 5, not normal
  EXPECT_EQ(Decimal::Compare(two_words_low_zero, Decimal(5)), 0);
  // Words above the count are not digits.
  const Decimal stale = MakeDecimal(1, false, 0, {5, 0, 7});
  EXPECT_EQ(stale, Decimal(5));
  EXPECT_EQ(Text(stale + Decimal(1)), "6");
  EXPECT_EQ(Text(stale / Decimal(5)), "1");
  EXPECT_TRUE(two_words_low_zero == Decimal(5));
  EXPECT_FALSE(two_words_low_zero != Decimal(5));
  // Zero words on top do not raise a value; words all zero are zero, a
  // sign byte or not.
  const Decimal top_zeros = MakeDecimal(3, false, -1, {0, 5, 0});  // 5
  const Decimal negative_zero = MakeDecimal(1, true, 0, {0});
  const Decimal zero_words = MakeDecimal(2, false, 3, {0, 0});
  EXPECT_EQ(Decimal::Compare(top_zeros, Decimal(5)), 0);
  EXPECT_EQ(Decimal::Compare(MakeDecimal(2, true, 0, {7, 0}), Decimal(-7)), 0);
  EXPECT_LT(Decimal(4), top_zeros);
  EXPECT_LT(top_zeros, Decimal(6));
  // Both values are zero although their fields do not look it: one has the sign byte set, the
  // other has count 2 and exponent 3. A comparison that trusted sign, count or exponent before
  // looking at the words would place them outside the narrow gap between -1e-100 and 1e-100.
  for (const Decimal& zero : {negative_zero, zero_words}) {
    EXPECT_EQ(Decimal::Compare(zero, Decimal()), 0);
    EXPECT_EQ(Decimal::Compare(Decimal(), zero), 0);
    EXPECT_LT(Decimal::Parse("-1e-100"), zero);
    EXPECT_LT(zero, Decimal::Parse("1e-100"));
  }
  // The state byte is no digit: the same bytes but it are the same value.
  std::uint8_t raw[sizeof(Decimal)];
  std::memcpy(raw, Decimal::Parse("-12.5").Bytes(), sizeof raw);
  raw[3] = 0x5A;
  EXPECT_TRUE(Decimal(raw) == Decimal::Parse("-12.5"));
  EXPECT_FALSE(Decimal(raw) != Decimal::Parse("-12.5"));
  EXPECT_FALSE(Decimal(raw) == Decimal::Parse("12.5"));
  const char* ascending[] = {"-1e100", "-2", "-1", "-0.5", "-1e-100", "0", "1e-100", "0.5", "1", "1.00000001", "2",
                             "100000000", "1e100"};
  const int n = static_cast<int>(std::size(ascending));
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      const Decimal a = Decimal::Parse(ascending[i]);
      const Decimal b = Decimal::Parse(ascending[j]);
      SCOPED_TRACE(std::string(ascending[i]) + " vs " + ascending[j]);
      // The result is fixed to -1, 0 or 1, not just to its sign.
      EXPECT_EQ(Decimal::Compare(a, b), i < j ? -1 : (i > j ? 1 : 0));
      EXPECT_EQ(a < b, i < j);
      EXPECT_EQ(a > b, i > j);
      EXPECT_EQ(a <= b, i <= j);
      EXPECT_EQ(a >= b, i >= j);
      EXPECT_EQ(a == b, i == j);
      EXPECT_EQ(a != b, i != j);
    }
  }
}

TEST(DecimalHash, FnvOverSignExtendedBytes) {
  // Reference FNV-1a with each byte sign-extended before the xor.
  auto reference = [](const Decimal& d) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (int i = 0; i < 28; ++i) {
      h ^= static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int8_t>(d.Bytes()[i])));
      h *= 0x100000001b3ull;
    }
    return h;
  };
  // The 28 bytes of zero are all 0, so the xor changes nothing and the hash is the start value
  // multiplied 28 times by the prime.
  std::uint64_t zero = 0xcbf29ce484222325ull;
  for (int i = 0; i < 28; ++i) zero *= 0x100000001b3ull;
  EXPECT_EQ(std::hash<Decimal>()(Decimal()), zero);
  for (const char* text : {"1", "-1", "0.5", "-123.456e-7", "99999999", "1e-1000"}) {
    const Decimal d = Decimal::Parse(text);
    EXPECT_EQ(std::hash<Decimal>()(d), reference(d)) << text;
  }
  // A byte above 0x7F flips the upper bits too: 0.5 has exponent 0xFF.
  const Decimal half = Decimal::Parse("0.5");
  std::uint64_t unsigned_hash = 0xcbf29ce484222325ull;
  for (int i = 0; i < 28; ++i) {
    // The same loop without the sign extension. It must give another hash, which shows that the
    // extension is part of the result and cannot be dropped.
    unsigned_hash ^= half.Bytes()[i];
    unsigned_hash *= 0x100000001b3ull;
  }
  EXPECT_NE(std::hash<Decimal>()(half), unsigned_hash);
}

// Values that compare equal hash equally under both hashes: forms other
// than the normal one, and any state byte.
TEST(DecimalHash, EqualValuesHashEquallyWhateverTheFormAndState) {
  // Goes through the raw bytes to set byte 3, the state; the constructor from bytes keeps it as
  // given.
  const auto with_state = [](const Decimal& d, std::uint8_t state) {
    std::uint8_t raw[sizeof(Decimal)];
    std::memcpy(raw, d.Bytes(), sizeof raw);
    raw[3] = state;
    return Decimal(raw);
  };
  const struct {
    Decimal form;
    Decimal normal;
  } cases[] = {
      {MakeDecimal(2, false, -1, {0, 5}), Decimal(5)},
      {MakeDecimal(1, false, 0, {5, 0, 7}), Decimal(5)},
      {MakeDecimal(3, false, -1, {0, 5, 0}), Decimal(5)},
      {MakeDecimal(1, true, 0, {0}), Decimal()},
      {MakeDecimal(2, false, 3, {0, 0}), Decimal()},
      {with_state(Decimal::Parse("-12.5"), 0x5A), Decimal::Parse("-12.5")},
      {with_state(Decimal(), 0xFF), Decimal()},
      {with_state(MakeDecimal(2, false, -1, {0, 5}), 1), Decimal(5)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Text(c.normal));
    // The hashes need to agree only for values that compare equal, so a pair that does not compare
    // equal ends the test here.
    ASSERT_EQ(c.form, c.normal);
    EXPECT_EQ(std::hash<Decimal>()(c.form), std::hash<Decimal>()(c.normal));
    EXPECT_EQ(qor::zo::HashDecimalWords(c.form), qor::zo::HashDecimalWords(c.normal));
  }
}

// The word hash of tables: equal values hash equally whatever their form;
// distinct cents, large values and values far apart never collide and fill
// the buckets of the low bits (a table's probe) and of the high bits (a
// partition) evenly.
TEST(DecimalHash, WordHashAgreesOnEqualValuesAndSpreadsDistinctOnes) {
  using qor::zo::HashDecimalWords;
  EXPECT_EQ(HashDecimalWords(MakeDecimal(2, false, -1, {0, 5})), HashDecimalWords(Decimal(5)));
  EXPECT_EQ(HashDecimalWords(MakeDecimal(1, false, 0, {5, 0, 7})), HashDecimalWords(Decimal(5)));
  EXPECT_EQ(HashDecimalWords(Decimal::Parse("1.50")), HashDecimalWords(Decimal::Parse("1.5")));
  // The set drops values that are built twice and would otherwise look like collisions. For
  // example i = 110 gives 111 * 10^10 and i = 1109 gives 1110 * 10^9, the same number.
  std::set<Decimal> values;
  constexpr int kEach = 1 << 15;
  for (int i = 0; i < kEach; ++i) {
    // Three families: cents from -163.84 to 163.83, large amounts that differ in the digits before
    // the point, and small integers scaled by 10^-100 to 10^99.
    values.insert(Decimal(i - kEach / 2) / Decimal(100));
    values.insert(Decimal::Parse(("92233720368547" + std::to_string(i) + ".07").c_str()));
    values.insert(Decimal(i + 1) * Decimal::Parse(("1e" + std::to_string(i % 200 - 100)).c_str()));
  }
  std::vector<std::uint64_t> hashes;
  for (const Decimal& v : values) hashes.push_back(HashDecimalWords(v));
  std::vector<std::uint64_t> sorted = hashes;
  std::sort(sorted.begin(), sorted.end());
  // Sorting puts equal hashes side by side, so comparing neighbours finds a collision.
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "a collision";
  constexpr int kBuckets = 256;
  // Shift 0 takes the lowest eight bits and shift 56 the highest eight. There are at most 3 *
  // 32768 = 98304 values, so a bucket expects up to 384 of them and may stray from that by a
  // quarter either way.
  for (const int shift : {0, 56}) {
    std::vector<int> counts(kBuckets, 0);
    for (const std::uint64_t h : hashes) ++counts[(h >> shift) % kBuckets];
    const int expected = static_cast<int>(hashes.size()) / kBuckets;
    for (int b = 0; b < kBuckets; ++b) {
      ASSERT_GT(counts[b], expected * 3 / 4) << "shift " << shift << " bucket " << b;
      ASSERT_LT(counts[b], expected * 5 / 4) << "shift " << shift << " bucket " << b;
    }
  }
}

TEST(DecimalPersist, SavesTheTwentyEightBytes) {
  qor::zo::MemoryStream stream;
  const Decimal values[] = {Decimal(), Decimal::Parse("-12.5"), MakeDecimal(2, false, -1, {0, 5}),
                            Decimal::Parse("1e-1000")};
  for (const Decimal& v : values) v.Save(&stream);
  // The free Save writes the same 28 bytes with no header of its own, so five values take 140
  // bytes.
  qor::zo::serialization::Save(Decimal(7), &stream);
  ASSERT_EQ(stream.size(), 5u * 28);
  const std::string bytes(stream.GetBuffer()->data(), stream.GetBuffer()->size());
  // The second record is -12.5: count 2, sign 1, exponent 0xFF, state 0, then 50000000 as 80 f0 fa
  // 02 and 12 as 0c. The length is passed because the literal holds zero bytes.
  EXPECT_EQ(bytes.substr(28, 28), std::string("\x02\x01\xff\x00\x80\xf0\xfa\x02\x0c\x00\x00\x00", 12) + std::string(16, '\0'));
  stream.seek(0);
  // Bytes are compared and not values: the form {0, 5} must come back with its zero low word, so
  // saving and loading do not normalise.
  for (const Decimal& v : values) EXPECT_EQ(Bytes(Decimal::Load(&stream)), Bytes(v));
  EXPECT_EQ(Bytes(qor::zo::serialization::Load<Decimal>(&stream)), Bytes(Decimal(7)));
}

TEST(DecimalPersist, NullAndBadStreamsAreRefused) {
  const auto save = Catch([] { Decimal(1).Save(nullptr); });
  EXPECT_EQ(save.code, kBadStream);
  // The function names are listed from the innermost outwards.
  EXPECT_EQ(save.text, "stream is null.@qor::zo::serialization::Save@qor::zo::Decimal::Save");
  const auto load = Catch([] { Decimal::Load(nullptr); });
  EXPECT_EQ(load.code, kBadStream);
  EXPECT_EQ(load.text, "stream is null.@qor::zo::serialization::Load@qor::zo::Decimal::Load");

  auto load_bytes = [](const std::string& bytes) {
    qor::basic_string<char> buffer(bytes.data(), bytes.size());
    qor::zo::MemoryStream stream(&buffer);
    return Catch([&] { Decimal::Load(&stream); });
  };
  const std::string good = Bytes(Decimal::Parse("-12.5"));
  EXPECT_FALSE(load_bytes(good).raised);
  const auto short_read = load_bytes(good.substr(0, 27));
  EXPECT_EQ(short_read.code, kBadStream);
  // Four broken records follow: a count above the six words, a sign byte that is neither 0 nor 1,
  // a sign on a zero, and a word of 10^8, one more than eight digits can hold.
  std::string bad_count = good;
  bad_count[0] = 7;
  std::string bad_sign = good;
  bad_sign[1] = 2;
  std::string negative_zero(28, '\0');
  negative_zero[1] = 1;
  std::string big_word = good;
  big_word[4] = '\x00';
  big_word[5] = '\xe1';
  big_word[6] = '\xf5';
  big_word[7] = '\x05';  // 100,000,000
  std::string word_above_count = good;
  // Byte 12 is the low byte of word 2. With a count of 2 that word is no digit, so the record
  // still loads.
  word_above_count[12] = 1;
  EXPECT_FALSE(load_bytes(word_above_count).raised);
  for (const std::string& bad : {bad_count, bad_sign, negative_zero, big_word}) {
    const auto f = load_bytes(bad);
    EXPECT_TRUE(f.raised);
    EXPECT_EQ(f.code, kBadStream);
    EXPECT_NE(f.text.find("@qor::zo::Decimal::Load"), std::string::npos) << f.text;
  }
}

}  // namespace

namespace {

// The order prefix never reverses Compare's order: over values of every
// sign, word count and exponent (with the byte's ends), values alike in
// their top 16 digits, forms with zero words at either end and a word of
// 2^27 or more, a value below another has a prefix no larger, and equal
// values have equal prefixes.
TEST(DecimalOrderPrefix, FollowsTheOrderOfTheValues) {
  // Some entries are equal in pairs to reach the branch for equal values: {5, 0, 0} at exponent -1
  // and {0, 0, 5} at exponent -3 are both 5 * 10^-8, and the negative zero equals Decimal().
  std::vector<Decimal> values = {Decimal(), Decimal(std::int64_t{1}), Decimal(std::int64_t{-1}),
                                 MakeDecimal(1, true, 0, {0}),           // a negative zero
                                 MakeDecimal(3, false, -1, {5, 0, 0}),   // zero words on top
                                 MakeDecimal(3, false, -3, {0, 0, 5}),   // zero words below
                                 MakeDecimal(1, false, -128, {1}), MakeDecimal(1, true, -128, {99999999}),
                                 MakeDecimal(6, false, 122, {1, 2, 3, 4, 5, 99999999}),
                                 MakeDecimal(6, true, 122, {1, 2, 3, 4, 5, 99999999}),
                                 MakeDecimal(2, false, 0, {1, 200000000}), MakeDecimal(2, false, 0, {2, 200000001})};
  std::uint64_t state = 12345;
  // A linear congruential generator with a fixed start, so each run sees the same values. The
  // shift keeps the upper 31 bits, because the low bits of such a generator repeat after short
  // periods.
  const auto next = [&state] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state >> 33;
  };
  for (int i = 0; i < 400; ++i) {
    const int count = 1 + static_cast<int>(next() % 6);
    std::uint32_t words[6] = {};
    for (int w = 0; w < count; ++w) words[w] = static_cast<std::uint32_t>(next() % 100000000);
    // Many values share their top two words.
    if (i % 2 == 0) {
      words[count - 1] = 12345678;
      if (count > 1) words[count - 2] = 87654321;
    }
    const int exponent = static_cast<int>(next() % 5) - 2;
    values.push_back(MakeDecimal(count, next() % 2 == 0, exponent,
                                 {words[0], words[1], words[2], words[3], words[4], words[5]}));
  }
  // Each pair is visited in both orders, so a positive result needs no branch: the swapped pair
  // checks it.
  for (const Decimal& a : values) {
    for (const Decimal& b : values) {
      const int c = Decimal::Compare(a, b);
      if (c < 0) {
        // Less or equal, not less: the prefix may tie for different values, so a caller that finds
        // equal prefixes still has to call Compare.
        ASSERT_LE(qor::zo::DecimalOrderPrefix(a), qor::zo::DecimalOrderPrefix(b)) << Text(a) << " < " << Text(b);
      } else if (c == 0) {
        ASSERT_EQ(qor::zo::DecimalOrderPrefix(a), qor::zo::DecimalOrderPrefix(b)) << Text(a) << " = " << Text(b);
      }
    }
  }
}

}  // namespace
