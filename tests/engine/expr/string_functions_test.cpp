// Character and length functions through the dispatcher.
#include "tests/engine/expr/string_test_util.h"

namespace expr_test {
namespace {

using qor::zo::engine::expr::GetOperatorResultType;
using qor::zo::engine::expr::TypeList;

// These numbers are the operator codes handed to the dispatcher, so they must agree with its own
// numbering.
enum { kChr = 32, kLength = 33, kLengthB = 34, kInstr = 35, kConcat = 36, kReplace = 37, kMid = 38 };
// This is the code expected when the message is "invalid string position", unlike the argument and
// character errors, which have codes of their own.
constexpr int kStdError = static_cast<int>(0x9005FFFFu);
const std::string kAiu = "\xE3\x81\x82\xE3\x81\x84\xE3\x81\x86";  // あいう

TEST(StringFunctions, ChrTakesTabNewlinesAndPrintableAscii) {
  // The rows sit on both sides of the accepted range: 9 and 13 pass while 8 and 31 fail, and 127
  // passes while 128 fails. The value 65 + 2^32 would become 65, an A, if it were cut to 32 bits,
  // so the range must be checked on the full integer. The text "66" is converted to a number
  // first.
  RunOpCases({
      {kChr, {Int(65)}, Text("A")},
      {kChr, {Int(9)}, Text("\t")},
      {kChr, {Int(13)}, Text("\r")},
      {kChr, {Int(127)}, Text("\x7F")},
      {kChr, {Text("66")}, Text("B")},
      {kChr, {Null()}, Null()},
      {kChr, {Int(0)}, {}, kArgValue, "invalid value.@qor::zo::engine::expr::Chr::Call@qor::zo::engine::expr::Chr::operator()"},
      {kChr, {Int(8)}, {}, kArgValue, "invalid value."},
      {kChr, {Int(31)}, {}, kArgValue, "invalid value."},
      {kChr, {Int(128)}, {}, kArgValue, "invalid value."},
      {kChr, {Int(-1)}, {}, kArgValue, "invalid value."},
      {kChr, {Int(65 + (std::int64_t{1} << 32))}, {}, kArgValue, "invalid value."},
      {kChr, {}, {}, kArgCount, "CHR():too many/few function arguments.@qor::zo::engine::expr::Chr::operator()"},
  });
}

TEST(StringFunctions, LengthCountsCharactersAndLengthBBytes) {
  // The three characters of kAiu take nine bytes, which tells the two operators apart. A number is
  // measured by its decimal text, so 12345 gives 5. The string with an inner NUL needs an explicit
  // size, since a plain literal would end at the NUL. A stray continuation byte raises an error,
  // whereas a character cut short at the end does not.
  RunOpCases({
      {kLength, {Text("")}, Int(0)},
      {kLength, {Text(kAiu)}, Int(3)},
      {kLengthB, {Text(kAiu)}, Int(9)},
      {kLength, {Int(12345)}, Int(5)},
      {kLength, {Text(std::string("a\0b", 3))}, Int(3)},
      {kLength, {Text("a\xE3\x81")}, Int(2)},  // a last character cut short counts once
      {kLength, {Null()}, Null()},
      {kLengthB, {Null()}, Null()},
      {kLength, {Text("a\x80")}, {}, kUnknownChar, "Unknown character code is included."},
      {kLength, {Text("a"), Text("b")}, {}, kArgCount, "LENGTH():too many/few function arguments."},
      {kLengthB, {}, {}, kArgCount, "LENGTHB():too many/few function arguments."},
  });
}

TEST(StringFunctions, InstrSearchesForwardAndBackwardWithOverlaps) {
  // In this text "bc" starts at positions 2 and 5, counted from 1, and most rows below are read
  // against these two.
  const Object abc = Text("abcabc");
  const Object bc = Text("bc");
  // The third operand is the start and the fourth the occurrence. A negative start counts from the
  // end and searches backward, so -1 finds 5 first and 2 second. A start of 0 or one beyond either
  // end gives 0 rather than an error, but occurrence 0 is refused. After a hit the search moves on
  // by one character: the second "aa" in "aaaa" is at 2, not 3. Positions count characters, so the
  // third character of kAiu is at 3 although its first byte is the seventh.
  RunOpCases({
      {kInstr, {abc, bc}, Int(2)},
      {kInstr, {abc, bc, Int(3)}, Int(5)},
      {kInstr, {abc, bc, Int(1), Int(2)}, Int(5)},
      {kInstr, {abc, bc, Int(-1)}, Int(5)},
      {kInstr, {abc, bc, Int(-1), Int(2)}, Int(2)},
      {kInstr, {abc, bc, Int(0)}, Int(0)},
      {kInstr, {abc, bc, Int(7)}, Int(0)},
      {kInstr, {abc, bc, Int(-7)}, Int(0)},
      {kInstr, {abc, bc, Int(1), Int(3)}, Int(0)},
      {kInstr, {Text("aaaa"), Text("aa"), Int(1), Int(2)}, Int(2)},
      {kInstr, {Text(""), bc}, Int(0)},
      {kInstr, {abc, Text("")}, Int(0)},
      {kInstr, {abc, bc, Null()}, Null()},
      {kInstr, {Null(), bc}, Null()},
      {kInstr, {Text(kAiu + kAiu), Text("\xE3\x81\x86")}, Int(3)},
      {kInstr, {Text(kAiu + kAiu), Text("\xE3\x81\x82"), Int(-1)}, Int(4)},
      {kInstr, {Text(kAiu), Text("\xE3\x81\x84"), Int(2)}, Int(2)},
      {kInstr, {Text(std::string("ab\0bc", 5)), bc}, Int(0)},  // the text ends at its NUL byte
      {kInstr, {Int(12312), Int(12)}, Int(1)},
      {kInstr, {abc, bc, Int(1), Int(0)}, {}, kArgValue, "Instr():illegal function argument.(occurrence out of range)"},
      {kInstr, {Text("a\x80" "bc"), bc}, {}, kUnknownChar, "Unknown character code is included."},
      {kInstr, {abc}, {}, kArgCount, "Instr():too many/few function arguments."},
  });
}

TEST(StringFunctions, InstrRefusesArgumentsBeyondThirtyTwoBits) {
  // Cut to 32 bits, wrap would be the valid start 1 and -wrap the valid start -1, and both would
  // quietly find a match. The last two rows show that the 32-bit limits themselves are accepted
  // and simply find nothing.
  const std::int64_t wrap = (std::int64_t{1} << 32) + 1;  // low 32 bits: 1
  RunOpCases({
      {kInstr, {Text("abcabc"), Text("bc"), Int(wrap)}, {}, kArgValue,
       "Instr():illegal function argument.(start out of range)"},
      {kInstr, {Text("abcabc"), Text("bc"), Int(-wrap)}, {}, kArgValue,
       "Instr():illegal function argument.(start out of range)"},
      {kInstr, {Text("abcabc"), Text("bc"), Int(1), Int(wrap)}, {}, kArgValue,
       "Instr():illegal function argument.(occurrence out of range)"},
      {kInstr, {Text("abcabc"), Text("bc"), Int(2147483647), Int(2147483647)}, Int(0)},
      {kInstr, {Text("abcabc"), Text("bc"), Int(-2147483648)}, Int(0)},
  });
}

TEST(StringFunctions, ConcatAndReplace) {
  // CONCAT gives null if either operand is null, but REPLACE treats a null or absent replacement
  // as empty text and a null or empty search text as nothing to replace. Replacement runs from
  // left to right and does not look at its own output: "aaa" with "aa" to "b" uses up the first
  // two letters and gives "ba", and "aXa" with "a" to "aa" ends at "aaXaa".
  RunOpCases({
      {kConcat, {Text("a"), Null()}, Null()},
      {kConcat, {Null(), Text("a")}, Null()},
      {kConcat, {Int(1), Int(2)}, Text("12")},
      {kConcat, {Int(7)}, Text("7")},
      {kConcat, {Text("\xE3\x81\x82"), Text("\xE3\x81\x84")}, Text("\xE3\x81\x82\xE3\x81\x84")},
      {kConcat, {}, {}, kArgCount, "CONCAT():too many/few function arguments."},
      {kReplace, {Text("banana"), Text("an"), Text("AN")}, Text("bANANa")},
      {kReplace, {Text("aaa"), Text("aa"), Text("b")}, Text("ba")},
      {kReplace, {Text("aXa"), Text("a"), Text("aa")}, Text("aaXaa")},
      {kReplace, {Text("banana"), Text("an")}, Text("ba")},
      {kReplace, {Text("banana"), Text("an"), Null()}, Text("ba")},
      {kReplace, {Int(123), Null()}, Int(123)},
      {kReplace, {Null(), Text("a")}, Null()},
      {kReplace, {Text("abc"), Text("")}, Text("abc")},
      {kReplace, {Text(kAiu + kAiu), Text("\xE3\x81\x84"), Text("-")},
       Text("\xE3\x81\x82-\xE3\x81\x86\xE3\x81\x82-\xE3\x81\x86")},
      {kReplace, {Int(1212), Int(2), Int(3)}, Text("1313")},
      {kReplace, {Text("a")}, {}, kArgCount, "REPLACE():too many/few function arguments."},
  });
}

TEST(StringFunctions, MidCountsCharactersFromEitherEnd) {
  const Object t = Text("abcdef");
  // The start counts from 1, and 0 acts like 1. A negative start counts from the end: -6 is the
  // first letter of "abcdef", while -7 falls before it and gives empty text rather than being
  // moved to the front. Without a length the rest is taken, a length of 100 stops at the end, and
  // zero or a negative length gives empty text.
  RunOpCases({
      {kMid, {t, Int(2), Int(3)}, Text("bcd")},
      {kMid, {t, Int(0), Int(2)}, Text("ab")},
      {kMid, {t, Int(-2)}, Text("ef")},
      {kMid, {t, Int(-2), Int(1)}, Text("e")},
      {kMid, {t, Int(-6), Int(2)}, Text("ab")},
      {kMid, {t, Int(-7), Int(2)}, Text("")},
      {kMid, {t, Int(7)}, Text("")},
      {kMid, {t, Int(2), Int(0)}, Text("")},
      {kMid, {t, Int(2), Int(-1)}, Text("")},
      {kMid, {t, Int(5), Int(100)}, Text("ef")},
      {kMid, {Text(""), Int(1)}, Text("")},
      {kMid, {Text(kAiu), Int(2), Int(1)}, Text("\xE3\x81\x84")},
      {kMid, {Text(kAiu), Int(-1)}, Text("\xE3\x81\x86")},
      {kMid, {t, Null()}, Null()},
      {kMid, {t, Int(1), Null()}, Null()},
      {kMid, {Text("a\xE3"), Int(3)}, {}, kStdError, "invalid string position"},
      {kMid, {Text("a\x80"), Int(-1)}, {}, kUnknownChar, "Unknown character code is included."},
      {kMid, {t}, {}, kArgCount, "MID():too many/few function arguments."},
  });
}

TEST(StringFunctions, ResultTypesCheckOnlyTheCount) {
  const auto list = [](std::initializer_list<int> v) { return TypeList(v); };
  // The operands here are type ids, not values. The result is 0 for the operators that return text
  // and 1 for those that return an integer.
  EXPECT_EQ(GetOperatorResultType(kChr, list({5})), 0);
  EXPECT_EQ(GetOperatorResultType(kLength, list({6})), 1);
  EXPECT_EQ(GetOperatorResultType(kInstr, list({0, 0, 1, 1})), 1);
  EXPECT_EQ(GetOperatorResultType(kMid, list({0, 1})), 0);
  // Five operands are one more than INSTR takes. The trail ends in GetResultType, so the count is
  // refused during typing, before any value exists.
  const auto err = Catch([&] { GetOperatorResultType(kInstr, list({0, 0, 1, 1, 1})); });
  EXPECT_EQ(err.code, kArgCount);
  EXPECT_EQ(err.text, "Instr():too many/few function arguments.@qor::zo::engine::expr::Instr::GetResultType");
}

}  // namespace
}  // namespace expr_test
