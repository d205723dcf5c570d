// The aggregation drivers of the "fixed256" key-map kind.
#include "engine/agg/aggregation_driver.h"

namespace qor::zo::engine::agg {

template <>
std::shared_ptr<NormalRelation> RunAggregationOfKind<keys::kFixed256>(const Plan& plan) {
  return RunAggregationOverRelation<keys::kFixed256>(plan);
}

}  // namespace qor::zo::engine::agg
