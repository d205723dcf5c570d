#pragma once
// Extention: a relation extended by computed columns, one ExprColumn per
// expression over the expression's argument list (input column ids), shown
// after the input's columns by an ExtendedRelation. Nothing is evaluated
// here; the columns compute their values when they are read.
//
// When the input has visible rows, the subqueries of the expressions are
// bound first: a composite expression through ExpandSubquery, a top-level
// subquery to its entry of subqueries (an index outside the list raises
// 0x9005FFFF "invalid vector<T> subscript"); a single-value subquery must
// have a relation of one column (0x80003602 "number of value must be
// one.") and at most one row (0x80003603 "single-row subquery returns more
// than one row."); a multi-row one is taken as it is. Other kinds, logical
// expressions included, are used as given; with no visible input row every
// expression is used as given and no subquery is looked at.
//
// An empty input gives an empty result. The caller passes one argument
// list per expression.
#include <cstdint>
#include <memory>

#include "engine/base/containers.h"
#include "engine/expr/expression.h"
#include "engine/expr/subquery_expr.h"

namespace qor::zo::engine {

class Context;

std::shared_ptr<const Relation> Extention(const Context& context, const std::shared_ptr<const Relation>& input,
                                          const RelationList& subqueries, const qor::vector<Expression>& expressions,
                                          const qor::vector<qor::vector<std::uint16_t>>& argument_lists);

}  // namespace qor::zo::engine
