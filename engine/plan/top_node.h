#pragma once
// TopNode (type 16, one operand) keeps the first N rows of its input.
// Operation 0 (every constructor's) passes the input through; operation 1
// registers a TopRelation of the input's first N visible rows. Merge, on
// the coordinator, asks every data node for its row count with a zero-row
// fetch and has node i keep min(remaining, its rows) in connection order
// (each node min(N, its rows) for a replicated result), by sending it a
// Top node of operation 1.
//
// Equals compares the type and N; the hash is FNV-1a over N's eight bytes;
// the explain "param" is {"top_count": N}. The cost is the operand's with N
// rows.
// Body: u64 N | definition | i32 operation. Load refuses an operation other
// than 0 and 1 (0x9020FFFF).
#include <cstdint>
#include <memory>

#include "engine/plan/node_base.h"
#include "engine/plan/plan_tree.h"
#include "engine/storage/definition.h"

namespace qor::zo::engine {

class TopNode final : public TypedNode<TopNode, NodeType::kTop> {
 public:
  TopNode(std::uint64_t top_count, Definition definition) : TypedNode(std::move(definition)), top_count_(top_count) {}
  TopNode(TopNode&& other) noexcept;
  // Copies N, the operation and a deep copy of the definition.
  TopNode& operator=(const TopNode& other);

  std::uint64_t GetTopCount() const { return top_count_; }
  std::int32_t GetTopOperation() const { return top_operation_; }
  void SetTopCount(std::uint64_t count) { top_count_ = count; }
  void SetTopOperation(std::int32_t operation) { top_operation_ = operation; }

  int GetNumOperands() const override { return 1; }
  std::uint32_t Evaluate(const Context& ctx, const Operands& operands, std::int32_t target,
                         Database* db) const override;
  void Merge(const Context& ctx, std::uint32_t result_id, const ResultSetHandles& handles,
             const Connections& connections, Database* db) const override;
  std::unique_ptr<BaseNode> Clone() const override;
  picojson::value ToJson() const override;
  bool Equals(const BaseNode& other, bool flag) const override;
  std::uint64_t HashCode() const override;
  void EstimateCost(const std::vector<CostRecord>& operands, const RelationStatisticsMap& statistics,
                    CostRecord* output) const override;

  void Save(Stream* stream) const { SaveBody(*this, stream); }
  static TopNode Load(Stream* stream) { return LoadFramed(stream); }

 private:
  friend TypedNode;
  TopNode() = default;
  void SaveFields(Stream* stream) const;
  static TopNode LoadFields(Stream* stream);

  std::uint64_t top_count_ = 0;
  std::int32_t top_operation_ = 0;
};

}  // namespace qor::zo::engine
