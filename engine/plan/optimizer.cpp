#include "engine/plan/optimizer.h"

#include "engine/base/trail.h"

namespace qor::zo::engine {

PlanTree Optimizer::Optimize(const PlanTree& plan, const RelationStatisticsMap&) {
  try {
    return PlanTree(plan);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Optimizer::Optimize");
  }
}

}  // namespace qor::zo::engine
