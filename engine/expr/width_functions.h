#pragma once
// Width and kana functions (codes 42 to 45): Fullw, Halfw, Hiraganaw,
// Katakanaw. One operand of any type, taken in its text form; a null
// operand gives null. The conversions are WidthConverter's.
#include "engine/expr/operator_base.h"

namespace qor::zo::engine::expr {

#define TV_EXPR_DECLARE_WIDTH_FUNCTION(Name)          \
  struct Name : BaseOperator {                       \
    using BaseOperator::BaseOperator;                \
    Object operator()() const;                       \
    int GetResultType(const TypeList& types) const;  \
    Object Call(const Object::String& text) const;   \
  };

TV_EXPR_DECLARE_WIDTH_FUNCTION(Fullw)
TV_EXPR_DECLARE_WIDTH_FUNCTION(Halfw)
TV_EXPR_DECLARE_WIDTH_FUNCTION(Hiraganaw)
TV_EXPR_DECLARE_WIDTH_FUNCTION(Katakanaw)

}  // namespace qor::zo::engine::expr
