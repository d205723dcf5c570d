#pragma once
// What an expression can give when every column it reads from one input is
// null: the question every rewrite asks before it moves a computed column
// or a filter across a join that may extend that input with nulls, or
// before it drops the outer part of a join. Decided from the expression's
// structure alone, in the logic the engine evaluates it in; wherever the
// behaviour on nulls is not known here, the answer is the safe one (the
// expression may give anything).
//
// - IsNullStrict: the expression, as a value (a computed column), is null
//   whenever those columns are null, and it reads at least one of them.
// - RejectsNulls: the expression, as a filter, is never TRUE then.
//
// The two logics differ. As a value, And and Or are two-valued (a null
// operand counts as FALSE and the result is never null) and Not passes a
// null through; as a filter, And, Or and Not combine three-valued row sets
// and a composite operator is TRUE where its value is 1. So Not(IsNull(x))
// rejects the nulls of x as a filter, while no And or Or is null-strict as
// a value.
//
// Operators (NullPropagation): the arithmetic, the comparisons and most
// functions are null as soon as one of their leading operands is null, as
// many as the operator reads (extra operands are ignored by the operator,
// so they count for nothing); Greatest and Least over all their operands;
// NullIf over its first. IsNull is TRUE on a null; Coalesce and Nvl are
// null only when every operand is; IN and the ANY comparisons are never
// TRUE for a null value (FALSE over an empty subquery). Decode, Case,
// IsExists, the ALL comparisons, the outer-join markers, IsDelta, the
// compound-key builders, literals other than null, subquery placeholders
// and the join key expressions may give anything.
//
// - TestsDelta: the expression holds an IsDelta. As a filter IsDelta is
//   TRUE on the rows a Right or Full join appends for a dimension row that
//   found no fact row; it reads no operand, so whatever columns it names it
//   tests the rows of the relation the filter is applied to, and what it
//   selects changes as soon as a rewrite moves it or changes that relation.
#include <cstddef>
#include <cstdint>

#include "engine/base/containers.h"
#include "engine/expr/expression.h"

namespace qor::zo::engine {

// The argument ids (positions in the owning node's argument list) that
// read a column of the input in question: nulls[id] is true for those. An
// id beyond the list reads another input.
using NullArguments = qor::vector<bool>;

bool IsNullStrict(const Expression& expr, const NullArguments& nulls);
bool RejectsNulls(const Expression& filter, const NullArguments& nulls);
bool TestsDelta(const Expression& expr);

// How an operator treats a null operand (the rules above).
enum class NullPropagation : std::uint8_t {
  kNone,           // may give anything
  kLeading,        // null when one of the first NullStrictOperands(code) is
  kIsNull,         // TRUE on a null operand 0
  kAllNull,        // null when every operand is
  kNeverTrueFirst  // FALSE or null when operand 0 is null
};
NullPropagation GetNullPropagation(std::int32_t code);
// The leading operands of a kLeading operator (kAllOperands for all).
std::size_t NullStrictOperands(std::int32_t code);
inline constexpr std::size_t kAllOperands = ~std::size_t{0};

}  // namespace qor::zo::engine
