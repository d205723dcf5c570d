/*
 * Cuts a LIKE pattern into segments at its unescaped '%', builds one shift table per segment, and
 * matches a value by walking the segments from left to right with a byte offset that moves behind
 * each match. DivideCondForLIKE must run before SetBM_SkipTableForLIKE, and both before
 * CompareBM_LIKE, because segments_ and skip_tables_ are paired by index and the tables also tell
 * which segments hold a wildcard. CompareBM_EQ_MM_VARCHAR chooses between this matching and the
 * plain byte searches, one of which reads the separate skip_table_.
 */
#include "engine/expr/select_match.h"

#include <cstring>

#include "engine/base/trail.h"
#include "engine/expr/string_frame.h"

namespace qor::zo {

namespace {

using engine::expr::CharBytes;
using engine::expr::ThrowUnknownCharacter;

constexpr char kWildcard = '\x01';

template <class F>
auto Frame(const char* name, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (...) {
    RethrowWithTrail(name);
  }
}

// The cast matters where char is signed: bytes from 0x80 up would otherwise give negative table
// indexes and sort below ASCII.
inline unsigned char Byte(std::string_view s, std::size_t i) noexcept { return static_cast<unsigned char>(s[i]); }
inline bool IsContinuation(unsigned char b) noexcept { return (b & 0xC0) == 0x80; }

// Bytes of the whole character at i of the value; raises when its lead
// byte is a continuation byte or the value's end cuts it short.
inline std::size_t ValueChar(std::string_view value, std::size_t i) {
  const std::size_t n = CharBytes(value.data() + i);
  if (n > value.size() - i) ThrowUnknownCharacter(nullptr);
  return n;
}

// The code of the character at i (its bytes little-endian) and its length;
// code 0 and length 0 at the end.
inline std::uint32_t CharCode(std::string_view s, std::size_t i, std::size_t* length) {
  if (i >= s.size()) {
    *length = 0;
    return 0;
  }
  const std::size_t n = ValueChar(s, i);
  std::uint32_t code = 0;
  // The first byte lands in the low bits, so the last byte weighs most: C3 A9 gives 0xA9C3 and C4
  // 80 gives 0x80C4, which ranks the first above the second although its code point is lower.
  for (std::size_t k = 0; k < n; ++k) code |= static_cast<std::uint32_t>(Byte(s, i + k)) << (8 * k);
  *length = n;
  return code;
}

// The value from pos against the whole segment (both to their ends).
std::int32_t Whole(std::string_view value, std::size_t pos, std::string_view seg) {
  std::size_t i = pos;
  for (std::size_t j = 0;; ++j) {
    if (j == seg.size()) return i == value.size() ? 0 : 1;
    if (seg[j] == kWildcard) {
      if (i == value.size()) return -1;
      // A wildcard is one byte in the segment but takes a whole character of the value, so i and j
      // drift apart here.
      i += ValueChar(value, i);
      continue;
    }
    if (i == value.size()) return -1;
    // Orders by the first differing byte, unlike the counted StrCmpForLike, which orders by the
    // whole character's code.
    if (value[i] != seg[j]) return Byte(value, i) < Byte(seg, j) ? -1 : 1;
    ++i;
  }
}

// A wildcard-free segment at pos: its bytes equal the value's. On a
// mismatch the character holding the first differing byte is read as the
// character comparison reads it, so a malformed value raises alike.
bool LiteralAt(std::string_view value, std::size_t pos, std::string_view seg) {
  // Needs pos <= value.size(), or the unsigned difference wraps.
  const std::size_t left = value.size() - pos;
  const std::size_t n = seg.size() < left ? seg.size() : left;
  std::size_t k = 0;
  while (k < n && value[pos + k] == seg[k]) ++k;
  if (k == seg.size()) return true;
  // Steps back to the lead byte of the segment's character. With segment C3 A9 and value C3 A8 the
  // bytes differ at k = 1, start becomes 0, and the value's character is complete, so the result
  // is a plain false.
  std::size_t start = k;
  while (start > 0 && IsContinuation(Byte(seg, start))) --start;
  // Only a continuation byte or a character cut short where that character
  // begins can raise; anything else is a plain mismatch.
  const std::size_t at = pos + start;
  if (at < value.size()) {
    const int n = engine::expr::LeadLength(Byte(value, at));
    if (n == 0 || static_cast<std::size_t>(n) > value.size() - at) {
      std::uint64_t consumed = 0;
      // Called for its exception alone: reading this one character of the value raises, and the
      // error carries StrCmpForLike in its trail.
      SelectMatch::StrCmpForLike(value, at, seg.substr(start), 1, &consumed);
    }
  }
  return false;
}

// A segment with '_' cannot match at p when its first byte is a literal
// that differs from the value's (p begins a whole character there).
inline bool FirstByteRejects(std::string_view value, std::size_t p, std::string_view seg) {
  // A malformed or cut-short character is not rejected here, so that StrCmpForLike still gets to
  // raise for it.
  if (seg[0] == kWildcard || value[p] == seg[0]) return false;
  const int n = engine::expr::LeadLength(Byte(value, p));
  return n != 0 && static_cast<std::size_t>(n) <= value.size() - p;
}

void FillSkipTable(SelectMatch::SkipTable& table, std::string_view text) {
  const auto length = static_cast<std::int64_t>(text.size());
  table.fill(length);
  // The last byte is left out so that its shift cannot become 0 and stall a search. For "abab" the
  // entries are a = 1, b = 2 and 4 for the rest; later positions overwrite earlier ones with
  // smaller shifts. An entry below the length therefore means that the byte occurs before the last
  // position.
  for (std::int64_t i = 0; i + 1 < length; ++i) table[Byte(text, static_cast<std::size_t>(i))] = length - 1 - i;
}

}  // namespace

// Yields one segment more than there are unescaped '%': "a_%b\%" becomes "a" plus 0x01, then "b%",
// with two characters in each.
void SelectMatch::DivideCondForLIKE(std::string_view pattern) {
  Frame("qor::zo::SelectMatch::DivideCondForLIKE", [&] {
    segments_.clear();
    qor::basic_string<char> work;
    work.reserve(pattern.size());
    std::int32_t count = 0;
    auto close = [&] {
      segments_.push_back(Segment{work, count});
      work.clear();
      count = 0;
    };
    for (std::size_t i = 0; i < pattern.size();) {
      const std::size_t n = CharBytes(pattern.data() + i);
      // Multibyte characters are copied whole, so the tests for a backslash, '%' and '_' below see
      // one-byte characters only.
      if (n > 1) {
        if (n > pattern.size() - i) ThrowUnknownCharacter(nullptr);
        work.append(pattern.data() + i, n);
        i += n;
      } else if (pattern[i] == '\\') {
        const bool pair = i + 1 < pattern.size() &&
                          (pattern[i + 1] == '%' || pattern[i + 1] == '\\' || pattern[i + 1] == '_');
        work.push_back(pair ? pattern[i + 1] : '\\');
        // An escaped pair counts as one character. Otherwise the backslash alone is consumed and
        // the next byte is handled in the following round, where it keeps its own meaning.
        i += pair ? 2 : 1;
      } else if (pattern[i] == '%') {
        close();
        ++i;
        continue;
      } else {
        work.push_back(pattern[i] == '_' ? kWildcard : pattern[i]);
        ++i;
      }
      ++count;
    }
    // Also runs after a trailing '%', leaving an empty last segment that means the end of the
    // value is free.
    close();
  });
}

void SelectMatch::SetBM_SkipTableForLIKE() {
  Frame("qor::zo::SelectMatch::SetBM_SkipTableForLIKE", [&] {
    skip_tables_.clear();
    skip_tables_.resize(segments_.size());
    for (std::size_t i = 0; i < segments_.size(); ++i) FillSkipTable(skip_tables_[i], segments_[i].text_);
  });
}

void SelectMatch::SetBM_SkipTable(std::string_view pattern) { FillSkipTable(skip_table_, pattern); }

std::int32_t SelectMatch::StrCmpForLike(std::string_view value, std::size_t pos, std::string_view seg,
                                        std::int32_t count, std::uint64_t* consumed) {
  return Frame("qor::zo::SelectMatch::StrCmpForLike", [&]() -> std::int32_t {
    std::size_t i = pos;
    std::size_t j = 0;
    for (std::int32_t k = 0; k < count; ++k) {
      if (j < seg.size() && seg[j] == kWildcard) {
        if (i >= value.size()) return -1;
        i += ValueChar(value, i);
        ++j;
        continue;
      }
      std::size_t vn = 0;
      std::size_t sn = 0;
      const std::uint32_t vc = CharCode(value, i, &vn);
      const std::uint32_t sc = CharCode(seg, j, &sn);
      // Code 0 can be a NUL byte or the end of the value, so the length decides whether the value
      // has run out.
      if (vc < sc || vn == 0) return -1;
      if (vc > sc) return 1;
      i += vn;
      j += sn;
    }
    // Can differ from the segment's byte length: "a_" against "a" followed by C3 A9 consumes 3
    // bytes for a 2-byte segment.
    if (consumed != nullptr) *consumed = i - pos;
    return 0;
  });
}

std::int32_t SelectMatch::StrCmpForLike(std::string_view value, std::size_t pos, std::string_view seg) {
  return Frame("qor::zo::SelectMatch::StrCmpForLike", [&] { return Whole(value, pos, seg); });
}

std::int64_t SelectMatch::GetTailPosForLIKE(std::string_view text, std::int32_t count) {
  if (text.empty()) return -1;
  std::int32_t seen = 0;
  for (std::size_t i = text.size(); i-- > 0;) {
    // Counts lead bytes backwards: for 61 C3 A9 62 and count 2 it passes 62 and A9 and returns 1,
    // the offset of C3.
    if (!IsContinuation(Byte(text, i)) && ++seen == count) return static_cast<std::int64_t>(i);
  }
  return -1;
}

// Middle segment i at its leftmost place from *pos; *pos moves behind it.
bool SelectMatch::FindsSegment(std::string_view value, std::size_t i, std::size_t* pos) const {
  const Segment& segment = segments_[i];
  const std::string_view seg = segment.text_;
  const SkipTable& skip = skip_tables_[i];
  const std::size_t length = seg.size();
  // The table omits the last byte, so that byte needs its own test.
  const bool wild = skip[static_cast<unsigned char>(kWildcard)] < static_cast<std::int64_t>(length) ||
                    seg.back() == kWildcard;
  // The bound also holds with wildcards, since each one takes at least one byte of the value.
  for (std::size_t p = *pos; p + length <= value.size();) {
    if (wild) {
      std::uint64_t consumed = 0;
      if (!FirstByteRejects(value, p, seg) && StrCmpForLike(value, p, seg, segment.char_count_, &consumed) == 0) {
        *pos = p + consumed;
        return true;
      }
      ++p;
    } else {
      if (LiteralAt(value, p, seg)) {
        *pos = p + length;
        return true;
      }
      // Shifts by the value byte under the segment's end: "abc" in "xxabc" sees 'a' at offset 2,
      // shifts by 2 and matches at 2. The loop after it moves off continuation bytes, which loses
      // no match because a segment starts with a whole character.
      p += static_cast<std::size_t>(skip[Byte(value, p + length - 1)]);
    }
    while (p < value.size() && IsContinuation(Byte(value, p))) ++p;
  }
  return false;
}

// For "a%b_%c" and "aXbYZc", "a" sets pos to 1, the middle segment matches at 2 and sets pos to 4,
// and "c" is checked at offset 5.
bool SelectMatch::CompareBM_LIKE(std::string_view value) const {
  return Frame("qor::zo::SelectMatch::CompareBM_LIKE", [&] {
    const std::size_t n = segments_.size();
    std::size_t pos = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const Segment& segment = segments_[i];
      // A '%' at either end of the pattern, or two in a row, leaves such a segment; it constrains
      // nothing.
      if (segment.char_count_ == 0) continue;
      const std::string_view seg = segment.text_;
      if (i == 0) {
        if (n == 1) return Whole(value, 0, seg) == 0;
        if (skip_tables_[0][static_cast<unsigned char>(kWildcard)] < static_cast<std::int64_t>(seg.size()) ||
            seg.back() == kWildcard) {
          std::uint64_t consumed = 0;
          if (StrCmpForLike(value, 0, seg, segment.char_count_, &consumed) != 0) return false;
          pos = consumed;
        } else {
          if (!LiteralAt(value, 0, seg)) return false;
          pos = seg.size();
        }
      } else if (i == n - 1) {
        const std::int64_t tail = GetTailPosForLIKE(value, segment.char_count_);
        // Covers both too few characters (-1) and overlap: "ab%bc" on "abc" has pos 2 but tail 1,
        // so it fails.
        if (tail < static_cast<std::int64_t>(pos)) return false;
        return Whole(value, static_cast<std::size_t>(tail), seg) == 0;
      } else if (!FindsSegment(value, i, &pos)) {
        return false;
      }
    }
    return true;
  });
}

