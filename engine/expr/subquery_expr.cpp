/*
 * Represents a subquery inside an expression tree, first as a placeholder with an index and later
 * bound to a relation whose first value it returns. ExpandSubquery copies a tree and replaces
 * placeholders that are direct operands of composites, checking the relation's shape as it binds
 * them. Expression::GetResultType goes through the same expansion with one-row dummy relations, so
 * a type can be found before any subquery has run. CheckSubqueryIndices walks a tree separately to
 * verify that its indices fit a given count.
 */
#include "engine/expr/subquery_expr.h"

#include <map>
#include <type_traits>

#include "engine/base/error_codes.h"

#include "engine/base/trail.h"
#include "engine/exec/context.h"
#include "engine/exec/relation_fetch.h"
#include "engine/expr/composite_expr.h"
#include "engine/expr/leaf_expr.h"
#include "engine/expr/logical_expr.h"
#include "engine/expr/subquery_rows.h"
#include "engine/storage/definition.h"
#include "engine/storage/normal_relation.h"
#include "engine/storage/relation_access.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {

namespace {

constexpr int kIsExists = 29;

std::unique_ptr<Object> BoundValue(const std::shared_ptr<const Relation>& relation) {
  if (!relation) return std::make_unique<Object>();
  auto value = std::make_unique<Object>();
  // A relation without columns or rows leaves the value as a default Object, so an empty subquery
  // result is not an error here.
  if (relation->GetNumColumns() != 0 && CountRows(*relation) != 0) {
    const Context ctx;
    qor::vector<qor::vector<Object>> rows = FetchObject(ctx, *relation, 0, 1);
    if (!rows.empty() && !rows.front().empty()) *value = rows.front().front();
  }
  // An interval is range-checked while binding, not when the expression is evaluated.
  if (value->GetIndex() == 7) Interval::CheckRange(value->GetInterval());
  return value;
}

// The dummy value of a subquery typed t.
Object DummyValue(int t) {
  Object value(qor::heap::ThisThreadHeap());
  if (t < 0 || t >= type_code::kNumCodes) return value;  // no type: null
  VisitValueType(t, [&]<class T>(std::type_identity<T>) {
    if constexpr (std::is_same_v<T, String>) {
      value.SetString(Object::String("1", qor::allocator<char>(qor::heap::ThisThreadHeap())));
    } else if constexpr (std::is_same_v<T, Date>) {
      value.SetDate(Date(std::int32_t{1}));
    } else if constexpr (std::is_same_v<T, Time>) {
      value.SetTime(Time(std::uint64_t{1}));
    } else {
      SetTypedValue(value, T(std::int64_t{1}));
    }
  });
  return value;
}

// One column and one row, so that the relation passes the single-value checks in Bind. A type
// outside 0 to 7 gives the column type 0.
std::shared_ptr<const Relation> DummyRelation(int t) {
  ColumnDefinitions columns;
  columns.emplace_back(ColumnDefinition::String(), t >= 0 && t <= 7 ? t : 0);
  const Definition definition(Definition::String(), Definition::String(), std::move(columns), 0);
  auto relation = std::make_shared<NormalRelation>(definition);
  qor::vector<Object> row;
  row.push_back(DummyValue(t));
  relation->Insert(row);
  return relation;
}

// The dummy relations of the subqueries of expr by subquery index; any
// index is kept, none sizes anything.
using DummyRelations = std::map<std::int32_t, std::shared_ptr<const Relation>>;

void CreateDummyRelation(const Expression& expr, const Definition& definition, const ArgumentColumns& columns,
                         DummyRelations& relations) {
  try {
    const ExprType type = expr.GetExprType();
    if (type == ExprType::Logical) {
      for (const Expression& e : expr.As<LogicalExpr>().GetExprs()) CreateDummyRelation(e, definition, columns, relations);
      return;
    }
    // A subquery that is the root or a direct operand of a logical expression gets no dummy;
    // Expand likewise clones it unbound.
    if (type != ExprType::Composite) return;
    const auto& composite = expr.As<CompositeExpr>();
    // Walks by position because a subquery takes its type from the operand just before it.
    for (std::size_t k = 0; k < composite.GetNumExprs(); ++k) {
      const Expression& operand = composite.GetExpr(k);
      if (operand.GetExprType() != ExprType::Subquery) {
        CreateDummyRelation(operand, definition, columns, relations);
        continue;
      }
      int t = 1;
      if (composite.GetOpType() != kIsExists) {
        if (k == 0) throw Exception(error::kBadState, "subquery has no operand to take its type from.");
        // In a comparison with operands [a, subquery], k is 1 and the dummy gets the type of a.
        // The call builds its own dummies for any subqueries nested in that operand.
        t = composite.GetExpr(k - 1).GetResultType(definition, columns);
      }
      const std::int32_t index = operand.As<SubqueryExpr>().GetIndex();
      if (index < 0) expr::ThrowInvalidRelationId(index);
      // If an index occurs more than once, the dummy made last is kept.
      relations[index] = DummyRelation(t);
    }
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::<unnamed>::CreateDummyRelation");
  }
}

// The relation of subquery index, as relations holds it (null when none).
template <class Relations>
std::shared_ptr<const Relation> RelationAt(const Relations& relations, std::int32_t index) {
  if constexpr (std::is_same_v<Relations, DummyRelations>) {
    // Looked up by key, since the indices in the map may have gaps; a RelationList is addressed by
    // position instead.
    const auto it = relations.find(index);
    if (it == relations.end()) expr::ThrowInvalidRelationId(index);
    return it->second;
  } else {
    // The sign is tested first, because the cast would turn a negative index into a huge one.
    if (index < 0 || static_cast<std::size_t>(index) >= relations.size()) expr::ThrowInvalidRelationId(index);
    return relations[static_cast<std::size_t>(index)];
  }
}

template <class Relations>
Expression Bind(const SubqueryExpr& placeholder, const Relations& relations) {
  const std::int32_t index = placeholder.GetIndex();
  const std::shared_ptr<const Relation> relation = RelationAt(relations, index);
  // With multiple rows allowed, a relation of any shape is accepted. Otherwise it must have
  // exactly one column and at most one row; zero rows pass and leave the default value.
  if (placeholder.HasMultiRows()) {
    if (!relation) expr::ThrowInvalidRelationId(index);
  } else {
    if (!relation || relation->GetNumColumns() != 1) {
      throw Exception(static_cast<int>(0x80003602u), "number of value must be one.");
    }
    if (CountRows(*relation) > 1) {
      throw Exception(static_cast<int>(0x80003603u), "single-row subquery returns more than one row.");
    }
  }
  // The placeholder stays unchanged; a new expression takes its index, scale and precision and
  // reads the relation's first value in the constructor.
  return SubqueryExpr(index, placeholder.HasMultiRows(), placeholder.GetScale(), placeholder.GetPrecision(), relation);
}

// Rebuilds composite and logical nodes with expanded operands and clones all others, so the source
// tree can be expanded again with different relations.
template <class Relations>
Expression Expand(const Expression& expr, const Relations& relations) {
  switch (expr.GetExprType()) {
    case ExprType::Composite: {
      const auto& composite = expr.As<CompositeExpr>();
      ExpressionList operands;
      operands.reserve(composite.GetNumExprs());
      for (const Expression& e : composite.GetExprs()) {
        operands.push_back(e.GetExprType() == ExprType::Subquery ? Bind(e.As<SubqueryExpr>(), relations)
                                                                 : Expand(e, relations));
      }
      return CompositeExpr(composite, std::move(operands));
    }
    case ExprType::Logical: {
      const auto& logical = expr.As<LogicalExpr>();
      ExpressionList operands;
      operands.reserve(logical.GetNumExprs());
      for (const Expression& e : logical.GetExprs()) operands.push_back(Expand(e, relations));
      return LogicalExpr(logical.GetOpType(), std::move(operands));
    }
    default: return expr.Get().Clone();
  }
}

template <class Relations>
Expression ExpandWithTrail(const Expression& expr, const Relations& relations) {
  // The try block encloses the whole recursion, so the name is added once however deep the error
  // arose. CreateDummyRelation catches inside its own recursion and adds its name at every level.
  try {
    return Expand(expr, relations);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::ExpandSubquery");
  }
}

}  // namespace

