#pragma once
// AdjustRightJoinNode (type 15): adjusts, in place, the tail rows of
// operand 0 (a joined relation's delta rows) by the keys of the relation
// under the node's delta relation id on the same data node
// (AdjustRightJoin); the result is operand 0's own id, the target id is not
// used. The key columns are operand 0's, in key order as given.
//
// Equality covers the type code, the delta relation id and the key columns
// (in order), EqualsWithDefinition the definition too. The hash is the
// FNV-1a of the id's four bytes, then per key column h = (h ^ FNV-1a of its
// two bytes) * 31. The explain "param" is {}. The cost is operand 0's.
//
// Evaluate refuses an empty operand list with the standard out-of-range
// error, a key column at or beyond the definition's column count
// (0x9020FFFF) and operand 0 or a delta relation id that names no relation
// with 0x9005FFFF "invalid relation id." and the id.
//
// Body: definition | u32 delta relation id | u64 count | count u16 column
// ids. Loading bounds the count by the bytes left and refuses a key column
// at or beyond the definition's column count (0x9020FFFF).
#include <cstdint>
#include <memory>

#include "engine/plan/node_base.h"
#include "engine/plan/plan_tree.h"
#include "engine/storage/definition.h"

namespace qor::zo::engine {

class AdjustRightJoinNode final : public TypedNode<AdjustRightJoinNode, NodeType::kAdjustRightJoin> {
 public:
  AdjustRightJoinNode(Definition definition, std::uint32_t delta_id, qor::vector<std::uint16_t> key_columns);
  AdjustRightJoinNode(AdjustRightJoinNode&&) noexcept = default;

  std::uint32_t GetDeltaId() const { return delta_id_; }
  const qor::vector<std::uint16_t>& GetKeyColumns() const { return key_columns_; }

  int GetNumOperands() const override { return 1; }
  std::uint32_t Evaluate(const Context& ctx, const Operands& operands, std::int32_t target,
                         Database* db) const override;
  std::unique_ptr<BaseNode> Clone() const override;
  picojson::value ToJson() const override;
  bool Equals(const BaseNode& other, bool flag) const override;
  std::uint64_t HashCode() const override;

 private:
  friend TypedNode;
  void SaveFields(Stream* stream) const;
  static AdjustRightJoinNode LoadFields(Stream* stream);

  std::uint32_t delta_id_;
  qor::vector<std::uint16_t> key_columns_;
};

}  // namespace qor::zo::engine
