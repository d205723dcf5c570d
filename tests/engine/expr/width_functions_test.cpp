// Width and kana conversion through the dispatcher.
#include "tests/engine/expr/string_test_util.h"

namespace expr_test {
namespace {

// Operator numbers passed to the dispatcher; they have to match its numbering.
enum { kFullw = 42, kHalfw = 43, kHiraganaw = 44, kKatakanaw = 45 };

// A row holds the operator, its arguments and the expected result, or an error code and text for a
// refusal. A half-width letter and its sound mark merge when a single full-width character exists,
// as ｶﾞ gives ガ; otherwise both are widened separately, as ｶﾟ gives カ゜. Numbers are turned into
// text first, and control characters stay as they are.
TEST(WidthFunctions, Fullw) {
  RunOpCases({
      {kFullw, {Text("abc 123")}, Text("ａｂｃ　１２３")},
      {kFullw, {Text("~!")}, Text("～！")},
      {kFullw, {Text("\t\x7F")}, Text("\t\x7F")},
      {kFullw, {Text("ｶﾞｷﾞ")}, Text("ガギ")},
      {kFullw, {Text("ﾊﾟ")}, Text("パ")},
      {kFullw, {Text("ｶﾟ")}, Text("カ゜")},
      {kFullw, {Text("ｱﾞ")}, Text("ア゛")},
      {kFullw, {Text("ﾞ")}, Text("゛")},
      {kFullw, {Text("ｳﾞ")}, Text("ヴ")},
      {kFullw, {Text("ﾜﾞｦﾞ")}, Text("ヷヺ")},
      {kFullw, {Text("ｶ")}, Text("カ")},
      {kFullw, {Text("｡｢｣､･ｰｯ")}, Text("。「」、・ーッ")},
      {kFullw, {Text("あ漢é\xF0\x9F\x98\x80")}, Text("あ漢é\xF0\x9F\x98\x80")},
      {kFullw, {Int(123)}, Text("１２３")},
      {kFullw, {Text("")}, Text("")},
      {kFullw, {Null()}, Null()},
      {kFullw, {Text("a\xEF\xBD")}, Text("ａ\xEF\xBD")},  // a character cut short is copied
      {kFullw, {Text("\x80\xFF")}, Text("\x80\xFF")},
      {kFullw, {Text("a"), Text("b")}, {}, kArgCount, "Fullw():too many/few function arguments."},
  });
}

// One voiced letter becomes two half-width characters: ガ takes 3 bytes in UTF-8 and its result 6.
// Characters with no half-width form, such as ヶ and あ, are copied.
TEST(WidthFunctions, Halfw) {
  RunOpCases({
      {kHalfw, {Text("ＡＢＣ　１")}, Text("ABC 1")},
      {kHalfw, {Text("ガ")}, Text("\xEF\xBD\xB6\xEF\xBE\x9E")},
      {kHalfw, {Text("ヴ")}, Text("ｳﾞ")},
      {kHalfw, {Text("ヷ")}, Text("ﾜﾞ")},
      {kHalfw, {Text("パ")}, Text("ﾊﾟ")},
      {kHalfw, {Text("゛゜")}, Text("ﾞﾟ")},
      {kHalfw, {Text("ヶあ")}, Text("ヶあ")},
      {kHalfw, {Text("。ー")}, Text("｡ｰ")},
      {kHalfw, {Text("\xE3\x82\x99")}, Text("\xE3\x82\x99")},  // the combining mark stays
      {kHalfw, {}, {}, kArgCount, "Halfw():too many/few function arguments."},
  });
}

// Hiraganaw also reads half-width katakana and merges sound marks, but only where a hiragana
// letter exists: ﾜﾞ gives わ and leaves the mark half-width. Katakanaw converts hiragana alone, so
// a half-width ｶ comes back unchanged.
TEST(WidthFunctions, KanaScripts) {
  RunOpCases({
      {kHiraganaw, {Text("カタカナ")}, Text("かたかな")},
      {kHiraganaw, {Text("ｶﾞ")}, Text("が")},
      {kHiraganaw, {Text("ﾊﾟ")}, Text("ぱ")},
      {kHiraganaw, {Text("ｳﾞ")}, Text("ゔ")},
      {kHiraganaw, {Text("ﾜﾞ")}, Text("わﾞ")},
      {kHiraganaw, {Text("ｦﾞ")}, Text("をﾞ")},
      {kHiraganaw, {Text("ｰ")}, Text("ー")},
      {kHiraganaw, {Text("ｱ｡")}, Text("あ｡")},
      {kHiraganaw, {Text("ヷヽ")}, Text("ヷヽ")},
      {kHiraganaw, {Text("ヴ")}, Text("ゔ")},
      {kKatakanaw, {Text("ひらがな")}, Text("ヒラガナ")},
      {kKatakanaw, {Text("ゔ")}, Text("ヴ")},
      {kKatakanaw, {Text("ｶ")}, Text("ｶ")},
      {kKatakanaw, {Null()}, Null()},
      {kHiraganaw, {}, {}, kArgCount, "Hiraganaw():too many/few function arguments."},
      {kKatakanaw, {Text("a"), Text("b")}, {}, kArgCount, "Katakanaw():too many/few function arguments."},
  });
}

TEST(WidthFunctions, HalfwUndoesFullwOnAsciiAndHalfWidthKatakana) {
  std::string all;
  // Stopping before 0x7F keeps c within a signed char, so the loop ends.
  for (char c = 0x20; c < 0x7F; ++c) all.push_back(c);
  // Builds the UTF-8 bytes of the 63 half-width forms by hand. For 0xFF76 the middle byte is 0x80
  // | 0x3D = 0xBD and the last 0x80 | 0x36 = 0xB6, giving EF BD B6.
  for (unsigned cp = 0xFF61; cp <= 0xFF9F; ++cp) {
    all.push_back(static_cast<char>(0xEF));
    all.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    all.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
  // Every letter before every mark, so that each pair that combines does.
  std::vector<std::string> texts = {all};
  // The ASCII part is 0x7F - 0x20 = 95 bytes long, so the kana start at offset 95. A step of 3
  // bytes lands on the start of a character each time; another step would cut one in half.
  for (std::size_t i = 0x7F - 0x20; i < all.size(); i += 3) {
    texts.push_back(all.substr(i, 3) + "ﾞ");
    texts.push_back(all.substr(i, 3) + "ﾟ");
  }
  for (const std::string& t : texts) {
    // The widened result is fed straight back, so a pair that Fullw merged must be split by Halfw
    // into the same two characters.
    const Object full = Call(kFullw, {Text(t)});
    EXPECT_EQ(Call(kHalfw, {full}), Text(t)) << t;
  }
}

}  // namespace
}  // namespace expr_test
