#pragma once
// MaterializeNode (type 18, one operand) turns a temporary result relation
// into a stored one: it copies the operand's rows into a new NormalRelation
// of the node's definition and puts it in the database under the operand's
// own id, holding the database's lock on that id meanwhile (tried every
// 10 ms, at most 60,000 times). Tables and views of the catalogue are
// refused. Equals compares the type and the definition; the hash is 0.
// Body: the definition.
#include <cstdint>
#include <memory>

#include "engine/plan/plan_tree.h"
#include "engine/storage/definition.h"

namespace qor::zo::engine {

class MaterializeNode final : public BaseNode {
 public:
  explicit MaterializeNode(Definition definition) : definition_(std::make_unique<Definition>(std::move(definition))) {}
  MaterializeNode(MaterializeNode&& other) noexcept : BaseNode(), definition_(std::move(other.definition_)) {}

  std::uint8_t GetType() const override { return 18; }
  int GetNumOperands() const override { return 1; }
  std::uint32_t Evaluate(const Context& ctx, const Operands& operands, std::int32_t target,
                         Database* db) const override;
  Definition* GetDefinition() const override { return definition_.get(); }
  std::uint8_t GetDistStyle() const override;
  void SetDistStyle(std::uint8_t style) override;
  std::unique_ptr<BaseNode> Clone() const override;
  picojson::value ToJson() const override { return picojson::value(picojson::object()); }
  // The definition is compared too: it fixes the stored table's columns, so
  // two Materialize nodes over equal inputs that differ in it must not
  // share a plan-cache entry.
  bool Equals(const BaseNode& other, bool) const override { return EqualsWithDefinition(other); }
  bool EqualsWithDefinition(const BaseNode& other) const override;
  std::uint64_t HashCode() const override { return 0; }

  static void SaveBody(const BaseNode& node, Stream* stream);
  static std::unique_ptr<BaseNode> LoadBody(Stream* stream);

  // Attempts at the relation's lock before giving up.
  static constexpr int kLockAttempts = 60000;

 private:
  std::unique_ptr<Definition> definition_;
};

}  // namespace qor::zo::engine
