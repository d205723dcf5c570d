#pragma once
// qor::zo::SelectMatch: LIKE matching of UTF-8 values against a pattern
// prepared once and then shared, read-only, by any number of threads.
//
// Preparation (DivideCondForLIKE, SetBM_SkipTableForLIKE, or Prepare for
// both; SetBM_SkipTable for the plain searches) writes the object and must
// finish before matching starts. Matching reads the object only and neither
// allocates nor copies: it works on the value's own bytes.
//
// Pattern: '%' matches any run of characters, '_' exactly one character of
// any byte length; a backslash before '%', '_' or a backslash makes that
// byte literal, before anything else (or at the end) it is itself literal.
// The pattern is cut into segments at its unescaped '%'; '_' is kept as the
// byte 0x01 (so a byte 0x01 in a pattern is a wildcard too). The first
// segment is anchored at the start of the value, the last at its end, and
// every middle one is found at its leftmost place after the previous one
// (Horspool shifts; a segment holding '_' steps one character at a time).
//
// Texts are byte ranges: a NUL byte is an ordinary character and nothing is
// read past a value's last byte. A byte 0x80-0xBF where a character must
// begin raises 0x800C0007 "Unknown character code is included.", as does a
// character that the value's end cuts short where one must be read whole.
//
// Kinds of CompareBM_EQ_MM_VARCHAR: 1 the value begins with the pattern's
// bytes, 2 contains them, 3 ends with them (SetBM_SkipTable first for 2 and
// 3), 6 matches the prepared LIKE pattern, 7 does not.
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include <tbb/tbb_allocator.h>

#include "engine/base/containers.h"

namespace qor::zo {

class SelectMatch {
 public:
  using SkipTable = std::array<std::int64_t, 256>;

  struct Segment {
    qor::basic_string<char> text_;  // escapes resolved, '_' as 0x01
    std::int32_t char_count_ = 0;
  };

  SelectMatch() = default;
  SelectMatch(const SelectMatch&) = delete;
  SelectMatch& operator=(const SelectMatch&) = delete;
  ~SelectMatch() = default;

  // Both LIKE preparation steps.
  void Prepare(std::string_view pattern) {
    DivideCondForLIKE(pattern);
    SetBM_SkipTableForLIKE();
  }
  void DivideCondForLIKE(std::string_view pattern);
  void SetBM_SkipTableForLIKE();
  void SetBM_SkipTable(std::string_view pattern);

  bool CompareBM_EQ_MM_VARCHAR(std::string_view value, std::string_view pattern, int kind) const;
  bool CompareBM_EQ_MM_VARCHAR2(std::string_view value, std::string_view pattern, int kind) const;
  bool CompareBM_LIKE(std::string_view value) const;

  // Compares count characters of the value at pos with the segment text at
  // seg: 0 on a match (consumed receives the value bytes read), else -1 or
  // 1 by the first differing character's code (its bytes little-endian).
  static std::int32_t StrCmpForLike(std::string_view value, std::size_t pos, std::string_view seg,
                                    std::int32_t count, std::uint64_t* consumed);
  // The value from pos against the whole segment, both to their ends.
  static std::int32_t StrCmpForLike(std::string_view value, std::size_t pos, std::string_view seg);
  // Offset where the text's last count characters begin; -1 when it has
  // fewer.
  static std::int64_t GetTailPosForLIKE(std::string_view text, std::int32_t count);

  const std::vector<Segment, tbb::tbb_allocator<Segment>>& segments() const noexcept { return segments_; }

 private:
  bool FindsSegment(std::string_view value, std::size_t i, std::size_t* pos) const;

  SkipTable skip_table_{};
  std::vector<SkipTable, tbb::tbb_allocator<SkipTable>> skip_tables_;
  std::vector<Segment, tbb::tbb_allocator<Segment>> segments_;
};

}  // namespace qor::zo
