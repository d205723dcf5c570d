// The aggregation drivers over expression relations, every key-map kind.
#include "engine/agg/aggregation_driver.h"

namespace qor::zo::engine::agg {

TV_AGGREGATION_DRIVERS(, engine::detail::ExprSource)

}  // namespace qor::zo::engine::agg
