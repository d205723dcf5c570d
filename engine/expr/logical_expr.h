#pragma once
// LogicalExpr: And, Or and Not over boolean operand expressions. Logical
// values are int64 1 (TRUE) and 0 (FALSE) and null (unknown).
//
// Evaluation is two-valued for And and Or: an operand value that is not an
// int64, null included, counts as FALSE, and the result is never null. And
// combines bitwise from 1 and stops at the first non-int64 or zero; Or
// combines bitwise from 0, skipping non-int64 values, and stops when the
// accumulator is exactly 1. Not negates its first operand's value and
// passes null through.
//
// Operands are lazy: evaluation stops as soon as the combination is
// decided, and later operands are never evaluated (nor their errors
// raised). Each operand is evaluated into a local value, so evaluation
// needs no per-thread scratch and allocates nothing.
//
// Filtering (its own source) combines the operands' three-valued row
// bitmaps.
//
// The operator code (0 to 2) is checked at construction, and a Not needs an
// operand; both refusals are 0x9020FFFF.
#include <cstdint>

#include "engine/expr/composite_expr.h"

namespace qor::zo::engine {

enum class LogicalOpType : std::uint8_t { And = 0, Or = 1, Not = 2 };
inline constexpr int kNumLogicalOpTypes = 3;

const char* GetLogicalOpName(LogicalOpType type);

class LogicalExpr final : public BaseExpr {
 public:
  LogicalExpr(LogicalOpType op_type, ExpressionList exprs);
  LogicalExpr(const LogicalExpr& other);
  LogicalExpr(LogicalExpr&& other) noexcept = default;
  LogicalExpr& operator=(LogicalExpr&& other) noexcept;

  LogicalOpType GetOpType() const noexcept { return op_type_; }
  std::size_t GetNumExprs() const noexcept { return exprs_.size(); }
  const Expression& GetExpr(std::size_t i) const noexcept { return exprs_[i]; }
  const ExpressionList& GetExprs() const noexcept { return exprs_; }

  // The combination of given values (every value consulted in order).
  static Object Operate(LogicalOpType op_type, const qor::vector<Object>& values);

  Object Evaluate(const Context& ctx, const ArgumentValues& args) const override;
  int GetResultType(const ArgumentTypes&) const override { return 1; }
  void Filter(const Context& ctx, RelationHandle relation, const ArgumentColumns& columns,
              const TriboolBitmap* selection, TriboolBitmap* result) const override;
  ExprType GetExprType() const override { return ExprType::Logical; }
  Expression Clone() const override;
  bool Equals(const BaseExpr& other) const override;
  picojson::value ToJson() const override;

 private:
  LogicalOpType op_type_;
  ExpressionList exprs_;
};

// Throws 0x9020FFFF for a code outside 0 to 2 or a Not without operand.
void CheckLogicalOperator(unsigned op_type, std::size_t num_exprs);

}  // namespace qor::zo::engine
