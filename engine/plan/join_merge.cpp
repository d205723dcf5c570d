// JoinNode::Merge: the repair of Right and Full joins over a fact relation
// spread across data nodes. Every data node sees every dimension row, so an
// unmatched dimension row becomes a delta row on each node where it has no
// partner. The merge tags each node's delta rows with the node's index,
// counts per key of the Right/Full key columns the distinct nodes that hold
// it (the aggregation's own merge brings each key's count together on one
// node), keeps the keys that occur on all n nodes, and has every node keep
// only the delta rows of the keys it holds.
#include "engine/plan/join_node.h"

#include <algorithm>

#include "engine/base/trail.h"
#include "engine/exec/context.h"
#include "engine/expr/composite_expr.h"
#include "engine/expr/leaf_expr.h"
#include "engine/plan/adjust_right_join_node.h"
#include "engine/plan/aggregation_node.h"
#include "engine/plan/evaluate_plan.h"
#include "engine/plan/extention_node.h"
#include "engine/plan/node_evaluations.h"
#include "engine/plan/node_support.h"
#include "engine/plan/projection_node.h"
#include "engine/plan/relation_nodes.h"
#include "engine/plan/selection_node.h"
#include "engine/storage/column_definition.h"
#include "engine/storage/database.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {

namespace {

constexpr int kIsDelta = 119;
constexpr int kIsEqualTo = 7;

Expression IntLiteral(std::int64_t v) {
  Object o;
  o.SetInt64(v);
  return LiteralExpr(std::move(o));
}

std::unique_ptr<PlanNode> Leaf(std::unique_ptr<BaseNode> node) {
  return std::make_unique<PlanNode>(std::move(node), PlanNode::Children());
}

std::unique_ptr<PlanNode> Over(std::unique_ptr<BaseNode> node, std::unique_ptr<PlanNode> input) {
  PlanNode::Children inputs;
  inputs.push_back(std::move(input));
  return std::make_unique<PlanNode>(std::move(node), std::move(inputs));
}

// The node that appends "__dn_idx" = index to every row of its operand.
std::unique_ptr<ExtentionNode> TagNode(const Definition& extended, std::int64_t index) {
  ExtentionNode::Expressions expressions;
  expressions.push_back(IntLiteral(index));
  ExtentionNode::ArgumentLists args;
  args.emplace_back();
  return std::make_unique<ExtentionNode>(Definition(extended), 0, std::move(expressions), std::move(args));
}

}  // namespace

void JoinNode::Merge(const Context& ctx, std::uint32_t result_id, const ResultSetHandles& handles,
                     const Connections& connections, Database* db) const {
  try {
    const std::size_t n = connections.size();
    if (n < 2) return;
    if (StyleOf(left_definition_) == DistStyle::kAll) return;
    const bool repair = std::any_of(join_params_.begin(), join_params_.end(),
                                    [](const JoinParam& p) { return (p.join_type & 2) != 0; });
    if (!repair) return;
    if (handles.size() < n) throw Exception(error::kBadState, "a result-set handle is missing.");

    // The delta rows of every engine's join result.
    ExpressionList no_operands;
    PlanTree delta_plan(Over(std::make_unique<SelectionNode>(Definition(*definition_), 0,
                                                             CompositeExpr(kIsDelta, std::move(no_operands)),
                                                             qor::vector<std::uint16_t>()),
                             Leaf(std::make_unique<RelationNode>(result_id, Definition(*definition_)))));
    RetainedIds retained;
    retained.insert(result_id);
    std::uint32_t delta_id = kNoRelationId;
    std::uint64_t delta_rows = 0;
    const ResultSetHandles delta_handles =
        EvaluatePlan(ctx, connections, delta_plan, retained, db, &delta_id, &delta_rows);

    // Tag them with the node index: 0 on the coordinator, i on data node i.
    ColumnDefinitions extended_columns(definition_->begin(), definition_->end());
    extended_columns.emplace_back(String("__dn_idx"), 1);
    const Definition extended(String(), String(), std::move(extended_columns), definition_->GetCompoundKeys());
    const Operands delta_operands(1, delta_id);
    TagNode(extended, 0)->Evaluate(ctx, delta_operands, static_cast<std::int32_t>(delta_id), db);
    EvaluateOnEveryNode(ctx, connections, delta_handles, [&](std::size_t i) {
      const auto plan = Leaf(TagNode(extended, static_cast<std::int64_t>(i)));
      connections[i]->EvaluatePlan(delta_handles.at(i), *plan, delta_operands, delta_id, nullptr);
    });

    // The key columns: the dimension columns of every Right/Full pair.
    qor::vector<std::uint16_t> key_columns;
    ColumnDefinitions key_definitions;
    const std::uint16_t base = left_definition_ ? left_definition_->GetNumColumns() : 0;
    std::uint16_t offset = 0;
    for (std::size_t j = 0; j < join_params_.size(); ++j) {
      if ((join_params_[j].join_type & 2) != 0) {
        for (const JoinColumnPair& pair : join_params_[j].columns) {
          const auto c = static_cast<std::uint16_t>(base + offset + pair.right_column);
          key_columns.push_back(c);
          key_definitions.push_back(extended.GetColumnDefinition(c));
        }
      }
      if (j < right_definitions_.size()) offset = static_cast<std::uint16_t>(offset + right_definitions_[j].GetNumColumns());
    }
    const auto k = static_cast<std::uint16_t>(key_columns.size());
    AggregationParams aggregates;
    aggregates.push_back(AggregationParam(static_cast<std::uint16_t>(extended.GetNumColumns() - 1), 1, 2, 1));
    ColumnDefinitions count_columns = key_definitions;
    count_columns.emplace_back(String("COUNT(DISTINCT __dn_idx)"), 1);
    const Definition count_definition(String(), String(), std::move(count_columns), 0);
    const Definition key_definition(String(), String(), key_definitions, 0);
    qor::vector<std::uint16_t> first_k;
    for (std::uint16_t c = 0; c < k; ++c) first_k.push_back(c);

    // The keys whose delta rows occur on every node, each held by one node.
    ExpressionList equal;
    equal.push_back(ArgumentExpr(0));
    equal.push_back(IntLiteral(static_cast<std::int64_t>(n)));
    PlanTree key_plan(Over(
        std::make_unique<ProjectionNode>(Definition(key_definition), first_k),
        Over(std::make_unique<SelectionNode>(Definition(count_definition), 0,
                                             CompositeExpr(kIsEqualTo, std::move(equal)), qor::vector<std::uint16_t>{k}),
             Over(std::make_unique<AggregationNode>(Definition(count_definition), key_columns, aggregates),
                  Leaf(std::make_unique<RelationNode>(delta_id, Definition(extended)))))));
    retained.insert(delta_id);
    std::uint32_t key_id = kNoRelationId;
    EvaluatePlan(ctx, connections, key_plan, retained, db, &key_id, nullptr);

    // Every node keeps the delta rows of its own keys.
    EvaluateOnEveryNode(ctx, connections, handles, [&](std::size_t i) {
      const auto plan = Leaf(std::make_unique<AdjustRightJoinNode>(Definition(*definition_), key_id, key_columns));
      connections[i]->EvaluatePlan(handles[i], *plan, Operands(1, result_id), kNoRelationId, nullptr);
    });
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::JoinNode::Merge");
  }
}

}  // namespace qor::zo::engine