// The value is fetched here once, so later evaluations do not read the relation again.
SubqueryExpr::SubqueryExpr(std::int32_t index, bool has_multi_rows, std::int32_t scale, std::int32_t precision,
                           const std::shared_ptr<const Relation>& relation)
    : index_(index), has_multi_rows_(has_multi_rows), relation_(relation), value_(BoundValue(relation)),
      precision_(precision), scale_(scale) {}

// A placeholder holds a default Object, not a null pointer, so Evaluate returns that value instead
// of raising.
SubqueryExpr::SubqueryExpr(std::int32_t index, bool has_multi_rows, std::int32_t scale, std::int32_t precision)
    : index_(index), has_multi_rows_(has_multi_rows), value_(std::make_unique<Object>()), precision_(precision),
      scale_(scale) {}

// The assignment fills in relation_ and value_: the relation is shared with other, the value is
// duplicated.
SubqueryExpr::SubqueryExpr(const SubqueryExpr& other)
    : BaseExpr(other), index_(other.index_), has_multi_rows_(other.has_multi_rows_), precision_(other.precision_),
      scale_(other.scale_) {
  *this = other;
}

SubqueryExpr::SubqueryExpr(SubqueryExpr&& other) noexcept
    : index_(other.index_), has_multi_rows_(other.has_multi_rows_), relation_(std::move(other.relation_)),
      value_(std::move(other.value_)), precision_(other.precision_), scale_(other.scale_) {}

