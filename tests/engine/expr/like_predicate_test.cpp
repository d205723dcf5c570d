// The LIKE predicate through the dispatcher.
#include <thread>

#include "tests/engine/expr/string_test_util.h"

namespace expr_test {
namespace {

using qor::zo::engine::expr::GetOperatorResultType;
using qor::zo::engine::expr::TypeList;

constexpr int kLike = 27;
constexpr int kNullEscape = static_cast<int>(0x9000F001u);
constexpr int kEscapeLength = static_cast<int>(0x80003401u);

// The operands are the text, the pattern and an optional escape. Without an escape operand the
// backslash escapes, so the pattern a\% matches "a%" but not "a\x". With "!" given, a!% matches
// "a%" and not "ab", because the % has become a literal.
TEST(IsLike, MatchesWithWildcardsAndEscapes) {
  // In the multibyte cases each character takes three bytes and _ consumes a whole character: two
  // characters match "__" but not "_".
  RunOpCases({
      {kLike, {Text("abc"), Text("abc")}, Int(1)},
      {kLike, {Text("abc"), Text("ab")}, Int(0)},
      {kLike, {Text("abc"), Text("a%")}, Int(1)},
      {kLike, {Text("abc"), Text("_b_")}, Int(1)},
      {kLike, {Text("a%_"), Text("a%_")}, Int(1)},    // identical texts without escapes match at once
      {kLike, {Text("a\\%"), Text("a\\%")}, Int(0)},  // an escaped % is a literal %, not "\\%"
      {kLike, {Text("a\\x"), Text("a\\%")}, Int(0)},
      {kLike, {Text("a%"), Text("a\\%")}, Int(1)},
      {kLike, {Text(""), Text("")}, Int(1)},
      {kLike, {Text("x"), Text("")}, Int(0)},
      {kLike, {Text(""), Text("%")}, Int(1)},
      {kLike, {Text(""), Text("_")}, Int(0)},
      {kLike, {Text("a_"), Text("a\\_")}, Int(1)},
      {kLike, {Text("ab"), Text("a\\_")}, Int(0)},
      {kLike, {Text("a%"), Text("a!%"), Text("!")}, Int(1)},
      {kLike, {Text("ab"), Text("a!%"), Text("!")}, Int(0)},
      {kLike, {Text("a!b"), Text("a!!b"), Text("!")}, Int(1)},  // a doubled escape is the escape character
      {kLike, {Text("a\\b"), Text("a!!b"), Text("!")}, Int(0)},
      {kLike, {Text("a%"), Text("a\\%"), Text("")}, Int(1)},
      {kLike, {Text("a%"), Text("a\\'%"), Text("\\'")}, Int(1)},
      {kLike, {Text("\xE3\x81\x82\xE3\x81\x84\xE3\x81\x86"), Text("_\xE3\x81\x84%")}, Int(1)},
      {kLike, {Text("\xE3\x81\x82\xE3\x81\x84"), Text("__")}, Int(1)},
      {kLike, {Text("\xE3\x81\x82\xE3\x81\x84"), Text("_")}, Int(0)},
      {kLike, {Text("x"), Text("y"), Int(5)}, Int(0)},  // an escape of another type is its text
  });
}

// A null text or pattern gives null even if the escape is null too; a null escape raises only when
// both others are texts. The type check outranks nulls, so Int(5) against null raises. In the last
// case the literal is split after \x80 because the b would otherwise be read as another hex digit.
TEST(IsLike, NullsTypesAndErrors) {
  RunOpCases({
      {kLike, {Null(), Text("a")}, Null()},
      {kLike, {Text("a"), Null()}, Null()},
      {kLike, {Null(), Text("a"), Null()}, Null()},
      {kLike, {Text("a"), Text("a"), Null()}, {}, kNullEscape,
       "set literal in escape.@qor::zo::engine::expr::IsLike::operator()"},
      {kLike, {Text("ab"), Text("a%"), Text("ab")}, {}, kEscapeLength,
       "escape charactor must be length 1.@qor::zo::engine::expr::IsLike::Call@qor::zo::engine::expr::IsLike::operator()"},
      {kLike, {Text("ab"), Text("a%"), Text("\xE3\x81\x82")}, {}, kEscapeLength, "escape charactor must be length 1."},
      {kLike, {Int(5), Text("5")}, {}, kInvalidOp, "invalid operation for this type."},
      {kLike, {Int(5), Null()}, {}, kInvalidOp, "invalid operation for this type."},
      {kLike, {Text("5"), Int(5)}, {}, kInvalidOp, "invalid operation for this type."},
      {kLike, {Text("a")}, Null()},
      {kLike, {Text("a\x80" "b"), Text("a_b")}, {}, kUnknownChar, "Unknown character code is included."},
  });
}

// Two or three operands are accepted, one and four refused. A null type, 9, passes as the text
// operand, and the third operand may have another type, here 4, just as an integer escape is
// accepted at evaluation.
TEST(IsLike, ResultTypeChecksCountAndTextOperands) {
  const auto list = [](std::initializer_list<int> v) { return TypeList(v); };
  EXPECT_EQ(GetOperatorResultType(kLike, list({0, 9})), 1);
  EXPECT_EQ(GetOperatorResultType(kLike, list({9, 0, 4})), 1);
  const auto count = Catch([&] { GetOperatorResultType(kLike, list({0})); });
  EXPECT_EQ(count.code, kArgCount);
  EXPECT_EQ(count.text, "IsLike():too many/few function arguments.@qor::zo::engine::expr::IsLike::GetResultType");
  EXPECT_EQ(Catch([&] { GetOperatorResultType(kLike, list({0, 0, 0, 0})); }).code, kArgCount);
  EXPECT_EQ(Catch([&] { GetOperatorResultType(kLike, list({1, 0})); }).code, kInvalidOp);
}

TEST(IsLike, ThreadsAlternatingPatternsKeepTheirAnswers) {
  std::vector<std::thread> threads;
  // Each thread writes only its own element, so no lock is needed; the elements are ints, since
  // neighbouring vector<bool> elements can share a byte.
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    // t is captured by value, because the loop changes it while the thread runs.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // "abcabc" contains "ca" but not "cb", so odd rounds expect 1 and even rounds 0. Switching
        // patterns between calls would expose an answer computed with the previous pattern or with
        // another thread's.
        if (Call(kLike, {Text("abcabc"), Text(i % 2 ? "%ca%" : "%cb%")}) != Int(i % 2)) ++wrong[t];
        if (Call(kLike, {Text("abcabc"), Text("%ca%")}) != Int(1)) ++wrong[t];
      }
    });
  }
  // The joins must come before the counts are read, or the reads would race with the threads.
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(wrong[t], 0);
}

}  // namespace
}  // namespace expr_test
