// Instances of the accumulation visitors over stored tables: Sum, Sumsq.
#include "engine/agg/accumulate_visitor_impl.h"

namespace qor::zo::engine::agg {

#define TV_INSTANCE(T) TV_ACCUMULATE_VISITOR_INSTANCE(NormalRelation, Sum, T)
TV_VALUE_TYPES(TV_INSTANCE)
#undef TV_INSTANCE
#define TV_INSTANCE(T) TV_ACCUMULATE_VISITOR_INSTANCE(NormalRelation, Sumsq, T)
TV_VALUE_TYPES(TV_INSTANCE)
#undef TV_INSTANCE

}  // namespace qor::zo::engine::agg
