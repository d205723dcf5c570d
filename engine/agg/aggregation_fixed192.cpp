// The aggregation drivers of the "fixed192" key-map kind.
#include "engine/agg/aggregation_driver.h"

namespace qor::zo::engine::agg {

template <>
std::shared_ptr<NormalRelation> RunAggregationOfKind<keys::kFixed192>(const Plan& plan) {
  return RunAggregationOverRelation<keys::kFixed192>(plan);
}

}  // namespace qor::zo::engine::agg
