// The executors of the logical, comparison, arithmetic, substring,
// character, LIKE and numeric functions, each case in number mode 0 and in a
// decimal mode.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/fpformat/fpformat.h"
#include "tests/fclib/fcl_host.h"

namespace {

using fcl_test::Eval;
using fcl_test::InDecimal;
using fcl_test::ModeScope;
using fcl_test::ScriptedHost;

// One host serves the tables that go through CHECK_CASES. The lambda fills it on the first call,
// and the static keeps its address valid, since each compile and execute gets that address as the
// callback context. A name that isn't in this table makes the callback return 1.
ScriptedHost& Host() {
  static ScriptedHost host = [] {
    ScriptedHost h;
    h.Text("t1", FCL_TIME, "100000");
    h.Text("t2", FCL_TIME, "093000");
    h.Text("late", FCL_TIME, "235959");
    // Hour 24 and, below, 29 February 2023 have the right number of digits but name no real time
    // or date. STR turns both into status 1003 with an empty string, while the valid neighbours
    // "late" and "leap" convert.
    h.Text("bad time", FCL_TIME, "240000");
    h.Text("leap", FCL_DATE, "20240229");
    h.Text("not leap", FCL_DATE, "20230229");
    h.Binary<double>("nan", FCL_NUMBER, 0x80, std::numeric_limits<double>::quiet_NaN());
    return h;
  }();
  return host;
}

using Case = fcl_test::ModeCase;

// The table must be a true array, because its length comes from sizeof. A null third column
// derives the decimal result from the mode 0 one, and a number given there is also turned into
// exchange text, so both are written as plain decimals.
#define CHECK_CASES(table) FCL_CHECK_MODES(table, &Host())

TEST(FclFunctions, LogicalAndComparison) {
  // A NaN equals 5 in mode 0 but not in a decimal mode, hence the two columns. BETWEEN doesn't
  // swap reversed bounds: 5 is not between 6 and 4. 1.50 and 1.5 are equal as numbers but differ
  // as strings. The double-byte character 82 A0 ranks above the single byte DF, although comparing
  // first bytes alone would put 82 below DF.
  const Case cases[] = {
      {"1 = 1 AND 2 = 2", "L:1", nullptr},
      {"1 = 1 AND 2 = 3", "L:0", nullptr},
      {"1 = 2 OR 2 = 2", "L:1", nullptr},
      {"\"\" = \"\"", "L:1", nullptr},
      {"\"\" < \"A\"", "L:1", nullptr},
      {"\"B\" >= \"A\"", "L:1", nullptr},
      {"[t1] > [t2]", "L:1", nullptr},
      {"[t1] > \"09:30:00\"", "L:1", nullptr},
      {"[nan] = 5", "L:1", "L:0"},
      {"IN([nan], 1, 2)", "L:1", "L:0"},
      {"BETWEEN(5, 5, 5)", "L:1", nullptr},
      {"BETWEEN(5, 6, 4)", "L:0", nullptr},
      {"IN(\"B\", \"A\", \"B\", \"C\")", "L:1", nullptr},
      {"IN(1, 2)", "L:0", nullptr},
      {"IN(3, 1, 2, 4, 3)", "L:1", nullptr},
      {"NOT(0)", "L:1", nullptr},
      {"!-0", "L:1", nullptr},
      {"!(1 = 1)", "L:0", nullptr},
      {"1.50 = 1.5", "L:1", nullptr},
      {"\"1.50\" = \"1.5\"", "L:0", nullptr},
      {"\"\x82\xA0\" > \"\xDF\"", "L:1", nullptr},
      {"1 <> 2 AND 1 != 2 AND 1 <= 1 AND 1 =< 1 AND 2 => 1 AND 1 == 1", "L:1", nullptr},
  };
  CHECK_CASES(cases);
}

TEST(FclFunctions, Arithmetic) {
  // MOD takes the sign of its first argument: -7 by 3 gives -1, and 7 by -3 gives 1. Mode 0 keeps
  // a negative zero, which a decimal mode shows as 0. Joined strings may reach 512 bytes: 300 +
  // 212 passes, while 300 + 213 fails with 1004 and leaves LEN's empty value, 0.
  const Case cases[] = {
      {"1 + 2 * 3", "N:7", nullptr},
      {"(1 - 2) - 3", "N:-4", nullptr},
      {"-(2 + 3) * 4", "N:-20", nullptr},
      {"0.1 + 0.2", "N:0.30000000000000004", "N:0.3"},
      {"7 / 4", "N:1.75", nullptr},
      {"1 / 3", "N:0.3333333333333333", "N:0.33333333333333333333333333333333333333333333"},
      {"DIV(5, 0)", "E1009 N:0", nullptr},
      {"MOD(7, 3)", "N:1", nullptr},
      {"MOD(-7, 3)", "N:-1", nullptr},
      {"MOD(7, -3)", "N:1", nullptr},
      {"MOD(7.5, 2)", "N:1.5", nullptr},
      {"NEG(0)", "N:-0", "N:0"},
      {"INT(-0.5)", "N:-0", "N:0"},
      {"\"\" + \"\"", "S:", nullptr},
      {"\"ab\" + \"cd\"", "S:abcd", nullptr},
      {"LEN(REP(\"a\", 300) + REP(\"b\", 212))", "N:512", nullptr},
      {"LEN(REP(\"a\", 300) + REP(\"b\", 213))", "E1004 N:0", nullptr},
  };
  CHECK_CASES(cases);
  ModeScope mode(1);
  // Unlike DIV(5, 0), which reports 1009, MOD by zero ends with status 0: the value is zero in a
  // decimal mode and a NaN in mode 0.
  EXPECT_EQ(Eval("MOD(5, 0)"), InDecimal("N:0"));
  ModeScope mode0(0);
  // Only the prefix and the letters "nan" are checked, because to_chars may put a minus sign in
  // front of a NaN.
  EXPECT_EQ(Eval("MOD(5, 0)").substr(0, 2), "N:");
  EXPECT_NE(Eval("MOD(5, 0)").find("nan"), std::string::npos);
}

TEST(FclFunctions, Substrings) {
  // Counts lose their fraction (2.9 acts as 2), and a negative one gives an empty string. A count
  // of 65537 acts as 1, which is its low 16 bits. MID counts positions from 1, so position 0 gives
  // nothing. When a cut splits a double-byte character, the half that remains becomes a space: the
  // first two bytes of "a" 82 A0 come out as "a" and a space, so the length still holds.
  const Case cases[] = {
      {"LEFT(\"ABC\", 5)", "S:ABC", nullptr},
      {"LEFT(\"ABC\", -1)", "S:", nullptr},
      {"LEFT(\"ABC\", 0)", "S:", nullptr},
      {"RIGHT(\"ABCDE\", 2)", "S:DE", nullptr},
      {"MID(\"ABCDE\", 2, 2)", "S:BC", nullptr},
      {"MID(\"ABCDE\", 2)", "S:BCDE", nullptr},
      {"MID(\"ABCDE\", 0, 3)", "S:", nullptr},
      {"MID(\"ABCDE\", 6)", "S:", nullptr},
      {"MID(\"ABCDE\", 5, 9)", "S:E", nullptr},
      {"LEFT(\"ABCDE\", 2.9)", "S:AB", nullptr},
      {"LEFT(\"AB\", -0.5)", "S:", nullptr},
      {"LEFT(\"ABC\", 65537)", "S:A", nullptr},
      {"RIGHT(\"ABC\", 65537)", "S:C", nullptr},
      {"MID(\"ABC\", 2, 65537)", "S:B", nullptr},
      {"LEFT(\"a\x82\xA0\", 2)", "S:a ", nullptr},
      {"RIGHT(\"\x82\xA0\x61\", 2)", "S: a", nullptr},
      {"MID(\"a\x82\xA0\x62\", 3, 1)", "S: ", nullptr},
      {"LEFT(\"\x82\xA0\", 2)", "S:\x82\xA0", nullptr},
  };
  CHECK_CASES(cases);
  // Kept in a named string because the table holds only a pointer to its text, which must live
  // until the check has run.
  const std::string long_piece = "S:" + std::string(300, 'x') + std::string(200, 'y');
  const Case long_case[] = {{"LEFT(REP(\"x\", 300) + REP(\"y\", 200), 500)", long_piece.c_str(), nullptr}};
  CHECK_CASES(long_case);
}

TEST(FclFunctions, CharactersAndConversions) {
  // A single-quoted character counts as a number: CHR accepts 'a', while ASC, which wants a
  // string, fails to compile with 1003. CHR gives an empty string for control codes, values
  // outside a byte and the lead byte 129. STR's width is a minimum, so -1235 overruns a width of
  // 3. 2.125 is exact in binary, so its 2.13 shows that a tie rounds away from zero.
  const Case cases[] = {
      {"LEN(\"\")", "N:0", nullptr},
      {"LEN(\"\x82\xA0\")", "N:2", nullptr},
      {"LEN(REP(\"ab\", 256))", "N:512", nullptr},
      {"LEN(REP(\"ab\", 257))", "E1004 N:0", nullptr},
      {"REP(\"ab\", 0)", "S:", nullptr},
      {"REP(\"ab\", -1)", "S:", nullptr},
      {"REP(\"ab\", 3)", "S:ababab", nullptr},
      {"LEN(SPC(512))", "N:512", nullptr},
      {"SPC(513)", "E1004 S:", nullptr},
      {"SPC(-3)", "S:", nullptr},
      {"AT(\"ABCABC\", \"BC\")", "N:2", nullptr},
      {"AT(\"ABC\", \"\")", "N:1", nullptr},
      {"AT(\"\", \"\")", "N:1", nullptr},
      {"AT(\"AB\", \"ABC\")", "N:0", nullptr},
      {"ASC(\"\")", "N:0", nullptr},
      {"ASC(\"\x82\xA0\")", "N:130", nullptr},
      {"ASC('A')", "C1003", nullptr},
      {"CHR(65)", "S:A", nullptr},
      {"CHR('a')", "S:a", nullptr},
      {"CHR(10)", "S:", nullptr},
      {"CHR(0)", "S:", nullptr},
      {"CHR(300)", "S:", nullptr},
      {"CHR(-5)", "S:", nullptr},
      {"CHR(129)", "S:", nullptr},
      {"CHR(161)", "S:\xA1", nullptr},
      {"STR(1 = 1)", "S:1", nullptr},
      {"STR(\"abc\")", "S:abc", nullptr},
      {"STR([leap])", "S:2024/02/29", nullptr},
      {"STR([not leap])", "E1003 S:", nullptr},
      {"STR([late])", "S:23:59:59", nullptr},
      {"STR([bad time])", "E1003 S:", nullptr},
      {"STR(2.5)", "S:2.500000", "S:2.5"},
      {"STR(2.500)", "S:2.500000", "S:2.5"},
      {"STR(100)", "S:100.000000", "S:100"},
      {"STR(-0)", "S:-0.000000", "S:0"},
      {"STR(3.14159, 8, 2)", "S:    3.14", nullptr},
      {"STR(2.5, 0)", "S:2.5", nullptr},
      {"STR(2.125, 6, 2)", "S:  2.13", nullptr},
      {"STR(-1234.5, 3, 0)", "S:-1235", nullptr},
      {"STR(0.004, 0, 2)", "S:0.00", nullptr},
      {"STR(1, 513)", "E1004 S:", nullptr},
  };
  CHECK_CASES(cases);
}

TEST(FclFunctions, StrOfADoubleIsTheLibrarysPercentF) {
  // STR of one number in mode 0 gives the "%f" text of gTVdtoa: values
  // with few decimals, the ends of their range, halves at the seventh
  // decimal and values of every size.
  std::vector<double> values = {0.0, -0.0, 0.5, -20.25, 999999999.5, 999999999.999999, 1e9, 0.000001, -0.000001,
                                0.0000005, 0.0000004999, 123456.7890125, 0.1, 1.0 / 3, 1e-300, 1e300,
                                std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()};
  // The constant seed makes a failing value come back on the next run of the same build.
  std::mt19937_64 rng(5);
  for (int i = 0; i < 3000; ++i) {
    const double v = static_cast<double>(static_cast<int64_t>(rng() % 2'000'000'000'000'000)) /
                     std::pow(10.0, static_cast<double>(rng() % 16)) * (rng() % 2 == 0 ? 1 : -1);
    values.push_back(v);
    // Cuts v to six decimals and adds half a unit of the sixth: 1.2345678 becomes 1.234567 and
    // then 1.2345675. The double lies on or right beside the tie, where a small error in the
    // scaling would change the last printed digit.
    values.push_back(std::floor(v * 1e6) / 1e6 + 5e-7);
    // Numbers of at most six decimals on both sides of 1e9, which print
    // without gTVdtoa, and the doubles next to them, which do not.
    const uint64_t digits = rng() % 9'999'999'999'999'999 % static_cast<uint64_t>(std::pow(10.0, 1 + rng() % 16));
    const double six = static_cast<double>(digits) / std::pow(10.0, static_cast<double>(rng() % 7)) *
                       (rng() % 2 == 0 ? 1 : -1);
    values.push_back(six);
    // nextafter moves by one representable double toward its second argument, so the value is no
    // longer the closest double to a six-decimal number.
    values.push_back(std::nextafter(six, 0.0));
    values.push_back(std::nextafter(six, 2e9));
  }
  ModeScope mode(0);
  ScriptedHost host;
  for (double v : values) {
    // Each pass replaces "x" with the raw bytes of v, so no decimal text comes between the value
    // and STR.
    host.Binary<double>("x", FCL_NUMBER, 0x80, v);
    // The longest "%f" text of a double has a sign, 309 integer digits, the point and six
    // decimals, 317 characters in all, so nothing is cut off.
    char want[700];
    gTVdtoa(want, sizeof want, "%f", v);
    // Comparing text rather than numbers tells -0.0 from 0.0 and lets a NaN match itself.
    EXPECT_EQ(Eval("STR([x])", &host), std::string("S:") + want) << v;
  }
}

TEST(FclFunctions, Like) {
  // A star stops at the first place where the text after it fits and never tries a later one. For
  // "axbyb" against "a*b" it takes "x", the b matches, and the leftover "yb" makes the result 0;
  // "axyb" has a single b and matches. A question mark takes a whole double-byte character. The
  // four backslashes are two in the formula, and they make the star an ordinary character.
  const Case cases[] = {
      {"LIKE(\"\", \"\")", "L:1", nullptr},
      {"LIKE(\"a\", \"\")", "L:0", nullptr},
      {"LIKE(\"\", \"*\")", "L:1", nullptr},
      {"LIKE(\"abc\", \"*\")", "L:1", nullptr},
      {"LIKE(\"a\", \"?\")", "L:1", nullptr},
      {"LIKE(\"\x82\xA0\", \"?\")", "L:1", nullptr},
      {"LIKE(\"ab\", \"?\")", "L:0", nullptr},
      {"LIKE(\"\", \"?*\")", "L:0", nullptr},
      {"LIKE(\"abc\", \"?*\")", "L:1", nullptr},
      {"LIKE(\"abc\", \"a*\")", "L:1", nullptr},
      {"LIKE(\"bab\", \"*a*\")", "L:1", nullptr},
      {"LIKE(\"abab\", \"*b\")", "L:0", nullptr},
      {"LIKE(\"axbyb\", \"a*b\")", "L:0", nullptr},
      {"LIKE(\"axyb\", \"a*b\")", "L:1", nullptr},
      {"LIKE(\"a*\", \"a\\\\*\")", "L:1", nullptr},
      {"LIKE(\"ab\", \"a\\\\*\")", "L:0", nullptr},
      {"LIKE(\"abc\", \"A*\")", "L:0", nullptr},
      {"LIKE(\"xaybzc\", \"*a?b*c\")", "L:1", nullptr},
      {"LIKE(\"aXbXcXdXeXfXgXhXi\", \"a*b*c*d*e*f*g*h*i\")", "L:1", nullptr},
      {"LIKE(REP(\"ab\", 250), REP(\"a?\", 250))", "L:1", nullptr},
      {"LIKE(REP(\"ab\", 250), REP(\"?\", 501))", "L:0", nullptr},
  };
  CHECK_CASES(cases);
}

TEST(FclFunctions, Numeric) {
  // A positive second argument rounds to the left of the point and a negative one keeps that many
  // decimals: 2 turns 1250 into 1300, and -2 turns 3.14159 into 3.14. Halves go away from zero on
  // both sides. 1.005 has no exact double and the nearest lies just below it, so mode 0 gives 1
  // where a decimal mode gives 1.01.
  const Case cases[] = {
      {"ROUND(2.5)", "N:3", nullptr},
      {"ROUND(-2.5)", "N:-3", nullptr},
      {"ROUND(2.4)", "N:2", nullptr},
      {"ROUND(1234, 2)", "N:1200", nullptr},
      {"ROUND(1250, 2)", "N:1300", nullptr},
      {"ROUND(-1250, 2)", "N:-1300", nullptr},
      {"ROUND(3.14159, -2)", "N:3.14", nullptr},
      {"ROUND(2.5, -1)", "N:2.5", nullptr},
      {"ROUND(2.001, -2)", "N:2", nullptr},
      {"ROUND(1.005, -2)", "N:1", "N:1.01"},
      {"ROUND(1234, 2.7)", "N:1200", nullptr},
      {"ROUND(3.14159, -2.7)", "N:3.14", nullptr},
      {"INT(-2.7)", "N:-2", nullptr},
      {"INT(2.7)", "N:2", nullptr},
      {"ABS(-0)", "N:0", nullptr},
      {"ABS(-3)", "N:3", nullptr},
      {"ABS(2.5)", "N:2.5", nullptr},
  };
  CHECK_CASES(cases);
  // Places beyond what a decimal holds: zero, or the value itself.
  ModeScope mode(1);
  EXPECT_EQ(Eval("ROUND(5, 2000)"), InDecimal("N:0"));
  EXPECT_EQ(Eval("ROUND(-5, 2147483647)"), InDecimal("N:0"));
  EXPECT_EQ(Eval("ROUND(1.5, -2000)"), InDecimal("N:1.5"));
  // The lowest 32-bit integer has no positive counterpart in 32 bits, so the place count can't
  // simply be negated in that width.
  EXPECT_EQ(Eval("ROUND(1.5, -2147483648)"), InDecimal("N:1.5"));
  // A large place count still within the value's nine digits rounds normally: 1.23 hundred
  // millions becomes 1.
  EXPECT_EQ(Eval("ROUND(123456789, 8)"), InDecimal("N:100000000"));
}

}  // namespace
