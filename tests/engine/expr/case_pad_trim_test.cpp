// Case, padding and trimming functions through the dispatcher.
#include "tests/engine/expr/string_test_util.h"

namespace expr_test {
namespace {

enum { kInitCap = 39, kUCase = 40, kLCase = 41, kLPad = 46, kRPad = 47, kLTrim = 48, kRTrim = 49, kTrim = 50 };
const std::string kFullAbcLower = "\xEF\xBD\x81\xEF\xBD\x82\xEF\xBD\x83";  // ａｂｃ
const std::string kFullAbcUpper = "\xEF\xBC\xA1\xEF\xBC\xA2\xEF\xBC\xA3";  // ＡＢＣ
const std::string kIdeographicSpace = "\xE3\x80\x80";

TEST(CaseFunctions, MapAsciiAndFullWidthLatinOnly) {
  RunOpCases({
      {kUCase, {Text("abc")}, Text("ABC")},
      {kUCase, {Text(kFullAbcLower)}, Text(kFullAbcUpper)},
      {kUCase, {Text("\xC3\xA9\xD0\xB6\xCE\xB1")}, Text("\xC3\xA9\xD0\xB6\xCE\xB1")},  // é ж α stay
      {kLCase, {Text("ABC")}, Text("abc")},
      {kLCase, {Text(kFullAbcUpper)}, Text(kFullAbcLower)},
      {kUCase, {Text("")}, Text("")},
      {kUCase, {Text(std::string("ab\0cd", 5))}, Text("AB")},
      {kUCase, {Null()}, Null()},
      {kInitCap, {Text("hello world")}, Text("Hello World")},
      {kInitCap, {Text("HELLO-WORLD")}, Text("Hello-world")},
      {kInitCap, {Text("a,b.c/d:e;f")}, Text("A,B.C/D:E;F")},
      {kInitCap, {Text("hello\tworld")}, Text("Hello\tworld")},
      {kInitCap, {Text("1st place")}, Text("1st Place")},
      {kInitCap, {Text("hello" + kIdeographicSpace + "WORLD")}, Text("Hello" + kIdeographicSpace + "World")},
      {kInitCap, {Text(kFullAbcLower)}, Text("\xEF\xBC\xA1\xEF\xBD\x82\xEF\xBD\x83")},
      {kUCase, {Text("a"), Text("b")}, {}, kArgCount, "UCASE():too many/few function arguments."},
      {kLCase, {}, {}, kArgCount, "LCASE():too many/few function arguments."},
      {kInitCap, {}, {}, kArgCount, "INITCAP():too many/few function arguments."},
  });
}

TEST(PadFunctions, FillInWidthUnitsWithoutSplittingCharacters) {
  const Object abc = Text("abc");
  const std::string a = "\xE3\x81\x82";                    // あ, width 3
  const std::string kana = "\xEF\xBD\xB1\xEF\xBD\xB2";     // ｱｲ, width 2
  RunOpCases({
      {kLPad, {abc, Int(5)}, Text("  abc")},
      {kLPad, {abc, Int(2)}, Text("ab")},
      {kLPad, {abc, Int(0)}, Text("")},
      {kLPad, {abc, Int(-1)}, Text("")},
      {kLPad, {abc, Int(8), Text("xy")}, Text(" xyxyabc")},
      {kLPad, {abc, Int(5), Text("xyz")}, Text("xyabc")},
      {kLPad, {abc, Int(7), Text("xyz")}, Text(" xyzabc")},
      {kLPad, {abc, Int(5), Text("")}, Text("  abc")},
      {kLPad, {abc, Int(4), Text(a)}, Text(" abc")},
      {kRPad, {abc, Int(8), Text("xy")}, Text("abcxyxy ")},
      {kRPad, {abc, Int(5)}, Text("abc  ")},
      {kLPad, {Text(a + a + a), Int(5)}, Text("  " + a)},
      {kLPad, {Text(kana), Int(4)}, Text("  " + kana)},
      {kRPad, {Int(7), Int(3), Int(0)}, Text("700")},
      {kLPad, {abc, Null()}, Null()},
      {kLPad, {abc, Int(5), Null()}, Null()},
      {kLPad, {Text("a\x80"), Int(5)}, {}, kUnknownChar, "Unknown character code is included."},
      {kLPad, {abc, Int((std::int64_t{1} << 32) + 5)}, {}, kArgValue,
       "LPAD():illegal function argument.(length out of range)"},
      {kRPad, {abc, Int(-(std::int64_t{1} << 32))}, {}, kArgValue,
       "RPAD():illegal function argument.(length out of range)"},
      {kLPad, {abc}, {}, kArgCount, "LPAD():too many/few function arguments."},
      {kRPad, {abc, Int(1), Text(" "), Text(" ")}, {}, kArgCount, "RPAD():too many/few function arguments."},
  });
}

TEST(TrimFunctions, RemoveWholeRepetitionsOfTheTrimText) {
  const Object spaced = Text("  abc  ");
  RunOpCases({
      {kLTrim, {spaced}, Text("abc  ")},
      {kRTrim, {spaced}, Text("  abc")},
      {kTrim, {spaced}, Text("abc")},
      {kLTrim, {Text("\tabc")}, Text("\tabc")},
      {kLTrim, {Text("xyxyabc"), Text("xy")}, Text("abc")},
      {kLTrim, {Text("yxabc"), Text("xy")}, Text("yxabc")},
      {kLTrim, {Text("xxyabc"), Text("xy")}, Text("xxyabc")},
      {kRTrim, {Text("abcxyxy"), Text("xy")}, Text("abc")},
      {kTrim, {Text("xyabcxy"), Text("xy")}, Text("abc")},
      {kTrim, {Text("\xE3\x81\x82" "b\xE3\x81\x82"), Text("\xE3\x81\x82")}, Text("b")},
      {kLTrim, {Text("abc"), Text("")}, Text("abc")},
      {kLTrim, {Text("abc"), Null()}, Null()},
      {kTrim, {Null()}, Null()},
      {kTrim, {Text("   ")}, Text("")},
      {kTrim, {Int(1001), Int(1)}, Text("00")},
      {kTrim, {}, {}, kArgCount, "TRIM():too many/few function arguments."},
      {kLTrim, {spaced, spaced, spaced}, {}, kArgCount, "LTRIM():too many/few function arguments."},
      {kRTrim, {}, {}, kArgCount, "RTRIM():too many/few function arguments."},
  });
}

}  // namespace
}  // namespace expr_test
