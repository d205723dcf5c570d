#pragma once
// Helpers shared by the operator families: the declaration of an operator
// struct, the trail frames of operator() and GetResultType, and the results
// and errors every family uses.
#include <cstdint>

#include "engine/base/error_codes.h"
#include "engine/base/trail.h"
#include "engine/expr/operator_table.h"
#include "support/exception/exception.h"

// An operator struct: evaluation and type rule, nothing else.
#define TV_EXPR_DECLARE_OPERATOR(Name)                        \
  struct Name : BaseOperator {                                \
    using BaseOperator::BaseOperator;                         \
    Object operator()() const;                                \
    int GetResultType(const TypeList& types) const;           \
  };

namespace qor::zo::engine::expr {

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
