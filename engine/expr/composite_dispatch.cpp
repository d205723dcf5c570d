// The operations of CompositeExpr that go through the operator tables:
// Evaluate wraps each operand in a Thunk and calls the operator of the node's
// code, GetResultType asks for the operator's type rule and ToJson for its
// name. The tables name every operator family and the families read
// composite nodes, so these sit above both, apart from the node itself in
// composite_expr.cpp.
#include "engine/expr/composite_expr.h"

#include "engine/base/trail.h"
#include "engine/exec/context.h"
#include "engine/expr/operator_table.h"
#include "engine/expr/thunk.h"

namespace qor::zo::engine {

Object CompositeExpr::Evaluate(const Context& ctx, const ArgumentValues& args) const {
  try {
    ThunkList operands{qor::allocator<Thunk>(ctx.GetAllocator().heap())};
    operands.reserve(exprs_.size());
    for (const Expression& e : exprs_) operands.emplace_back(&ctx, &e, &args);
    return expr::CallOperator(ctx, op_type_, operands, result_format_);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::CompositeExpr::Evaluate");
  }
}

int CompositeExpr::GetResultType(const ArgumentTypes& types) const {
  try {
    qor::vector<int> operand_types(types.get_allocator());
    operand_types.reserve(exprs_.size());
    for (const Expression& e : exprs_) operand_types.push_back(e.GetResultType(types));
    return expr::GetOperatorResultType(op_type_, operand_types);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::CompositeExpr::GetResultType");
  }
}

picojson::value CompositeExpr::ToJson() const {
  picojson::object json = MakeJsonFrame(ExprType::Composite);
  json["op_type"] = picojson::value(expr::GetOperatorName(op_type_));
  json["exprs"] = OperandsToJson(exprs_);
  return picojson::value(std::move(json));
}

}  // namespace qor::zo::engine
