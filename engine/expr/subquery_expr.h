#pragma once
// SubqueryExpr: the placeholder of a subquery inside an expression. It
// names its relation by its position in the owning node's subquery
// relation list and says whether the subquery may return several rows. A
// bound placeholder shares the evaluated relation and carries its first
// value (column 0 of the first live row, or null); an unbound one (built
// without a relation, or loaded) carries null.
//
// ExpandSubquery binds every subquery operand of composite nodes, at any
// depth below composite and logical nodes, to its relation: a scalar
// subquery must have one column (0x80003602 "number of value must be
// one.") and at most one row (0x80003603 "single-row subquery returns more
// than one row."). Expression::GetResultType over a definition types an
// expression before any
// subquery ran, binding each placeholder to a one-row relation of the type
// of the operand it is compared with.
//
// Choices made here:
// - A missing multi-row relation (index outside the list or an empty
//   entry) is refused at binding with 0x9020FFFF "invalid relation id."
//   and the index, so the predicates never meet a placeholder without one.
// - Typing keeps the dummy relations by subquery index in a map, so that an
//   index read from a plan never sizes a list.
// - A placeholder at operand 0 of a node other than IsExists has no
//   operand to take its type from; typing refuses it (0x9020FFFF).
#include <cstdint>
#include <memory>

#include "engine/expr/expression.h"

namespace qor::zo::engine {

using RelationList = qor::vector<std::shared_ptr<const Relation>>;

class SubqueryExpr final : public BaseExpr {
 public:
  SubqueryExpr(std::int32_t index, bool has_multi_rows, std::int32_t scale, std::int32_t precision,
               const std::shared_ptr<const Relation>& relation);
  SubqueryExpr(std::int32_t index, bool has_multi_rows, std::int32_t scale, std::int32_t precision);
  SubqueryExpr(const SubqueryExpr& other);
  SubqueryExpr(SubqueryExpr&& other) noexcept;
  SubqueryExpr& operator=(const SubqueryExpr& other);

  std::int32_t GetIndex() const noexcept { return index_; }
  bool HasMultiRows() const noexcept { return has_multi_rows_; }
  std::int32_t GetScale() const noexcept { return scale_; }
  std::int32_t GetPrecision() const noexcept { return precision_; }
  std::shared_ptr<const Relation> GetRelation() const { return relation_; }

  Object Evaluate(const Context& ctx, const ArgumentValues& args) const override;
  int GetResultType(const ArgumentTypes& types) const override;
  void Filter(const Context& ctx, RelationHandle relation, const ArgumentColumns& columns,
              const TriboolBitmap* selection, TriboolBitmap* result) const override;
  ExprType GetExprType() const override { return ExprType::Subquery; }
  Expression Clone() const override;
  bool Equals(const BaseExpr& other) const override;
  picojson::value ToJson() const override;

 private:
  std::int32_t index_;
  bool has_multi_rows_;
  std::shared_ptr<const Relation> relation_;
  std::unique_ptr<Object> value_;
  std::int32_t precision_;
  std::int32_t scale_;
};

Expression ExpandSubquery(const Expression& expr, const RelationList& relations);

// Refuses (0x9020FFFF "invalid relation id." and the index) a subquery
// placeholder anywhere in expr whose index is not below count, the number
// of subquery relations of the node that holds expr.
void CheckSubqueryIndices(const Expression& expr, std::size_t count);

}  // namespace qor::zo::engine
