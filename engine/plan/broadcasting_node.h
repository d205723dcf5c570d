#pragma once
// BroadcastingNode (type 13, one operand) redistributes its input among the
// data nodes by a partitioner (copy-all, hash-key or gather).
//
// Evaluate moves no rows: it registers the input relation object itself,
// described by the node's definition, under the node's destination id, else
// under the target id, else as a new temporary relation, and records the
// first input id it sees. Merge, on the coordinator with two or more
// connections and a spread definition, drives the broadcast from that input
// into the result id: every data node prepares, then every one starts with
// the host names, ports and handles of all, then every one commits.
//
// Equals compares the partitioners and destination ids; the hash is FNV-1a
// over the partitioner's stream form and the destination's four bytes.
// Body: definition | partitioner | u32 destination id (-1 for none).
#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/dist/partitioner.h"
#include "engine/plan/node_base.h"
#include "engine/plan/plan_tree.h"
#include "engine/storage/definition.h"

namespace qor::zo::engine {

class BroadcastingNode final : public TypedNode<BroadcastingNode, NodeType::kBroadcasting> {
 public:
  BroadcastingNode(Definition definition, Partitioner partitioner, std::uint32_t dest_id);
  BroadcastingNode(Definition definition, Partitioner partitioner)
      : BroadcastingNode(std::move(definition), std::move(partitioner), kNoRelationId) {}
  BroadcastingNode(BroadcastingNode&& other) noexcept;

  std::uint32_t GetDestId() const { return dest_id_; }
  // The input id of the first evaluation, -1 before it.
  std::uint32_t GetSourceId() const { return source_id_.load(); }
  const Partitioner& GetPartitioner() const { return *partitioner_; }

  int GetNumOperands() const override { return 1; }
  std::uint32_t Evaluate(const Context& ctx, const Operands& operands, std::int32_t target,
                         Database* db) const override;
  void Merge(const Context& ctx, std::uint32_t result_id, const ResultSetHandles& handles,
             const Connections& connections, Database* db) const override;
  std::unique_ptr<BaseNode> Clone() const override;
  picojson::value ToJson() const override;
  bool Equals(const BaseNode& other, bool flag) const override;
  std::uint64_t HashCode() const override;

  void Save(Stream* stream) const { SaveBody(*this, stream); }
  static BroadcastingNode Load(Stream* stream) { return LoadFramed(stream); }

 private:
  friend TypedNode;
  static constexpr const char* kSaveTrail = "qor::zo::engine::BroadcastingNode::Save";
  static constexpr const char* kLoadTrail = "qor::zo::engine::BroadcastingNode::Load";
  void SaveFields(Stream* stream) const;
  static BroadcastingNode LoadFields(Stream* stream);

  bool SameParameters(const BroadcastingNode& other) const;

  std::unique_ptr<Partitioner> partitioner_;
  std::uint32_t dest_id_;
  mutable std::atomic<std::uint32_t> source_id_{kNoRelationId};
};

}  // namespace qor::zo::engine
