// The aggregation drivers of the "massive" key-map kind.
#include "engine/agg/aggregation_driver.h"

namespace qor::zo::engine::agg {

template <>
std::shared_ptr<NormalRelation> RunAggregationOfKind<keys::kMassive>(const Plan& plan) {
  return RunAggregationOverRelation<keys::kMassive>(plan);
}

}  // namespace qor::zo::engine::agg
