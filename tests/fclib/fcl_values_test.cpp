// IF and SELECT with their type rules, PAGE in both kinds of number mode,
// VAL, REVERSE and REPLACE.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fclib/test_hooks.h"
#include "tests/fclib/fcl_host.h"

namespace {

using fcl_test::Bytes;
using fcl_test::Eval;
using fcl_test::Exchange;
using fcl_test::Execute;
using fcl_test::ModeCase;
using fcl_test::ModeScope;
using fcl_test::ScriptedHost;

// The host is built once, on first use, and handed out by reference, so the tests that use it
// share the same entries under the names their formulas put in brackets. The two bad entries have
// the right shape but no meaning: 250000 would be hour 25 and 20240230 would be 30 February.
ScriptedHost& Host() {
  static ScriptedHost host = [] {
    ScriptedHost h;
    h.Text("s", FCL_STRING, "text");
    // Declared as strings; fetched as a number and as a field item.
    h["number as string"] = {FCL_STRING, 0x8002, std::string("\0\0\0\0\0\0\x14\x40", 8)};  // 5.0
    // The length 4 is given because a string built from the bare literal would stop at the zero
    // byte and lose it.
    h["item as string"] = {FCL_STRING, FCL_FIELD, std::string("abc\0", 4)};
    h.Text("d", FCL_DATE, "20240131");
    h.Text("t", FCL_TIME, "12:34:56");
    h.Text("bad time", FCL_TIME, "250000");
    h.Text("bad date", FCL_DATE, "20240230");
    return h;
  }();
  return host;
}

// Wraps items in a four-byte header and a closing zero, then stores the total size in byte 2. The
// eight item bytes used below give 4 + 8 + 1 = 13. The size is cut to one byte and byte 3 stays 0,
// so a form must not be longer than 255 bytes.
std::vector<unsigned char> Form(int type, std::vector<unsigned char> items) {
  std::vector<unsigned char> code = Bytes({type, 0, 0, 0});
  code.insert(code.end(), items.begin(), items.end());
  code.push_back(0);
  code[2] = static_cast<unsigned char>(code.size());
  return code;
}

TEST(FclValues, IfAndSelectTypeRules) {
  // A C row has no value after its code, and it applies even if the chosen argument alone would
  // do: IF(1 = 1, "a", 1) picks "a" but gives C1003. An E row still carries a value, here the
  // empty text. SELECT counts from 1 and cuts its index, so 3.9 picks the third value and 2.999
  // the second. An index of 3000000000, too large for a 32-bit int, must fail just as 4 does with
  // three values.
  const ModeCase cases[] = {
      {"IF(1 = 1, \"a\", \"b\")", "S:a", nullptr},
      {"IF(1 = 2, \"a\", \"b\")", "S:b", nullptr},
      {"IF(1 = 1, 2.5, 3)", "N:2.5", nullptr},
      {"IF(1 = 2, 1 = 1, 1 = 2)", "L:0", nullptr},
      // The result takes the second argument's type; constants convert to it.
      {"IF(1 = 1, [d], \"2024-02-01\")", "D:20240131", nullptr},
      {"IF(1 = 2, [d], \"2024-02-01\")", "D:20240201", nullptr},
      {"IF(1 = 2, [t], \"01:02:03\")", "T:010203", nullptr},
      {"IF(1 = 1, \"a\", 1)", "C1003", nullptr},
      {"IF(1 = 1, [d], [s])", "C1003", nullptr},
      {"IF(\"x\", 1, 2)", "C1003", nullptr},
      // Only the chosen value's type matters at run time.
      {"IF(1 = 1, [s], [number as string])", "S:text", nullptr},
      {"IF(1 = 2, [s], [number as string])", "N:5", nullptr},
      {"IF(1 = 1, [item as string], [s])", "E1003 S:", nullptr},
      {"IF(1 = 2, [item as string], [s])", "S:text", nullptr},
      {"SELECT(2, \"a\", \"b\", \"c\")", "S:b", nullptr},
      {"SELECT(1, \"a\", \"b\")", "S:a", nullptr},
      {"SELECT(3.9, 1, 2, 3, 4)", "N:3", nullptr},
      {"SELECT(2.999, \"a\", \"b\", \"c\")", "S:b", nullptr},
      {"SELECT(0, \"a\", \"b\", \"c\")", "E1003 S:", nullptr},
      {"SELECT(-1, \"a\", \"b\", \"c\")", "E1003 S:", nullptr},
      {"SELECT(4, \"a\", \"b\", \"c\")", "E1003 S:", nullptr},
      {"SELECT(3000000000, \"a\", \"b\", \"c\")", "E1003 S:", nullptr},
      {"SELECT(10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10)", "N:10", nullptr},
      {"SELECT(2, [d], \"2024-02-01\")", "D:20240201", nullptr},
      {"SELECT(2, \"a\", 1)", "C1003", nullptr},
      {"SELECT(2, [s], [item as string])", "E1003 S:", nullptr},
      {"SELECT(1, [s], [item as string])", "S:text", nullptr},
  };
  FCL_CHECK_MODES(cases, &Host());
  // A logical whose byte is 2 is copied as 1.
  ModeScope mode(0);
  // The operands come before the call: 1 is the condition, 2 and 0 are the two candidates. A
  // result byte of 0 would mean the wrong candidate was taken, and 2 that the byte was passed on
  // unchanged.
  const auto code = Form(FCL_LOGICAL, Bytes({FCL_LOGICAL, 1, FCL_LOGICAL, 2, FCL_LOGICAL, 0, FCL_CALL, 66}));
  const auto o = Execute(code);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.value[0], FCL_LOGICAL);
  EXPECT_EQ(o.value[1], 1);
}

