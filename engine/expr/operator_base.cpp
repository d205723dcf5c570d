#include "engine/expr/operator_base.h"

#include <string>

#include "engine/plan/context.h"

namespace qor::zo::engine::expr {

BaseOperator::BaseOperator(const Context& ctx, const ThunkList& operands, const ResultFormat& format)
    : context_(ctx), operands_(operands), format_(format), heap_(ctx.GetAllocator().heap()) {}

void ThrowInvalidOperation() { throw Exception(kErrInvalidOperation, "invalid operation for this type."); }

void ThrowArgumentCount(const char* name) {
  const std::string text = std::string(name) + "():too many/few function arguments.";
  throw Exception(kErrArgumentCount, text.c_str());
}

void ThrowOverflow() { throw Exception(kErrOverflow, "Arithmetic overflow error."); }

Object MakeBool(void* heap, bool value) { return MakeInt64(heap, value ? 1 : 0); }

Object MakeInt64(void* heap, std::int64_t value) {
  Object result(heap);
  result.SetInt64(value);
  return result;
}

}  // namespace qor::zo::engine::expr
