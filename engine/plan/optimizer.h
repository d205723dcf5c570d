#pragma once
// The plan optimizer's entry: rewrites a plan before it is evaluated, from
// the statistics of the stored relations it reads. The rewrite passes are
// not built yet: Optimize returns a copy of the plan.
#include "engine/plan/plan_tree.h"

namespace qor::zo::engine {

class Optimizer {
 public:
  static PlanTree Optimize(const PlanTree& plan, const RelationStatisticsMap& statistics);
};

}  // namespace qor::zo::engine
