// The aggregation drivers over joined relations, every key-map kind.
#include "engine/agg/aggregation_driver.h"

namespace qor::zo::engine::agg {

TV_AGGREGATION_DRIVERS(, engine::detail::JoinedSource)

}  // namespace qor::zo::engine::agg
