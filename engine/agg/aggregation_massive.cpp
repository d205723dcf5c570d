// The aggregation drivers of the "massive" key-map kind.
#include "engine/agg/aggregation_driver.h"

namespace qor::zo::engine::agg {

template <>
std::shared_ptr<NormalRelation> RunAggregationOfKind<kMassive>(const Plan& plan) {
  if (plan.relation.GetKind() != Relation::kNormal) ThrowRelationKindNotBuilt();
  return RunAggregation<engine::detail::NormalSource, kMassive>(plan);
}

}  // namespace qor::zo::engine::agg
