#pragma once
// How the row pass turns a column predicate decided per node id into row
// outcomes. The one-byte codes are fixed.
#include <cstdint>

namespace qor::zo::engine::filter {

enum MatcherFlag : std::int8_t {
  kIsNull = 0,      // a null row is TRUE, any other FALSE; node-id results unread
  kAllUnknown = 1,  // every row considered is UNKNOWN; node-id results unread
  kLookup = 2,      // a non-null row takes its node id's outcome; a null row is UNKNOWN
};

}  // namespace qor::zo::engine::filter
