// Instances of the accumulation visitors over joined relations: Max, Min, Mode, PercentileCont, PercentileDisc.
#include "engine/agg/accumulate_visitor_impl.h"

namespace qor::zo::engine::agg {

// Five rounds of define, expand and undefine, one per function, supply the joined-relation
// visitors that the dispatch tables refer to.
#define TV_INSTANCE(T) TV_ACCUMULATE_VISITOR_INSTANCE(JoinedRelation, Max, T)
// One instance per listed value type; dropping a round would leave the extern declarations for its
// function unresolved at link time.
TV_VALUE_TYPES(TV_INSTANCE)
#undef TV_INSTANCE
#define TV_INSTANCE(T) TV_ACCUMULATE_VISITOR_INSTANCE(JoinedRelation, Min, T)
TV_VALUE_TYPES(TV_INSTANCE)
#undef TV_INSTANCE
#define TV_INSTANCE(T) TV_ACCUMULATE_VISITOR_INSTANCE(JoinedRelation, Mode, T)
TV_VALUE_TYPES(TV_INSTANCE)
#undef TV_INSTANCE
#define TV_INSTANCE(T) TV_ACCUMULATE_VISITOR_INSTANCE(JoinedRelation, PercentileCont, T)
TV_VALUE_TYPES(TV_INSTANCE)
#undef TV_INSTANCE
#define TV_INSTANCE(T) TV_ACCUMULATE_VISITOR_INSTANCE(JoinedRelation, PercentileDisc, T)
TV_VALUE_TYPES(TV_INSTANCE)
#undef TV_INSTANCE

}  // namespace qor::zo::engine::agg
