// OrderByNode::Merge and the choice of the gathering data node (described
// in order_by_node.h). The merge evaluates its gathering as a plan of its
// own, so it sits above the plan evaluation, apart from the node class that
// the optimizer and the codec table name.
#include "engine/plan/order_by_node.h"

#include <string>

#include "engine/base/error_codes.h"
#include "engine/base/function_util.h"
#include "engine/base/settings.h"
#include "engine/base/trail.h"
#include "engine/dist/partitioner.h"
#include "engine/dist/result_access.h"
#include "engine/exec/context.h"
#include "engine/plan/broadcasting_node.h"
#include "engine/plan/evaluate_plan.h"
#include "engine/plan/node_evaluations.h"
#include "engine/plan/node_support.h"
#include "engine/plan/relation_nodes.h"
#include "engine/storage/database.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {
namespace {

// The vertex has no child although the node takes one operand: the input is named by the operand
// ids passed along with the plan. The mode must be set here because a new node starts in mode 0.
std::unique_ptr<PlanNode> SortPlan(const Definition& definition, const OrderParams& items, std::int32_t mode) {
  auto node = std::make_unique<OrderByNode>(Definition(definition), items);
  node->SetMode(mode);
  return std::make_unique<PlanNode>(std::move(node), PlanNode::Children());
}

}  // namespace

std::uint64_t TargetNode(std::uint32_t result_id, const Connections& connections) {
  try {
    std::uint64_t best = 0;
    std::uint64_t best_rows = 0;
    for (std::size_t i = 0; i < connections.size(); ++i) {
      const std::uint64_t rows = connections[i]->GetNumRows(result_id);
      // The strict comparison keeps the first of equals: row counts 4, 9, 9 choose index 1.
      if (rows > best_rows) {
        best = i;
        best_rows = rows;
      }
    }
    return best;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::TargetNode");
  }
}

void OrderByNode::Merge(const Context& ctx, std::uint32_t result_id, const ResultSetHandles& handles,
                        const Connections& connections, Database* db) const {
  try {
    const std::size_t n = connections.size();
    if (n == 0) return;
    // Handles are indexed by connection below, so there must be at least one for each; extra ones
    // are ignored.
    if (handles.size() < n) throw Exception(error::kBadState, "a result-set handle is missing.");
    const Operands operands(1, result_id);
    if (n == 1 || GetDistStyle() == DistStyle::kAll) {
      const auto plan = SortPlan(*definition_, order_params_, 1);
      EvaluateOnEveryNode(ctx, connections, handles, [&](std::size_t i) {
        // result_id is both operand and target, so each data node's sorted relation takes the
        // place of its unsorted one.
        connections[i]->EvaluatePlan(handles[i], *plan, operands, result_id, nullptr);
      });
      return;
    }
    // Counted over all data nodes before any row moves, so a sort that is too large fails before
    // the gathering starts.
    const std::uint64_t total = GetNumRows(db, result_id, connections);
    const std::uint64_t limit = GetMaxSortTuple();
    const std::string entry = "{\"qor::zo::engine::OrderByNode::Merge\":{\"max_sort_tuple\":" +
                              std::to_string(limit) + ",\"num_rows\":" + std::to_string(total) + "}}";
    // Logged ahead of the limit test, so a refused sort leaves its row count and limit in the log
    // too. A total equal to the limit is accepted.
    FunctionUtil::LogAnalysis(ctx.GetSessionInfo(), qor::basic_string<char>(entry.c_str()));
    if (total > limit) throw Exception(error::kSortCountOverflow, "maximum sort count overflowed.");
    const std::uint64_t target = TargetNode(result_id, connections);

    // The gathering plan has two vertices: a leaf that names the relation result_id, and above it
    // a broadcasting node whose partitioner is built for the target data node.
    PlanNode::Children inputs;
    inputs.push_back(std::make_unique<PlanNode>(std::make_unique<RelationNode>(result_id, Definition(*definition_)),
                                                PlanNode::Children()));
    PlanTree gather(std::make_unique<PlanNode>(
        std::make_unique<BroadcastingNode>(Definition(*definition_), Partitioner(GatherPartitioner(target))),
        std::move(inputs)));
    RetainedIds retained;
    // result_id is an input of the gathering plan and not one of its intermediate results, so it
    // is listed among the ids to retain.
    retained.insert(result_id);
    std::uint32_t gathered = kNoRelationId;
    std::uint64_t gathered_rows = 0;
    // gathered receives the id of the gathered relation, which is the operand of the final step
    // below.
    EvaluatePlan(ctx, connections, gather, retained, db, &gathered, &gathered_rows);

    const Operands gathered_operands(1, gathered);
    for (std::size_t i = 0; i < n; ++i) {
      // Each data node needs its own plan because the mode differs: with three nodes and target 1
      // the modes are 0, 1, 0. The nodes in mode 0 are evaluated as well, so that result_id is
      // replaced on all of them.
      const auto plan = SortPlan(*definition_, order_params_, i == target ? 1 : 0);
      connections[i]->EvaluatePlan(handles[i], *plan, gathered_operands, result_id, nullptr);
    }
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::OrderByNode::Merge");
  }
}

}  // namespace qor::zo::engine