TEST(FclValues, IfAndSelectPassTheLongestHostText) {
  // The host may supply 517 bytes of text; the choosing functions copy any
  // value, whatever the limit of the texts that functions build.
  ScriptedHost host;
  const std::string longest(517, 'L');
  host.Text("n", FCL_STRING, longest);
  host.Text("d", FCL_DATE, "20240131");
  host.Binary<uint8_t>("t", FCL_LOGICAL, 0x10, 1);
  host.Binary<uint8_t>("f", FCL_LOGICAL, 0x10, 0);
  for (int mode : {0, 1}) {
    ModeScope scope(mode);
    for (const char* formula : {"IF([t], [n], \"x\")", "IF([f], \"x\", [n])", "SELECT(1, [n], [n])",
                                "SELECT(2, \"x\", [n])", "LEFT(IF([t], [n], \"x\"), 512)"}) {
      // rfind with position 0 tests whether the formula starts with LEFT. Only that formula
      // shortens the text, to 512 characters; the others must return all 517.
      const std::string want = "S:" + (std::string(formula).rfind("LEFT", 0) == 0 ? longest.substr(0, 512) : longest);
      EXPECT_EQ(Eval(formula, &host), want) << formula << " mode " << mode;
    }
    // Adding even an empty text makes + build a new text of 517 characters, and a built text has
    // to stay within 512.
    EXPECT_EQ(Eval("IF([t], [n], \"x\") + \"\"", &host), "E1004 S:") << "mode " << mode;
  }
}

TEST(FclValues, PageCountsInEachModeWithItsOwnCounter) {
  // The counters outlive a formula and a ModeScope, so pages counted earlier in the same process
  // would shift the numbers below.
  tv::fclib::ResetPageForTesting();
  {
    ModeScope mode(0);
    EXPECT_EQ(Eval("PAGE()"), "S:1");
    EXPECT_EQ(Eval("PAGE()"), "S:2");
    EXPECT_EQ(Eval("PAGE()"), "S:3");
    // PAGE with arguments returns its start value without using it up: the next plain PAGE() gives
    // 10 again, and only the one after that adds the step and gives 15.
    EXPECT_EQ(Eval("PAGE(10, 5)"), "S:10");
    EXPECT_EQ(Eval("PAGE()"), "S:10");
    EXPECT_EQ(Eval("PAGE()"), "S:15");
    EXPECT_EQ(Eval("PAGE(-3, 1)"), "S:0");
    // The counter itself runs below zero while the text shows 0. It goes through -3, -2, -1, 0 and
    // 1, which gives four zeros and then 1.
    for (const char* want : {"S:0", "S:0", "S:0", "S:0", "S:1"}) EXPECT_EQ(Eval("PAGE()"), want);
    EXPECT_EQ(Eval("PAGE(1.5, 1)"), "S:1");
    EXPECT_EQ(Eval("PAGE()"), "S:1");
    EXPECT_EQ(Eval("PAGE()"), "S:2");
    // The start value is held at the largest 32-bit int instead of wrapping to a negative page.
    EXPECT_EQ(Eval("PAGE(3000000000, 1)"), "S:2147483647");
  }
  {
    // The decimal modes start at 1 with step 1 too, on a pair of their own.
    ModeScope mode(1);
    EXPECT_EQ(Eval("PAGE()"), "S:" + Exchange("1"));
    EXPECT_EQ(Eval("PAGE()"), "S:" + Exchange("2"));
    EXPECT_EQ(Eval("PAGE(1.5, 1)"), "S:" + Exchange("1.5"));
    EXPECT_EQ(Eval("PAGE()"), "S:" + Exchange("1.5"));
    EXPECT_EQ(Eval("PAGE()"), "S:" + Exchange("2.5"));
    EXPECT_EQ(Eval("PAGE(-3, 0.5)"), "S:" + Exchange("-3"));
    EXPECT_EQ(Eval("PAGE()"), "S:" + Exchange("-3"));
    EXPECT_EQ(Eval("PAGE()"), "S:" + Exchange("-2.5"));
  }
  ModeScope mode(7);
  // Mode 7 goes on from the pair that mode 1 left behind: -2.5 plus the step 0.5 is -2. Back in
  // mode 0 the other pair still holds 2147483647.
  EXPECT_EQ(Eval("PAGE()"), "S:" + Exchange("-2"));
  FCLSETMODE(0);
  EXPECT_EQ(Eval("PAGE()"), "S:2147483647");
}

