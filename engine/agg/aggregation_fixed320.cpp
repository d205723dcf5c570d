// The aggregation drivers of the "fixed320" key-map kind.
#include "engine/agg/aggregation_driver.h"

namespace qor::zo::engine::agg {

template <>
std::shared_ptr<NormalRelation> RunAggregationOfKind<keys::kFixed320>(const Plan& plan) {
  return RunAggregationOverRelation<keys::kFixed320>(plan);
}

}  // namespace qor::zo::engine::agg
