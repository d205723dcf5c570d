// The aggregation drivers of the "fixed64" key-map kind.
#include "engine/agg/aggregation_driver.h"

namespace qor::zo::engine::agg {

template <>
std::shared_ptr<NormalRelation> RunAggregationOfKind<keys::kFixed64>(const Plan& plan) {
  return RunAggregationOverRelation<keys::kFixed64>(plan);
}

}  // namespace qor::zo::engine::agg
