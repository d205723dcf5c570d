#pragma once
// The per-row decisions of the full-scan filter (internal to the filter):
// each takes the row's operand views and returns the row's outcome code,
// FALSE 0, UNKNOWN 1, TRUE 2 (the smaller of two is their three-valued AND,
// the larger their OR).
//
// TypedDecision(kind, type) is the decision of kind (= 0, <> 1, < 2, <= 3,
// > 4, >= 5, BETWEEN 6, IN 7) in comparison type 0 to 9 (8 and 9 read as
// text): the operands are converted to the type (ObjectRef conversions, the
// value in place when it has the type) and compared in the type's order.
// Comparisons expect operands 0 and 1 to hold values; BETWEEN and IN expect
// operand 0 to: a null bound makes its side UNKNOWN, both sides are always
// worked out; IN stops at the first equal member, a null member counting
// UNKNOWN.
//
// EvaluateLike: value LIKE pattern [ESCAPE escape]. A null escape (three
// operands) raises 0x9000F001 "escape character must not be NULL." before
// anything else; a value or pattern that holds a non-text value raises
// 0x8000B100 "invalid operation for this type."; a null value or pattern,
// or an operand count other than two or three, is UNKNOWN. The match is the
// expression operator's (expr::MatchLike).
//
// ReaderOf(type) makes a view of the value with node id v in a dictionary's
// value pages of value type type (0 to 9, 8 and 9 texts).
#include <cstdint>

#include "engine/base/containers.h"
#include "engine/storage/object.h"

namespace qor::zo::engine::filter::detail {

struct PredicateOperands {
  const qor::vector<ObjectRef>* operands;
  const ResultFormat* result_format;
};

using RowDecision = std::int8_t (*)(const PredicateOperands&);
RowDecision TypedDecision(int kind, int comparison_type) noexcept;

std::int8_t EvaluateLike(const PredicateOperands& operands);

using ValueReader = ObjectRef (*)(const void* paged_array, std::uint64_t node_id);
ValueReader ReaderOf(int value_type) noexcept;

}  // namespace qor::zo::engine::filter::detail
