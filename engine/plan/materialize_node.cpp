/*
 * Evaluates a plan step that swaps a temporary relation for a stored copy under the same id, and
 * gives the node its copy, comparison and stream form. Evaluate runs in a fixed order: check the
 * arguments, take the id's lock, fetch the source, fill the copy, register it. The definition
 * owned by the base class shapes the copy and is all that Clone, Equals and the codec carry.
 */
#include "engine/plan/materialize_node.h"

#include <chrono>
#include <string>
#include <thread>

#include "engine/base/error_codes.h"
#include "engine/base/serialization.h"
#include "engine/base/trail.h"
#include "engine/exec/context.h"
#include "engine/exec/relation_stream.h"
#include "engine/plan/node_support.h"
#include "engine/storage/catalogue.h"
#include "engine/storage/database.h"
#include "engine/storage/normal_relation.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {
namespace {

constexpr int kCannotMaterialize = static_cast<int>(0x80010402u);

}  // namespace

std::uint32_t MaterializeNode::Evaluate(const Context& ctx, const Operands& operands, std::int32_t,
                                        Database* db) const {
  try {
    if (operands.empty()) throw Exception(error::kFailure, "invalid vector<T> subscript");
    const std::uint32_t id = operands[0];
    if (!IsTempRelationID(id)) throw Exception(kCannotMaterialize, "cannot materialize normal table nor view.");
    if (db == nullptr) throw Exception(error::kBadState, "db is null.");
    if (!definition_) throw Exception(error::kBadState, "definition is null.");
    detail::TableLockGuard lock;
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
      // No sleep comes before the first attempt, so a free lock costs no delay; 60,000 attempts
      // mean 59,999 sleeps, at least about ten minutes.
      if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      lock = db->TryLock(id);
      if (lock.OwnsLock()) break;
    }
    if (!lock.OwnsLock()) throw Exception(kCannotMaterialize, "cannot acquire table lock.");
    // Fetched only once the lock is held, so the relation copied is the one registered under the
    // id at that point.
    const std::shared_ptr<const Relation> source = db->GetConstRelation(id);
    if (!source) throw Exception(error::kBadState, ("invalid relation id." + std::to_string(id)).c_str());
    auto stored = std::make_shared<NormalRelation>(*definition_, ctx.GetHeap());
    // Filling comes before registering: if it throws, SetTempRelation is not reached and the id is
    // not given a half-filled relation.
    Materialize(ctx, *source, stored.get());
    return db->SetTempRelation(id, *definition_, std::move(stored));
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::MaterializeNode::Evaluate");
  }
}

std::unique_ptr<BaseNode> MaterializeNode::Clone() const {
  try {
    // A node without a definition clones into one with an empty definition, which Equals tells
    // apart from its source.
    return std::make_unique<MaterializeNode>(CopyDefinition());
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::MaterializeNode::Clone");
  }
}

bool MaterializeNode::Equals(const BaseNode& other, bool) const {
  return other.GetType() == kType && SameDefinition(definition_, other.GetDefinition());
}

void MaterializeNode::SaveFields(Stream* stream) const {
  try {
    SaveOwnedDefinition(definition_, stream);
  } catch (...) {
    RethrowWithTrail(serialization::detail::kSaveName);
  }
}

MaterializeNode MaterializeNode::LoadFields(Stream* stream) {
  try {
    return MaterializeNode(Definition::Load(stream));
  } catch (...) {
    RethrowWithTrail(serialization::detail::kLoadName);
  }
}

}  // namespace qor::zo::engine
