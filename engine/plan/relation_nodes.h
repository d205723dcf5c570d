#pragma once
// The leaves that name a relation of the catalogue, and the Rename node.
//
// RelationNode (type 2) and ViewNode (type 3) hold a relation id and the
// relation's definition (for a view, a view definition carrying its plan).
// Evaluate returns the id and touches nothing; Equals compares type and id,
// the hash is FNV-1a over the id's four bytes. Body: u32 id | definition.
// A Relation node estimates its cost from the statistics of its id.
//
// RenameNode (type 17, one operand) gives its input a new definition and
// returns the input's id. Body: the definition.
#include <cstdint>
#include <memory>

#include "engine/plan/plan_tree.h"
#include "engine/storage/definition.h"

namespace qor::zo::engine {

template <std::uint8_t Code>
class NamedRelationNode : public BaseNode {
 public:
  NamedRelationNode(std::uint32_t rel_id, Definition definition)
      : rel_id_(rel_id), definition_(std::make_unique<Definition>(std::move(definition))) {}
  NamedRelationNode(NamedRelationNode&& other) noexcept
      : BaseNode(), rel_id_(other.rel_id_), definition_(std::move(other.definition_)) {}

  std::uint32_t GetRelationId() const { return rel_id_; }

  std::uint8_t GetType() const override { return Code; }
  int GetNumOperands() const override { return 0; }
  std::uint32_t Evaluate(const Context&, const Operands&, std::int32_t, Database*) const override { return rel_id_; }
  Definition* GetDefinition() const override { return definition_.get(); }
  std::uint8_t GetDistStyle() const override;
  void SetDistStyle(std::uint8_t style) override;
  std::unique_ptr<BaseNode> Clone() const override;
  picojson::value ToJson() const override;
  bool Equals(const BaseNode& other, bool flag) const override;
  bool EqualsWithDefinition(const BaseNode& other) const override;
  std::uint64_t HashCode() const override;

  static void SaveBody(const BaseNode& node, Stream* stream);
  static std::unique_ptr<BaseNode> LoadBody(Stream* stream);

 protected:
  std::uint32_t rel_id_;
  std::unique_ptr<Definition> definition_;
};

class RelationNode final : public NamedRelationNode<2> {
 public:
  using NamedRelationNode<2>::NamedRelationNode;
  RelationNode(NamedRelationNode<2>&& other) noexcept : NamedRelationNode<2>(std::move(other)) {}
  void EstimateCost(const std::vector<CostRecord>& operands, const RelationStatisticsMap& statistics,
                    CostRecord* output) const override;
};

class ViewNode final : public NamedRelationNode<3> {
 public:
  using NamedRelationNode<3>::NamedRelationNode;
  ViewNode(NamedRelationNode<3>&& other) noexcept : NamedRelationNode<3>(std::move(other)) {}
};

class RenameNode final : public BaseNode {
 public:
  explicit RenameNode(Definition definition) : definition_(std::make_unique<Definition>(std::move(definition))) {}
  RenameNode(RenameNode&& other) noexcept : BaseNode(), definition_(std::move(other.definition_)) {}

  std::uint8_t GetType() const override { return 17; }
  int GetNumOperands() const override { return 1; }
  std::uint32_t Evaluate(const Context& ctx, const Operands& operands, std::int32_t target,
                         Database* db) const override;
  Definition* GetDefinition() const override { return definition_.get(); }
  std::uint8_t GetDistStyle() const override;
  void SetDistStyle(std::uint8_t style) override;
  std::unique_ptr<BaseNode> Clone() const override;
  picojson::value ToJson() const override { return picojson::value(picojson::object()); }
  bool Equals(const BaseNode& other, bool) const override { return other.GetType() == 17; }
  bool EqualsWithDefinition(const BaseNode& other) const override;
  std::uint64_t HashCode() const override { return 0; }

  static void SaveBody(const BaseNode& node, Stream* stream);
  static std::unique_ptr<BaseNode> LoadBody(Stream* stream);

 private:
  std::unique_ptr<Definition> definition_;
};

extern template class NamedRelationNode<2>;
extern template class NamedRelationNode<3>;

}  // namespace qor::zo::engine
