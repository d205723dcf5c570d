#pragma once
// The per-row decisions of the full-scan filter (internal to the filter):
// each takes the row's operand views and returns the row's outcome code,
// FALSE 0, UNKNOWN 1, TRUE 2 (the smaller of two is their three-valued AND,
// the larger their OR).
//
// TypedDecision(kind, type) decides a block's rows under kind (= 0, <> 1,
// < 2, <= 3, > 4, >= 5, BETWEEN 6, IN 7) in comparison type 0 to 9 (8 and 9
// read as text): the operands are converted to the type (ObjectRef
// conversions, the value in place when it has the type) and compared in
// the type's order. A null operand of a comparison or a null BETWEEN or IN
// value is UNKNOWN. BETWEEN tests the lower bound first and the upper one
// only when that holds (or the lower bound is null); a null bound makes its
// side UNKNOWN. IN converts every member, a null member counting UNKNOWN
// (read in place, it stops at the first equal member).
//
// RowComparisonType(kind, types, block, i) is the comparison type of row i
// of BETWEEN or IN as the expression folds it, leaving out the null bounds
// and members (operand k of type types[k]); -1 when they do not compare,
// and any type when the value is null (nothing is compared).
// RaiseRowComparisonType raises the error of such a row's fold.
//
// EvaluateLike: value LIKE pattern [ESCAPE escape]. A null escape (three
// operands) raises 0x9000F001 "escape character must not be NULL." before
// anything else; a value or pattern that holds a non-text value raises
// 0x8000B100 "invalid operation for this type."; a null value or pattern,
// or an operand count other than two or three, is UNKNOWN. The match is the
// expression operator's (expr::MatchLike).
//
// ReaderOf(type) makes a view of the value with node id v in a dictionary's
// value pages of value type type (0 to 9, 8 and 9 texts). DecideLike decides
// a block with EvaluateLike.
#include <cstdint>

#include "engine/base/containers.h"
#include "engine/storage/object.h"

namespace qor::zo::engine::filter::detail {

struct PredicateOperands {
  const qor::vector<ObjectRef>* operands;
  const ResultFormat* result_format;
};

using ValueReader = ObjectRef (*)(const void* paged_array, std::uint64_t node_id);
ValueReader ReaderOf(int value_type) noexcept;

// The operands of one block of rows: ids[k * 64 + i] is operand k's node id
// in row i, bit i of nulls[k] is set when that cell is null.
struct BlockOperands {
  const void* const* pages;    // per operand, its dictionary's value pages
  const ValueReader* readers;  // per operand, the view maker of its pages
  const std::uint64_t* ids;
  const std::uint64_t* nulls;
  std::size_t n;
  std::uint64_t count;
  qor::vector<ObjectRef>* slots;  // n views, refilled row by row
  const ResultFormat* result_format;
  std::uint64_t rows;  // the rows decided, bit i for row i (below count)
};

// Sets bit i of words[outcome of row i] for the block's rows decided.
using BlockDecision = void (*)(const BlockOperands& block, std::uint64_t* words);
// direct: every operand read is stored in the comparison type, so values are
// compared in place without views or conversions.
BlockDecision TypedDecision(int kind, int comparison_type, bool direct) noexcept;
int RowComparisonType(int kind, const std::int32_t* types, const BlockOperands& block, std::uint64_t i) noexcept;
[[noreturn]] void RaiseRowComparisonType(int kind, const std::int32_t* types, const BlockOperands& block,
                                         std::uint64_t i);
void DecideLike(const BlockOperands& block, std::uint64_t* words);

std::int8_t EvaluateLike(const PredicateOperands& operands);

}  // namespace qor::zo::engine::filter::detail
