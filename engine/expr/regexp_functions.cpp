#include "engine/expr/regexp_functions.h"

#include <re2/re2.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/string_frame.h"

namespace qor::zo::engine::expr {

namespace {

constexpr std::int64_t kMaxPatternChars = 512;
constexpr int kMaxGroups = 10;  // \0 to \9

thread_local std::uint64_t compilations = 0;

// One function's compiled pattern on one thread.
struct PatternSlot {
  std::string text;
  std::unique_ptr<RE2> re;
};

// The compiled pattern of the slot for pattern (up to its first NUL);
// refused patterns stay in the slot and fail again without recompiling.
const RE2& Compiled(PatternSlot& slot, std::string_view pattern, const char* name) {
  const std::string_view text = UpToNul(pattern);
  if (slot.re == nullptr || slot.text != text) {
    slot.re.reset();
    slot.text.assign(text.data(), text.size());
    RE2::Options options;
    options.set_log_errors(false);
    slot.re = std::make_unique<RE2>(re2::StringPiece(text.data(), text.size()), options);
    ++compilations;
  }
  if (!slot.re->ok()) {
    const std::string message = std::string(name) + "():illegal pattern_string:" + slot.re->error();
    throw Exception(kErrArgumentValue, message.c_str());
  }
  return *slot.re;
}

void CheckPatternLength(std::string_view pattern, const char* message) {
  if (CountChars(pattern) > kMaxPatternChars) throw Exception(static_cast<int>(0x8000B300u), message);
}

// The replacement is legal when every backslash is followed by a digit or
// a backslash.
bool LegalReplacement(std::string_view replacement) {
  for (std::size_t i = 0; i < replacement.size(); ++i) {
    if (replacement[i] != '\\') continue;
    if (++i == replacement.size()) return false;
    if (replacement[i] != '\\' && (replacement[i] < '0' || replacement[i] > '9')) return false;
  }
  return true;
}

void AppendRewrite(Object::String& out, std::string_view replacement, const re2::StringPiece* groups, int count) {
  for (std::size_t i = 0; i < replacement.size(); ++i) {
    if (replacement[i] != '\\') {
      out.push_back(replacement[i]);
      continue;
    }
    const char c = replacement[++i];
    if (c == '\\') {
      out.push_back('\\');
      continue;
    }
    const int group = c - '0';
    if (group < count && groups[group].data() != nullptr) out.append(groups[group].data(), groups[group].size());
  }
}

// Bytes of the character at i, never past the end.
std::size_t StepChar(std::string_view text, std::size_t i) {
  const int n = LeadLength(static_cast<unsigned char>(text[i]));
  const std::size_t step = n == 0 ? 1 : static_cast<std::size_t>(n);
  return step < text.size() - i ? step : text.size() - i;
}

// Whether byte offset i of the text starts a character (or is its end).
bool OnCharBoundary(std::string_view text, std::size_t i) {
  return i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
}

// The leftmost match at or after byte p whose two ends lie on character
// boundaries, into groups[0 .. count - 1]. RE2 searches byte by byte, so an
// empty-width assertion can match inside a multibyte character; such a
// match, and one that begins or ends inside a character, is passed over
// (the search goes on one byte further), so that no result splits a
// character. False when there is none.
bool NextMatch(const RE2& re, std::string_view text, std::size_t p, re2::StringPiece* groups, int count) {
  const re2::StringPiece subject(text.data(), text.size());
  while (p <= text.size() && re.Match(subject, p, text.size(), RE2::UNANCHORED, groups, count)) {
    const std::size_t begin = static_cast<std::size_t>(groups[0].data() - text.data());
    if (OnCharBoundary(text, begin) && OnCharBoundary(text, begin + groups[0].size())) return true;
    p = begin + 1;
  }
  return false;
}

}  // namespace

std::uint64_t RegexpCompilations() noexcept { return compilations; }

// RegexpReplace

int RegexpReplace::GetResultType(const TypeList& types) const {
  return InFrame(TV_EXPR_TRAIL(RegexpReplace, "GetResultType"),
                 [&] { return FixedResultType(types, 2, 3, "RegexpReplace", 0); });
}

Object RegexpReplace::operator()() const {
  return InFrame(TV_EXPR_TRAIL(RegexpReplace, "operator()"), [&] {
    SearchReplaceOperands in;
    Object decided;
    if (!ReadSearchReplace(*this, "RegexpReplace", &in, &decided)) return decided;
    return Call(in.text, in.search, in.replacement);
  });
}

Object RegexpReplace::Call(const Object::String& text, const Object::String& pattern,
                           const Object::String& replacement) const {
  return InFrame(TV_EXPR_TRAIL(RegexpReplace, "Call"), [&] {
    if (pattern.empty()) return MakeText(heap_, text);
    CheckPatternLength(pattern, "RegexpReplace():too long pattern_string");
    thread_local PatternSlot slot;
    const RE2& re = Compiled(slot, pattern, "RegexpReplace");
    const int count = std::min(1 + re.NumberOfCapturingGroups(), kMaxGroups);
    re2::StringPiece groups[kMaxGroups];
    const std::string_view subject(text.data(), text.size());
    Object::String out{qor::allocator<char>(heap_)};
    std::size_t p = 0;
    std::size_t last_end = std::string_view::npos;
    bool matched = false;
    while (NextMatch(re, subject, p, groups, count)) {
      const std::size_t begin = static_cast<std::size_t>(groups[0].data() - text.data());
      const std::size_t end = begin + groups[0].size();
      out.append(text, p, begin - p);
      if (groups[0].empty() && begin == last_end) {
        // An empty match where the previous one ended: copy one character
        // and search on behind it.
        if (begin == text.size()) break;
        const std::size_t n = StepChar(text, begin);
        out.append(text, begin, n);
        p = begin + n;
        continue;
      }
      if (!matched) {
        if (!LegalReplacement(replacement)) {
          const std::string message = "RegexpReplace(): illegal replace string:" + std::string(replacement);
          throw Exception(static_cast<int>(0x8000B301u), message.c_str());
        }
        matched = true;
      }
      AppendRewrite(out, replacement, groups, count);
      p = end;
      last_end = end;
    }
    if (!matched) return MakeText(heap_, text);
    if (p < text.size()) out.append(text, p, text.npos);
    return MakeText(heap_, std::move(out));
  });
}

// RegexpInstr

int RegexpInstr::GetResultType(const TypeList& types) const {
  return InFrame(TV_EXPR_TRAIL(RegexpInstr, "GetResultType"),
                 [&] { return FixedResultType(types, 2, 4, "RegexpInstr", 1); });
}

Object RegexpInstr::operator()() const {
  return InFrame(TV_EXPR_TRAIL(RegexpInstr, "operator()"), [&] {
    PositionSearchOperands in;
    if (!ReadPositionSearch(*this, "RegexpInstr", &in)) return Object();
    return Call(in.text, in.search, in.start, in.occurrence);
  });
}

Object RegexpInstr::Call(const Object::String& text, const Object::String& pattern, std::int32_t start,
                         std::int32_t occurrence) const {
  return InFrame(TV_EXPR_TRAIL(RegexpInstr, "Call"), [&] {
    if (text.empty() || pattern.empty() || start == 0) return MakeInt64(heap_, 0);
    CheckPatternLength(pattern, "RegexpInstr():too long pattern_string");
    thread_local PatternSlot slot;
    const RE2& re = Compiled(slot, pattern, "RegexpInstr");
    const std::string_view subject = UpToNul(text);
    const std::int64_t chars = CountChars(subject);
    const std::int64_t target = start > 0 ? start : chars + start + 1;
    if (target < 1) return MakeInt64(heap_, 0);
    const std::int64_t limit = start > 0 ? static_cast<std::int64_t>(start) + occurrence - 1 : chars;
    // Match positions in order: each search starts behind the previous
    // match, one character further after an empty one.
    std::vector<std::int64_t> positions;
    re2::StringPiece match;
    std::size_t p = 0;
    std::size_t counted = 0;  // byte offset up to which characters are counted
    std::int64_t before = 0;  // characters beginning before counted
    while (static_cast<std::int64_t>(positions.size()) < limit && NextMatch(re, subject, p, &match, 1)) {
      const std::size_t begin = static_cast<std::size_t>(match.data() - subject.data());
      while (counted < begin) {
        counted += CharBytes(subject.data() + counted);
        ++before;
      }
      positions.push_back(before + 1);
      if (!match.empty()) {
        p = begin + match.size();
      } else if (begin == subject.size()) {
        break;
      } else {
        p = begin + StepChar(subject, begin);
      }
    }
    std::int64_t found = 0;
    if (start > 0) {
      for (const std::int64_t position : positions) {
        if (position >= start && ++found == occurrence) return MakeInt64(heap_, position);
      }
    } else {
      for (auto it = positions.rbegin(); it != positions.rend(); ++it) {
        if (*it <= target && ++found == occurrence) return MakeInt64(heap_, *it);
      }
    }
    return MakeInt64(heap_, 0);
  });
}

}  // namespace qor::zo::engine::expr
