#pragma once
// Regular-expression functions over RE2 (default options: UTF-8,
// case-sensitive, leftmost-first): RegexpReplace (code 51) and RegexpInstr
// (52), in the frame of the string functions (string_functions.h).
//
// Each thread keeps the last compiled pattern of each function and compiles
// again only when the pattern text changes, so a constant pattern costs one
// compilation per thread.
//
// Replacement text: "\0" to "\9" stand for the match and its groups (empty
// when the group is missing or took no part), "\\" for a backslash; any
// other backslash makes it illegal, 0x8000B301, raised only when the
// pattern matches.
//
// Choices made here:
// - A pattern that RE2 refuses is an error, 0x8000B006
//   "<Name>():illegal pattern_string:" followed by RE2's reason, not an
//   unchanged text or 0.
// - RegexpInstr counts its positions in 64 bits and, after an empty match,
//   goes on one character further, so every search ends; the start and
//   occurrence must lie in the 32-bit range.
// - RE2 searches bytes, so a match can begin or end inside a multibyte
//   character (an empty \B between its bytes, \C on one of them); both
//   functions pass such a match over, so no result splits a character and
//   no position counts one: RegexpReplace('bé', '\B', 'X') is 'béX'.
#include <cstdint>

#include "engine/expr/operator_base.h"

namespace qor::zo::engine::expr {

struct RegexpReplace : BaseOperator {
  using BaseOperator::BaseOperator;
  Object operator()() const;
  int GetResultType(const TypeList& types) const;
  Object Call(const Object::String& text, const Object::String& pattern, const Object::String& replacement) const;
};

struct RegexpInstr : BaseOperator {
  using BaseOperator::BaseOperator;
  Object operator()() const;
  int GetResultType(const TypeList& types) const;
  Object Call(const Object::String& text, const Object::String& pattern, std::int32_t start,
              std::int32_t occurrence) const;
};

// Patterns compiled by the calling thread so far (for tests).
std::uint64_t RegexpCompilations() noexcept;

}  // namespace qor::zo::engine::expr
