#pragma once
// IsLike (code 27): value LIKE pattern [ESCAPE escape], 1 or 0, null when
// the value or the pattern is null.
//
// The value and the pattern must be texts (or null) before anything else is
// looked at; a null escape operand is 0x9000F001 "set literal in escape.".
// A value identical to its pattern is a match at once unless the pattern
// escapes something (a backslash, or the given escape character, in it).
// Otherwise a given escape is rewritten (RewriteLikeEscape) so that the
// character after each escape stands for itself, a doubled escape for the
// escape character, and the pattern is matched by SelectMatch, where a
// backslash still escapes when no ESCAPE is given.
//
// Choice made here: each thread keeps the last pattern it prepared, so a
// constant pattern is prepared once per thread instead of once per row; a
// failed preparation is not kept.
#include "engine/expr/operator_base.h"

namespace qor::zo::engine::expr {

// Checks an escape text (empty, one character, or one of the escaped
// spellings \', \" and \\; else 0x80003401 "escape charactor must be
// length 1.") and rewrites pattern so that the character after each escape
// stands for itself: before a wildcard or a backslash the escape becomes a
// backslash, before any other character (a doubled escape) it is dropped.
void RewriteLikeEscape(Object::String& pattern, const Object::String& escape);

// The match of IsLike::Call on texts: identical texts without a backslash
// or the escape character match at once; an
// escape of two or more bytes other than backslash-apostrophe,
// backslash-quote and two backslashes raises 0x80003401 "escape charactor
// must be length 1."; an empty pattern matches only an empty value.
bool MatchLike(const Object::String& value, const Object::String& pattern, const Object::String& escape);

struct IsLike : BaseOperator {
  using BaseOperator::BaseOperator;
  Object operator()() const;
  int GetResultType(const TypeList& types) const;
  Object Call(const Object::String& value, const Object::String& pattern, const Object::String& escape) const;
};

}  // namespace qor::zo::engine::expr
