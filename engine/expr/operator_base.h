#pragma once
// Helpers shared by the operator families: the base and the declaration of
// an operator struct, the trail frames of operator() and GetResultType, and
// the results and errors every family uses.
//
// Every operator is a struct named after it, derived from BaseOperator,
// built on the stack for one call over the call's references; it has
// operator() (the value) and GetResultType (the type rule from the operand
// type codes) and appends "qor::zo::engine::expr::<Name>::operator()" or
// "...::GetResultType" to the trail of any error. The dispatch tables that
// name every operator are in engine/expr/operator_table.h.
#include <cstdint>

#include "engine/base/error_codes.h"
#include "engine/base/trail.h"
#include "engine/expr/thunk.h"
#include "support/exception/exception.h"

// An operator struct: evaluation and type rule, nothing else.
#define TV_EXPR_DECLARE_OPERATOR(Name)                        \
  struct Name : BaseOperator {                                \
    using BaseOperator::BaseOperator;                         \
    Object operator()() const;                                \
    int GetResultType(const TypeList& types) const;           \
  };

namespace qor::zo::engine::expr {

using TypeList = qor::vector<int>;

struct BaseOperator {
  BaseOperator(const Context& ctx, const ThunkList& operands, const ResultFormat& format);
  virtual ~BaseOperator() = default;

  const Context& context_;
  const ThunkList& operands_;
  const ResultFormat& format_;
  void* heap_;
};

// The rule shared by the predicates: the truth value is an int64 (1),
// whatever the operand types.
inline int PredicateResultType() noexcept { return 1; }

inline constexpr int kErrArgumentCount = static_cast<int>(0x8000B00Au);
inline constexpr int kErrDataType = error::kObjectInvalidDataType;
inline constexpr int kErrArgumentValue = error::kObjectNotAnInteger;
inline constexpr int kErrInvalidOperation = error::kInvalidOperation;
inline constexpr int kErrZeroDivision = error::kZeroDivide;
inline constexpr int kErrOverflow = error::kArithmeticOverflow;
inline constexpr int kErrUnderflow = static_cast<int>(0x80100004u);
inline constexpr int kErrInternal = error::kBadState;

// Runs f; an error leaving it gets name appended.
template <class F>
auto InFrame(const char* name, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (...) {
    RethrowWithTrail(name);
  }
}

// 0x8000B100 "invalid operation for this type.".
[[noreturn]] void ThrowInvalidOperation();
// 0x8000B00A "<name>():too many/few function arguments.".
[[noreturn]] void ThrowArgumentCount(const char* name);

// Truth values of the predicates: int64 1 or 0 on the operator's heap.
Object MakeBool(void* heap, bool value);
Object MakeInt64(void* heap, std::int64_t value);
Object MakeDouble(void* heap, double value);
Object MakeDecimal(void* heap, const Decimal& value);

}  // namespace qor::zo::engine::expr
