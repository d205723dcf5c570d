#pragma once
// CompositeExpr::Filter decides a predicate for every row through the filter
// layer, which sits above the expressions: that layer implements
// CompositeFilterAccess and installs it (filter::InstallCompositeFilter in
// engine/filter/composite_filter.h); the expressions see only this
// interface. While nothing is installed, Filter raises 0x9020FFFF "the
// composite filter is not installed.". How the installation survives a
// static link: engine/base/installed.h.
#include "engine/expr/composite_expr.h"

namespace qor::zo::engine {

// The arguments of one CompositeExpr::Filter call; result already holds a
// position for every allocated row of the relation.
struct CompositeFilterRequest {
  const Context& ctx;
  const RelationHandle& relation;
  const CompositeExpr& expr;
  const ArgumentColumns& columns;
  const TriboolBitmap* selection;
  TriboolBitmap* result;
};

class CompositeFilterAccess {
 public:
  // Writes the predicate's outcome for every row the selection does not
  // mark FALSE (every row without one) into request.result.
  virtual void Filter(const CompositeFilterRequest& request) const = 0;

 protected:
  ~CompositeFilterAccess() = default;
};

// Installs the filter layer's implementation (null: none).
void SetCompositeFilter(const CompositeFilterAccess* access) noexcept;

}  // namespace qor::zo::engine
