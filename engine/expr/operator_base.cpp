/*
 * Builds the base state of an operator and the one-value result objects and errors that the
 * operator families share.
 */
#include "engine/expr/operator_base.h"

#include <string>

#include "engine/exec/context.h"

namespace qor::zo::engine::expr {

// The context, operands and format are kept by reference and must outlive the operator; only the
// heap pointer is copied, taken once so that results can be built without going back to the
// context.
BaseOperator::BaseOperator(const Context& ctx, const ThunkList& operands, const ResultFormat& format)
    : context_(ctx), operands_(operands), format_(format), heap_(ctx.GetAllocator().heap()) {}

void ThrowInvalidOperation() { throw Exception(kErrInvalidOperation, "invalid operation for this type."); }

void ThrowArgumentCount(const char* name) {
  const std::string text = std::string(name) + "():too many/few function arguments.";
  throw Exception(kErrArgumentCount, text.c_str());
}

Object MakeBool(void* heap, bool value) { return MakeInt64(heap, value ? 1 : 0); }

Object MakeInt64(void* heap, std::int64_t value) {
  Object result(heap);
  result.SetInt64(value);
  return result;
}

}  // namespace qor::zo::engine::expr

namespace qor::zo::engine::expr {

Object MakeDouble(void* heap, double value) {
  Object result(heap);
  result.SetDouble(value);
  return result;
}

Object MakeDecimal(void* heap, const Decimal& value) {
  Object result(heap);
  result.SetDecimal(value);
  return result;
}

}  // namespace qor::zo::engine::expr
