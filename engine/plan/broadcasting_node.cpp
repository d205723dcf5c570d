/*
 * Passes a relation on unchanged when evaluated, and later drives the data nodes to exchange its
 * rows among themselves. Evaluate and Merge are linked through source_id_: the const Evaluate
 * records the input id there, and Merge sends it to every data node, so Merge needs an earlier
 * Evaluate on the same object. Clone, SaveFields and LoadFields carry the definition, the
 * partitioner and the destination but not the recorded id, so a copied or loaded node starts
 * without one. Equality and hash ignore it too, so running a node does not change what it compares
 * equal to.
 */
#include "engine/plan/broadcasting_node.h"

#include <string>

#include "engine/base/containers.h"
#include "engine/base/error_codes.h"
#include "engine/base/serialization.h"
#include "engine/base/trail.h"
#include "engine/plan/node_support.h"
#include "engine/storage/database.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {
BroadcastingNode::BroadcastingNode(Definition definition, Partitioner partitioner, std::uint32_t dest_id)
    : TypedNode(std::move(definition)),
      partitioner_(std::make_unique<Partitioner>(std::move(partitioner))),
      dest_id_(dest_id) {}

// Written out because std::atomic has no move: the recorded id is loaded and put into a fresh
// atomic. The moved-from node is left with a null partitioner_, the state that the null tests in
// the methods below deal with.
BroadcastingNode::BroadcastingNode(BroadcastingNode&& other) noexcept
    : TypedNode(std::move(other)),
      partitioner_(std::move(other.partitioner_)),
      dest_id_(other.dest_id_),
      source_id_(other.source_id_.load()) {}

std::uint32_t BroadcastingNode::Evaluate(const Context&, const Operands& operands, std::int32_t target,
                                         Database* db) const {
  try {
    if (operands.empty()) throw Exception(error::kFailure, "invalid vector<T> subscript");
    if (db == nullptr) throw Exception(error::kBadState, "db is null.");
    const std::uint32_t id = operands[0];
    std::shared_ptr<const Relation> relation = db->GetConstRelation(id);
    if (!relation) throw Exception(error::kBadState, ("invalid relation id: " + std::to_string(id)).c_str());
    // The exchange succeeds only while source_id_ still holds kNoRelationId: after inputs 7 and
    // then 9 it stays 7. The expected value must be a local variable, because a failed exchange
    // overwrites it.
    std::uint32_t unset = kNoRelationId;
    source_id_.compare_exchange_strong(unset, id);
    const std::int32_t dest = dest_id_ != kNoRelationId ? static_cast<std::int32_t>(dest_id_) : target;
    // The database shares the input object: no row is copied.
    return RegisterResult(db, dest, *definition_, std::const_pointer_cast<Relation>(std::move(relation)));
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::BroadcastingNode::Evaluate");
  }
}

void BroadcastingNode::Merge(const Context& ctx, std::uint32_t result_id, const ResultSetHandles&,
                             const Connections& connections, Database* db) const {
  try {
    const std::size_t n = connections.size();
    // This return comes before the null test, so a single node or a copy-to-all result needs no
    // db.
    if (n < 2 || GetDistStyle() == DistStyle::kAll) return;
    if (db == nullptr) throw Exception(error::kBadState, "db is null.");
    qor::vector<std::string> hosts;
    qor::vector<std::uint16_t> ports;
    hosts.reserve(n);
    ports.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      hosts.push_back(connections[i]->GetHost());
      ports.push_back(connections[i]->GetPort());
    }
    // Sized in advance, so that each call below writes its own element i and the vector never
    // grows while the calls run.
    qor::vector<std::int64_t> broadcast_handles(n, 0);
    const std::uint32_t source = source_id_.load();
    const auto count = static_cast<std::uint32_t>(n);
    // The three rounds can't be folded into one. StartBroadcast hands each node the handles of all
    // nodes, so with three nodes, node 0 started early would receive 0 in place of the handles of
    // nodes 1 and 2.
    ForEachConnection(connections, [&](std::size_t i) {
      const std::string name = db->GetName();
      broadcast_handles[i] = connections[i]->PrepareBroadcast(name, source, result_id, count, *partitioner_, ctx);
    });
    ForEachConnection(connections, [&](std::size_t i) {
      connections[i]->StartBroadcast(static_cast<std::uint32_t>(i), hosts, ports, broadcast_handles);
    });
    ForEachConnection(connections, [&](std::size_t i) { connections[i]->CommitBroadcast(broadcast_handles[i]); });
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::BroadcastingNode::Merge");
  }
}

std::unique_ptr<BaseNode> BroadcastingNode::Clone() const {
  try {
    // A missing partitioner becomes a default one in the copy, so cloning never dereferences null.
    return std::make_unique<BroadcastingNode>(CopyDefinition(),
                                              partitioner_ ? Partitioner(*partitioner_) : Partitioner(), dest_id_);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::BroadcastingNode::Clone");
  }
}

picojson::value BroadcastingNode::ToJson() const {
  picojson::object param;
  // The id is written as an unsigned number, so a node without a destination shows 4294967295
  // rather than -1.
  param["dest_id"] = picojson::value(static_cast<double>(dest_id_));
  param["partitioner"] = picojson::value(partitioner_ && !partitioner_->Empty() ? partitioner_->GetKindName() : "");
  return picojson::value(std::move(param));
}

bool BroadcastingNode::SameParameters(const BroadcastingNode& other) const {
  // Two missing partitioners count as equal and one missing as different; the values are compared
  // only when both exist.
  const bool same_partitioner = (!partitioner_ || !other.partitioner_) ? !partitioner_ && !other.partitioner_
                                                                       : *partitioner_ == *other.partitioner_;
  return same_partitioner && dest_id_ == other.dest_id_;
}

bool BroadcastingNode::Equals(const BaseNode& other, bool) const {
  return other.GetType() == kType && SameParameters(static_cast<const BroadcastingNode&>(other));
}

std::uint64_t BroadcastingNode::HashCode() const {
  // Covers exactly what SameParameters compares. A field added to one must go into the other, or
  // equal nodes could hash apart.
  return HashWritten([this](Stream* stream) {
    if (!partitioner_) serialization::detail::ThrowNullPointer();
    partitioner_->Save(stream);
    serialization::Save(dest_id_, stream);
  });
}

void BroadcastingNode::SaveFields(Stream* stream) const {
  serialization::detail::CheckStream(stream);
  SaveOwnedDefinition(definition_, stream);
  // The definition is already in the stream when this throws, so after a failure the stream holds
  // a partial body.
  if (!partitioner_) serialization::detail::ThrowNullPointer();
  partitioner_->Save(stream);
  serialization::Save(dest_id_, stream);
}

// Reads in the order SaveFields writes. Each part goes into its own local because the evaluation
// order of constructor arguments is unspecified, and reads placed there could be swapped.
BroadcastingNode BroadcastingNode::LoadFields(Stream* stream) {
  serialization::detail::CheckStream(stream);
  Definition definition = Definition::Load(stream);
  Partitioner partitioner = Partitioner::Load(stream);
  const auto dest = serialization::Load<std::uint32_t>(stream);
  return BroadcastingNode(std::move(definition), std::move(partitioner), dest);
}

}  // namespace qor::zo::engine