SubqueryExpr& SubqueryExpr::operator=(const SubqueryExpr& other) {
  try {
    if (this == &other) return *this;
    // Copied before any member changes, so a failing allocation leaves the target as it was.
    std::unique_ptr<Object> value = other.value_ ? std::make_unique<Object>(*other.value_) : nullptr;
    index_ = other.index_;
    has_multi_rows_ = other.has_multi_rows_;
    precision_ = other.precision_;
    scale_ = other.scale_;
    relation_ = other.relation_;
    value_ = std::move(value);
    return *this;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::SubqueryExpr::operator=");
  }
}

Object SubqueryExpr::Evaluate(const Context&, const ArgumentValues&) const {
  // value_ is null after this object has been moved from, or when it was copied from such an
  // object.
  if (!value_) throw Exception("cannot evaluate this expression.");
  return *value_;
}

int SubqueryExpr::GetResultType(const ArgumentTypes&) const {
  if (!value_) throw Exception("cannot GetResultType this expression.");
  // The type comes from the held value, not from the relation's column definition.
  return value_->GetIndex();
}

void SubqueryExpr::Filter(const Context&, RelationHandle relation, const ArgumentColumns&, const TriboolBitmap*,
                          TriboolBitmap*) const {
  try {
    // The handle is released before the error is raised.
    relation.reset();
    ThrowCannotFilter();
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::SubqueryExpr::Filter");
  }
}

Expression SubqueryExpr::Clone() const {
  try {
    return Expression(std::make_unique<SubqueryExpr>(*this));
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::SubqueryExpr::Clone");
  }
}

bool SubqueryExpr::Equals(const BaseExpr& other) const {
  if (other.GetExprType() != ExprType::Subquery) return false;
  const auto& o = static_cast<const SubqueryExpr&>(other);
  // The relation, value, scale and precision are left out, so a placeholder equals its bound form.
  return o.index_ == index_ && o.has_multi_rows_ == has_multi_rows_;
}

picojson::value SubqueryExpr::ToJson() const {
  // Writes the placeholder's fields only; a bound relation or value does not appear in the JSON.
  picojson::object json = MakeJsonFrame(ExprType::Subquery);
  json["index"] = picojson::value(static_cast<double>(index_));
  json["has_multi_rows"] = picojson::value(has_multi_rows_);
  json["scale"] = picojson::value(static_cast<double>(scale_));
  json["precision"] = picojson::value(static_cast<double>(precision_));
  return picojson::value(std::move(json));
}

// Unlike the expansion, this also reaches subqueries at the root and directly under logical
// expressions.
void CheckSubqueryIndices(const Expression& expr, std::size_t count) {
  switch (expr.GetExprType()) {
    case ExprType::Subquery: {
      const std::int32_t index = expr.As<SubqueryExpr>().GetIndex();
      if (index < 0 || static_cast<std::size_t>(index) >= count) expr::ThrowInvalidRelationId(index);
      return;
    }
    case ExprType::Composite:
      for (const Expression& e : expr.As<CompositeExpr>().GetExprs()) CheckSubqueryIndices(e, count);
      return;
    case ExprType::Logical:
      for (const Expression& e : expr.As<LogicalExpr>().GetExprs()) CheckSubqueryIndices(e, count);
      return;
    default: return;
  }
}

Expression ExpandSubquery(const Expression& expr, const RelationList& relations) {
  return ExpandWithTrail(expr, relations);
}

int Expression::GetResultType(const Definition& definition, const ArgumentColumns& columns) const {
  try {
    ArgumentTypes types;
    types.reserve(columns.size());
    // Types follow the order of columns, so argument i has the type of column columns[i].
    for (std::uint16_t c : columns) types.push_back(definition.GetColumnDefinition(c).GetDataType());
    DummyRelations relations;
    // The dummies must exist before the expansion, which raises for a composite's subquery whose
    // index is not in the map.
    CreateDummyRelation(*this, definition, columns, relations);
    const Expression expanded = ExpandWithTrail(*this, relations);
    return expanded.Get().GetResultType(types);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Expression::GetResultType");
  }
}

}  // namespace qor::zo::engine
