// The aggregation drivers of the "array" key-map kind.
#include "engine/agg/aggregation_driver.h"

namespace qor::zo::engine::agg {

template <>
std::shared_ptr<NormalRelation> RunAggregationOfKind<keys::kArray>(const Plan& plan) {
  return RunAggregationOverRelation<keys::kArray>(plan);
}

}  // namespace qor::zo::engine::agg
