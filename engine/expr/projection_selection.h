#pragma once
// The relational operations behind the projection and selection plan
// nodes. Neither copies column data: the result refers to the input's
// storage.
//
// Projection picks, reorders or repeats columns; the identity list gives
// the input itself back. Selection binds the predicate's subqueries, filters
// every row the input shows and returns a relation that shows the TRUE rows
// (unknown rows are dropped like FALSE ones), row ids unchanged; an empty
// input gives an empty result without looking at the predicate.
//
// Result classes by input kind: a stored table (0) gives a stored table and
// an expression relation (2) an expression relation over the input's
// columns (shared, not copied); a view (1) gives a ProjectedRelation or
// SelectedRelation that holds the input; a joined relation (3) a joined
// relation sharing the input's sides (a column map, another bitmap).
//
// Choices made here: a column position at or beyond the input's column
// count is refused with 0x80005003 "column not found", and a missing
// input of Projection with "relation is null.".
#include <memory>

#include "engine/expr/subquery_expr.h"

namespace qor::zo::engine {

using ConstRelation = std::shared_ptr<const Relation>;

ConstRelation Projection(const Context& ctx, const ConstRelation& relation, const qor::vector<std::uint16_t>& columns);
ConstRelation Selection(const Context& ctx, const ConstRelation& relation, const RelationList& subqueries,
                        const Expression& predicate, const qor::vector<std::uint16_t>& args);

namespace detail {
ConstRelation Selection(const Context& ctx, const ConstRelation& relation, const Expression& predicate,
                        const qor::vector<std::uint16_t>& args);
}  // namespace detail

}  // namespace qor::zo::engine
