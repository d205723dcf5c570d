// The LIKE matcher: worked cases, the plain searches, a differential test
// against a recursive matcher on generated texts, and one prepared object
// shared by threads.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/expr/select_match.h"
#include "tests/engine/base/expect_error.h"

namespace {

using qor::zo::SelectMatch;
using tv_test::Catch;

// The cast turns the code into a negative int, the form in which a caught error's code is compared
// below.
constexpr int kUnknownChar = static_cast<int>(0x800C0007u);

// Kind 6 asks for a LIKE match and kind 7 for its negation. The pattern goes in twice, once to
// Prepare and once to the comparison, and the tests pass the same text both times.
bool Like(const std::string& value, const std::string& pattern) {
  SelectMatch m;
  m.Prepare(pattern);
  return m.CompareBM_EQ_MM_VARCHAR(value, pattern, 6);
}

TEST(SelectMatch, WorkedCases) {
  // Three bytes but one character, so rows with this value fail if '_' or a segment length is
  // counted in bytes: a + a + "b" is seven bytes and still matches "__b".
  const std::string a = "\xE3\x81\x82";  // あ
  struct Case {
    std::string value, pattern;
    bool match;
  } cases[] = {
      {"abc", "abc", true},      {"abcd", "abc", false},   {"ab", "abc", false},     {"ABC", "abc", false},
      {"abc ", "abc", false},    {"", "%", true},          {"xyz", "%", true},       {"", "%%", true},
      {"x", "", true},           {"a", "_", true},         {a, "_", true},           {"", "_", false},
      {"ab", "_", false},        {"abcabc", "%abc", true}, {"xabc", "%abc", true},   {"abcx", "%abc", false},
      {"abc", "abc%bc", false},  {"abcbc", "abc%bc", true}, {"ab", "a%b", true},     {"xaxbx", "%a%b%", true},
      {"xbxax", "%a%b%", false}, {"100%", "100\\%", true}, {"1000", "100\\%", false}, {"a_c", "a\\_c", true},
      {"abc", "a\\_c", false},   {"a\\b", "a\\\\b", true}, {"a\\bc", "a\\bc", true}, {"a\\", "a\\", true},
      {a + "x" + a, "%x%", true}, {a + a + "b", "__b", true}, {a + "b", "__b", false}, {"b" + a + "c", "%" + a + "_", true},
      {"aXbXc", "a%b%c", true},  {"aXbXb", "a%b%c", false}, {"ab", "a%%b", true},    {"abab", "%ba%", true},
      {"aaab", "%aab", true},    {"aab", "a%ab", true},   {"xyzzy", "%z_y", true},  {"\xF0\x9F\x98\x80", "_", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Like(c.value, c.pattern), c.match) << "'" << c.value << "' LIKE '" << c.pattern << "'";
    // A second, freshly prepared object checks that kind 7 gives the exact opposite on every row,
    // so no row has a third outcome.
    SelectMatch m;
    m.Prepare(c.pattern);
    EXPECT_EQ(m.CompareBM_EQ_MM_VARCHAR(c.value, c.pattern, 7), !c.match);
  }
}

TEST(SelectMatch, SegmentsKeepEmptyOnesAndMarkWildcards) {
  SelectMatch m;
  // The pattern reads %a_\%% after C++ unescaping. The outer runs leave an empty segment at either
  // end, and the middle one holds three characters: a, the byte 0x01 standing for '_', and a
  // literal % whose backslash is gone.
  m.DivideCondForLIKE("%a_\\%%");
  ASSERT_EQ(m.segments().size(), 3u);
  EXPECT_EQ(m.segments()[0].char_count_, 0);
  EXPECT_EQ(std::string(m.segments()[1].text_.c_str()), "a\x01%");
  EXPECT_EQ(m.segments()[1].char_count_, 3);
  EXPECT_EQ(m.segments()[2].char_count_, 0);
}

TEST(SelectMatch, MalformedTextRaisesUnknownCharacter) {
  // The literal is split because a hex escape would otherwise swallow the b as another digit. Byte
  // 0x80 can only continue a UTF-8 character, so '_' finds no character starting there.
  const auto in_value = Catch([] { Like("a\x80" "b", "a_b"); });
  EXPECT_EQ(in_value.code, kUnknownChar);
  EXPECT_EQ(in_value.text.substr(0, in_value.text.find('@')), "Unknown character code is included.");
  // The trail lists the inner function before its caller, so this also pins where the error was
  // raised.
  EXPECT_NE(in_value.text.find("@qor::zo::SelectMatch::CompareBM_LIKE@qor::zo::SelectMatch::CompareBM_EQ_MM_VARCHAR"),
            std::string::npos);
  const auto in_pattern = Catch([] { Like("ab", "a\x80%"); });
  EXPECT_EQ(in_pattern.code, kUnknownChar);
  EXPECT_NE(in_pattern.text.find("@qor::zo::SelectMatch::DivideCondForLIKE"), std::string::npos);
  EXPECT_EQ(Catch([] { Like("a\xE3", "a_"); }).code, kUnknownChar);  // '_' on a character cut short
  // The same truncated value compared with plain letters is an ordinary mismatch and raises
  // nothing.
  EXPECT_FALSE(Like("a\xE3", "ab"));
}

// These kinds use SetBM_SkipTable in place of Prepare, and '%' or '_' plays no part. Kind 1
// accepts "abx" for "ab", so it is anchored at the front; kind 3 accepts "xa" but refuses "ax" for
// "a", so it is anchored at the end. Kind 2 finds "ab" behind other text, yet refuses the lone
// byte 0x82 that lies inside a character.
TEST(SelectMatch, PlainSearchKinds) {
  struct Case {
    std::string value, pattern;
    int kind;
    bool match;
  } cases[] = {
      {"xxab", "ab", 2, true},  {"ab", "ab", 2, true},   {"xaxb", "ab", 2, false}, {"b", "ab", 3, false},
      {"xab", "ab", 3, true},   {"abc", "abc", 1, true}, {"ab", "abc", 1, false},  {"abx", "ab", 1, true},
      {"", "", 1, true},        {"", "a", 2, false},     {"a", "", 2, false},      {"x\xE3\x81\x82", "\x82", 2, false},
      {"xa", "a", 2, true},     {"ax", "a", 3, false},   {"xa", "a", 3, true},
  };
  for (const Case& c : cases) {
    SelectMatch m;
    m.SetBM_SkipTable(c.pattern);
    EXPECT_EQ(m.CompareBM_EQ_MM_VARCHAR(c.value, c.pattern, c.kind), c.match)
        << c.kind << " '" << c.value << "' '" << c.pattern << "'";
  }
}

TEST(SelectMatch, CharacterComparisonAndTailPosition) {
  std::uint64_t consumed = 0;
  // Byte 0x01 in the segment is the '_' mark. It takes the three bytes of the first character and
  // b takes one more, so consumed is 4 although the segment counts 2 characters.
  EXPECT_EQ(SelectMatch::StrCmpForLike("\xE3\x81\x82" "b", 0, "\x01" "b", 2, &consumed), 0);
  EXPECT_EQ(consumed, 4u);
  EXPECT_EQ(SelectMatch::StrCmpForLike("a", 0, "b", 1, &consumed), -1);
  EXPECT_EQ(SelectMatch::StrCmpForLike("c", 0, "b", 1, &consumed), 1);
  EXPECT_EQ(SelectMatch::StrCmpForLike("", 0, "b", 1, &consumed), -1);
  // Without a character count the whole remainder is compared, so a longer value gives 1 and a
  // value that ends before the mark gives -1.
  EXPECT_EQ(SelectMatch::StrCmpForLike("ab", 0, "ab"), 0);
  EXPECT_EQ(SelectMatch::StrCmpForLike("abc", 0, "ab"), 1);
  EXPECT_EQ(SelectMatch::StrCmpForLike("a", 0, "a\x01"), -1);
  // The result is the byte offset at which the last n characters start: 2 for one character, 0 for
  // all three, and -1 when the value has fewer than n.
  EXPECT_EQ(SelectMatch::GetTailPosForLIKE("ab\xE3\x81\x82", 1), 2);
  EXPECT_EQ(SelectMatch::GetTailPosForLIKE("ab\xE3\x81\x82", 3), 0);
  EXPECT_EQ(SelectMatch::GetTailPosForLIKE("ab\xE3\x81\x82", 4), -1);
  EXPECT_EQ(SelectMatch::GetTailPosForLIKE("", 1), -1);
}

// The reference: patterns and values as characters, matched recursively.
struct Token {
  // kRun stands for '%', kOne for '_' and kChar for a literal character; ch is filled only for
  // kChar.
  enum Kind { kChar, kOne, kRun } kind;
  std::string ch;
};

// The length comes from the lead byte alone and nothing is validated, so the input must be
// well-formed UTF-8. The generators below meet this by joining whole characters.
std::vector<std::string> Chars(const std::string& s) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    out.push_back(s.substr(i, n));
    i += n;
  }
  return out;
}

