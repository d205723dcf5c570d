// Instances of the accumulation visitors over joined relations: Sum, Sumsq, Count, First.
#include "engine/agg/accumulate_visitor_impl.h"

namespace qor::zo::engine::agg {

#define TV_INSTANCE(T) TV_ACCUMULATE_VISITOR_INSTANCE(JoinedRelation, Sum, T)
TV_VALUE_TYPES(TV_INSTANCE)
#undef TV_INSTANCE
#define TV_INSTANCE(T) TV_ACCUMULATE_VISITOR_INSTANCE(JoinedRelation, Sumsq, T)
TV_VALUE_TYPES(TV_INSTANCE)
#undef TV_INSTANCE
#define TV_INSTANCE(T) TV_ACCUMULATE_VISITOR_INSTANCE(JoinedRelation, Count, T)
TV_VALUE_TYPES(TV_INSTANCE)
#undef TV_INSTANCE
#define TV_INSTANCE(T) TV_ACCUMULATE_VISITOR_INSTANCE(JoinedRelation, First, T)
TV_VALUE_TYPES(TV_INSTANCE)
#undef TV_INSTANCE

}  // namespace qor::zo::engine::agg
