#include "engine/expr/projection_selection.h"

#include "engine/base/error_codes.h"
#include "engine/base/trail.h"
#include "engine/exec/context.h"
#include "engine/base/tribool_bitmap.h"
#include "engine/expr/expr_relation.h"
#include "engine/expr/expression_persistence.h"
#include "engine/storage/normal_relation.h"
#include "engine/storage/projected_relation.h"
#include "engine/storage/relation_dispatch.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {

ConstRelation Projection(const Context&, const ConstRelation& relation, const qor::vector<std::uint16_t>& columns) {
  try {
    if (!relation) throw Exception(error::kBadState, "relation is null.");
    const std::uint16_t n = relation->GetNumColumns();
    bool identity = columns.size() == n;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (columns[i] >= n) throw Exception(error::kColumnNotFound, "column not found");
      identity = identity && columns[i] == i;
    }
    if (identity) return relation;
    switch (relation->GetKind()) {
      case Relation::kNormal:
        return std::make_shared<NormalRelation>(static_cast<const NormalRelation&>(*relation), columns);
      case Relation::kNested: return std::make_shared<ProjectedRelation>(relation, columns);
      case Relation::kExpr:
        return std::make_shared<ExprRelation>(static_cast<const ExprRelation&>(*relation), columns);
      case Relation::kJoined:
        return std::make_shared<JoinedRelation>(static_cast<const JoinedRelation&>(*relation), columns);
      default: detail::ThrowInvalidRelationKind();
    }
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Projection");
  }
}

ConstRelation Selection(const Context& ctx, const ConstRelation& relation, const RelationList& subqueries,
                        const Expression& predicate, const qor::vector<std::uint16_t>& args) {
  try {
    if (!relation) return {};
    if (subqueries.empty()) return detail::Selection(ctx, relation, predicate, args);
    const Expression bound = ExpandSubquery(predicate, subqueries);
    return detail::Selection(ctx, relation, bound, args);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Selection");
  }
}

ConstRelation detail::Selection(const Context& ctx, const ConstRelation& relation, const Expression& predicate,
                                const qor::vector<std::uint16_t>& args) {
  try {
    const std::int32_t kind = relation->GetKind();
    // The filter reads the relation only through its argument columns.
    for (const std::uint16_t c : args) CheckColumnId(*relation, c);
    CheckArgumentIds(predicate, args.size());
    const std::uint64_t rows = relation->GetNumAllocatedRows();
    // Left unwritten: a row pass that writes every word takes it as it is,
    // any other use clears it first.
    TriboolBitmap result = TriboolBitmap::Unwritten(rows, qor::allocator<void>(ctx.GetAllocator().heap()),
                                                    static_cast<std::int32_t>(ctx.GetNumThreads()));
    predicate.Filter(ctx, relation, args, nullptr, &result);
    // A cancel during the filter ends the call with its error, not with
    // the rows it selected.
    ctx.ThrowIfCanceled();
    result.resize(rows);
    const std::uint64_t counted = result.KnownTrueCount();
    auto selected = std::make_unique<BaseDynamicBitmap>(std::move(result.TrueRows()));
    const BaseDynamicBitmap* const kept = selected.get();
    ConstRelation out;
    switch (kind) {
      case Relation::kNormal:
        out = std::make_shared<NormalRelation>(static_cast<const NormalRelation&>(*relation), std::move(selected));
        break;
      case Relation::kExpr:
        out = std::make_shared<ExprRelation>(static_cast<const ExprRelation&>(*relation), std::move(selected));
        break;
      case Relation::kJoined:
        out = std::make_shared<JoinedRelation>(static_cast<const JoinedRelation&>(*relation), std::move(selected));
        break;
      default: out = std::make_shared<SelectedRelation>(relation, ResultBitmap(std::move(selected)));
    }
    // The coordinator asks for the rows after every step, and a COUNT(*)
    // over the selection counts them too: the count goes with the bitmap,
    // the filter's own where its row pass made one, else counted now.
    const SharedResultBitmap* shared = out->GetSharedResultBitmap();
    const ResultBitmap visible = out->GetResultBitmap();
    if (shared != nullptr && counted != TriboolBitmap::kNoCount && visible.get() == kept) {
      shared->keep_count(visible, counted);
    } else {
      CountRows(*out, static_cast<std::int32_t>(ctx.GetNumThreads()));
    }
    return out;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::detail::Selection");
  }
}

}  // namespace qor::zo::engine