bool SelectMatch::CompareBM_EQ_MM_VARCHAR(std::string_view value, std::string_view pattern, int kind) const {
  return Frame("qor::zo::SelectMatch::CompareBM_EQ_MM_VARCHAR", [&] {
    if (kind == 6) return CompareBM_LIKE(value);
    if (kind == 7) return !CompareBM_LIKE(value);
    // Beyond the result, this keeps empty texts away from CompareBM_EQ_MM_VARCHAR2, which reads
    // the value's last byte and computes p - 1.
    if (value.empty() || pattern.empty()) return value.empty() && pattern.empty();
    return CompareBM_EQ_MM_VARCHAR2(value, pattern, kind);
  });
}

bool SelectMatch::CompareBM_EQ_MM_VARCHAR2(std::string_view value, std::string_view pattern, int kind) const {
  return Frame("qor::zo::SelectMatch::CompareBM_EQ_MM_VARCHAR2", [&] {
    const std::size_t p = pattern.size();
    if (kind == 1) return value.size() >= p && std::memcmp(value.data(), pattern.data(), p) == 0;
    if (p == 1) {
      if (kind == 3) return Byte(value, value.size() - 1) < 0x80 && value.back() == pattern[0];
      // Walks whole characters, so a byte inside a multibyte character cannot match the one-byte
      // pattern.
      for (std::size_t i = 0; i < value.size();) {
        const std::size_t n = CharBytes(value.data() + i);
        if (n == 1 && value[i] == pattern[0]) return true;
        i += n;
      }
      return false;
    }
    if (kind == 3) return value.size() >= p && std::memcmp(value.data() + value.size() - p, pattern.data(), p) == 0;
    // r is the window's last byte, and skip_table_ must have been filled from this same pattern.
    // For "ana" in "banana", r = 2 holds 'n' with shift 1, and the window ending at 3 matches.
    for (std::size_t r = p - 1; r < value.size(); r += static_cast<std::size_t>(skip_table_[Byte(value, r)])) {
      if (std::memcmp(value.data() + r + 1 - p, pattern.data(), p) == 0) return true;
    }
    return false;
  });
}

}  // namespace qor::zo
