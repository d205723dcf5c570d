// The catalogue's registration and removal of relations and the lookup of a
// relation's definition.
#include <string>
#include <utility>

#include "engine/base/error_codes.h"
#include "engine/base/trail.h"
#include "engine/storage/catalogue.h"
#include "support/exception/exception.h"

namespace qor::zo::engine::detail {

namespace {

// Copies the name by pointer and length, so it needs no terminator and the key does not depend on
// the definition's lifetime.
std::string KeyOf(const Definition& definition) {
  const Definition::String& name = definition.GetName();
  return std::string(name.data(), name.size());
}

}  // namespace

// Fills entry id, a local index, replacing any relation that stands there. A name already taken,
// even by this same entry, and an index out of range are refused before the first change, so a
// refused call leaves the tables as they were.
std::uint32_t Database::SetRelation(std::uint32_t id, const Definition& definition,
                                    std::shared_ptr<Relation> relation) {
  try {
    ExclusiveHold hold(lock_);
    std::string key = KeyOf(definition);
    if (relation_ids_.count(key) != 0) {
      const std::string text = "relation named [" + key + "] is already exists.";
      throw qor::zo::Exception(error::kBadState, text.c_str());
    }
    if (id >= entries_.size() || id >= free_ids_.size()) ThrowInvalidLocalIndex();
    // The copy and the new name are made before the entry is touched: if either allocation fails,
    // the entry keeps its occupant.
    auto copy = std::make_unique<Definition>(definition);
    relation_ids_.emplace(std::move(key), id);
    RelationEntry& entry = entries_[id];
    if (entry.definition) {
      // The occupant's name must not go on finding its replacement.
      const auto it = relation_ids_.find(KeyOf(*entry.definition));
      if (it != relation_ids_.end() && it->second == id) relation_ids_.erase(it);
    }
    entry.relation = std::move(relation);
    entry.definition = std::move(copy);
    // A clear bit marks the id as taken; RemoveRelation sets it again when it frees the id.
    free_ids_.reset(id);
    return id;
  } catch (...) {
    qor::zo::RethrowWithTrail("qor::zo::engine::<unnamed>::detail::Database::SetRelation");
  }
}

std::uint32_t Database::RegisterRelation(const Definition& definition, std::shared_ptr<Relation> relation) {
  try {
    // SetRelation takes lock_ again, so the hold must be re-entrant on one thread. Holding it
    // across both calls keeps other threads out between the choice of the id and the filling of
    // its entry.
    ExclusiveHold hold(lock_);
    const std::uint32_t id = AllocateId(free_ids_, last_id_);
    return SetRelation(id, definition, std::move(relation));
  } catch (...) {
    qor::zo::RethrowWithTrail("qor::zo::engine::<unnamed>::detail::Database::RegisterRelation");
  }
}

std::uint32_t Database::AddTempRelation(const Definition& definition, std::shared_ptr<Relation> relation) {
  try {
    ExclusiveHold hold(lock_);
    TempDatabase* temp = GetTempDatabase(temp_database_index_);
    const std::uint32_t local = temp->RegisterRelation(definition, std::move(relation));
    // The registration answers with an index local to the temporary database, which must be
    // converted before callers of this catalogue can use it.
    return temp->IdOf(local);
  } catch (...) {
    qor::zo::RethrowWithTrail("qor::zo::engine::<unnamed>::detail::Database::AddTempRelation");
  }
}

std::uint32_t Database::SetTempRelation(std::uint32_t id, const Definition& definition,
                                        std::shared_ptr<Relation> relation) {
  try {
    if (id == kNoRelation) return kNoRelation;
    // A main id stored here would be unreachable: lookups send it to the
    // main table.
    if (!(id & kTempBit)) ThrowInvalidLocalIndex();
    ExclusiveHold hold(lock_);
    // Bits 16 to 23 choose the temporary database and the low 15 bits the entry in it: with 3 in
    // the former and 5 in the latter, the relation goes to entry 5 of temporary database 3.
    TempDatabase* temp = GetTempDatabase((id >> 16) & 0xFF);
    temp->SetRelation(id & 0x7FFF, definition, std::move(relation));
    return id;
  } catch (...) {
    qor::zo::RethrowWithTrail("qor::zo::engine::<unnamed>::detail::Database::SetTempRelation");
  }
}

void Database::RemoveRelation(std::uint32_t id, bool free_id) {
  try {
    std::shared_ptr<Relation> relation;
    std::unique_ptr<Definition> definition;
    bool found = false;
    {
      ExclusiveHold hold(lock_);
      // There is nothing to look up for kNoRelation; found stays false and the call ends in the
      // not-found error.
      if (id == kNoRelation) {
      } else if (id & kTempBit) {
        if (TempDatabase* temp = ExistingTemp(id)) {
          // The relation and definition come out through the two arguments, so they too are
          // destroyed after the hold has ended.
          temp->RemoveRelation(id & 0x7FFF, relation, definition);
          found = true;
        }
      } else {
        const std::uint32_t i = id & 0x7FFF;
        // An entry counts as used while it has a definition. The move below empties it, so
        // removing the same id twice throws the second time.
        if (i < entries_.size() && entries_[i].definition) {
          RelationEntry& entry = entries_[i];
          const auto it = relation_ids_.find(KeyOf(*entry.definition));
          if (it != relation_ids_.end() && it->second == i) relation_ids_.erase(it);
          relation = std::move(entry.relation);
          definition = std::move(entry.definition);
          // Without free_id the bit stays clear: the id remains taken, though SetRelation can
          // still fill the entry.
          if (free_id) free_ids_.set(i);
          found = true;
        }
      }
    }
    // The removed relation and definition die here, outside the hold.
    relation.reset();
    definition.reset();
    if (!found) ThrowRelationNotFound(id);
  } catch (...) {
    qor::zo::RethrowWithTrail("qor::zo::engine::<unnamed>::detail::Database::RemoveRelation");
  }
}

Definition Database::GetDefinition(std::uint32_t id) const {
  try {
    {
      SharedHold hold(lock_);
      if (id != kNoRelation) {
        if (id & kTempBit) {
          if (const TempDatabase* temp = ExistingTemp(id)) return temp->GetDefinition(id & 0x7FFF);
        } else if (entries_[id & 0x7FFF].definition) {
          // The copy is made under the shared hold, so the caller's definition does not depend on
          // the entry staying in place.
          return Definition(*entries_[id & 0x7FFF].definition);
        }
      }
    }
    ThrowRelationNotFound(id);
  } catch (...) {
    qor::zo::RethrowWithTrail("qor::zo::engine::<unnamed>::detail::Database::GetDefinition");
  }
}

}  // namespace qor::zo::engine::detail
