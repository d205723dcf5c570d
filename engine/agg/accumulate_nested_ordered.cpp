// Instances of the accumulation visitors over views: Max, Min, Mode, PercentileCont, PercentileDisc.
#include "engine/agg/accumulate_visitor_impl.h"

namespace qor::zo::engine::agg {

// The same value type list is expanded once per function, with TV_INSTANCE rebound each time, to
// emit the view visitors that dispatch calls.
#define TV_INSTANCE(T) TV_ACCUMULATE_VISITOR_INSTANCE(NestedRelation, Max, T)
// The list is shared with the extern declarations, so a type added to it gets both its declaration
// and its instance.
TV_VALUE_TYPES(TV_INSTANCE)
#undef TV_INSTANCE
#define TV_INSTANCE(T) TV_ACCUMULATE_VISITOR_INSTANCE(NestedRelation, Min, T)
TV_VALUE_TYPES(TV_INSTANCE)
#undef TV_INSTANCE
#define TV_INSTANCE(T) TV_ACCUMULATE_VISITOR_INSTANCE(NestedRelation, Mode, T)
TV_VALUE_TYPES(TV_INSTANCE)
#undef TV_INSTANCE
#define TV_INSTANCE(T) TV_ACCUMULATE_VISITOR_INSTANCE(NestedRelation, PercentileCont, T)
TV_VALUE_TYPES(TV_INSTANCE)
#undef TV_INSTANCE
#define TV_INSTANCE(T) TV_ACCUMULATE_VISITOR_INSTANCE(NestedRelation, PercentileDisc, T)
TV_VALUE_TYPES(TV_INSTANCE)
#undef TV_INSTANCE

}  // namespace qor::zo::engine::agg
