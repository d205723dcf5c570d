#pragma once
// The nodes that change the catalogue.
//
// CreateTableNode (0), CreateViewNode (1) and CreateTempTableNode (19) hold
// the definition to create; Evaluate builds an empty stored relation (a
// table on a private heap, a view's placeholder, a temporary table on the
// request's heap) and registers it: under a new id for target -1, else
// under the target id. A relation of the same name is replaced; should the
// new one fail to register, the old one is put back, so a failure never
// loses it. With target -1 a replaced table's id stays reserved until the
// coordinator's Merge frees it; a replaced view's id is freed at once.
// Body: the definition. The definition decides what a create makes, so
// Equals compares it and the hash covers its name: two creates of
// different relations never share a plan-cache entry.
//
// DropTableNode (6) and DropViewNode (7) hold a relation id and an execute
// flag. A plan's drop node carries 0 and its Evaluate does nothing; Merge
// sends every data node, one after another, a copy with flag 1 and then
// drops on the coordinator. A flag-1 node checks the relation's kind
// (0x80002100 "illegal table type.") and removes it. Evaluate returns -1.
// Body: u32 id | i32 execute flag. The flag decides whether the node drops,
// so Equals and the hash cover it.
#include <cstdint>
#include <memory>

#include "engine/plan/plan_tree.h"
#include "engine/storage/definition.h"

namespace qor::zo::engine {

template <std::uint8_t Code>
class CreateNode : public BaseNode {
 public:
  explicit CreateNode(Definition definition) : definition_(std::make_unique<Definition>(std::move(definition))) {}
  CreateNode(CreateNode&& other) noexcept : BaseNode(), definition_(std::move(other.definition_)) {}

  std::uint8_t GetType() const override { return Code; }
  int GetNumOperands() const override { return 0; }
  std::uint32_t Evaluate(const Context& ctx, const Operands& operands, std::int32_t target,
                         Database* db) const override;
  Definition* GetDefinition() const override { return definition_.get(); }
  std::uint8_t GetDistStyle() const override;
  void SetDistStyle(std::uint8_t style) override;
  std::unique_ptr<BaseNode> Clone() const override;
  picojson::value ToJson() const override { return picojson::value(picojson::object()); }
  bool Equals(const BaseNode& other, bool flag) const override;
  bool EqualsWithDefinition(const BaseNode& other) const override;
  std::uint64_t HashCode() const override;

  static void SaveBody(const BaseNode& node, Stream* stream);
  static std::unique_ptr<BaseNode> LoadBody(Stream* stream);

 protected:
  std::unique_ptr<Definition> definition_;
};

class CreateTableNode final : public CreateNode<0> {
 public:
  explicit CreateTableNode(Definition definition) : CreateNode<0>(std::move(definition)) {}
  CreateTableNode(CreateNode<0>&& other) noexcept : CreateNode<0>(std::move(other)) {}
  CreateTableNode(CreateTableNode&& other) noexcept : CreateNode<0>(std::move(other)) {}

  std::uint32_t Evaluate(const Context& ctx, const Operands& operands, std::int32_t target,
                         Database* db) const override;
  // Frees the id of the table that the last Evaluate replaced.
  void Merge(const Context& ctx, std::uint32_t result_id, const ResultSetHandles& handles,
             const Connections& connections, Database* db) const override;
  std::int32_t GetReplacedId() const { return *replaced_id_; }

 private:
  std::unique_ptr<std::int32_t> replaced_id_ = std::make_unique<std::int32_t>(-1);
};

using CreateViewNode = CreateNode<1>;
using CreateTempTableNode = CreateNode<19>;

template <std::uint8_t Code>
class DropNode final : public BaseNode {
 public:
  DropNode(std::uint32_t rel_id, std::int32_t execute)
      : rel_id_(rel_id), definition_(std::make_unique<Definition>()), execute_(execute) {}
  DropNode(DropNode&& other) noexcept
      : BaseNode(), rel_id_(other.rel_id_), definition_(std::move(other.definition_)), execute_(other.execute_) {}

  std::uint32_t GetRelationId() const { return rel_id_; }
  std::int32_t GetExecute() const { return execute_; }

  std::uint8_t GetType() const override { return Code; }
  int GetNumOperands() const override { return 0; }
  std::uint32_t Evaluate(const Context& ctx, const Operands& operands, std::int32_t target,
                         Database* db) const override;
  void Merge(const Context& ctx, std::uint32_t result_id, const ResultSetHandles& handles,
             const Connections& connections, Database* db) const override;
  Definition* GetDefinition() const override { return definition_.get(); }
  std::uint8_t GetDistStyle() const override;
  void SetDistStyle(std::uint8_t style) override;
  std::unique_ptr<BaseNode> Clone() const override;
  picojson::value ToJson() const override { return picojson::value(picojson::object()); }
  bool Equals(const BaseNode& other, bool flag) const override;
  bool EqualsWithDefinition(const BaseNode& other) const override { return Equals(other, false); }
  std::uint64_t HashCode() const override;

  static void SaveBody(const BaseNode& node, Stream* stream);
  static std::unique_ptr<BaseNode> LoadBody(Stream* stream);

 private:
  std::uint32_t rel_id_;
  std::unique_ptr<Definition> definition_;
  std::int32_t execute_;
};

using DropTableNode = DropNode<6>;
using DropViewNode = DropNode<7>;

extern template class CreateNode<0>;
extern template class CreateNode<1>;
extern template class CreateNode<19>;
extern template class DropNode<6>;
extern template class DropNode<7>;

}  // namespace qor::zo::engine
