#pragma once
// One join condition of a star join: the join type and the key column
// pairs that link a fact column to a dimension column.
//
// Join type bits: bit 0 keeps the fact rows without a dimension partner
// (shown with null dimension cells), bit 1 keeps the dimension rows
// without a fact partner (the delta rows): 0 "Inner", 1 "Left", 2 "Right",
// 3 "Full". One key pair makes a single-column key, two or more a compound
// key.
#include <cstdint>

#include "engine/base/containers.h"

namespace qor::zo::engine {

enum JoinType : std::uint8_t { kInnerJoin = 0, kLeftJoin = 1, kRightJoin = 2, kFullJoin = 3 };

// "Inner", "Left", "Right", "Full"; type must be 0 to 3.
const char* JoinTypeName(std::uint8_t type) noexcept;

struct JoinColumnPair {
  std::uint16_t left_column = 0xFFFF;   // the fact relation's column
  std::uint16_t right_column = 0xFFFF;  // the dimension's column
  bool operator==(const JoinColumnPair&) const = default;
};
static_assert(sizeof(JoinColumnPair) == 4);

struct JoinParam {
  std::uint8_t join_type = kInnerJoin;
  qor::vector<JoinColumnPair> columns;
  bool operator==(const JoinParam&) const = default;
};

using JoinParams = qor::vector<JoinParam>;

}  // namespace qor::zo::engine
