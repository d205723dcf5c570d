#pragma once
// Deletion: hides, in place, the rows of a relation for which a predicate is
// TRUE. Nothing leaves the relation's storage; the relation gets a new
// visible-row bitmap (the old visible rows without the TRUE rows: FALSE and
// unknown rows stay, rows that were hidden stay hidden) and the same object
// is returned, so every holder of it sees the change. The bitmap is handed
// over only once it is complete: a failure leaves the visible rows as they
// were. A relation publishes the new bitmap atomically, so a reader of the
// relation on another thread sees the rows before or after, never a
// bitmap being freed.
//
// Rows at or beyond the current bitmap's size are hidden before and stay
// hidden. A missing relation is refused with 0x9005FFFF "relation is
// null."; a missing scalar subquery relation fails in ExpandSubquery.
#include <cstdint>
#include <memory>

#include "engine/base/containers.h"
#include "engine/base/dynamic_bitmap.h"
#include "engine/expr/subquery_expr.h"

namespace qor::zo::engine {

class Context;

std::shared_ptr<const Relation> Deletion(const Context& ctx, std::shared_ptr<const Relation> relation,
                                         const RelationList& subqueries, const Expression& predicate,
                                         const qor::vector<std::uint16_t>& args);

namespace detail {
// The bitmap of the rows that stay visible; the relation is not changed.
std::unique_ptr<BaseDynamicBitmap> Deletion(const Context& ctx, const std::shared_ptr<const Relation>& relation,
                                            const Expression& predicate, const qor::vector<std::uint16_t>& args);
}  // namespace detail

}  // namespace qor::zo::engine
