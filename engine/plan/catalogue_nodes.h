#pragma once
// The nodes that change the catalogue.
//
// CreateTableNode, CreateViewNode and CreateTempTableNode hold
// the definition to create; Evaluate builds an empty stored relation (a
// table on a private heap, a view's placeholder, a temporary table on the
// request's heap) and registers it: under a new id for target -1, else
// under the target id. A relation of the same name is replaced; should the
// new one fail to register, it is released and the old one stays removed
// (its id may meanwhile belong to another table: a create touches no id or
// name but its own). With target -1 a replaced table's id stays reserved
// until the coordinator's Merge frees it; a replaced view's id is freed at
// once.
// Body: the definition. The definition decides what a create makes, so
// Equals compares it and the hash covers its name: two creates of
// different relations never share a plan-cache entry.
//
// DropTableNode and DropViewNode hold a relation id and an execute
// flag. A plan's drop node carries 0 and its Evaluate does nothing; Merge
// sends every data node, one after another, a copy with flag 1 and then
// drops on the coordinator. A flag-1 node checks the relation's kind
// (0x80002100 "illegal table type.") and removes it. Evaluate returns -1.
// Body: u32 id | i32 execute flag. The flag decides whether the node drops,
// so Equals and the hash cover it.
#include <cstdint>
#include <memory>

#include "engine/plan/node_base.h"
#include "engine/plan/plan_tree.h"
#include "engine/storage/definition.h"

namespace qor::zo::engine {

template <class Derived, NodeType Type>
class CreateNode : public TypedNode<Derived, Type> {
 public:
  explicit CreateNode(Definition definition) : TypedNode<Derived, Type>(std::move(definition)) {}

  int GetNumOperands() const override { return 0; }
  std::uint32_t Evaluate(const Context& ctx, const BaseNode::Operands& operands, std::int32_t target,
                         Database* db) const override;
  std::unique_ptr<BaseNode> Clone() const override;
  picojson::value ToJson() const override { return picojson::value(picojson::object()); }
  bool Equals(const BaseNode& other, bool flag) const override;
  std::uint64_t HashCode() const override;

 protected:
  CreateNode(CreateNode&&) noexcept = default;

  void SaveFields(Stream* stream) const;
  static Derived LoadFields(Stream* stream);
};

class CreateTableNode final : public CreateNode<CreateTableNode, NodeType::kCreateTable> {
 public:
  explicit CreateTableNode(Definition definition) : CreateNode(std::move(definition)) {}
  CreateTableNode(CreateTableNode&& other) noexcept : CreateNode(std::move(other)) {}

  std::uint32_t Evaluate(const Context& ctx, const Operands& operands, std::int32_t target,
                         Database* db) const override;
  // Frees the id of the table that the last Evaluate replaced.
  void Merge(const Context& ctx, std::uint32_t result_id, const ResultSetHandles& handles,
             const Connections& connections, Database* db) const override;
  std::int32_t GetReplacedId() const { return *replaced_id_; }

 private:
  friend TypedNode;
  std::unique_ptr<std::int32_t> replaced_id_ = std::make_unique<std::int32_t>(-1);
};

class CreateViewNode final : public CreateNode<CreateViewNode, NodeType::kCreateView> {
 public:
  using CreateNode::CreateNode;
  CreateViewNode(CreateViewNode&&) noexcept = default;

 private:
  friend TypedNode;
};

class CreateTempTableNode final : public CreateNode<CreateTempTableNode, NodeType::kCreateTempTable> {
 public:
  using CreateNode::CreateNode;
  CreateTempTableNode(CreateTempTableNode&&) noexcept = default;

 private:
  friend TypedNode;
};

template <NodeType Type>
class DropNode final : public TypedNode<DropNode<Type>, Type> {
 public:
  DropNode(std::uint32_t rel_id, std::int32_t execute)
      : TypedNode<DropNode, Type>(Definition()), rel_id_(rel_id), execute_(execute) {}
  DropNode(DropNode&&) noexcept = default;

  std::uint32_t GetRelationId() const { return rel_id_; }
  std::int32_t GetExecute() const { return execute_; }

  int GetNumOperands() const override { return 0; }
  std::uint32_t Evaluate(const Context& ctx, const BaseNode::Operands& operands, std::int32_t target,
                         Database* db) const override;
  void Merge(const Context& ctx, std::uint32_t result_id, const ResultSetHandles& handles,
             const Connections& connections, Database* db) const override;
  std::unique_ptr<BaseNode> Clone() const override;
  picojson::value ToJson() const override { return picojson::value(picojson::object()); }
  bool Equals(const BaseNode& other, bool flag) const override;
  // The definition is a placeholder; only the id and the flag count.
  bool EqualsWithDefinition(const BaseNode& other) const override { return Equals(other, false); }
  std::uint64_t HashCode() const override;

 private:
  friend TypedNode<DropNode, Type>;
  void SaveFields(Stream* stream) const;
  static DropNode LoadFields(Stream* stream);

  std::uint32_t rel_id_;
  std::int32_t execute_;
};

using DropTableNode = DropNode<NodeType::kDropTable>;
using DropViewNode = DropNode<NodeType::kDropView>;

extern template class CreateNode<CreateTableNode, NodeType::kCreateTable>;
extern template class CreateNode<CreateViewNode, NodeType::kCreateView>;
extern template class CreateNode<CreateTempTableNode, NodeType::kCreateTempTable>;
extern template class DropNode<NodeType::kDropTable>;
extern template class DropNode<NodeType::kDropView>;

}  // namespace qor::zo::engine
