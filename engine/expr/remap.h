#pragma once
// Argument renumbering: RemapArguments rebuilds an expression against a new
// argument list that it appends to, listing each column the expression
// reads once, in the order the depth-first, left-to-right rebuild meets it
// (a column already in the list keeps its first position). Operands of a
// logical node that become equal to an earlier kept operand are dropped.
// Comparisons (=, <>, IS NULL, IN) with ToCompound operands compare
// MakeCompound values instead: <> becomes Not(=), IN an Or of =; key counts
// of one comparison must agree (0x9020FFFF "Compound key count mismatch.").
//
// An argument id beyond the old list fails with 0x9005FFFF "invalid
// vector<T> subscript". A compound-key operand (kind CompoundKey) of such a
// comparison counts its key's column names and becomes a MakeCompound of
// arguments over its column positions, each found or appended in the new
// list.
#include <cstdint>

#include "engine/expr/expression.h"

namespace qor::zo::engine {

using ArgumentList = qor::vector<std::uint16_t>;

Expression RemapArguments(const Expression& expr, const ArgumentList& old_list, ArgumentList& new_list);
// The argument node's case: the column of its id in old_list, found or
// appended in new_list.
Expression RemapArgumentExpr(const Expression& expr, const ArgumentList& old_list, ArgumentList& new_list);

}  // namespace qor::zo::engine
