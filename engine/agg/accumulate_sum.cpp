// Instances of the accumulation visitors over stored tables: Sum, Sumsq.
#include "engine/agg/accumulate_visitor_impl.h"

namespace qor::zo::engine::agg {

template <class Relation>
std::string SumVisitorName(const char* member) {
  using Names = VisitorNames<Relation, AccumulationTraits<Sum, std::int64_t, std::true_type>>;
  std::string name = Names::template kName<"">;
  return name + member;
}
template std::string SumVisitorName<NormalRelation>(const char*);
template std::string SumVisitorName<NestedRelation>(const char*);
template std::string SumVisitorName<ExprRelationAccess>(const char*);

#define TV_INSTANCE(T) TV_ACCUMULATE_VISITOR_INSTANCE(NormalRelation, Sum, T)
TV_VALUE_TYPES(TV_INSTANCE)
#undef TV_INSTANCE
#define TV_INSTANCE(T) TV_ACCUMULATE_VISITOR_INSTANCE(NormalRelation, Sumsq, T)
TV_VALUE_TYPES(TV_INSTANCE)
#undef TV_INSTANCE

}  // namespace qor::zo::engine::agg
