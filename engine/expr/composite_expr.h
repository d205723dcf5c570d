#pragma once
// CompositeExpr: one of the engine's 121 operators and functions (operator
// code 0 to 120) applied to an ordered list of operand expressions, with the
// format of its result. The node computes nothing itself: evaluation wraps
// every operand in a Thunk and hands them to the operator dispatcher; null
// handling, argument counts and type rules belong to each operator. The
// operations that go through the operator tables (Evaluate, GetResultType,
// ToJson) are defined in composite_dispatch.cpp, above the operator families.
//
// The operator code is checked at construction (0x9020FFFF "invalid
// operator type."), so the dispatcher's table index is always valid.
// The result format takes no part in equality.
//
// Filtering chooses the cheapest way the predicate's shape allows: one
// column against constants per dictionary value, columns against columns by
// a row scan, anything else through a computed column. The filter layer does
// it, reached through engine/expr/composite_filter_access.h.
#include <cstdint>

#include "engine/expr/expression.h"

namespace qor::zo::engine {

using ExpressionList = qor::vector<Expression>;

class CompositeExpr final : public BaseExpr {
 public:
  // The operand list is taken over; the caller's vector is left empty.
  CompositeExpr(std::int32_t op_type, ExpressionList&& exprs, const ResultFormat& format);
  CompositeExpr(std::int32_t op_type, ExpressionList&& exprs);
  // format with precision and scale replaced.
  CompositeExpr(std::int32_t op_type, ExpressionList&& exprs, const ResultFormat& format, std::int32_t precision,
                std::int32_t scale);
  // source's code and format over new operands.
  CompositeExpr(const CompositeExpr& source, ExpressionList&& exprs);
  CompositeExpr(const CompositeExpr& other);
  CompositeExpr(CompositeExpr&& other) noexcept = default;
  CompositeExpr& operator=(CompositeExpr&& other) noexcept;

  std::int32_t GetOpType() const noexcept { return op_type_; }
  std::int32_t GetPrecision() const noexcept { return result_format_.precision; }
  std::int32_t GetScale() const noexcept { return result_format_.scale; }
  const ResultFormat& GetResultFormat() const noexcept { return result_format_; }
  std::size_t GetNumExprs() const noexcept { return exprs_.size(); }
  const Expression& GetExpr(std::size_t i) const noexcept { return exprs_[i]; }
  const ExpressionList& GetExprs() const noexcept { return exprs_; }

  Object Evaluate(const Context& ctx, const ArgumentValues& args) const override;
  int GetResultType(const ArgumentTypes& types) const override;
  void Filter(const Context& ctx, RelationHandle relation, const ArgumentColumns& columns,
              const TriboolBitmap* selection, TriboolBitmap* result) const override;
  ExprType GetExprType() const override { return ExprType::Composite; }
  Expression Clone() const override;
  bool Equals(const BaseExpr& other) const override;
  picojson::value ToJson() const override;

 private:
  std::int32_t op_type_;
  ExpressionList exprs_;
  ResultFormat result_format_;
};

// Pairwise Expression::Equals of two operand lists.
bool EqualOperands(const ExpressionList& a, const ExpressionList& b);
// The explain array of an operand list.
picojson::value OperandsToJson(const ExpressionList& exprs);

}  // namespace qor::zo::engine
