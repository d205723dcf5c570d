#include "engine/expr/like_predicate.h"

#include <string>
#include <string_view>

#include "engine/base/error_codes.h"
#include "engine/expr/select_match.h"
#include "engine/expr/string_frame.h"

namespace qor::zo::engine::expr {

namespace {

bool IsTextOrNull(int type) { return type == 0 || type == 9; }

// Kept on the thread beyond the request, so nothing of it lives on the
// request's heap.
struct PreparedLike {
  std::string pattern;
  SelectMatch match;
  bool ready = false;
};

const SelectMatch& Prepared(std::string_view pattern) {
  thread_local PreparedLike slot;
  if (!slot.ready || slot.pattern != pattern) {
    slot.ready = false;
    slot.match.Prepare(pattern);
    slot.pattern.assign(pattern.data(), pattern.size());
    slot.ready = true;
  }
  return slot.match;
}

}  // namespace

int IsLike::GetResultType(const TypeList& types) const {
  return InFrame(TV_EXPR_TRAIL(IsLike, "GetResultType"), [&] {
    if (types.size() < 2 || types.size() > 3) ThrowArgumentCount("IsLike");
    if (!IsTextOrNull(types[0]) || !IsTextOrNull(types[1])) ThrowInvalidOperation();
    return PredicateResultType();
  });
}

Object IsLike::operator()() const {
  return InFrame(TV_EXPR_TRAIL(IsLike, "operator()"), [&]() -> Object {
    if (operands_.size() < 2 || operands_.size() > 3) return Object();
    const Thunk& value = operands_[0];
    const Thunk& pattern = operands_[1];
    if ((!value.IsNull() && value.GetType() != 0) || (!pattern.IsNull() && pattern.GetType() != 0)) {
      ThrowInvalidOperation();
    }
    if (value.IsNull() || pattern.IsNull()) return Object();
    Object::String escape;
    if (operands_.size() == 3) {
      if (operands_[2].IsNull()) throw Exception(error::kNullEscape, "set literal in escape.");
    }
    const Object::String value_text = value.ToString(format_);
    const Object::String pattern_text = pattern.ToString(format_);
    if (operands_.size() == 3) escape = operands_[2].ToString(format_);
    return Call(value_text, pattern_text, escape);
  });
}

void RewriteLikeEscape(Object::String& pattern, const Object::String& escape) {
  const std::size_t e = escape.size();
  if (e >= 2 && escape != "\\'" && escape != "\\\"" && escape != "\\\\") {
    throw Exception(static_cast<int>(0x80003401u), "escape charactor must be length 1.");
  }
  if (e == 0) return;
  // The character after an escape stands for itself: a wildcard or a
  // backslash keeps a backslash before it, anything else (a doubled escape,
  // say) is copied alone, so "a!!b" ESCAPE '!' matches "a!b".
  qor::basic_string<char> out(pattern.get_allocator());
  out.reserve(pattern.size());
  for (std::size_t at = 0; at < pattern.size();) {
    if (pattern.compare(at, e, escape) != 0) {
      out.push_back(pattern[at++]);
      continue;
    }
    at += e;
    if (at == pattern.size()) {
      out.push_back('\\');
    } else {
      const char c = pattern[at++];
      if (c == '%' || c == '_' || c == '\\') out.push_back('\\');
      out.push_back(c);
    }
  }
  pattern.assign(out.data(), out.size());
}

bool MatchLike(const Object::String& value, const Object::String& pattern, const Object::String& escape) {
  // Identical texts match at once unless the pattern escapes something: an
  // escaped wildcard stands for itself, so "a\\%" does not match "a\\%".
  if (value == pattern && pattern.find('\\') == pattern.npos &&
      (escape.empty() || pattern.find(escape[0]) == pattern.npos)) {
    return true;
  }
  if (escape.empty()) {
    return pattern.empty() ? value.empty() : Prepared(pattern).CompareBM_EQ_MM_VARCHAR(value, pattern, 6);
  }
  qor::basic_string<char> rewritten(pattern.data(), pattern.size(), pattern.get_allocator());
  RewriteLikeEscape(rewritten, escape);
  if (pattern.empty()) return value.empty();
  return Prepared(rewritten).CompareBM_EQ_MM_VARCHAR(value, rewritten, 6);
}

Object IsLike::Call(const Object::String& value, const Object::String& pattern, const Object::String& escape) const {
  return InFrame(TV_EXPR_TRAIL(IsLike, "Call"), [&] { return MakeBool(heap_, MatchLike(value, pattern, escape)); });
}

}  // namespace qor::zo::engine::expr
