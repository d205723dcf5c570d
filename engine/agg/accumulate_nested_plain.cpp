// Instances of the accumulation visitors over views: Sum, Sumsq, Count, First.
#include "engine/agg/accumulate_visitor_impl.h"

namespace qor::zo::engine::agg {

#define TV_INSTANCE(T) TV_ACCUMULATE_VISITOR_INSTANCE(NestedRelation, Sum, T)
TV_VALUE_TYPES(TV_INSTANCE)
#undef TV_INSTANCE
#define TV_INSTANCE(T) TV_ACCUMULATE_VISITOR_INSTANCE(NestedRelation, Sumsq, T)
TV_VALUE_TYPES(TV_INSTANCE)
#undef TV_INSTANCE
#define TV_INSTANCE(T) TV_ACCUMULATE_VISITOR_INSTANCE(NestedRelation, Count, T)
TV_VALUE_TYPES(TV_INSTANCE)
#undef TV_INSTANCE
#define TV_INSTANCE(T) TV_ACCUMULATE_VISITOR_INSTANCE(NestedRelation, First, T)
TV_VALUE_TYPES(TV_INSTANCE)
#undef TV_INSTANCE

}  // namespace qor::zo::engine::agg
