// AggregationNode::Merge (described in aggregation_node.h). The merge
// evaluates the redistribution of the partial rows as a plan of its own, so
// it sits above the plan evaluation, apart from the node class that the
// optimizer and the codec table name.
#include "engine/plan/aggregation_node.h"

#include "engine/base/error_codes.h"
#include "engine/base/trail.h"
#include "engine/dist/partitioner.h"
#include "engine/plan/broadcasting_node.h"
#include "engine/plan/evaluate_plan.h"
#include "engine/plan/node_evaluations.h"
#include "engine/plan/node_support.h"
#include "engine/plan/relation_nodes.h"
#include "engine/storage/database.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {

void AggregationNode::Merge(const Context& ctx, std::uint32_t result_id, const ResultSetHandles& handles,
                            const Connections& connections, Database* db) const {
  try {
    if (db == nullptr) throw Exception(error::kBadState, "db is null.");
    // The definition stored with the partial result, not definition_, supplies the distribution
    // style and the column types that MergeParams reads.
    const Definition definition = db->GetDefinition(result_id);
    const auto style = static_cast<DistStyle>(definition.GetDistStyle());
    if (!NeedsMerge(connections.size(), style)) return;
    // A within-group aggregate asks for the merge even with one connection or style kAll. No rows
    // have to move then, so only the second pass runs.
    const bool redistribute = connections.size() >= 2 && style != DistStyle::kAll;
    AggregationParams params = MergeParams(&definition);
    qor::vector<std::uint16_t> keys;
    // Partial rows start with the group keys, so the merge groups by position and not by the
    // input's column ids: group_by_ {5, 2} becomes keys {0, 1}.
    for (std::uint16_t c = 0; c < group_by_.size(); ++c) keys.push_back(c);
    const PlanNode merge_node(std::make_unique<AggregationNode>(Definition(*definition_), keys, std::move(params), 1),
                              PlanNode::Children());
    if (redistribute) {
      PlanNode::Children children;
      children.push_back(std::make_unique<PlanNode>(std::make_unique<RelationNode>(result_id, Definition(definition)),
                                                    PlanNode::Children()));
      qor::vector<std::uint16_t> partition_keys(keys);
      // Partitioning by the hash of the group keys brings the partial rows of one group to the
      // same node. This has to finish before the merge below, or a group spread over several nodes
      // would give several result rows.
      const PlanTree tree(std::make_unique<PlanNode>(
          std::make_unique<BroadcastingNode>(Definition(definition),
                                             Partitioner(HashKeyPartitioner(std::move(partition_keys))), result_id),
          std::move(children)));
      RetainedIds retained;
      // Listed as retained because the merge still reads this id after the exchange plan has
      // ended.
      retained.insert(result_id);
      EvaluatePlan(ctx, connections, tree, retained, db, nullptr, nullptr);
    }
    // The same id serves as operand and as target, so the merged result is registered where the
    // partial one was and callers keep using result_id.
    const Operands operands{result_id};
    merge_node.GetNode()->Evaluate(ctx, operands, static_cast<std::int32_t>(result_id), db);
    EvaluateTotalsOnEveryNode(ctx, connections, handles, [&](std::size_t i) {
      // The connections get the same merge node and ids as the local evaluation; one without an
      // entry in handles is given handle 0.
      connections[i]->EvaluatePlan(i < handles.size() ? handles[i] : 0, merge_node, operands, result_id, nullptr);
    });
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::AggregationNode::Merge");
  }
}

}  // namespace qor::zo::engine
