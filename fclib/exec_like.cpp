// The executor of LIKE: "*" any run of characters, "?" one character, a
// backslash makes the next character literal. The pattern is split into
// literal and wildcard tokens and the subject is walked once, building a
// shadow text of subject bytes where wildcards take them and pattern
// characters where literals stand; the subject matches when the shadow
// equals it. A star takes the subject up to the first occurrence of the
// literal after it and never reconsiders. The scratch grows with the
// pattern and the subject: any number of tokens, any shadow length.
#include <string>
#include <vector>

#include "fclib/crt.h"
#include "fclib/exec_support.h"

namespace tv::fclib {
namespace {

using Args = const unsigned char* const*;

struct Token {
  enum Kind { kLiteral, kStar, kQuestion } kind;
  int count;            // wildcards: characters it stands for (star: extra + 1)
  std::string literal;  // literals: the text
};

// Bytes of the character at text[i] (a lead byte followed by a byte is two).
std::size_t CharBytes(const std::string_view text, std::size_t i) {
  return (IsLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size()) ? 2 : 1;
}

std::vector<Token> Tokenise(std::string_view pattern) {
  std::vector<Token> tokens;
  bool escape = false, pending = false, run_star = false, literal_open = false;
  Token run{Token::kQuestion, 0, {}};
  auto close_run = [&] {
    if (pending) tokens.push_back(run);
    pending = false;
  };
  auto append_literal = [&](std::string_view bytes) {
    if (!literal_open) {
      tokens.push_back(Token{Token::kLiteral, 0, {}});
      literal_open = true;
    }
    tokens.back().literal.append(bytes);
  };
  for (std::size_t i = 0; i < pattern.size();) {
    const std::size_t n = CharBytes(pattern, i);
    const std::string_view ch = pattern.substr(i, n);
    i += n;
    if (escape) {
      append_literal(ch);
      escape = false;
    } else if (n == 1 && (ch[0] == '*' || ch[0] == '?')) {
      literal_open = false;
      if (!pending) {
        pending = true;
        run_star = ch[0] == '*';
        run = Token{run_star ? Token::kStar : Token::kQuestion, 1, {}};
      } else if (ch[0] == '?') {
        run.count += 1;
      } else {
        if (!run_star) run.count += 1;
        run_star = true;
        run.kind = Token::kStar;
      }
    } else {
      close_run();
      if (n == 1 && ch[0] == '\\') {
        escape = true;
      } else {
        append_literal(ch);
      }
    }
  }
  close_run();
  return tokens;
}

// Whether the literal stands in the subject at f, character by character.
bool LiteralAt(std::string_view subject, std::size_t f, std::string_view literal) {
  std::size_t i = 0;
  while (i < literal.size()) {
    if (f >= subject.size()) return false;
    const std::size_t a = CharBytes(literal, i), b = CharBytes(subject, f);
    if (a != b || literal.compare(i, a, subject.substr(f, b)) != 0) return false;
    i += a;
    f += b;
  }
  return true;
}

bool Like(std::string_view subject, std::string_view pattern) {
  const std::vector<Token> tokens = Tokenise(pattern);
  std::string shadow;
  shadow.reserve(subject.size() + pattern.size());
  std::size_t p = 0;
  bool star = false;
  int extra = 0;
  auto take = [&](int n) {
    for (int i = 0; i < n; ++i) {
      if (p < subject.size()) {
        const std::size_t b = CharBytes(subject, p);
        shadow.append(subject.substr(p, b));
        p += b;
      } else {
        shadow.push_back('?');
      }
    }
  };
  for (const Token& t : tokens) {
    if (t.kind == Token::kStar) {
      star = true;
      extra = t.count - 1;
      continue;
    }
    if (t.kind == Token::kQuestion) {
      take(t.count);
      continue;
    }
    if (star) {
      star = false;
      take(extra);
      std::size_t f = p;
      while (f < subject.size() && !LiteralAt(subject, f, t.literal)) f += CharBytes(subject, f);
      shadow.append(subject.substr(p, f - p));
      p = f;
    }
    for (std::size_t i = 0; i < t.literal.size();) {
      const std::size_t a = CharBytes(t.literal, i);
      if (p < subject.size()) p += CharBytes(subject, p);
      shadow.append(std::string_view(t.literal).substr(i, a));
      i += a;
    }
  }
  if (star) {
    take(extra);
    if (p < subject.size()) shadow.append(subject.substr(p));
  }
  return shadow == subject;
}

uint16_t LikeExecutor(Args args, unsigned char*, Workspace* ws) {
  PutLogical(ws, Like(TextOf(args[0]), TextOf(args[1])));
  return 0;
}

const ExecutorBinding kLikeExecutors[] = {{33, LikeExecutor}};
const ExecutorRegistration kRegistration(kLikeExecutors);

}  // namespace
}  // namespace tv::fclib
