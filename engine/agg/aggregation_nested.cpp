// The aggregation drivers over views, every key-map kind.
#include "engine/agg/aggregation_driver.h"

namespace qor::zo::engine::agg {

TV_AGGREGATION_DRIVERS(, engine::detail::NestedSource)

}  // namespace qor::zo::engine::agg
