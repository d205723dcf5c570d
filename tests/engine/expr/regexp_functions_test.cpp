// Regular-expression functions through the dispatcher.
#include <thread>

#include "engine/expr/regexp_functions.h"
#include "tests/engine/expr/string_test_util.h"

namespace expr_test {
namespace {

using qor::zo::engine::expr::RegexpCompilations;

enum { kReplace = 51, kInstr = 52 };
// These codes have the top bit set and do not fit a positive int, hence the cast from unsigned; as
// int they are negative.
constexpr int kTooLong = static_cast<int>(0x8000B300u);
constexpr int kBadReplacement = static_cast<int>(0x8000B301u);

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(RegexpReplace, ReplacesEveryMatchWithGroupReferences) {
  const Object t = Text("abc123def");
  // \0 stands for the whole match and \1 onwards for the groups: in the third row the groups are
  // abc and 123, so \2\1 writes 123abc before the untouched def. A missing or null replacement
  // deletes the matches. A null pattern returns the first operand as it is, so the integer stays
  // an integer, and an empty pattern changes nothing either. x*, in contrast, matches the empty
  // string at all four places around the letters of abc.
  RunOpCases({
      {kReplace, {t, Text("[0-9]"), Text("X")}, Text("abcXXXdef")},
      {kReplace, {t, Text("[0-9]+"), Text("X")}, Text("abcXdef")},
      {kReplace, {t, Text("([a-z]+)([0-9]+)"), Text("\\2\\1")}, Text("123abcdef")},
      {kReplace, {t, Text("[0-9]+"), Text("<\\0>")}, Text("abc<123>def")},
      {kReplace, {t, Text("[0-9]+"), Text("\\\\")}, Text("abc\\def")},
      {kReplace, {t, Text("([0-9])+"), Text("\\5")}, Text("abcdef")},   // a group the pattern lacks
      {kReplace, {t, Text("(x)?[0-9]+"), Text("[\\1]")}, Text("abc[]def")},  // a group that took no part
      {kReplace, {t, Text("[0-9]")}, Text("abcdef")},
      {kReplace, {t, Text("[0-9]"), Null()}, Text("abcdef")},
      {kReplace, {Int(12345), Null()}, Int(12345)},
      {kReplace, {Null(), Text("a")}, Null()},
      {kReplace, {t, Text("")}, t},
      {kReplace, {Text("abc"), Text("x*"), Text("-")}, Text("-a-b-c-")},
      {kReplace, {Text("\xE3\x81\x82\xE3\x81\x84"), Text("x*"), Text("-")},
       Text("-\xE3\x81\x82-\xE3\x81\x84-")},  // an empty match steps over a whole character
      {kReplace, {Text("\xE3\x81\x82" "1\xE3\x81\x84"), Text("[0-9]"), Text("\xE3\x81\x86")},
       Text("\xE3\x81\x82\xE3\x81\x86\xE3\x81\x84")},
      {kReplace, {Text("a")}, {}, kArgCount, "RegexpReplace():too many/few function arguments."},
  });
}

TEST(RegexpReplace, IllegalReplacementFailsOnlyWhenThePatternMatches) {
  // The replacement is examined when there is a match to replace, so the last row returns its text
  // although \q is illegal. Checking it up front would turn that row into an error.
  RunOpCases({
      {kReplace, {Text("abc"), Text("b"), Text("\\q")}, {}, kBadReplacement,
       "RegexpReplace(): illegal replace string:\\q@qor::zo::engine::expr::RegexpReplace::Call"
       "@qor::zo::engine::expr::RegexpReplace::operator()"},
      {kReplace, {Text("abc"), Text("b"), Text("x\\")}, {}, kBadReplacement, "RegexpReplace(): illegal replace string:x\\"},
      {kReplace, {Text("abc"), Text("z"), Text("\\q")}, Text("abc")},
  });
}

TEST(RegexpFunctions, PatternLengthCountsCharacters) {
  // 512 three-byte characters take 1536 bytes and still pass, so the limit cannot be a byte count.
  // Counting needs well-formed text, which is why the stray byte 0x80 in the last row fails with
  // an error of its own.
  RunOpCases({
      {kReplace, {Text("abc"), Text(Repeat("a", 512)), Text("x")}, Text("abc")},
      {kReplace, {Text("abc"), Text(Repeat("a", 513)), Text("x")}, {}, kTooLong, "RegexpReplace():too long pattern_string"},
      {kReplace, {Text("abc"), Text(Repeat("\xE3\x81\x82", 512))}, Text("abc")},
      {kReplace, {Text("abc"), Text(Repeat("\xE3\x81\x82", 513))}, {}, kTooLong, "RegexpReplace():too long pattern_string"},
      {kInstr, {Text("abc"), Text(Repeat("a", 513))}, {}, kTooLong, "RegexpInstr():too long pattern_string"},
      {kInstr, {Text("abc"), Text("a\x80")}, {}, kUnknownChar, "Unknown character code is included."},
  });
}

TEST(RegexpFunctions, InvalidPatternIsAnErrorWithTheReason) {
  // The part after "illegal pattern_string:" is RE2's own wording, so these texts depend on the
  // library's messages.
  RunOpCases({
      {kReplace, {Text("a(b"), Text("(b"), Text("x")}, {}, kArgValue,
       "RegexpReplace():illegal pattern_string:missing ): (b"},
      {kInstr, {Text("a(b"), Text("(b")}, {}, kArgValue, "RegexpInstr():illegal pattern_string:missing ): (b"},
      {kInstr, {Text("abc"), Text("[z-a]")}, {}, kArgValue, "RegexpInstr():illegal pattern_string:invalid character class range: z-a"},
      {kInstr, {Text(""), Text("(b")}, Int(0)},  // an empty text gives 0 before the pattern is read
  });
}

TEST(RegexpInstr, FindsPositionsFromEitherEnd) {
  const Object t = Text("abcabc");
  const Object b = Text("b");
  // Positions count characters from 1, and a negative start counts from the end and searches
  // backwards: b is at 2 and 5, so -1 finds 5 first and 2 as the second occurrence. Matches are
  // laid out from the beginning of the text whatever the start is: aa in aaaa matches at 1 and 3,
  // so start 2 gives 3, not 2. In the row with an embedded zero byte, the b behind that byte is
  // not found.
  RunOpCases({
      {kInstr, {t, b}, Int(2)},
      {kInstr, {t, b, Int(3)}, Int(5)},
      {kInstr, {t, b, Int(1), Int(2)}, Int(5)},
      {kInstr, {t, b, Int(-1)}, Int(5)},
      {kInstr, {t, b, Int(-1), Int(2)}, Int(2)},
      {kInstr, {t, b, Int(7)}, Int(0)},
      {kInstr, {t, b, Int(-7)}, Int(0)},
      {kInstr, {t, b, Int(0)}, Int(0)},
      {kInstr, {Text(""), b}, Int(0)},
      {kInstr, {t, Text("")}, Int(0)},
      {kInstr, {t, b, Int(1), Null()}, Null()},
      {kInstr, {Text("aaaa"), Text("aa"), Int(2)}, Int(3)},
      {kInstr, {Text("\xE3\x81\x82\xE3\x81\x84\xE3\x81\x86"), Text("\xE3\x81\x86")}, Int(3)},
      {kInstr, {Text("\xEF\xBD\xB1x"), Text("x")}, Int(2)},  // a half-width katakana is one character
      {kInstr, {Text(std::string("ab\0b", 4)), b, Int(1), Int(2)}, Int(0)},
      {kInstr, {t, b, Int(1), Int(0)}, {}, kArgValue,
       "RegexpInstr():illegal function argument.(occurrence out of range)@qor::zo::engine::expr::RegexpInstr::operator()"},
      {kInstr, {t}, {}, kArgCount, "RegexpInstr():too many/few function arguments."},
  });
}

TEST(RegexpInstr, EmptyMatchesAdvanceAndLargeArgumentsEnd) {
  // 2^32 + 1 becomes 1 if it is cut to 32 bits, and with start or occurrence 1 the search would
  // succeed. The range must therefore be checked on the 64-bit value.
  const std::int64_t wrap = (std::int64_t{1} << 32) + 1;
  // After an empty match the search moves on by one character, or it would find the same place for
  // ever. In baab, a* matches empty at 1, aa at 2 and empty at 4, which makes 4 the third
  // occurrence. The rows with 2147483647 must run out of text and give 0 without overflowing.
  RunOpCases({
      {kInstr, {Text("bbb"), Text("a*"), Int(1), Int(2)}, Int(2)},
      {kInstr, {Text("bbb"), Text("a*"), Int(2)}, Int(2)},
      {kInstr, {Text("baab"), Text("a*"), Int(1), Int(3)}, Int(4)},
      {kInstr, {Text("bbb"), Text("a*"), Int(2147483647), Int(2147483647)}, Int(0)},
      {kInstr, {Text("bbb"), Text("a*"), Int(-1), Int(2147483647)}, Int(0)},
      {kInstr, {Text("abc"), Text("b"), Int(wrap)}, {}, kArgValue,
       "RegexpInstr():illegal function argument.(start out of range)"},
      {kInstr, {Text("abc"), Text("b"), Int(1), Int(wrap)}, {}, kArgValue,
       "RegexpInstr():illegal function argument.(occurrence out of range)"},
  });
}

// RE2 searches bytes, so \B holds inside a multibyte character and \C takes
// one byte of it. A match that would begin or end inside a character (of 2,
// 3 or 4 bytes) is passed over: no result splits a character, and no
// position counts one.
TEST(RegexpFunctions, MatchesInsideAMultibyteCharacterArePassedOver) {
  // One character each of 2, 3 and 4 bytes, so that every multibyte length is covered.
  const std::string e2 = "\xC3\xA9", e3 = "\xE3\x81\x82", e4 = "\xF0\x9F\x98\x80";
  const Object inner = Text("\\B"), byte = Text("\\C"), x = Text("X");
  // RE2 counts ASCII letters as word characters, so between b and the two-byte character there is
  // a word boundary and \B first holds at the end, position 3. With \C on a, that character and b,
  // the two matches on its single bytes are dropped, so b is the second occurrence, at position 3.
  // \C\C on the four-byte character matches two halves, each with an edge inside it, and the text
  // stays as it was.
  RunOpCases({
      {kReplace, {Text("b" + e2), inner, x}, Text("b" + e2 + "X")},
      {kReplace, {Text(e2), inner, x}, Text("X" + e2 + "X")},
      {kReplace, {Text("a" + e3), inner, x}, Text("a" + e3 + "X")},
      {kReplace, {Text("a" + e4), inner, x}, Text("a" + e4 + "X")},
      {kReplace, {Text(e3 + e4), inner, x}, Text("X" + e3 + "X" + e4 + "X")},
      {kReplace, {Text("ab"), inner, x}, Text("aXb")},
      {kReplace, {Text("a" + e2 + "b"), byte, x}, Text("X" + e2 + "X")},
      {kReplace, {Text(e4), Text("\\C\\C"), x}, Text(e4)},
      {kReplace, {Text(e4 + e4), Text("\\C{2}$"), x}, Text(e4 + e4)},
      {kInstr, {Text("b" + e2), inner}, Int(3)},
      {kInstr, {Text("b" + e2), inner, Int(1), Int(2)}, Int(0)},
      {kInstr, {Text("a" + e3), inner, Int(1), Int(2)}, Int(0)},
      {kInstr, {Text("a" + e4 + "b"), inner}, Int(0)},
      {kInstr, {Text(e3 + e4), inner, Int(-1)}, Int(2)},
      {kInstr, {Text(e3 + e4), inner, Int(1), Int(3)}, Int(3)},
      {kInstr, {Text(e3 + e4), inner, Int(1), Int(4)}, Int(0)},
      {kInstr, {Text("a" + e2 + "b"), byte, Int(1), Int(2)}, Int(3)},
      {kInstr, {Text("a" + e2 + "b"), byte, Int(1), Int(3)}, Int(0)},
  });
}

TEST(RegexpFunctions, EachThreadCompilesAPatternOncePerChange) {
  // A new thread starts with no compiled pattern of its own, so patterns used by earlier tests
  // cannot lower the count.
  std::thread worker([] {
    const std::uint64_t before = RegexpCompilations();
    for (int i = 0; i < 50; ++i) {
      EXPECT_EQ(Call(kReplace, {Text("a1b"), Text("[0-9]"), Text("-")}), Text("a-b"));
      EXPECT_EQ(Call(kInstr, {Text("a1b"), Text("b")}), Int(3));  // its own slot
    }
    // 50 rounds cost two compilations, one per function. If both functions shared a slot, the
    // alternating patterns would push each other out and cost 100.
    EXPECT_EQ(RegexpCompilations() - before, 2u);
    Call(kReplace, {Text("a1b"), Text("[a-z]")});
    Call(kReplace, {Text("a1b"), Text("[a-z]")});
    EXPECT_EQ(RegexpCompilations() - before, 3u);
    // The same refused pattern is tried three times but adds one compilation, and the error must
    // still be raised on each call.
    for (int i = 0; i < 3; ++i) Catch([] { Call(kInstr, {Text("x"), Text("(")}); });
    EXPECT_EQ(RegexpCompilations() - before, 4u);  // a refused pattern is kept too
  });
  worker.join();
}

}  // namespace
}  // namespace expr_test
