/*
 * Hides the rows of a relation for which a predicate is true, by giving the relation a new bitmap
 * of visible rows. The outer Deletion checks the relation, expands subqueries into the predicate
 * when there are any, and installs the bitmap; detail::Deletion evaluates the predicate and only
 * computes the bitmap. Because installing comes last, a failed evaluation leaves the relation's
 * bitmap as it was.
 */
#include "engine/expr/deletion.h"

#include "engine/base/error_codes.h"
#include "engine/base/trail.h"
#include "engine/base/tribool_bitmap.h"
#include "engine/exec/context.h"
#include "engine/expr/expression_persistence.h"
#include "engine/storage/relation.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {

std::shared_ptr<const Relation> Deletion(const Context& ctx, std::shared_ptr<const Relation> relation,
                                         const RelationList& subqueries, const Expression& predicate,
                                         const qor::vector<std::uint16_t>& args) {
  try {
    if (!relation) throw Exception(error::kFailure, "relation is null.");
    std::unique_ptr<BaseDynamicBitmap> kept;
    if (subqueries.empty()) {
      kept = detail::Deletion(ctx, relation, predicate, args);
    } else {
      const Expression bound = ExpandSubquery(predicate, subqueries);
      kept = detail::Deletion(ctx, relation, bound, args);
    }
    // The relation object is shared by every holder; deletion changes its
    // visible rows in place.
    std::const_pointer_cast<Relation>(relation)->SetResultBitmap(ResultBitmap(std::move(kept)));
    return relation;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Deletion");
  }
}

std::unique_ptr<BaseDynamicBitmap> detail::Deletion(const Context& ctx, const std::shared_ptr<const Relation>& relation,
                                                    const Expression& predicate,
                                                    const qor::vector<std::uint16_t>& args) {
  try {
    for (const std::uint16_t c : args) CheckColumnId(*relation, c);
    CheckArgumentIds(predicate, args.size());
    // Holds the heap for as long as alloc uses its bare pointer here.
    const std::shared_ptr<void> heap = relation->Heap();
    const qor::allocator<void> alloc(heap.get());
    const std::uint64_t rows = relation->GetNumAllocatedRows();
    TriboolBitmap tribool(rows, alloc, static_cast<std::int32_t>(ctx.GetNumThreads()));
    predicate.Filter(ctx, relation, args, nullptr, &tribool);
    tribool.resize(rows);
    auto kept = std::make_unique<BaseDynamicBitmap>(std::move(tribool.TrueRows()));
    // Complement the TRUE rows: FALSE and unknown rows stay; the bits past
    // the last row stay clear.
    std::uint64_t* words = kept->data();
    const std::uint64_t n = kept->word_count();
    // The inversion can also set bits of rows that were hidden earlier, which is why the and_ with
    // the current bitmap has to follow.
    for (std::uint64_t i = 0; i < n; ++i) words[i] = ~words[i];
    // With 70 rows the last word keeps its low 6 bits (mask 63). A multiple of 64 must skip this
    // step, since the mask would be 0 and wipe a full word.
    if (rows % 64 != 0 && n != 0) words[n - 1] &= (std::uint64_t{1} << (rows % 64)) - 1;
    // Rows beyond the current bitmap are hidden and stay hidden.
    if (const ResultBitmap current = relation->GetResultBitmap()) kept->and_(*current, 1);
    return kept;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::detail::Deletion");
  }
}

}  // namespace qor::zo::engine
