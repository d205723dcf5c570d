#include <string>

#include "tests/common/lfclib_test.h"

namespace {

using namespace lfclib_test;

std::string TextEx(int kind, const NUMBER& n) {
  char out[NUM_TEXT_SIZE];
  Lib().NumToStrEx(kind, n, out);
  return out;
}

NUMBER Quotient(const char* a, const char* b) {
  NUMBER q = Num(a);
  Lib().NumDiv(q, Num(b));
  return q;
}

struct TextExCase {
  const char* number;
  int kind;
  std::string expected;
};

TEST(LFCLibDigits, NumToStrExWorkedExamples) {
  const TextExCase cases[] = {
      {"12345678901234567", 2, "1.23456789012346e16"},
      {"12345678901234567", 7, "12345678901234567"},
      {"123456789012345.5", 2, "123456789012346"},
      {"0.00000000000000001234", 2, "1.234e-17"},
      {"0.05", 2, "0.05"},
      {"99999999.99999999", 2, "100000000"},
      {"-2.5", 2, "-2.5"},
      {"0", 2, "0"},
  };
  for (const TextExCase& c : cases) {
    EXPECT_EQ(TextEx(c.kind, Num(c.number)), c.expected) << c.number << " kind " << c.kind;
  }
  EXPECT_EQ(TextEx(7, Quotient("1", "3")), "0." + std::string(33, '3'));
  EXPECT_EQ(TextEx(2, Quotient("1", "3")), "0." + std::string(15, '3'));
  EXPECT_EQ(TextEx(2, Quotient("2", "3")), "0." + std::string(14, '6') + "7");
  EXPECT_EQ(TextEx(2, Null()), "\x19");
  EXPECT_EQ(TextEx(2, Special()), "");
  EXPECT_EQ(Lib().GetStatus(), 0);
}

TEST(LFCLibDigits, RoundToDigitsCarryKeepsWordCount) {
  NUMBER n = Num("99999999.99999999");
  EXPECT_FALSE(Lib().RoundToDigits(15, n, false));
  EXPECT_EQ(n.count, 3);  // the carry made word 2; words 0 and 1 stay as zeros
  EXPECT_EQ(n.exponent, -1);
  EXPECT_EQ(n.word[0], 0u);
  EXPECT_EQ(n.word[1], 0u);
  EXPECT_EQ(n.word[2], 1u);

  n = Num("1.999999999");
  EXPECT_FALSE(Lib().RoundToDigits(3, n, true));
  EXPECT_EQ(n.count, 1);
  EXPECT_EQ(n.exponent, 0);
  EXPECT_EQ(n.word[0], 2u);
}

TEST(LFCLibDigits, RoundToDigitsCarryOutOfTheTopWord) {
  NUMBER n{};
  Lib().GetEntries().NumMax(&n);  // 48 nines, top digit in word 5
  EXPECT_TRUE(Lib().RoundToDigits(7, n, true));
  EXPECT_EQ(Text(n), "1" + std::string(40, '0'));
}

TEST(LFCLibDigits, RoundToDigitsLeavesNullAndZero) {
  NUMBER n = Null();
  EXPECT_FALSE(Lib().RoundToDigits(15, n, true));
  EXPECT_TRUE(IsStateOnly(n, NUM_STATE_NULL));
  n = State(0);
  EXPECT_FALSE(Lib().RoundToDigits(15, n, true));
  EXPECT_TRUE(IsStateOnly(n, 0));
  const Caught c = CatchL([&] { Lib().RoundToDigits(0, n, false); });
  EXPECT_EQ(c.code, static_cast<int>(0x9010FFFFu));
  EXPECT_EQ(c.message, "illegal ndigit number.@LFCLib::RoundToDigits");
}

TEST(LFCLibDigits, StoreDigitWordCarries) {
  NUMBER n{};
  n.count = 3;
  n.word[0] = 12;
  n.word[1] = 99999999;
  n.word[2] = 5;
  Lib().StoreDigitWord(n, 100000000, 0);
  EXPECT_EQ(n.word[0], 0u);
  EXPECT_EQ(n.word[1], 0u);
  EXPECT_EQ(n.word[2], 6u);
  EXPECT_EQ(n.count, 3);

  // A carry above the top word raises the word count.
  n = NUMBER{};
  n.count = 1;
  n.word[0] = 99999999;
  Lib().StoreDigitWord(n, 100000000, 0);
  EXPECT_EQ(n.count, 2);
  EXPECT_EQ(n.word[1], 1u);

  // Lower words are cleared; an ordinary word is stored as it is.
  n = Num("1.5");
  Lib().StoreDigitWord(n, 7, 1);
  EXPECT_EQ(n.word[0], 0u);
  EXPECT_EQ(n.word[1], 7u);

  // Past word 5: one word 1, six positions higher.
  NUMBER full{};
  full.count = 6;
  full.exponent = -2;
  for (uint32_t& w : full.word) w = 99999999;
  Lib().StoreDigitWord(full, 100000000, 0);
  EXPECT_EQ(full.count, 1);
  EXPECT_EQ(full.exponent, 4);
  EXPECT_EQ(full.word[0], 1u);
  for (int i = 1; i < NUM_MAX_WORDS; ++i) EXPECT_EQ(full.word[i], 0u);
}

TEST(LFCLibDigits, StoreDigitWordChecksArguments) {
  const int bad[][2] = {{5, -1}, {5, 6}, {-1, 0}, {100000001, 0}};
  for (const auto& arg : bad) {
    NUMBER n = Num("5");
    const NUMBER before = n;
    const Caught c = CatchL([&] { Lib().StoreDigitWord(n, arg[0], arg[1]); });
    EXPECT_EQ(c.code, static_cast<int>(0x9010FFFFu)) << arg[0] << " at " << arg[1];
    EXPECT_EQ(c.message, "illegal ndigit number.@LFCLib::StoreDigitWord");
    EXPECT_EQ(std::memcmp(&n, &before, sizeof n), 0);
  }
}

TEST(LFCLibDigits, SmallWordHelpers) {
  NUMBER n = Num("5");
  EXPECT_EQ(Lib().AllWordsZero(n), 0);
  EXPECT_EQ(Lib().AllWordsZero(Null()), 1);
  EXPECT_EQ(Lib().AllWordsZero(State(0)), 1);
  EXPECT_EQ(Lib().CarryPastTop(n), 1);
  EXPECT_EQ(n.count, 1);
  EXPECT_EQ(n.exponent, 6);
  EXPECT_EQ(n.word[0], 1u);

  NUMBER low{};
  low.count = 3;
  low.exponent = -2;
  low.word[2] = 7;
  Lib().DropLowZeroWords(low);
  EXPECT_EQ(low.count, 1);
  EXPECT_EQ(low.exponent, 0);
  EXPECT_EQ(low.word[0], 7u);
  EXPECT_EQ(low.word[2], 0u);
}

}  // namespace
