#pragma once
// ProjectionNode (type 4, one operand): narrows or reorders the columns of
// its input. Evaluate registers the projection of operand 0 by the node's
// column ids (no rows copied) with the node's definition. Equals compares
// the id lists; the hash mixes the FNV-1a hash of each id's two bytes from
// 127. The explain "param" is {"columns": [qualified input column names]}.
// Body: definition | u64 count | count u16 ids.
#include <cstdint>
#include <memory>

#include "engine/plan/plan_tree.h"
#include "engine/storage/definition.h"

namespace qor::zo::engine {

class ProjectionNode final : public BaseNode {
 public:
  ProjectionNode(Definition definition, qor::vector<std::uint16_t> columns)
      : definition_(std::make_unique<Definition>(std::move(definition))), columns_(std::move(columns)) {}
  ProjectionNode(ProjectionNode&& other) noexcept
      : BaseNode(), definition_(std::move(other.definition_)), columns_(std::move(other.columns_)) {}

  const qor::vector<std::uint16_t>& GetColumns() const { return columns_; }

  std::uint8_t GetType() const override { return 4; }
  int GetNumOperands() const override { return 1; }
  std::uint32_t Evaluate(const Context& ctx, const Operands& operands, std::int32_t target,
                         Database* db) const override;
  Definition* GetDefinition() const override { return definition_.get(); }
  std::uint8_t GetDistStyle() const override;
  void SetDistStyle(std::uint8_t style) override;
  std::unique_ptr<BaseNode> Clone() const override;
  picojson::value ToJson() const override;
  bool Equals(const BaseNode& other, bool flag) const override;
  bool EqualsWithDefinition(const BaseNode& other) const override;
  std::uint64_t HashCode() const override;
  void EstimateCost(const std::vector<CostRecord>& operands, const RelationStatisticsMap& statistics,
                    CostRecord* output) const override;

  static void SaveBody(const BaseNode& node, Stream* stream);
  static std::unique_ptr<BaseNode> LoadBody(Stream* stream);

 private:
  std::unique_ptr<Definition> definition_;
  qor::vector<std::uint16_t> columns_;
};

}  // namespace qor::zo::engine
