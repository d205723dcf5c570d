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

#include "engine/plan/node_base.h"
#include "engine/plan/plan_tree.h"
#include "engine/storage/definition.h"

namespace qor::zo::engine {

class MaterializeNode final : public TypedNode<MaterializeNode, NodeType::kMaterialize> {
 public:
  explicit MaterializeNode(Definition definition) : TypedNode(std::move(definition)) {}
  MaterializeNode(MaterializeNode&&) noexcept = default;

  int GetNumOperands() const override { return 1; }
  std::uint32_t Evaluate(const Context& ctx, const Operands& operands, std::int32_t target,
                         Database* db) const override;
  std::unique_ptr<BaseNode> Clone() const override;
  picojson::value ToJson() const override { return picojson::value(picojson::object()); }
  // The definition is compared too: it fixes the stored table's columns, so
  // two Materialize nodes over equal inputs that differ in it must not
  // share a plan-cache entry.
  bool Equals(const BaseNode& other, bool flag) const override;
  std::uint64_t HashCode() const override { return 0; }

  // Attempts at the relation's lock before giving up.
  static constexpr int kLockAttempts = 60000;

 private:
  friend TypedNode;
  static constexpr const char* kSaveTrail = "qor::zo::engine::MaterializeNode::Save";
  static constexpr const char* kLoadTrail = "qor::zo::engine::MaterializeNode::Load";
  void SaveFields(Stream* stream) const;
  static MaterializeNode LoadFields(Stream* stream);
};

}  // namespace qor::zo::engine
