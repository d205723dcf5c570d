/*
 * Builds, copies and compares operator nodes and lists their operands as JSON. Constructors that
 * take a code check it before storing it; those that take a node reuse its code, which was checked
 * when that node was built. Clone relies on the copy constructor, which rebuilds the operand list
 * through CloneAll, so the two nodes own separate lists.
 */
#include "engine/expr/composite_expr.h"
#include "engine/base/error_codes.h"

#include <memory>

#include "engine/base/trail.h"
#include "engine/expr/operator_codes.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {

namespace {

std::int32_t CheckedCode(std::int32_t op_type) {
  if (op_type < 0 || op_type >= expr::kNumOperators) {
    throw Exception(error::kBadState, "invalid operator type.");
  }
  return op_type;
}

ExpressionList CloneAll(const ExpressionList& exprs) {
  // Passes on the source's allocator explicitly, so the copy is built with the same one.
  ExpressionList copy(exprs.get_allocator());
  copy.reserve(exprs.size());
  for (const Expression& e : exprs) copy.push_back(e);
  return copy;
}

}  // namespace

// op_type_ is initialized before exprs_, so a bad code throws while the caller's list is still
// untouched.
CompositeExpr::CompositeExpr(std::int32_t op_type, ExpressionList&& exprs, const ResultFormat& format)
    : op_type_(CheckedCode(op_type)), exprs_(std::move(exprs)), result_format_(format) {}

CompositeExpr::CompositeExpr(std::int32_t op_type, ExpressionList&& exprs)
    : op_type_(CheckedCode(op_type)), exprs_(std::move(exprs)) {}

CompositeExpr::CompositeExpr(std::int32_t op_type, ExpressionList&& exprs, const ResultFormat& format,
                             std::int32_t precision, std::int32_t scale)
    : op_type_(CheckedCode(op_type)), exprs_(std::move(exprs)), result_format_(format) {
  result_format_.precision = precision;
  result_format_.scale = scale;
}

CompositeExpr::CompositeExpr(const CompositeExpr& source, ExpressionList&& exprs)
    : op_type_(source.op_type_), exprs_(std::move(exprs)), result_format_(source.result_format_) {}

CompositeExpr::CompositeExpr(const CompositeExpr& other)
    : BaseExpr(other), op_type_(other.op_type_), exprs_(CloneAll(other.exprs_)),
      result_format_(other.result_format_) {}

CompositeExpr& CompositeExpr::operator=(CompositeExpr&& other) noexcept {
  // Swapping leaves this node's old contents in other, to be released with it.
  std::swap(op_type_, other.op_type_);
  exprs_.swap(other.exprs_);
  std::swap(result_format_, other.result_format_);
  return *this;
}

Expression CompositeExpr::Clone() const {
  try {
    return Expression(std::make_unique<CompositeExpr>(*this));
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::CompositeExpr::Clone");
  }
}

bool EqualOperands(const ExpressionList& a, const ExpressionList& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Operands match by position, so a + b and b + a are not equal.
    if (!a[i].Equals(b[i])) return false;
  }
  return true;
}

bool CompositeExpr::Equals(const BaseExpr& other) const {
  // This test must come first: the static_cast below is valid only for a composite node.
  if (other.GetExprType() != ExprType::Composite) return false;
  const auto& o = static_cast<const CompositeExpr&>(other);
  return o.op_type_ == op_type_ && EqualOperands(exprs_, o.exprs_);
}

// An empty list gives an empty array, not a JSON null.
picojson::value OperandsToJson(const ExpressionList& exprs) {
  picojson::array list;
  list.reserve(exprs.size());
  for (const Expression& e : exprs) list.push_back(e.ToJson());
  return picojson::value(std::move(list));
}

}  // namespace qor::zo::engine
