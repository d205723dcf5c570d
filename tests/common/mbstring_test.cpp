/*
 * Drives the UTF-8 text functions with tables of input and expected output. The functions step
 * through a text character by character, and cutting and padding measure it in display width
 * rather than bytes or characters. That width depends on a flag: a character such as あ counts
 * either 3, its byte length, or 2, while half-width katakana count 1 either way. Results are
 * mostly delivered through an output string passed by reference. Malformed UTF-8 raises one common
 * error code in the functions that measure characters, and the last test replaces the platform
 * clock, which it must put back.
 */
#include "common/mbstring.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

#include "common/lexception.h"
#include "tests/common/raised.h"
#include "platform/clock.h"

namespace {

// The literal is too large for int, so the cast yields the negative value that GetCode returns.
constexpr int kUnknownChar = static_cast<int>(0x800C0007);

// あ い う: three-byte characters; ｱ: half-width katakana.
const LString kA = "\xE3\x81\x82";
const LString kI = "\xE3\x81\x84";
const LString kHalfA = "\xEF\xBD\xB1";

// The katakana range is tested at both ends and one step outside: U+FF65 and U+FF9F are one column
// wide, while U+FF64 and U+FFA0 get the ordinary width.
TEST(MbString, CharacterLengthAndWidth) {
  struct Case {
    const char* bytes;
    int length;
    int width_single;  // double-byte flag false
    int width_double;  // double-byte flag true
  } cases[] = {
      {"a", 1, 1, 1},
      {"\xC3\xA9", 2, 2, 2},              // é
      {"\xE3\x81\x82", 3, 3, 2},          // あ
      {"\xEF\xBD\xA5", 3, 1, 1},          // U+FF65, first half-width katakana
      {"\xEF\xBE\x9F", 3, 1, 1},          // U+FF9F, last
      {"\xEF\xBD\xA4", 3, 3, 2},          // U+FF64, just before the range
      {"\xEF\xBE\xA0", 3, 3, 2},          // U+FFA0, just after
      {"\xF0\x9F\x98\x80", 4, 4, 2},      // U+1F600
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const auto* p = reinterpret_cast<const unsigned char*>(c.bytes);
    EXPECT_EQ(gUTF8HowBytes_Char(c.bytes), c.length);
    // No case expects -1, so a call that leaves the width unset fails the check.
    int width = -1;
    // This flag runs opposite to the double_byte argument of gStr_Midb: true gives the byte-length
    // width, 3 for あ, and false gives 2.
    EXPECT_EQ(gStr_HowBytes_Char(p, true, &width), c.length);
    EXPECT_EQ(width, c.width_single);
    EXPECT_EQ(gStr_HowBytes_Char(p, false, &width), c.length);
    EXPECT_EQ(width, c.width_double);
  }
}

// The length is a limit on width, and a character that would cross it is dropped whole. With a
// limit of 5, あいあ yields one character of width 3, or two of width 2 each when double_byte is set.
// The return value is the width really taken, and a limit of zero or less takes nothing.
TEST(MbString, Midb) {
  struct Case {
    LString text;
    int length;
    bool double_byte;
    const char* out;
    int width;
  } cases[] = {
      {"abcdef", 3, false, "abc", 3},
      {"abc", 10, false, "abc", 3},
      {kA + kI + kA, 5, false, "\xE3\x81\x82", 3},
      {kA + kI + kA, 5, true, "\xE3\x81\x82\xE3\x81\x84", 4},
      {kHalfA + kHalfA + "x", 2, false, "\xEF\xBD\xB1\xEF\xBD\xB1", 2},
      {"abc", 0, false, "", 0},
      {"abc", -1, false, "", 0},
  };
  for (const Case& c : cases) {
    LString out;
    EXPECT_EQ(gStr_Midb(c.text, 0, c.length, c.double_byte, out), c.width) << c.text;
    EXPECT_EQ(out, c.out) << c.text;
  }
}

// The pad text is used only in whole copies and the rest is filled with blanks on the outer side.
// Padding "abc" to 8 leaves 5 columns: two copies of "xy" take 4 and one blank remains. A null or
// empty pad means blanks.
TEST(MbString, Padding) {
  const LString xy = "xy";
  const LString empty;
  const LString wide = kA;
  struct Case {
    bool left;
    LString text;
    int length;
    const LString* pad;
    bool double_byte;
    LString out;
  } cases[] = {
      {true, "abc", 8, &xy, false, " xyxyabc"},
      {false, "abc", 8, &xy, false, "abcxyxy "},
      {true, "abc", 5, nullptr, false, "  abc"},
      {true, "abc", 5, &empty, false, "  abc"},
      {true, "abcdef", 4, &xy, false, "abcd"},
      // The pad character is wider than the room left: blanks instead.
      {true, "ab", 3, &wide, false, " ab"},
      {true, "ab", 4, &wide, true, wide + "ab"},
      // A text wider than the length is cut at a character boundary.
      {false, kA + kI + kA, 5, nullptr, false, kA + "  "},
      {false, kA + kI + kA, 5, nullptr, true, kA + kI + " "},
  };
  for (const Case& c : cases) {
    LString out;
    if (c.left) {
      gStr_LPad(c.text, c.length, c.pad, c.double_byte, out);
    } else {
      gStr_RPad(c.text, c.length, c.pad, c.double_byte, out);
    }
    EXPECT_EQ(out, c.out) << (c.left ? "LPad " : "RPad ") << c.text << " to " << c.length;
  }
}

// Full-width Ａ is EF BC A1 and ａ is EF BD 81, so a case change has to alter two bytes together. A
// truncated letter is passed through here and raises nothing, unlike in the functions of
// BadSequencesRaiseInEveryWalker.
TEST(MbString, CaseMapping) {
  struct Case {
    LString text;
    LString lower;
    LString upper;
  } cases[] = {
      {"Hello, World 123", "hello, world 123", "HELLO, WORLD 123"},
      // Ａ Ｚ ａ ｚ: full-width letters change case across the second byte.
      {"\xEF\xBC\xA1\xEF\xBC\xBA\xEF\xBD\x81\xEF\xBD\x9A", "\xEF\xBD\x81\xEF\xBD\x9A\xEF\xBD\x81\xEF\xBD\x9A",
       "\xEF\xBC\xA1\xEF\xBC\xBA\xEF\xBC\xA1\xEF\xBC\xBA"},
      // é, あ and a full-width digit stay as they are.
      {"\xC3\xA9\xE3\x81\x82\xEF\xBC\x91", "\xC3\xA9\xE3\x81\x82\xEF\xBC\x91", "\xC3\xA9\xE3\x81\x82\xEF\xBC\x91"},
      // A full-width letter cut short at the end is copied byte by byte.
      {"A\xEF\xBC", "a\xEF\xBC", "A\xEF\xBC"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    LString lower;
    LString upper;
    gStr_LCase(c.text, lower);
    gStr_UCase(c.text, upper);
    EXPECT_EQ(lower, c.lower) << c.text;
    EXPECT_EQ(upper, c.upper) << c.text;
  }
}

// Capitalizes the first character of a word and lowers the rest. A hyphen does not start a new
// word, and a leading digit uses up the first place, so "1st" keeps its small s.
TEST(MbString, InitCap) {
  struct Case {
    LString text;
    LString out;
  } cases[] = {
      {"hello world-wide 1st", "Hello World-wide 1st"},
      {"HELLO,WORLD", "Hello,World"},
      {"a.b/c:d;e f", "A.B/C:D;E F"},
      // ａｂｃ　ｄｅｆ，ｇ (ideographic space and full-width comma separate).
      {"\xEF\xBD\x81\xEF\xBD\x82\xE3\x80\x80\xEF\xBD\x84\xEF\xBC\x8C\xEF\xBD\x87",
       "\xEF\xBC\xA1\xEF\xBD\x82\xE3\x80\x80\xEF\xBC\xA4\xEF\xBC\x8C\xEF\xBC\xA7"},
  };
  for (const Case& c : cases) {
    LString out;
    gStr_InitCap(c.text, out);
    EXPECT_EQ(out, c.out) << c.text;
  }
}

// The trim text is removed as a whole unit, not as a set of characters: "xyx" loses "xy" on the
// left but nothing on the right, where it ends in "yx". Null trims blanks, while an empty trim
// text removes nothing.
TEST(MbString, Trimming) {
  const LString xy = "xy";
  const LString empty;
  const LString a = kA;
  struct Case {
    LString text;
    const LString* trim;
    LString left;
    LString right;
  } cases[] = {
      {"  abc  ", nullptr, "abc  ", "  abc"},
      {"xyxyabcxy", &xy, "abcxy", "xyxyabc"},
      {"xyx", &xy, "x", "xyx"},
      {"  abc  ", &empty, "  abc  ", "  abc  "},
      {a + "b" + a + a, &a, "b" + a + a, a + "b"},
      // The text ends at its first zero byte.
      {LString("  ab\0cd", 7), nullptr, "ab", "  ab"},
  };
  for (const Case& c : cases) {
    LString left;
    LString right;
    gStr_LTrim(c.text, c.trim, left);
    gStr_RTrim(c.text, c.trim, right);
    EXPECT_EQ(left, c.left) << c.text;
    EXPECT_EQ(right, c.right) << c.text;
  }
}

// Positions count characters from 1, and 0 means not found. A negative position counts from the
// end and searches backward: -3 in "abcabc" is the fourth character, from which the nearest "bc"
// to the left starts at 2. Position 0 acts like 1, and an occurrence of 0 finds nothing.
TEST(MbString, InStr) {
  const LString wide = kA + kI + kA + kI;
  struct Case {
    LString text;
    LString search;
    int position;
    int occurrence;
    int result;
  } cases[] = {
      {"abcabc", "bc", 1, 2, 5},
      {"abcabc", "bc", -1, 1, 5},
      {"abcabc", "bc", -3, 1, 2},
      {"abcabc", "bc", 0, 1, 2},
      {"abcabc", "bc", 3, 1, 5},
      {"abcabc", "bc", -1, 2, 2},
      {"abcabc", "bc", 1, 3, 0},
      {"abcabc", "bc", 7, 1, 0},
      {"abcabc", "bc", -7, 1, 0},
      {"abcabc", "x", 1, 1, 0},
      {"aaaa", "aa", 1, 3, 3},  // occurrences may overlap
      {"abcabc", "bc", 1, 0, 0},
      {wide, kI, 1, 2, 4},
      {wide, kA, 2, 1, 3},
      {wide, kA, -2, 1, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gStr_InStr(c.text, c.search, c.position, c.occurrence), c.result)
        << c.text << " " << c.search << " " << c.position << " " << c.occurrence;
  }
}

TEST(MbString, BadSequencesRaiseInEveryWalker) {
  // The literal is split because the hex escape would otherwise take in the c as another digit.
  const LString lone = "ab\x81" "c";          // continuation byte where a character begins
  const LString truncated = "ab\xE3\x81";      // three-byte sequence cut short
  const LString four_cut = "\xF0\x9F\x98";     // four-byte sequence cut short
  // The arguments force each function through the whole text: a length of 100 is never reached and
  // "zz" is never found. gStr_LPad appears twice, once with the bad bytes in the text and once in
  // the pad.
  struct Case {
    const char* name;
    std::function<void(const LString&)> call;
  } cases[] = {
      {"gUTF8HowBytes_Char", [](const LString& t) { for (std::size_t i = 0; i < t.size();) i += gUTF8HowBytes_Char(t.c_str() + i); }},
      {"gStr_HowBytes_Char",
       [](const LString& t) {
         int w = 0;
         for (std::size_t i = 0; i < t.size();) i += gStr_HowBytes_Char(reinterpret_cast<const unsigned char*>(t.c_str()) + i, true, &w);
       }},
      {"gStr_Midb", [](const LString& t) { LString o; gStr_Midb(t, 0, 100, false, o); }},
      {"gStr_LPad", [](const LString& t) { LString o; gStr_LPad(t, 100, nullptr, false, o); }},
      {"gStr_RPad", [](const LString& t) { LString o; gStr_RPad(t, 100, nullptr, true, o); }},
      {"gStr_LPad", [](const LString& t) { LString o; gStr_LPad("a", 100, &t, false, o); }},
      {"gStr_InStr", [](const LString& t) { gStr_InStr(t, "zz", 1, 1); }},
  };
  for (const Case& c : cases) {
    for (const LString* text : {&lone, &truncated, &four_cut}) {
      SCOPED_TRACE(c.name);
      const auto [code, message] = Raised([&] { c.call(*text); });
      EXPECT_EQ(code, kUnknownChar);
      EXPECT_EQ(message.rfind("Unknown character code is included.@", 0), 0u) << message;
      // The function called from outside adds its name last, so the message must end with it
      // whatever inner functions are named before.
      EXPECT_EQ(message.substr(message.size() - std::string(c.name).size()), c.name) << message;
    }
  }
  const auto [code, message] = Raised([&] { LString o; gStr_Midb(truncated, 0, 100, false, o); });
  EXPECT_EQ(message, "Unknown character code is included.@gStr_HowBytes_Char@gStr_Midb");
}

TEST(MbString, CurrentTimestamp) {
  // Single-digit fields and 89 milliseconds show the zero padding: 14 digits of date and time,
  // then 089, then three zeros, 20 in all.
  tv::platform::SetClockForTesting([] {
    tv::platform::LocalTime t;
    t.year = 2024;
    t.month = 1;
    t.day = 31;
    t.hour = 9;
    t.minute = 5;
    t.second = 7;
    t.milliseconds = 89;
    return t;
  });
  LString out;
  gGetCurrentTimstamp(out);
  // Clears the replacement before the checks, so the second half and later tests do not see the
  // fixed time.
  tv::platform::SetClockForTesting({});
  EXPECT_EQ(out, "20240131090507089000");
  LString now;
  gGetCurrentTimstamp(now);
  EXPECT_EQ(now.size(), 20u);
  EXPECT_EQ(now.find_first_not_of("0123456789"), LString::npos);
}

}  // namespace
