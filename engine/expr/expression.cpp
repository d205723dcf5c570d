/*
 * Gives the owning wrapper its deep copies, made through the held node's Clone, and its Filter and
 * GetResultType, which forward to the node and rethrow whatever it throws under their own names.
 */
#include "engine/expr/expression.h"
#include "engine/base/error_codes.h"

#include "engine/base/trail.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {

namespace {
// Indexed by the numeric kind code, so the names stand in the order of ExprType; a new kind needs
// its name at its own position.
constexpr const char* kExprTypeNames[kNumExprTypes] = {
    "Argument", "Literal", "Composite", "Logical", "Subquery", "Join", "CompoundKey", "CompoundJoin",
};
}  // namespace

const char* GetExprTypeName(ExprType type) {
  const auto index = static_cast<unsigned>(type);
  if (index >= kNumExprTypes) throw Exception(error::kBadState, "invalid expression type.");
  return kExprTypeNames[index];
}

[[noreturn]] void RethrowExpressionCopy() { RethrowWithTrail("qor::zo::engine::Expression::operator="); }

// other must hold a node; an empty or moved-from expression has nothing to clone.
Expression::Expression(const Expression& other) : Expression(other.expr_->Clone()) {}

Expression& Expression::operator=(const Expression& other) {
  // Clone first, so that assigning a tree to itself keeps an equal tree.
  Expression copy = other.expr_->Clone();
  // If Clone throws, this line is not reached and the old tree stays in place.
  expr_ = std::move(copy.expr_);
  return *this;
}

void Expression::Filter(const Context& ctx, RelationHandle relation, const ArgumentColumns& columns,
                        const TriboolBitmap* selection, TriboolBitmap* result) const {
  try {
    expr_->Filter(ctx, std::move(relation), columns, selection, result);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Expression::Filter");
  }
}

int Expression::GetResultType(ArgumentTypes types) const {
  try {
    return expr_->GetResultType(types);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Expression::GetResultType");
  }
}

picojson::object MakeJsonFrame(ExprType type) {
  picojson::object frame;
  frame["expr_type"] = picojson::value(GetExprTypeName(type));
  return frame;
}

}  // namespace qor::zo::engine
