// Instances of the accumulation visitors over stored tables: Mode, PercentileCont, PercentileDisc.
#include "engine/agg/accumulate_visitor_impl.h"

namespace qor::zo::engine::agg {

#define TV_INSTANCE(T) TV_ACCUMULATE_VISITOR_INSTANCE(NormalRelation, Mode, T)
TV_VALUE_TYPES(TV_INSTANCE)
#undef TV_INSTANCE
#define TV_INSTANCE(T) TV_ACCUMULATE_VISITOR_INSTANCE(NormalRelation, PercentileCont, T)
TV_VALUE_TYPES(TV_INSTANCE)
#undef TV_INSTANCE
#define TV_INSTANCE(T) TV_ACCUMULATE_VISITOR_INSTANCE(NormalRelation, PercentileDisc, T)
TV_VALUE_TYPES(TV_INSTANCE)
#undef TV_INSTANCE

}  // namespace qor::zo::engine::agg
