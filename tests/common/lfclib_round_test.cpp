#include <climits>

#include "tests/common/lfclib_test.h"

namespace {

using namespace lfclib_test;

struct RoundCase {
  const char* number;
  int ndigit;
  const char* rounded;
  const char* truncated;
};

TEST(LFCLibRound, RoundAndTruncTable) {
  const RoundCase cases[] = {
      {"0.6", 0, "1", "0"},
      {"0.4", 0, "0", "0"},
      {"-1.25", 1, "-1.3", "-1.2"},
      {"-1.29", 1, "-1.3", "-1.2"},
      {"123.456", -1, "120", "120"},
      {"123.456", -2, "100", "100"},
      {"123.456", 2, "123.46", "123.45"},
      {"0.125", 2, "0.13", "0.12"},
      {"150", -2, "200", "100"},
      {"49", -2, "0", "0"},
      {"5", -9, "0", "0"},
      {"5", -8, "0", "0"},
      {"60000000", -8, "100000000", "0"},
      {"99999999.9", 0, "100000000", "99999999"},
      {"-0.5", 0, "-1", "0"},
      {"0.00000000123", 9, "0.000000001", "0.000000001"},
      {"0.00000000123", 10, "0.0000000012", "0.0000000012"},
      {"123456789012.5", 0, "123456789013", "123456789012"},
      {"12.5", 5, "12.5", "12.5"},
      {"1234", 0, "1234", "1234"},
      {"123.5", INT_MAX, "123.5", "123.5"},
      {"123.5", INT_MIN, "0", "0"},
  };
  for (const RoundCase& c : cases) {
    NUMBER r = Num(c.number);
    Lib().round(r, c.ndigit);
    EXPECT_EQ(Text(r), c.rounded) << "round " << c.number << " at " << c.ndigit;
    NUMBER t = Num(c.number);
    Lib().trunc(t, c.ndigit);
    EXPECT_EQ(Text(t), c.truncated) << "trunc " << c.number << " at " << c.ndigit;
    // Results are normal: zero is all bytes zero, else words 0 and top in use.
    for (const NUMBER* n : {&r, &t}) {
      if (n->count == 0) {
        EXPECT_TRUE(IsStateOnly(*n, 0)) << c.number;
      } else {
        EXPECT_NE(n->word[0], 0u) << c.number;
        EXPECT_NE(n->word[n->count - 1], 0u) << c.number;
      }
    }
  }
}

TEST(LFCLibRound, CarryMakesNewTopWord) {
  NUMBER n = Num("99999999.9");
  Lib().round(n, 0);
  EXPECT_EQ(n.count, 1);
  EXPECT_EQ(n.exponent, 1);
  EXPECT_EQ(n.word[0], 1u);
}

TEST(LFCLibRound, CarryOutOfTheSixthWord) {
  NUMBER n{};
  Lib().GetEntries().NumMax(&n);  // 40 nines, the point, 8 nines
  Lib().round(n, 0);
  EXPECT_EQ(n.count, 1);
  EXPECT_EQ(n.exponent, 5);
  EXPECT_EQ(n.word[0], 1u);
  EXPECT_EQ(n.sign, 0);
  EXPECT_EQ(Text(n), "1" + std::string(40, '0'));
  Lib().GetEntries().NumMin(&n);
  Lib().round(n, 0);
  EXPECT_EQ(Text(n), "-1" + std::string(40, '0'));
}

TEST(LFCLibRound, NullSpecialAndZeroStayAsTheyAre) {
  for (uint8_t state : {uint8_t{NUM_STATE_NULL}, uint8_t{NUM_STATE_SPECIAL}, uint8_t{0}}) {
    NUMBER n = State(state);
    Lib().round(n, 0);
    EXPECT_TRUE(IsStateOnly(n, state));
    Lib().trunc(n, -3);
    EXPECT_TRUE(IsStateOnly(n, state));
  }
}

}  // namespace
