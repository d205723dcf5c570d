// The aggregation drivers of the "fixed128" key-map kind.
#include "engine/agg/aggregation_driver.h"

namespace qor::zo::engine::agg {

template <>
std::shared_ptr<NormalRelation> RunAggregationOfKind<keys::kFixed128>(const Plan& plan) {
  return RunAggregationOverRelation<keys::kFixed128>(plan);
}

}  // namespace qor::zo::engine::agg
