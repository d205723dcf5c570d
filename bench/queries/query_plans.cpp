#include "bench/queries/query_plans.h"

#include "bench/queries/query_table.h"
#include "engine/plan/relation_nodes.h"

namespace tv::queries {
namespace {

namespace engine = qor::zo::engine;
using engine::PlanNode;

std::unique_ptr<PlanNode> Table(std::uint32_t table) {
  return std::make_unique<PlanNode>(std::make_unique<engine::RelationNode>(table, TableDefinition()),
                                    PlanNode::Children());
}

}  // namespace

std::unique_ptr<PlanNode> MakeQueryPlan(int query, std::uint32_t table) {
  (void)Table;
  (void)table;
  switch (query) {
    default: return nullptr;
  }
}

}  // namespace tv::queries
