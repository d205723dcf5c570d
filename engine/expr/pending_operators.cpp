/*
 * Generates the member functions for the operators on the pending lists, so that they can be
 * linked and dispatched to while evaluating one raises an error. The lists differ in
 * GetResultType, which throws for plain operators and gives the shared answer for predicates.
 */
#include "engine/expr/pending_operators.h"

#include <string>


namespace qor::zo::engine::expr {

void ThrowNotYetBuilt(const char* name) {
  const std::string text = std::string(name) + "(): not yet built.";
  throw Exception(kErrInternal, text.c_str());
}

// The lambdas spell out their return types because their bodies only throw: deduction would give
// void, and InFrame would have no Object or int to return.
#define TV_EXPR_DEFINE_PENDING(Name)                                                              \
  Object Name::operator()() const {                                                               \
    return InFrame("qor::zo::engine::expr::" #Name "::operator()", []() -> Object { ThrowNotYetBuilt(#Name); }); \
  }                                                                                               \
  int Name::GetResultType(const TypeList&) const {                                                \
    return InFrame("qor::zo::engine::expr::" #Name "::GetResultType", []() -> int { ThrowNotYetBuilt(#Name); }); \
  }
TV_EXPR_PENDING_OPERATORS(TV_EXPR_DEFINE_PENDING)

#define TV_EXPR_DEFINE_PENDING_PREDICATE(Name)                                                    \
  Object Name::operator()() const {                                                               \
    return InFrame("qor::zo::engine::expr::" #Name "::operator()", []() -> Object { ThrowNotYetBuilt(#Name); }); \
  }                                                                                               \
  int Name::GetResultType(const TypeList&) const { return PredicateResultType(); }
TV_EXPR_PENDING_PREDICATES(TV_EXPR_DEFINE_PENDING_PREDICATE)

}  // namespace qor::zo::engine::expr
