// The aggregation drivers of the "fixed128" key-map kind.
#include "engine/agg/aggregation_driver.h"

namespace qor::zo::engine::agg {

template <>
std::shared_ptr<NormalRelation> RunAggregationOfKind<kFixed128>(const Plan& plan) {
  if (plan.relation.GetKind() != Relation::kNormal) ThrowRelationKindNotBuilt();
  return RunAggregation<engine::detail::NormalSource, kFixed128>(plan);
}

}  // namespace qor::zo::engine::agg