TEST(FclValues, Val) {
  // Mode 0 reads the number at the start of a text and stops at the first character that doesn't
  // fit, so "2024-01-31" gives 2024. The decimal column expects the text to pass through as it is,
  // even "abc".
  const ModeCase cases[] = {
      {"VAL(\"12.5abc\")", "N:12.5", "N:12.5abc"},
      {"VAL(\"abc\")", "N:0", "N:abc"},
      // Number mode 0 reads decimal texts only (the fetch's grammar).
      {"VAL(\"0x10\")", "N:0", "N:0x10"},
      {"VAL(\"inf\")", "N:0", "N:inf"},
      {"VAL(\" -12.5e1x\")", "N:-125", "N: -12.5e1x"},
      {"VAL(1 = 1)", "N:1", "N:1"},
      {"VAL(1 = 2)", "N:0", "N:0"},
      {"VAL(2.5)", "N:2.5", nullptr},
      {"VAL([d])", "N:20240131", "N:20240131"},
      {"VAL(\"2024-01-31\")", "N:2024", "N:2024-01-31"},
      {"VAL([t])", "N:123456", "N:123456"},
      {"VAL([bad time])", "E1003 N:0", "E1003 N:0"},
      {"VAL([bad date])", "E1003 N:0", "E1003 N:0"},
      // A type VAL does not take writes nothing: the number zero.
      {"VAL([item as string])", "N:0", "N:0"},
  };
  for (const ModeCase& c : cases) {
    {
      ModeScope mode(0);
      EXPECT_EQ(Eval(c.formula, &Host()), c.mode0) << c.formula;
    }
    ModeScope mode(1);
    // A row with no third column expects its mode 0 result rewritten by InDecimal. The inner
    // braces above end the first ModeScope before this one starts.
    EXPECT_EQ(Eval(c.formula, &Host()), c.decimal != nullptr ? c.decimal : fcl_test::InDecimal(c.mode0))
        << c.formula;
  }
}

TEST(FclValues, ReverseKeepsDoubleByteCharactersWholeAndMirrorsBrackets) {
  // Some literals are split because a hex escape takes every hex digit that follows: without the
  // break, the b after \xA0 would become part of the escape. Brackets are swapped in both
  // directions, so a closing 0x81 0x68 turns into 0x81 0x67, just as 0x81 0x65 turns into 0x81
  // 0x66.
  const std::pair<const char*, const char*> cases[] = {
      {"REVERSE(\"abc\")", "S:cba"},
      {"REVERSE(\"\")", "S:"},
      {"REVERSE(\"a\x82\xA0" "b\")", "S:b\x82\xA0" "a"},
      {"REVERSE(\"(a[b]{c}<d>)\")", "S:(<d>{c}[b]a)"},
      {"REVERSE(\"\xA2x\")", "S:x\xA3"},
      {"REVERSE(\"\x81\x75x\")", "S:x\x81\x76"},
      {"REVERSE(\"\x81\x69\x81\x6D\x81\x79\")", "S:\x81\x7A\x81\x6E\x81\x6A"},
      {"REVERSE(\"\x81\x65\x81\x68\")", "S:\x81\x67\x81\x66"},
      // A lead byte at the end is a character of its own.
      {"REVERSE([lead at end])", "S:\x82" "a"},
  };
  ScriptedHost host;
  host.Text("lead at end", FCL_STRING, "a\x82");
  for (const auto& [formula, want] : cases) {
    ModeScope mode(0);
    EXPECT_EQ(Eval(formula, &host), want) << formula;
  }
}

TEST(FclValues, ReplaceIsBoundedByTheStringLimit) {
  // Matches are taken from the left and do not overlap, so "aaa" becomes "b" plus the leftover
  // "a". An empty search text changes nothing. The limit applies to the result: 256 doubled
  // letters make exactly 512 and pass, while 511 letters plus "dd" make 513 and fail, although the
  // input had only 512.
  const std::pair<const char*, std::string> cases[] = {
      {"REPLACE(\"aaaa\", \"aa\", \"b\")", "S:bb"},
      {"REPLACE(\"aaa\", \"aa\", \"b\")", "S:ba"},
      {"REPLACE(\"abc\", \"\", \"x\")", "S:abc"},
      {"REPLACE(\"ab\", \"abc\", \"x\")", "S:ab"},
      {"REPLACE(\"\", \"a\", \"x\")", "S:"},
      {"REPLACE(\"abcabc\", \"b\", \"\")", "S:acac"},
      {"REPLACE(\"x\x82\x61\", \"\x61\", \"y\")", "S:x\x82y"},  // a match may begin inside a character
      {"REPLACE(REP(\"a\", 256), \"a\", \"bb\")", "S:" + std::string(512, 'b')},
      {"REPLACE(REP(\"a\", 257), \"a\", \"bb\")", "E1004 S:"},
      {"REPLACE(REP(\"a\", 511) + \"c\", \"c\", \"dd\")", "E1004 S:"},
  };
  for (const auto& [formula, want] : cases) {
    ModeScope mode(0);
    EXPECT_EQ(Eval(formula), want) << formula;
  }
}

}  // namespace