// A backslash escapes only '%', '_' or another backslash, and the ++i then consumes both
// characters. Before anything else, or at the end of the pattern, it is a literal: a\bc yields
// four kChar tokens.
std::vector<Token> Tokens(const std::string& pattern) {
  const std::vector<std::string> c = Chars(pattern);
  std::vector<Token> out;
  for (std::size_t i = 0; i < c.size(); ++i) {
    if (c[i] == "\\" && i + 1 < c.size() && (c[i + 1] == "%" || c[i + 1] == "_" || c[i + 1] == "\\")) {
      out.push_back({Token::kChar, c[++i]});
    } else if (c[i] == "%") {
      out.push_back({Token::kRun, ""});
    } else if (c[i] == "_") {
      out.push_back({Token::kOne, ""});
    } else {
      out.push_back({Token::kChar, c[i]});
    }
  }
  return out;
}

bool Reference(const std::vector<Token>& p, std::size_t pi, const std::vector<std::string>& v, std::size_t vi) {
  if (pi == p.size()) return vi == v.size();
  switch (p[pi].kind) {
    case Token::kRun:
      // The bound is inclusive so that a run may cover nothing or all that is left. For a%b
      // against "ab", k = 1 covers nothing and b then matches at index 1. The search can grow
      // exponentially, which is affordable only because the generated texts are short.
      for (std::size_t k = vi; k <= v.size(); ++k) {
        if (Reference(p, pi + 1, v, k)) return true;
      }
      return false;
    case Token::kOne: return vi < v.size() && Reference(p, pi + 1, v, vi + 1);
    default: return vi < v.size() && v[vi] == p[pi].ch && Reference(p, pi + 1, v, vi + 1);
  }
}

