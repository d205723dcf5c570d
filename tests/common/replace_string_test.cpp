/*
 * Exercises the text helpers for replacing, cutting, classifying, comparing and searching, mostly
 * from tables of input and expected result. The helpers differ in how they deliver results: some
 * change their argument in place, some fill a string or a caller's char buffer, and some return a
 * pointer into the text they were given. They also differ on null, empty and not-found input, so
 * the tables pin those answers function by function.
 */
#include "common/replace_string.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/lexception.h"
#include "tests/common/raised.h"

namespace {

// Replacement runs once from left to right and does not look again at inserted text: "aaa" with a
// to aa gives six letters and stops. An empty replacement changes nothing here, whereas
// gStr_Replace deletes the match when its replacement is null.
TEST(ReplaceText, ReplaceString) {
  struct Case {
    LString text, search, replacement, result;
  } cases[] = {
      {"YYYY-MM-DD", "YYYY", "%Y", "%Y-MM-DD"},
      {"aaa", "a", "aa", "aaaaaa"},
      {"abab", "ab", "b", "bb"},
      {"aaaa", "aa", "b", "bb"},
      {"abc", "b", "", "abc"},
      {"abc", "", "x", "abc"},
      {"MON MONTH", "MONTH", "%m", "MON %m"},
  };
  for (const Case& c : cases) {
    LString s = c.text;
    // The returned reference must be the argument itself, not a copy.
    EXPECT_EQ(&gReplaceString(s, c.search, c.replacement), &s);
    EXPECT_EQ(s, c.result) << c.text << " " << c.search << " " << c.replacement;
  }
}

TEST(ReplaceText, StrReplace) {
  const LString dash = "-";
  const LString slash = "/";
  const LString doubled = "--";
  struct Case {
    LString src, search;
    const LString* replacement;
    LString out;
  } cases[] = {
      {"2024-01-02", "-", nullptr, "20240102"},
      {"2024-01-02", "-", &slash, "2024/01/02"},
      {"a-b", "-", &doubled, "a--b"},
      {"a--b", "-", nullptr, "ab"},
      {"abc", "", &dash, "abc"},
  };
  for (const Case& c : cases) {
    // Old content has to be overwritten, not appended to.
    LString out = "junk";
    EXPECT_EQ(gStr_Replace(c.src, c.search, c.replacement, out), c.out) << c.src;
  }
}

// A quote is closed only by the character that opened it, so the double quote inside '...' has no
// effect. An unclosed quote protects the text up to its end.
TEST(ReplaceText, ReplaceCharsOutsideQuotes) {
  struct Case {
    const char* text;
    std::vector<char> targets;
    char replacement;
    std::vector<char> quotes;
    LString out;
  } cases[] = {
      {"a,\"b,c\",d", {','}, ';', {'"'}, "a;\"b,c\";d"},
      {"'x,y\",z',w", {','}, ';', {'"', '\''}, "'x,y\",z';w"},
      {"a b\tc", {' ', '\t'}, '_', {}, "a_b_c"},
      {"\"open,never closed", {','}, ';', {'"'}, "\"open,never closed"},
      {"", {','}, ';', {'"'}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReplaceString(c.text, c.targets, c.replacement, c.quotes), c.out) << c.text;
  }
  EXPECT_EQ(ReplaceString(nullptr, {','}, ';', {}), "");
}

// Start and length count characters from 1, with 0 taken as 1 and a negative start counted from
// the end: -3 is the first of three. A length of -1 runs to the end. A start outside the text
// takes nothing.
TEST(ReplaceText, Mid) {
  const LString three = "\xE3\x81\x82" "b" "\xC3\xA9";  // あ b é
  struct Case {
    LString source;
    int start, length;
    LString out;
    int taken;
  } cases[] = {
      {three, -1, -1, "\xC3\xA9", 1},
      {three, 2, 5, "b\xC3\xA9", 2},
      {three, 0, 1, "\xE3\x81\x82", 1},
      {three, 1, -1, three, 3},
      {three, -3, 2, "\xE3\x81\x82" "b", 2},
      {three, 4, 1, "", 0},
      {three, -4, 1, "", 0},
      {three, 1, 0, "", 0},
      {"", 1, 1, "", 0},
  };
  for (const Case& c : cases) {
    // The result is appended, so the marker must survive in front of it.
    LString out = "<";
    EXPECT_EQ(gStr_Mid(c.source, c.start, c.length, out), c.taken) << c.start << " " << c.length;
    EXPECT_EQ(out, "<" + c.out) << c.start << " " << c.length;
  }
  // The one character asked for, a, is well formed, yet the call raises, so bytes after the
  // requested part are examined too.
  for (const LString& bad : {LString("a\x81"), LString("a\xE3\x81")}) {
    const auto [code, message] = Raised([&] { LString out; gStr_Mid(bad, 1, 1, out); });
    EXPECT_EQ(code, static_cast<int>(0x800C0007));
    EXPECT_EQ(message, "Unknown character code is included.@gStr_HowBytes_Char@gStr_Mid");
  }
}

// The two checks are not nested: an empty text or a lone sign passes as integer but not as
// numeric. A fraction of zeros still counts as integer, so "12.000" passes and "12.5" does not,
// and an exponent is numeric only.
TEST(ReplaceText, NumericAndIntegerShapes) {
  struct Case {
    const char* text;
    int numeric;
    int integer;
  } cases[] = {
      {"12.000", 1, 1}, {"12.5", 1, 0}, {"-7", 1, 1}, {"+7", 1, 1}, {"\x19", 1, 1},
      {"", 0, 1},       {"+", 0, 1},    {"-", 0, 1},  {".5", 1, 0}, {"5.", 1, 1},
      {"1e5", 1, 0},    {"1.5E-3", 1, 0}, {"1e.5", 0, 0}, {"1e5e3", 0, 0}, {"1.2.3", 0, 0},
      {"1a2", 0, 0},    {"1ex5", 0, 0}, {"abc", 0, 0}, {"12 ", 0, 0}, {"1e", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gIsNumericText(c.text), c.numeric) << c.text;
    EXPECT_EQ(gIsIntegerText(c.text), c.integer) << c.text;
  }
}

TEST(ReplaceText, Comparisons) {
  EXPECT_EQ(gStrNICmp("abcX", "ABCy", 3), 0);
  EXPECT_EQ(gStrNICmp("abcX", "ABCy", 4), -1);
  EXPECT_EQ(gStrNICmp("ab", "abc", 5), -1);
  // Bytes compare as unsigned, so 0xFF ranks above 0x01; as signed char it would be negative and
  // the result would flip.
  EXPECT_EQ(gStrNCmp("ab\xFF", "ab\x01", 3), 1);
  EXPECT_EQ(gStrNCmp("abc", "abd", 2), 0);
  EXPECT_EQ(gStrICmp("Hello", "hELLO"), 0);
  EXPECT_EQ(gStrICmp("Hello", "hell"), 1);
  EXPECT_EQ(gStrICmp("a", "B"), -1);
}

TEST(ReplaceText, CharBufferFunctions) {
  char out[32];
  EXPECT_STREQ(gStrUpper("abC1é", out), "ABC1é");
  EXPECT_STREQ(gStrRemoveChars("2024-01/02", out, "-/"), "20240102");
  EXPECT_STREQ(gDigitsOnly("a1b2-3", out), "123");
  LString s;
  EXPECT_EQ(gTrimRightBlanks("  ab  ", s), 4);
  EXPECT_EQ(s, "  ab");
  EXPECT_EQ(gTrimLeftBlanks("  ab  ", s), 4);
  EXPECT_EQ(s, "ab  ");
  EXPECT_EQ(gTrimLeftBlanks(nullptr, s), 0);
  EXPECT_EQ(s, "");
  const char* text = "key=value";
  // Three outcomes to keep apart: the position after the character, the text itself when the
  // character is absent, and null when the text is empty.
  EXPECT_EQ(gStrAfterChar(text, '='), text + 4);
  EXPECT_EQ(gStrAfterChar(text, '#'), text);
  EXPECT_EQ(gStrAfterChar("", '='), nullptr);
  EXPECT_EQ(gCountChar("a,b,,c", ','), 3);
  // The pointer starts on continuation bytes and moves past both of them to the b.
  const char* utf8 = "\x81\xA0" "b";
  EXPECT_EQ(gNextUtf8Char(utf8), utf8 + 2);
}

TEST(ReplaceText, StrIStr) {
  const char* text = "abcABC";
  EXPECT_EQ(gStrIStr(text, "Cab"), text + 2);
  EXPECT_EQ(gStrIStr(text, "abcd"), nullptr);
  EXPECT_EQ(gStrIStr(text, ""), text);
}

TEST(ReplaceText, ControlCharacters) {
  LString s = "a\x01" "b\tc\n\x1F" "d\r";
  // The return value is a flag, not a count: two characters go and it is still 1. Tab, line feed
  // and carriage return stay.
  EXPECT_EQ(gRemoveControlChars(s), 1);
  EXPECT_EQ(s, "ab\tc\nd\r");
  EXPECT_EQ(gRemoveControlChars(s), 0);
  // A text made up of just this byte is left alone, though 0x19 is a control character.
  LString null_text = "\x19";
  EXPECT_EQ(gRemoveControlChars(null_text), 0);
  EXPECT_EQ(null_text, "\x19");

  std::vector<char> buffer;
  // The length counts source bytes, so e and f lie outside and the removed byte uses up one of the
  // five.
  EXPECT_EQ(gCopyWithoutControlChars("ab\x02" "cdef", 5, buffer), 1);
  EXPECT_EQ(buffer.size(), 12u);
  EXPECT_STREQ(buffer.data(), "abcd");
  // When there is nothing to remove, the buffer gets an empty string and not a copy; a caller
  // seeing 0 has to go on with the source text.
  EXPECT_EQ(gCopyWithoutControlChars("plain", 5, buffer), 0);
  EXPECT_STREQ(buffer.data(), "");
  EXPECT_EQ(buffer.size(), 12u);  // large enough already
  std::vector<char> empty;
  EXPECT_EQ(gCopyWithoutControlChars("x", 0, empty), 0);
  EXPECT_STREQ(empty.data(), "");
}

// Accepts exactly one plain %s; %% may stand beside it, but a width, another conversion or a
// trailing % is refused.
TEST(ReplaceText, OneStringFormat) {
  struct Case {
    const char* format;
    int result;
  } cases[] = {
      {"a%%b%s", 0}, {"%s", 0}, {"%s%s", -1}, {"%d", -1}, {"", -1}, {"abc", -1}, {"%s%", -1}, {"%%", -1}, {"%5s", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(gCheckOneStringFormat(c.format), c.result) << c.format;
  EXPECT_EQ(gCheckOneStringFormat(nullptr), -1);
}

TEST(ReplaceText, UndoubleAndFindNth) {
  LString out;
  EXPECT_EQ(gUndoubleChar("say \"\"hi\"\"", '"', out), "say \"hi\"");
  // Pairs collapse from the left: the first two letters become one and the third stands alone.
  EXPECT_EQ(gUndoubleChar("aaa", 'a', out), "aa");
  // The commas sit at offsets 1, 3 and 5, counted from 0. From 6 backward the second is 3 and the
  // fourth does not exist. A start past the end finds nothing forward but still finds 5 backward.
  struct Case {
    LString s, search;
    int start, n, forward, backward;
  } cases[] = {
      {"a,b,c,d", ",", 0, 1, 1, -1},
      {"a,b,c,d", ",", 0, 3, 5, -1},
      {"a,b,c,d", ",", 2, 1, 3, 1},
      {"a,b,c,d", ",", 6, 2, -1, 3},
      {"a,b,c,d", ",", 6, 3, -1, 1},
      {"a,b,c,d", ",", 6, 4, -1, -1},
      {"a,b,c,d", ",", 0, 0, -1, -1},
      {"a,b,c,d", ",", 99, 1, -1, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gFindNth(c.s, c.search, c.start, c.n), c.forward) << c.start << " " << c.n;
    EXPECT_EQ(gRFindNth(c.s, c.search, c.start, c.n), c.backward) << c.start << " " << c.n;
  }
}

}  // namespace
