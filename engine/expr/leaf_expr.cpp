/*
 * Implements the two expression nodes without operands: one picks a value or type from the
 * caller's lists by position, the other hands out a constant it owns. Neither can act as a filter.
 * Equality compares the node kind first and then the position or the constant.
 */
#include "engine/expr/leaf_expr.h"
#include "engine/base/error_codes.h"

#include "engine/base/trail.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {

namespace {
[[noreturn]] void ThrowInvalidArgumentId() {
  throw Exception(error::kBadState, "invalid argument id.");
}
}  // namespace

void ThrowCannotFilter() { throw Exception("cannot filter this expression."); }

Object ArgumentExpr::Evaluate(const Context&, const ArgumentValues& args) const {
  try {
    // Ids count from 0, so with three values 0 to 2 pass and 3 is refused.
    if (arg_id_ >= args.size()) ThrowInvalidArgumentId();
    return args[arg_id_];
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::ArgumentExpr::Evaluate");
  }
}

int ArgumentExpr::GetResultType(const ArgumentTypes& types) const {
  if (arg_id_ >= types.size()) ThrowInvalidArgumentId();
  return types[arg_id_];
}

void ArgumentExpr::Filter(const Context&, RelationHandle relation, const ArgumentColumns&, const TriboolBitmap*,
                          TriboolBitmap*) const {
  try {
    // The handle came by value; resetting it drops this call's hold on the relation before the
    // exception is raised.
    relation.reset();
    ThrowCannotFilter();
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::ArgumentExpr::Filter");
  }
}

Expression ArgumentExpr::Clone() const {
  try {
    return Expression(std::make_unique<ArgumentExpr>(arg_id_));
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::ArgumentExpr::Clone");
  }
}

bool ArgumentExpr::Equals(const BaseExpr& other) const {
  // The kind test has to come first, since the cast is valid only for a node of this kind.
  return other.GetExprType() == ExprType::Argument && static_cast<const ArgumentExpr&>(other).arg_id_ == arg_id_;
}

picojson::value ArgumentExpr::ToJson() const {
  picojson::object json = MakeJsonFrame(ExprType::Argument);
  json["arg_id"] = picojson::value(static_cast<double>(arg_id_));
  return picojson::value(std::move(json));
}

LiteralExpr::LiteralExpr(Object value) : value_(std::make_unique<Object>(std::move(value))) {}

// Starts with a null value_ and lets the assignment allocate, so the copy owns an Object of its
// own.
LiteralExpr::LiteralExpr(const LiteralExpr& other) : BaseExpr(other) { *this = other; }

// Leaves other without an Object; it may then only be destroyed or assigned to, because reading
// its value dereferences a null pointer.
LiteralExpr::LiteralExpr(LiteralExpr&& other) noexcept : value_(std::move(other.value_)) {}

LiteralExpr& LiteralExpr::operator=(const LiteralExpr& other) {
  try {
    // The new Object is built before the old one is released, so a copy that throws leaves this
    // literal as it was.
    if (this != &other) value_ = std::make_unique<Object>(*other.value_);
    return *this;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::LiteralExpr::operator=");
  }
}

Object LiteralExpr::Evaluate(const Context&, const ArgumentValues&) const { return *value_; }

int LiteralExpr::GetResultType(const ArgumentTypes&) const { return value_->GetIndex(); }

void LiteralExpr::Filter(const Context&, RelationHandle relation, const ArgumentColumns&, const TriboolBitmap*,
                         TriboolBitmap*) const {
  try {
    relation.reset();
    ThrowCannotFilter();
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::LiteralExpr::Filter");
  }
}

Expression LiteralExpr::Clone() const {
  try {
    return Expression(std::make_unique<LiteralExpr>(*this));
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::LiteralExpr::Clone");
  }
}

bool LiteralExpr::Equals(const BaseExpr& other) const {
  return other.GetExprType() == ExprType::Literal && *static_cast<const LiteralExpr&>(other).value_ == *value_;
}

// Only the kind goes into the JSON, not the constant, so literals with different values can't be
// told apart there.
picojson::value LiteralExpr::ToJson() const { return picojson::value(MakeJsonFrame(ExprType::Literal)); }

}  // namespace qor::zo::engine
