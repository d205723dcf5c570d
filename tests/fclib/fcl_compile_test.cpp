// Compiling formulas: the compiled form's bytes and flags, the lexer's and
// parser's statuses, overload selection, comparison mirroring, constant
// conversion and the size limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/fclib/fcl_host.h"

namespace {

using fcl_test::Bytes;
using fcl_test::Compile;
using fcl_test::ModeScope;
using fcl_test::ScriptedHost;

// Bytes 2 and 3 hold the total length, low byte first: 4 header bytes, an empty string item (type
// byte 1 and its terminator) and the closing zero make 7. The tests expect this form both for
// blank text and after a failed compile.
const std::vector<unsigned char> kEmptyForm = Bytes({0x01, 0x00, 0x07, 0x00, 0x01, 0x00, 0x00});

// One host is built on first use and shared by the tests. "odd type" answers with type 3 so that a
// name the host knows can still be refused with FCL_ERR_NAME.
ScriptedHost& Host() {
  static ScriptedHost host = [] {
    ScriptedHost h;
    h.Text("a", FCL_NUMBER, "1");
    h.Text("x", FCL_NUMBER, "1");
    h.Text("s", FCL_STRING, "");
    h.Text("d", FCL_DATE, "20240131");
    h.Text("t", FCL_TIME, "120000");
    h.Text("b", FCL_LOGICAL, "1");
    h.Text("odd type", 3, "");
    return h;
  }();
  return host;
}

// In number mode 0 an item is a type byte and the eight bytes of the double, nine in all. Tests
// that compare these bytes therefore pin the mode first.
std::vector<unsigned char> DoubleItem(double v) { return fcl_test::NumberItem(v); }

TEST(FclCompile, EmptyAndBlankTextsGiveTheEmptyForm) {
  for (const char* text : {"", "   "}) {
    const auto c = Compile(text, &Host());
    EXPECT_EQ(c.status, 0) << text;
    EXPECT_EQ(c.code, kEmptyForm) << text;
  }
  // Only spaces count as blank. A leading tab is a syntax error even though a valid number follows
  // it.
  const auto tab = Compile("\t1", &Host());
  EXPECT_EQ(tab.status, FCL_ERR_SYNTAX);
  EXPECT_EQ(tab.code, kEmptyForm);
}

TEST(FclCompile, OnePlusTwoInNumberModeZero) {
  ModeScope mode(0);
  const auto c = Compile("1+2", &Host());
  ASSERT_EQ(c.status, 0);
  // Items stand in postfix order: both operands, then the call marker 0x80 with record 9, the same
  // record that ADD(1, 2) selects. The length 25 is 4 + 9 + 9 + 2 + 1.
  const auto expected =
      fcl_test::Join({Bytes({0x02, 0x08, 25, 0x00}), DoubleItem(1.0), DoubleItem(2.0), Bytes({0x80, 9, 0x00})});
  EXPECT_EQ(c.code, expected);
}

TEST(FclCompile, NumberConstantsInADecimalModeAreExchangeTexts) {
  ModeScope mode(1);
  const auto c = Compile("12.50", &Host());
  ASSERT_EQ(c.status, 0);
  // The digits are padded to ten and the exponent makes up for it: 1250000000e-8 is 12.5. The text
  // has 13 characters, so the form takes 4 + 13 + 2 + 1 = 20 bytes, where the 2 is the type byte
  // and the text's terminator.
  const std::string text = "1250000000e-8";
  auto expected = Bytes({0x02, 0x00, static_cast<int>(4 + text.size() + 2 + 1), 0x00, 0x02});
  expected.insert(expected.end(), text.begin(), text.end());
  expected.push_back(0);
  expected.push_back(0);
  EXPECT_EQ(c.code, expected);
}

// In these rows 4 marks a comparison, joined by 32 when a variable is compared and by 64
// otherwise. 128 needs the comparison of a name with a constant to be the whole formula, so adding
// AND b drops it. AND sets 1, OR sets 2, and a single minus or NOT sets 8, while a double minus
// cancels and leaves 0.
TEST(FclCompile, HeaderFlags) {
  struct Case {
    const char* text;
    int flags;
  } cases[] = {
      {"[a] = 1", 4 | 64 | 128},
      {"x = 1", 4 | 32 | 128},
      {"1 < x", 4 | 32 | 128},  // mirrored: the variable stands first
      {"x = 1 AND b", 1 | 4 | 32},
      {"[b] OR [b]", 2},
      {"-[a]", 8},
      {"![b]", 8},
      {"--[a]", 0},
      {"LEN(\"ab\") = 2", 4 | 16 | 64},  // a call on the left: not a plain comparison
      {"[a]", 0},
  };
  for (const Case& c : cases) {
    const auto r = Compile(c.text, &Host());
    ASSERT_EQ(r.status, 0) << c.text;
    EXPECT_EQ(r.code[1], c.flags) << c.text;
  }
}

// A known function with an unsupported argument count is a type error; only an unknown name gives
// FCL_ERR_FUNCTION. Constants that cannot take the other side's type, such as month 13 or hour 24,
// also end as type errors. The constant in b AND 1 is refused, although a number is converted to a
// logical in [b] = 2 and as IF's condition.
TEST(FclCompile, Statuses) {
  struct Case {
    std::string text;
    uint16_t status;
  } cases[] = {
      {"1 +", FCL_ERR_SYNTAX},
      {"\"abc", FCL_ERR_SYNTAX},
      {"\"a\tb\"", FCL_ERR_SYNTAX},
      {"1..2", FCL_ERR_SYNTAX},
      {"'AB'", FCL_ERR_SYNTAX},
      {"a b", FCL_ERR_SYNTAX},
      {"b & b", FCL_ERR_SYNTAX},
      {"(1", FCL_ERR_SYNTAX},
      {"1)", FCL_ERR_SYNTAX},
      {"()", FCL_ERR_SYNTAX},
      {"1,2", FCL_ERR_SYNTAX},
      {"LEFT(,1)", FCL_ERR_SYNTAX},
      {"[]", FCL_ERR_SYNTAX},
      {"x.y(1)", FCL_ERR_SYNTAX},
      {"_abs(1)", FCL_ERR_SYNTAX},
      {"@1x(2)", FCL_ERR_SYNTAX},
      {"1 2", FCL_ERR_SYNTAX},
      {"a LEN(\"a\")", FCL_ERR_SYNTAX},
      {"1\t+ 2", FCL_ERR_SYNTAX},
      {"x.", FCL_ERR_SYNTAX},
      {"FOO(1)", FCL_ERR_FUNCTION},
      {"@FOO(1)", FCL_ERR_FUNCTION},
      {"ROUND(1, 2, 3)", FCL_ERR_TYPE},
      {"IN(1, 2, 3, 4, 5, 6)", FCL_ERR_TYPE},
      {"ROUND()", FCL_ERR_TYPE},
      {"\"a\" + 1", FCL_ERR_TYPE},
      {"!\"a\"", FCL_ERR_TYPE},
      {"[s] = 1", FCL_ERR_TYPE},
      {"IF(b, 2, \"a\")", FCL_ERR_TYPE},
      {"b AND 1", FCL_ERR_TYPE},
      {"[d] = \"2024-13-45\"", FCL_ERR_TYPE},
      {"[b] = \"X\"", FCL_ERR_TYPE},
      {"[t] = \"24:00:00\"", FCL_ERR_TYPE},
      {"[unknown]", FCL_ERR_NAME},
      {"unknown + 1", FCL_ERR_NAME},
      {"[odd type]", FCL_ERR_NAME},
      {std::string(128, '(') + "1", FCL_ERR_LIMIT},
      {std::string(528, ' ') + "1", FCL_ERR_LIMIT},
  };
  for (const Case& c : cases) {
    const auto r = Compile(c.text, &Host());
    EXPECT_EQ(r.status, c.status) << c.text;
    // The code buffer must hold the empty form after every failure, so a caller that goes on to
    // use it never meets a half-written formula.
    EXPECT_EQ(r.code, kEmptyForm) << c.text;
  }
}

TEST(FclCompile, NodePoolAndNestingLimits) {
  // The loop stops at 401 characters, 201 constants and 200 plus signs. That is below the
  // 527-character text limit, so the status comes from the node pool and not from the length.
  std::string sum = "1";
  while (sum.size() < 400) sum += "+1";
  EXPECT_EQ(Compile(sum, &Host()).status, FCL_ERR_POOL);

  // Sixteen levels need only 81 characters, so the refusal is due to depth alone. 15 and 16 sit on
  // either side of the limit.
  auto nested = [](int depth) {
    std::string t;
    for (int i = 0; i < depth; ++i) t += "ABS(";
    t += "1";
    for (int i = 0; i < depth; ++i) t += ")";
    return t;
  };
  EXPECT_EQ(Compile(nested(15), &Host()).status, 0);
  EXPECT_EQ(Compile(nested(16), &Host()).status, FCL_ERR_LIMIT);
  EXPECT_EQ(Compile(nested(20), &Host()).status, FCL_ERR_LIMIT);
}

TEST(FclCompile, CompiledFormAndTextLimits) {
  // 527 characters is the longest text; its form must also fit 528 bytes.
  const std::string long_string = "\"" + std::string(521, 'x') + "\"";  // item 523 bytes
  // Four spaces and 523 characters of literal give exactly 527 characters of text. The type byte
  // and terminator replace the two quotes, so the form is 4 + 523 + 1 = 528 bytes, and both limits
  // are met at once.
  const auto fits = Compile(std::string(4, ' ') + long_string, &Host());
  EXPECT_EQ(fits.status, 0);
  EXPECT_EQ(fits.code.size(), 4u + 523 + 1);
  const std::string half = "\"" + std::string(260, 'y') + "\"";
  // The text has only 525 characters, but the form would need 531 bytes, so this case fails on the
  // form size alone.
  const auto over = Compile(half + "+" + half, &Host());  // 4 + 262 + 262 + 2 + 1 bytes
  EXPECT_EQ(over.status, FCL_ERR_LIMIT);
  EXPECT_EQ(over.code, kEmptyForm);
  EXPECT_EQ(Compile(std::string(527, ' '), &Host()).status, 0);
  EXPECT_EQ(Compile(std::string(528, ' '), &Host()).status, FCL_ERR_LIMIT);
}

// The record number of the last call item.
int LastCall(const fcl_test::Compiled& c) { return c.code.at(c.code.size() - 2); }

// The record depends on name and argument count together: ROUND is 38 with one argument and 39
// with two. Names match in any case shown here, operators can be called as functions, and a
// leading @ or a space before the parenthesis does not change the choice.
TEST(FclCompile, OverloadsByArgumentCount) {
  struct Case {
    const char* text;
    int record;
  } cases[] = {
      {"ROUND(x)", 38},   {"ROUND(x, 2)", 39},   {"round(x, 2)", 39},      {"SUM(x)", 69},
      {"SUM(x, b)", 109}, {"MID(\"a\", 1)", 24}, {"MID(\"a\", 1, 1)", 23}, {"IN(1, 2, 3)", 18},
      {"STR(1, 2)", 26},  {"and(b, b)", 1},      {"EQ(1, 2)", 3},          {"ADD(1, 2)", 9},
      {"NOT(b)", 15},     {"@LEN (\"a\")", 29},  {"DATE()", 40},           {"PAGE(1, 2)", 81},
  };
  for (const Case& c : cases) {
    const auto r = Compile(c.text, &Host());
    ASSERT_EQ(r.status, 0) << c.text;
    EXPECT_EQ(LastCall(r), c.record) << c.text;
  }
}

// Swapping the operands must also turn the operator round, or the result would change: 5 < x is
// stored as x > 5, record 8, and 5 >= x as x <= 5, record 5. If a compile failed here, LastCall
// would read a 0 from the empty form, which matches none of the expected records.
TEST(FclCompile, ComparisonsPutTheVariableOrCallFirst) {
  ModeScope mode(0);
  const auto var = Bytes({FCL_VARIABLE, 'x', 0, 0xFF, 0xFF});
  const auto mirrored = Compile("5 < x", &Host());
  ASSERT_EQ(mirrored.status, 0);
  // The length 21 is 4 for the header, 5 for the variable, 9 for the constant, 2 for the call and
  // 1 for the closing zero.
  EXPECT_EQ(mirrored.code, fcl_test::Join({Bytes({4, 4 | 32 | 128, 21, 0}), var, DoubleItem(5), Bytes({0x80, 8, 0})}));
  const auto ge = Compile("5 >= x", &Host());
  EXPECT_EQ(LastCall(ge), 5);  // LE
  EXPECT_EQ(LastCall(Compile("x < 5", &Host())), 7);
  EXPECT_EQ(LastCall(Compile("1 < 2", &Host())), 7);
  EXPECT_EQ(LastCall(Compile("5 < [a]", &Host())), 7);  // a field is not moved
  const auto call = Compile("1 > LEN(\"ab\")", &Host());
  EXPECT_EQ(LastCall(call), 7);
  EXPECT_EQ(call.code[4], FCL_STRING);  // LEN's argument comes first
}

// Conversion happens while compiling, so the form already holds the other side's type byte: 16 for
// dates, 8 for times, 4 for logicals. Dates lose their separators and gain a century, so 85/01/31
// is stored as 19850131.
TEST(FclCompile, ConstantsConvertToTheOtherSidesType) {
  struct Case {
    const char* text;
    std::vector<unsigned char> constant;
  } cases[] = {
      {"[d] = \"2024-01-31\"", Bytes({16, '2', '0', '2', '4', '0', '1', '3', '1', 0})},
      {"[d] = \"240131\"", Bytes({16, '2', '0', '2', '4', '0', '1', '3', '1', 0})},
      {"[d] = \"85/01/31\"", Bytes({16, '1', '9', '8', '5', '0', '1', '3', '1', 0})},
      {"[t] = \"12:34:56\"", Bytes({8, '1', '2', '3', '4', '5', '6', 0})},
      {"[b] = \"Y\"", Bytes({4, 1})},
      {"[b] = \"n\"", Bytes({4, 0})},
      {"[b] = 2", Bytes({4, 1})},
      {"[b] = 0", Bytes({4, 0})},
      {"IF(1, 2, 3)", Bytes({4, 1})},
  };
  for (const Case& c : cases) {
    const auto r = Compile(c.text, &Host());
    ASSERT_EQ(r.status, 0) << c.text;
    // The constant is searched for because its offset varies with the items before it.
    const auto at = std::search(r.code.begin(), r.code.end(), c.constant.begin(), c.constant.end());
    EXPECT_NE(at, r.code.end()) << c.text;
  }
}

// A quoted character becomes its code, 65 for A, and a leading minus is folded into the constant.
// Inside brackets a backslash is dropped before a closing bracket but kept before b, so [a\b]
// names a field that contains a backslash.
TEST(FclCompile, LexerForms) {
  ModeScope mode(0);
  struct Case {
    const char* text;
    std::vector<unsigned char> first_item;
  } cases[] = {
      {"'A'", DoubleItem(65)},
      {"-5", DoubleItem(-5)},
      {"5.", DoubleItem(5)},
      {"\"a\\\"b\"", Bytes({1, 'a', '"', 'b', 0})},
      {"[a b\\]c]", Bytes({32, 'a', ' ', 'b', ']', 'c', 0, 0xFF, 0xFF})},
      {"[a\\b]", Bytes({32, 'a', '\\', 'b', 0, 0xFF, 0xFF})},
      {"[s]", Bytes({32, 's', 0, 0xFF, 0xFF})},
  };
  // The extra names go into a copy, so the shared host stays the same for the other tests.
  ScriptedHost host = Host();
  host.Text("a b]c", FCL_STRING, "");
  host.Text("a\\b", FCL_STRING, "");
  for (const Case& c : cases) {
    const auto r = Compile(c.text, &host);
    ASSERT_EQ(r.status, 0) << c.text;
    // The first item starts at byte 4, right after the header; whatever follows it is not
    // compared.
    const std::vector<unsigned char> first(r.code.begin() + 4, r.code.begin() + 4 + c.first_item.size());
    EXPECT_EQ(first, c.first_item) << c.text;
  }
  // A minus after an operand subtracts; two minus signs before a name cancel.
  EXPECT_EQ(LastCall(Compile("a -1", &host)), 10);
  // The size leaves room for the header, the five-byte variable item and the closing zero only,
  // which proves that no negation call was emitted.
  EXPECT_EQ(Compile("--a", &host).code.size(), 4u + 5 + 1);
  // A word starting with OR after an operand splits there.
  EXPECT_EQ(Compile("b ORb", &host).status, 0);
  EXPECT_EQ(LastCall(Compile("b ORb", &host)), 2);
}

}  // namespace
