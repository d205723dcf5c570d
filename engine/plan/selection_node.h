#pragma once
// SelectionNode (type 5): the rows of operand 0 for which the filter is
// TRUE, with the parameters, equality, hash, explain and body of
// FilterNode; selections that filter the same columns the same way hold
// identical parameters.
//
// Evaluate registers Selection(operand 0, the subquery relations, filter,
// argument columns) with the node's definition; a missing operand 0 raises
// 0x9020FFFF "target is null.". The cost is operand 0's with its row count
// scaled by the filter's estimated selectivity (at least 1 row). Loading
// canonicalises the node again.
#include <cstdint>
#include <memory>

#include "engine/plan/filter_node.h"

namespace qor::zo::engine {

class SelectionNode final : public TypedNode<SelectionNode, NodeType::kSelection, FilterNode> {
 public:
  SelectionNode(Definition definition, std::uint32_t num_subqueries, Expression filter, qor::vector<std::uint16_t> args)
      : TypedNode(std::move(definition), num_subqueries, std::move(filter), std::move(args)) {}
  SelectionNode(SelectionNode&&) noexcept = default;

  std::uint32_t Evaluate(const Context& ctx, const Operands& operands, std::int32_t target,
                         Database* db) const override;
  std::unique_ptr<BaseNode> Clone() const override;
  void EstimateCost(const std::vector<CostRecord>& operands, const RelationStatisticsMap& statistics,
                    CostRecord* output) const override;

 private:
  friend TypedNode;
  static SelectionNode LoadFields(Stream* stream);
};

}  // namespace qor::zo::engine
