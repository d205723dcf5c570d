#pragma once
// ProjectionNode (type 4, one operand): narrows or reorders the columns of
// its input. Evaluate registers the projection of operand 0 by the node's
// column ids (no rows copied) with the node's definition. Equals compares
// the id lists; the hash mixes the FNV-1a hash of each id's two bytes from
// 127. The explain "param" is {"columns": [qualified input column names]}.
// Body: definition | u64 count | count u16 ids.
#include <cstdint>
#include <memory>

#include "engine/plan/node_base.h"
#include "engine/plan/plan_tree.h"
#include "engine/storage/definition.h"

namespace qor::zo::engine {

class ProjectionNode final : public TypedNode<ProjectionNode, NodeType::kProjection> {
 public:
  ProjectionNode(Definition definition, qor::vector<std::uint16_t> columns)
      : TypedNode(std::move(definition)), columns_(std::move(columns)) {}
  ProjectionNode(ProjectionNode&&) noexcept = default;

  const qor::vector<std::uint16_t>& GetColumns() const { return columns_; }

  int GetNumOperands() const override { return 1; }
  std::uint32_t Evaluate(const Context& ctx, const Operands& operands, std::int32_t target,
                         Database* db) const override;
  std::unique_ptr<BaseNode> Clone() const override;
  picojson::value ToJson() const override;
  bool Equals(const BaseNode& other, bool flag) const override;
  std::uint64_t HashCode() const override;
  void EstimateCost(const std::vector<CostRecord>& operands, const RelationStatisticsMap& statistics,
                    CostRecord* output) const override;

 private:
  friend TypedNode;
  void SaveFields(Stream* stream) const;
  static ProjectionNode LoadFields(Stream* stream);

  qor::vector<std::uint16_t> columns_;
};

}  // namespace qor::zo::engine
