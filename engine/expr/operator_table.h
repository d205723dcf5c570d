#pragma once
// The operator dispatch of composite expressions: three constant tables of
// 121 entries indexed by the operator code (evaluation, result type, name)
// and the three dispatchers that are the only way into them.
//
// Every operator is a struct named after it, derived from BaseOperator,
// built on the stack for one call over the call's references; it has
// operator() (the value) and GetResultType (the type rule from the operand
// type codes) and appends "qor::zo::engine::expr::<Name>::operator()" or
// "...::GetResultType" to the trail of any error. The dispatchers append
// nothing. A code outside 0 to 120 is refused (0x9020FFFF "invalid operator
// type.") instead of indexing past the tables.
#include <cstdint>

#include "engine/expr/thunk.h"

namespace qor::zo::engine::expr {

inline constexpr int kNumOperators = 121;

using TypeList = qor::vector<int>;

struct BaseOperator {
  BaseOperator(const Context& ctx, const ThunkList& operands, const ResultFormat& format);
  virtual ~BaseOperator() = default;

  const Context& context_;
  const ThunkList& operands_;
  const ResultFormat& format_;
  void* heap_;
};

Object CallOperator(const Context& ctx, int code, const ThunkList& operands, const ResultFormat& format);
int GetOperatorResultType(int code, const TypeList& types);
const char* GetOperatorName(int code);

// The rule shared by the predicates: the truth value is an int64 (1),
// whatever the operand types.
inline int PredicateResultType() noexcept { return 1; }

}  // namespace qor::zo::engine::expr
