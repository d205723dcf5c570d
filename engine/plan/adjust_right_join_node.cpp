/*
 * Runs, copies, compares and serializes a plan step that changes a relation under its existing id
 * instead of registering a new one. Evaluation takes the relation to adjust from operand 0 but the
 * second relation from an id stored in the node, so that relation must already be in the database
 * when the step runs. The constructor stores the key columns as given; they are checked on load
 * and again on evaluation.
 */
#include "engine/plan/adjust_right_join_node.h"

#include <string>

#include "engine/base/error_codes.h"
#include "engine/base/serialization.h"
#include "engine/base/trail.h"
#include "engine/join/adjust_right_join.h"
#include "engine/plan/node_support.h"
#include "engine/storage/database.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {

namespace {

// Never returns null, so callers may dereference the result at once. The id follows the text
// without a space: id 7 gives "invalid relation id.7".
std::shared_ptr<const Relation> Lookup(const Database& db, std::uint32_t id) {
  std::shared_ptr<const Relation> relation = db.GetConstRelation(id);
  if (!relation) throw Exception(error::kFailure, ("invalid relation id." + std::to_string(id)).c_str());
  return relation;
}

}  // namespace

AdjustRightJoinNode::AdjustRightJoinNode(Definition definition, std::uint32_t delta_id,
                                         qor::vector<std::uint16_t> key_columns)
    : TypedNode(std::move(definition)), delta_id_(delta_id), key_columns_(std::move(key_columns)) {}

std::uint32_t AdjustRightJoinNode::Evaluate(const Context& ctx, const Operands& operands, std::int32_t,
                                            Database* db) const {
  try {
    // Read before the db check, so an empty operand list raises the out-of-range error even when
    // db is null.
    const std::uint32_t id = operands.at(0);
    if (db == nullptr) throw Exception(error::kBadState, "db is null.");
    CheckColumnIds(key_columns_, *definition_);
    std::shared_ptr<const Relation> relation = Lookup(*db, id);
    // Held in a local shared pointer because the adjustment borrows this relation by reference and
    // it has to live until the call returns.
    const std::shared_ptr<const Relation> delta = Lookup(*db, delta_id_);
    AdjustRightJoin(ctx, std::move(relation), *delta, key_columns_);
    return id;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::AdjustRightJoinNode::Evaluate");
  }
}

// Declaring the move constructor leaves the class without a copy constructor, so the copy is built
// from its parts.
std::unique_ptr<BaseNode> AdjustRightJoinNode::Clone() const {
  try {
    return std::make_unique<AdjustRightJoinNode>(CopyDefinition(), delta_id_, key_columns_);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::AdjustRightJoinNode::Clone");
  }
}

picojson::value AdjustRightJoinNode::ToJson() const { return picojson::value(picojson::object()); }

bool AdjustRightJoinNode::Equals(const BaseNode& other, bool) const {
  if (other.GetType() != kType) return false;
  const auto& o = static_cast<const AdjustRightJoinNode&>(other);
  return o.delta_id_ == delta_id_ && o.key_columns_ == key_columns_;
}

std::uint64_t AdjustRightJoinNode::HashCode() const {
  std::uint64_t h = Fnv1aOf(delta_id_);
  // Chaining through h makes the order of the keys count, as it does in Equals. The definition
  // stays out of both, so nodes that compare equal hash alike.
  for (const std::uint16_t c : key_columns_) h = MixHash(h, Fnv1aOf(c));
  return h;
}

void AdjustRightJoinNode::SaveFields(Stream* stream) const {
  SaveOwnedDefinition(definition_, stream);
  serialization::Save(delta_id_, stream);
  serialization::Save(key_columns_, stream);
}

AdjustRightJoinNode AdjustRightJoinNode::LoadFields(Stream* stream) {
  Definition definition = Definition::Load(stream);
  // Each field is read in a statement of its own, in the order SaveFields writes them; as
  // constructor arguments their reading order would be unspecified.
  const auto delta_id = serialization::Load<std::uint32_t>(stream);
  auto key_columns = serialization::Load<qor::vector<std::uint16_t>>(stream);
  CheckColumnIds(key_columns, definition);
  return AdjustRightJoinNode(std::move(definition), delta_id, std::move(key_columns));
}

}  // namespace qor::zo::engine
