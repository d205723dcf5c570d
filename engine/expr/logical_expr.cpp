/*
 * Evaluates, copies, compares and describes And, Or and Not nodes. Evaluate computes operands one
 * at a time and Operate takes values already computed, but both pass them through Fold or Negate,
 * so the two agree on every combination rule. A change to either helper therefore changes both
 * paths. The static analysis of null arguments mirrors these rules and has to change with them.
 */
#include "engine/expr/logical_expr.h"
#include "engine/base/error_codes.h"

#include <memory>

#include "engine/base/trail.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {

namespace {

// Indexed by the operator code, so the order must follow LogicalOpType.
constexpr const char* kLogicalNames[kNumLogicalOpTypes] = {"And", "Or", "Not"};
constexpr int kInternal = error::kBadState;

// Folds one value into the accumulator; true when the result is decided.
bool Fold(LogicalOpType op, std::int64_t& acc, const Object& value) {
  if (op == LogicalOpType::And) {
    if (value.GetIndex() != 1) {
      acc = 0;
      return true;
    }
    // Only the lowest bit survives, as the accumulator starts at 1: an operand of 3 keeps it at 1,
    // while 2 turns it to 0 and ends the And.
    acc &= value.GetInt64();
    return acc == 0;
  }
  if (value.GetIndex() != 1) return false;
  acc |= value.GetInt64();
  // Only exactly 1 ends the Or. After an operand of 2 the accumulator is 2, a following 1 makes it
  // 3, and the remaining operands are still consulted.
  return acc == 1;
}

Object Negate(const Object& value) {
  // Null stays null, unlike in Fold, where it counts as FALSE or is skipped.
  if (value.IsNull()) return Object();
  try {
    Object result(qor::heap::SingletonHeap());
    switch (value.GetIndex()) {
      case 1: result.SetInt64(value.GetInt64() == 0 ? 1 : 0); return result;
      case 2: result.SetInt64(value.GetDouble() == 0.0 ? 1 : 0); return result;
      default: throw Exception("invalid operation for this type.");
    }
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::<unnamed>::NotVisitor::operator()");
  }
}

Object MakeLogical(std::int64_t value) {
  Object result(qor::heap::SingletonHeap());
  result.SetInt64(value);
  return result;
}

}  // namespace

const char* GetLogicalOpName(LogicalOpType type) {
  const auto index = static_cast<unsigned>(type);
  if (index >= kNumLogicalOpTypes) throw Exception(kInternal, "invalid operator type.");
  return kLogicalNames[index];
}

void CheckLogicalOperator(unsigned op_type, std::size_t num_exprs) {
  if (op_type >= kNumLogicalOpTypes) throw Exception(kInternal, "invalid operator type.");
  // And and Or may be empty; they then evaluate to their starting values, 1 and 0.
  if (op_type == static_cast<unsigned>(LogicalOpType::Not) && num_exprs == 0) {
    throw Exception(kInternal, "Not needs an operand.");
  }
}

LogicalExpr::LogicalExpr(LogicalOpType op_type, ExpressionList exprs) : op_type_(op_type), exprs_(std::move(exprs)) {
  // Counts the member, because the parameter has already been moved from.
  CheckLogicalOperator(static_cast<unsigned>(op_type), exprs_.size());
}

LogicalExpr::LogicalExpr(const LogicalExpr& other) : BaseExpr(other), op_type_(other.op_type_) {
  exprs_.reserve(other.exprs_.size());
  for (const Expression& e : other.exprs_) exprs_.push_back(e);
}

LogicalExpr& LogicalExpr::operator=(LogicalExpr&& other) noexcept {
  op_type_ = other.op_type_;
  // The guard keeps a self-move from emptying the operand list.
  if (this != &other) exprs_ = std::move(other.exprs_);
  return *this;
}

Object LogicalExpr::Operate(LogicalOpType op_type, const qor::vector<Object>& values) {
  try {
    if (op_type == LogicalOpType::Not) {
      if (values.empty()) throw Exception(kInternal, "Not needs an operand.");
      return Negate(values.front());
    }
    std::int64_t acc = op_type == LogicalOpType::And ? 1 : 0;
    for (const Object& v : values) {
      if (Fold(op_type, acc, v)) break;
    }
    return MakeLogical(acc);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::LogicalExpr::Operate");
  }
}

Object LogicalExpr::Evaluate(const Context& ctx, const ArgumentValues& args) const {
  try {
    if (op_type_ == LogicalOpType::Not) {
      // Relies on the constructor's check that a Not has an operand; further operands are ignored.
      const Object value = exprs_.front().Evaluate(ctx, args);
      try {
        return Negate(value);
      } catch (...) {
        // Operate isn't called here, but its name is added so that a failed negation leaves the
        // same trail as one made through it.
        RethrowWithTrail("qor::zo::engine::LogicalExpr::Operate");
      }
    }
    std::int64_t acc = op_type_ == LogicalOpType::And ? 1 : 0;
    for (const Expression& e : exprs_) {
      if (Fold(op_type_, acc, e.Evaluate(ctx, args))) break;
    }
    return MakeLogical(acc);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::LogicalExpr::Evaluate");
  }
}

Expression LogicalExpr::Clone() const {
  try {
    return Expression(std::make_unique<LogicalExpr>(*this));
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::LogicalExpr::Clone");
  }
}

bool LogicalExpr::Equals(const BaseExpr& other) const {
  if (other.GetExprType() != ExprType::Logical) return false;
  const auto& o = static_cast<const LogicalExpr&>(other);
  return o.op_type_ == op_type_ && EqualOperands(exprs_, o.exprs_);
}

picojson::value LogicalExpr::ToJson() const {
  picojson::object json = MakeJsonFrame(ExprType::Logical);
  json["op_type"] = picojson::value(GetLogicalOpName(op_type_));
  json["exprs"] = OperandsToJson(exprs_);
  return picojson::value(std::move(json));
}

}  // namespace qor::zo::engine
