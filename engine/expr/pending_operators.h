#pragma once
// Operators whose functions are not built yet. Each raises 0x9020FFFF
// "<Name>(): not yet built." from operator() and GetResultType, under the
// operator's own trail names. A family lands by taking its names off these
// lists and declaring them in its own header, included by operators.h.
//
// The predicates here already answer the shared predicate type rule.
#include "engine/expr/operator_base.h"

// Every function is built; the list stays for families still to come.
#define TV_EXPR_PENDING_OPERATORS(X)

// Predicates whose type rule is the shared one; none is pending now.
#define TV_EXPR_PENDING_PREDICATES(X)

namespace qor::zo::engine::expr {
TV_EXPR_PENDING_OPERATORS(TV_EXPR_DECLARE_OPERATOR)
TV_EXPR_PENDING_PREDICATES(TV_EXPR_DECLARE_OPERATOR)

// 0x9020FFFF "<name>(): not yet built.".
[[noreturn]] void ThrowNotYetBuilt(const char* name);
}  // namespace qor::zo::engine::expr