// The length is drawn from 0 to max_chars inclusive, so empty strings occur, and it counts
// alphabet entries rather than bytes.
std::string Generate(std::mt19937& rng, const std::vector<std::string>& alphabet, int max_chars) {
  std::string s;
  const int n = std::uniform_int_distribution<int>(0, max_chars)(rng);
  for (int i = 0; i < n; ++i) s += alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(rng)];
  return s;
}

TEST(SelectMatch, AgreesWithARecursiveMatcherOnGeneratedInput) {
  // A fixed seed lets a failing round be repeated with the same standard library; the
  // distributions may map the numbers differently in another one.
  std::mt19937 rng(20240521);
  // Few letters, so that segments recur and overlap; characters of every
  // byte length, and the three special characters in values too.
  const std::vector<std::string> letters = {"a", "b", "\xC3\xA9", "\xE3\x81\x82", "\xF0\x9F\x98\x80"};
  std::vector<std::string> pattern_alphabet = letters;
  // Listing '%' twice gives it two of the nine entries, so patterns with several runs are common.
  for (const char* s : {"%", "%", "_", "\\"}) pattern_alphabet.push_back(s);
  std::vector<std::string> value_alphabet = letters;
  for (const char* s : {"%", "_", "\\"}) value_alphabet.push_back(s);
  int matches = 0;
  for (int round = 0; round < 4000; ++round) {
    // An empty pattern matches everything here; the predicate decides it
    // before preparing.
    const std::string pattern = Generate(rng, pattern_alphabet, 7);
    if (pattern.empty()) continue;
    SelectMatch m;
    m.Prepare(pattern);
    const std::vector<Token> tokens = Tokens(pattern);
    // One prepared object serves ten values in a row, so state left behind by a comparison would
    // show up as a wrong answer.
    for (int k = 0; k < 10; ++k) {
      const std::string value = Generate(rng, value_alphabet, 10);
      const bool expected = Reference(tokens, 0, Chars(value), 0);
      ASSERT_EQ(m.CompareBM_EQ_MM_VARCHAR(value, pattern, 6), expected)
          << "'" << value << "' LIKE '" << pattern << "'";
      matches += expected;
    }
  }
  EXPECT_GT(matches, 2000);  // the generator reaches both answers
}

TEST(SelectMatch, OnePreparedObjectServesManyThreads) {
  SelectMatch m;
  const std::string pattern = "%\xE3\x81\x82_b%c";
  m.Prepare(pattern);
  std::vector<std::string> values;
  std::vector<bool> expected;
  std::mt19937 rng(7);
  const std::vector<std::string> alphabet = {"a", "b", "c", "\xE3\x81\x82"};
  for (int i = 0; i < 2000; ++i) {
    // All answers are computed before the first thread starts; from then on values and expected
    // are only read, which needs no lock.
    values.push_back(Generate(rng, alphabet, 12));
    expected.push_back(Reference(Tokens(pattern), 0, Chars(values.back()), 0));
  }
  std::vector<std::thread> threads;
  // Each thread increments only its own int. A vector<bool> would not do here, since its
  // neighbouring elements share memory.
  std::vector<int> wrong(8, 0);
  for (int t = 0; t < 8; ++t) {
    // The index t is captured by value because the loop changes it; everything else is captured by
    // reference and must outlive the threads, which the join below ensures.
    threads.emplace_back([&, t] {
      for (int r = 0; r < 20; ++r) {
        for (std::size_t i = 0; i < values.size(); ++i) {
          if (m.CompareBM_EQ_MM_VARCHAR(values[i], pattern, 6) != expected[i]) ++wrong[t];
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

}  // namespace
