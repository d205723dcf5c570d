/*
 * Hands a composite predicate's evaluation to an implementation installed at run time. Filter
 * checks its pointers, makes the result long enough and forwards its arguments as one request
 * through the shared slot. SetCompositeFilter has to fill that slot first, since the call is
 * refused while it is empty.
 */
#include "engine/expr/composite_filter_access.h"

#include "engine/base/error_codes.h"
#include "engine/base/installed.h"
#include "engine/base/trail.h"
#include "engine/base/tribool_bitmap.h"
#include "engine/storage/relation.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {

namespace {

constinit Installed<CompositeFilterAccess> composite_filter("the composite filter is not installed.");

}  // namespace

void SetCompositeFilter(const CompositeFilterAccess* access) noexcept { composite_filter.Install(access); }

void CompositeExpr::Filter(const Context& ctx, RelationHandle relation, const ArgumentColumns& columns,
                           const TriboolBitmap* selection, TriboolBitmap* result) const {
  try {
    if (result == nullptr) throw Exception(error::kBadState, "result buffer is null.");
    if (!relation) throw Exception(error::kBadState, "relation is null.");
    const std::uint64_t rows = relation->GetNumAllocatedRows();
    // Only grows the bitmap: 100 positions for 60 rows stay 100.
    if (result->size() < rows) result->resize(rows);
    composite_filter.Get().Filter(CompositeFilterRequest{ctx, relation, *this, columns, selection, result});
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::CompositeExpr::Filter");
  }
}

}  // namespace qor::zo::engine
