#pragma once
// The two leaf kinds: ArgumentExpr stands for one argument of the owning plan
// node (its position in the argument list); LiteralExpr is a constant value
// of any alternative, null included. Neither filters: a predicate is a
// composite or logical node.
//
// An argument id at or beyond the values or types given to Evaluate or
// GetResultType is refused (0x9020FFFF "invalid argument id.") rather than
// read past the list.
#include <cstdint>
#include <memory>

#include "engine/expr/expression.h"

namespace qor::zo::engine {

class ArgumentExpr final : public BaseExpr {
 public:
  explicit ArgumentExpr(std::uint16_t arg_id) noexcept : arg_id_(arg_id) {}
  ArgumentExpr(const ArgumentExpr&) = default;

  std::uint16_t GetArgId() const noexcept { return arg_id_; }

  Object Evaluate(const Context& ctx, const ArgumentValues& args) const override;
  int GetResultType(const ArgumentTypes& types) const override;
  void Filter(const Context& ctx, RelationHandle relation, const ArgumentColumns& columns,
              const TriboolBitmap* selection, TriboolBitmap* result) const override;
  ExprType GetExprType() const override { return ExprType::Argument; }
  Expression Clone() const override;
  bool Equals(const BaseExpr& other) const override;
  picojson::value ToJson() const override;

 private:
  std::uint16_t arg_id_;
};

class LiteralExpr final : public BaseExpr {
 public:
  // Takes the value over; the argument is left null.
  explicit LiteralExpr(Object value);
  LiteralExpr(const LiteralExpr& other);
  LiteralExpr(LiteralExpr&& other) noexcept;
  LiteralExpr& operator=(const LiteralExpr& other);
  ~LiteralExpr() override = default;

  const Object& GetValue() const noexcept { return *value_; }

  Object Evaluate(const Context& ctx, const ArgumentValues& args) const override;
  int GetResultType(const ArgumentTypes& types) const override;
  void Filter(const Context& ctx, RelationHandle relation, const ArgumentColumns& columns,
              const TriboolBitmap* selection, TriboolBitmap* result) const override;
  ExprType GetExprType() const override { return ExprType::Literal; }
  Expression Clone() const override;
  bool Equals(const BaseExpr& other) const override;
  picojson::value ToJson() const override;

 private:
  std::unique_ptr<Object> value_;
};

// Throws 0x9005FFFF "cannot filter this expression." (the kinds that do not
// filter).
[[noreturn]] void ThrowCannotFilter();

}  // namespace qor::zo::engine
