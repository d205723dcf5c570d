// Instances of the accumulation visitors over expression relations: Max, Min, Mode, PercentileCont, PercentileDisc.
#include "engine/agg/accumulate_visitor_impl.h"

namespace qor::zo::engine::agg {

// Each round defines TV_INSTANCE for one function, expands it over the value type list and
// undefines it so the next can reuse the name.
#define TV_INSTANCE(T) TV_ACCUMULATE_VISITOR_INSTANCE(ExprRelationAccess, Max, T)
// Expands TV_INSTANCE as defined at this point, so it has to stand between the define and the
// undef.
TV_VALUE_TYPES(TV_INSTANCE)
#undef TV_INSTANCE
#define TV_INSTANCE(T) TV_ACCUMULATE_VISITOR_INSTANCE(ExprRelationAccess, Min, T)
TV_VALUE_TYPES(TV_INSTANCE)
#undef TV_INSTANCE
#define TV_INSTANCE(T) TV_ACCUMULATE_VISITOR_INSTANCE(ExprRelationAccess, Mode, T)
TV_VALUE_TYPES(TV_INSTANCE)
#undef TV_INSTANCE
#define TV_INSTANCE(T) TV_ACCUMULATE_VISITOR_INSTANCE(ExprRelationAccess, PercentileCont, T)
TV_VALUE_TYPES(TV_INSTANCE)
#undef TV_INSTANCE
#define TV_INSTANCE(T) TV_ACCUMULATE_VISITOR_INSTANCE(ExprRelationAccess, PercentileDisc, T)
TV_VALUE_TYPES(TV_INSTANCE)
#undef TV_INSTANCE

}  // namespace qor::zo::engine::agg
