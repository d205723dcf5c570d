#pragma once
// OrderByNode (type 10, one operand): ORDER BY over its input. Mode 0
// passes the input through (the relation object registered again under the
// node's definition); mode 1 registers OrderBy of the input by the node's
// items. Constructors and Clone give mode 0: only Load and the merge give
// mode 1. Merge, on the coordinator: with one data node or a replicated
// result every data node sorts its own result in place; otherwise the total
// row count is tested against "MaxSortTuple", every row is gathered on the
// data node that holds the most (the first of equals) and that node sorts
// them while the others pass their empty share through.
//
// Equals compares the items and the mode (not the definitions); the hash is
// FNV-1a over the body after the definition. The explain "param" is
// {"order_params": [{"column": name, "order_type": "Asc"|"Desc"}]}.
// Body: definition | u64 item count | items as 8-byte images | i32 mode.
// Load refuses a mode other than 0 and 1, an order type other than 0 and
// 1, and an item count beyond the bytes left (0x9020FFFF).
#include <cstdint>
#include <memory>

#include "engine/plan/node_base.h"
#include "engine/plan/plan_tree.h"
#include "engine/sort/order_param.h"
#include "engine/storage/definition.h"

namespace qor::zo::engine {

class OrderByNode final : public TypedNode<OrderByNode, NodeType::kOrderBy> {
 public:
  // Refuses an order type other than 0 and 1 (0x9020FFFF), as Load does.
  OrderByNode(Definition definition, OrderParams order_params);
  OrderByNode(OrderByNode&&) noexcept = default;

  const OrderParams& GetOrderParams() const { return order_params_; }
  std::int32_t GetMode() const { return mode_; }
  void SetMode(std::int32_t mode) { mode_ = mode; }

  int GetNumOperands() const override { return 1; }
  std::uint32_t Evaluate(const Context& ctx, const Operands& operands, std::int32_t target,
                         Database* db) const override;
  void Merge(const Context& ctx, std::uint32_t result_id, const ResultSetHandles& handles,
             const Connections& connections, Database* db) const override;
  std::unique_ptr<BaseNode> Clone() const override;
  picojson::value ToJson() const override;
  bool Equals(const BaseNode& other, bool flag) const override;
  std::uint64_t HashCode() const override;

  void Save(Stream* stream) const;
  static OrderByNode Load(Stream* stream);

 private:
  friend TypedNode;
  void SaveFields(Stream* stream) const { Save(stream); }
  static OrderByNode LoadFields(Stream* stream) { return Load(stream); }
  void SaveParameters(Stream* stream) const;

  OrderParams order_params_;
  std::int32_t mode_ = 0;
};

// The index of the data node whose relation result_id holds the most rows
// (the first of equals; 0 when all are empty or there is none).
std::uint64_t TargetNode(std::uint32_t result_id, const Connections& connections);

}  // namespace qor::zo::engine
