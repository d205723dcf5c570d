#pragma once
// DeletionNode (type 14): hides, in place, the rows of operand 0 for which
// the predicate is TRUE (Deletion); its result is operand 0's own id, the
// target id is not used and no relation is registered. The parameters,
// equality, hash, explain and body are FilterNode's; a Deletion node never
// equals a Selection node, their type codes differ. The cost is operand
// 0's.
//
// Evaluate refuses an empty operand list with the standard out-of-range
// error and an operand id that names no relation, operand 0 or a subquery,
// with 0x9005FFFF "invalid relation id." and the id. Loading and Evaluate
// also refuse an argument column at or beyond the definition's column
// count (0x9020FFFF).
#include <cstdint>
#include <memory>

#include "engine/plan/filter_node.h"

namespace qor::zo::engine {

class DeletionNode final : public TypedNode<DeletionNode, NodeType::kDeletion, FilterNode> {
 public:
  DeletionNode(Definition definition, std::uint32_t num_subqueries, Expression predicate,
               qor::vector<std::uint16_t> args)
      : TypedNode(std::move(definition), num_subqueries, std::move(predicate), std::move(args)) {}
  DeletionNode(DeletionNode&&) noexcept = default;

  std::uint32_t Evaluate(const Context& ctx, const Operands& operands, std::int32_t target,
                         Database* db) const override;
  std::unique_ptr<BaseNode> Clone() const override;

 private:
  friend TypedNode;
  static DeletionNode LoadFields(Stream* stream);
};

}  // namespace qor::zo::engine
