#pragma once
// The leaves that name a relation of the catalogue, and the Rename node.
//
// RelationNode (NodeType::kRelation) and ViewNode (kView) hold a relation id and the
// relation's definition (for a view, a view definition carrying its plan).
// Evaluate returns the id and touches nothing; Equals compares type and id,
// the hash is FNV-1a over the id's four bytes. Body: u32 id | definition.
// A Relation node estimates its cost from the statistics of its id.
//
// RenameNode (kRename, one operand) gives its input a new definition and
// returns the input's id. Body: the definition.
#include <cstdint>
#include <memory>

#include "engine/plan/node_base.h"
#include "engine/plan/plan_tree.h"
#include "engine/storage/definition.h"

namespace qor::zo::engine {

template <class Derived, NodeType Type>
class NamedRelationNode : public TypedNode<Derived, Type> {
 public:
  NamedRelationNode(std::uint32_t rel_id, Definition definition)
      : TypedNode<Derived, Type>(std::move(definition)), rel_id_(rel_id) {}

  std::uint32_t GetRelationId() const { return rel_id_; }

  int GetNumOperands() const override { return 0; }
  std::uint32_t Evaluate(const Context&, const BaseNode::Operands&, std::int32_t, Database*) const override {
    return rel_id_;
  }
  std::unique_ptr<BaseNode> Clone() const override;
  picojson::value ToJson() const override;
  bool Equals(const BaseNode& other, bool flag) const override;
  std::uint64_t HashCode() const override;

 protected:
  NamedRelationNode(NamedRelationNode&&) noexcept = default;

  void SaveFields(Stream* stream) const;
  static Derived LoadFields(Stream* stream);

  std::uint32_t rel_id_;
};

class RelationNode final : public NamedRelationNode<RelationNode, NodeType::kRelation> {
 public:
  using NamedRelationNode::NamedRelationNode;
  RelationNode(RelationNode&&) noexcept = default;
  void EstimateCost(const std::vector<CostRecord>& operands, const RelationStatisticsMap& statistics,
                    CostRecord* output) const override;

 private:
  friend TypedNode;
};

class ViewNode final : public NamedRelationNode<ViewNode, NodeType::kView> {
 public:
  using NamedRelationNode::NamedRelationNode;
  ViewNode(ViewNode&&) noexcept = default;

 private:
  friend TypedNode;
};

class RenameNode final : public TypedNode<RenameNode, NodeType::kRename> {
 public:
  explicit RenameNode(Definition definition) : TypedNode(std::move(definition)) {}
  RenameNode(RenameNode&&) noexcept = default;

  int GetNumOperands() const override { return 1; }
  std::uint32_t Evaluate(const Context& ctx, const Operands& operands, std::int32_t target,
                         Database* db) const override;
  std::unique_ptr<BaseNode> Clone() const override;
  picojson::value ToJson() const override { return picojson::value(picojson::object()); }
  bool Equals(const BaseNode& other, bool) const override { return other.GetType() == kType; }
  std::uint64_t HashCode() const override { return 0; }

 private:
  friend TypedNode;
  void SaveFields(Stream* stream) const;
  static RenameNode LoadFields(Stream* stream);
};

extern template class NamedRelationNode<RelationNode, NodeType::kRelation>;
extern template class NamedRelationNode<ViewNode, NodeType::kView>;

}  // namespace qor::zo::engine
