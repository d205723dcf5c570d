/*
 * Keeps relations and their definitions in a fixed table of slots, with a bitmap whose set bits
 * mark the free ones. RegisterRelation picks an id through AllocateId and passes it to
 * SetRelation, which fills the slot and clears the bit; RemoveRelation empties the slot and sets
 * the bit again. Choosing an id does not reserve it, so both steps must run under the same
 * exclusive hold.
 */
#include "engine/storage/temp_database.h"

#include <string>

#include "engine/base/error_codes.h"
#include "engine/base/trail.h"
#include "support/exception/exception.h"

namespace qor::zo::engine::detail {

namespace {

// The lowest set bit in [from, to), or npos.
std::uint64_t LowestFree(const qor::zo::BaseDynamicBitmap& bits, std::uint64_t from, std::uint64_t to) {
  // Clamping to the bitmap's size keeps the test below in range; an empty range gives npos.
  to = std::min<std::uint64_t>(to, bits.size());
  if (from >= to) return qor::zo::BaseDynamicBitmap::npos;
  if (bits.test(from)) return from;
  return bits.find_next(from, to);
}

}  // namespace

std::uint32_t AllocateId(const qor::zo::BaseDynamicBitmap& free_ids, std::atomic<std::uint16_t>& last) {
  const std::uint64_t n = free_ids.size();
  std::uint16_t seen = last.load();
  for (;;) {
    // The search goes upwards from the last id and then wraps to the ids below it. At the start
    // last is 32,768, so the upper range is empty and the wrapped search finds id 0; the next call
    // starts at 1.
    std::uint64_t candidate = LowestFree(free_ids, std::uint64_t{seen} + 1, n);
    if (candidate == qor::zo::BaseDynamicBitmap::npos)
      candidate = LowestFree(free_ids, 0, std::min<std::uint64_t>(seen, n));
    if (candidate == qor::zo::BaseDynamicBitmap::npos)
      throw qor::zo::Exception(error::kNoFreeSpace, "no free space for creating relation.");
    // A failed exchange loads the current value into seen, and the search starts again from there.
    if (last.compare_exchange_strong(seen, static_cast<std::uint16_t>(candidate)))
      return static_cast<std::uint32_t>(candidate);
  }
}

void ThrowRelationNotFound(std::uint32_t id) {
  const std::string text = "relation[" + std::to_string(id) + "] is not found.";
  throw qor::zo::Exception(error::kBadState, text.c_str());
}

void ThrowInvalidLocalIndex() { throw qor::zo::Exception(error::kBadState, "invalid local index."); }

TempDatabase::TempDatabase(std::uint64_t index)
    : index_(index), entries_(kTableEntries), free_ids_(kTableEntries, true) {}

TempDatabase::~TempDatabase() = default;

std::size_t TempDatabase::RelationCount() const {
  // Set bits are free ids, so the registered relations are what remains of the size.
  return free_ids_.size() - qor::zo::BaseDynamicBitmap::count(free_ids_.data(), free_ids_.size(), 1);
}

std::shared_ptr<Relation> TempDatabase::Find(std::uint32_t local) const {
  if (local >= entries_.size()) return {};
  // An unused slot also gives a null pointer. The returned shared pointer keeps the relation alive
  // even if it is removed afterwards.
  return entries_[local].relation;
}

std::uint32_t TempDatabase::SetRelation(std::uint32_t local, const Definition& definition,
                                        std::shared_ptr<Relation> relation) {
  try {
    if (local >= entries_.size() || local >= free_ids_.size()) ThrowInvalidLocalIndex();
    // The definition is copied before the slot is touched: if the copy throws, the entry and its
    // free bit stay as they were.
    auto copy = std::make_unique<Definition>(definition);
    RelationEntry& entry = entries_[local];
    entry.relation = std::move(relation);
    entry.definition = std::move(copy);
    free_ids_.reset(local);
    return local;
  } catch (...) {
    qor::zo::RethrowWithTrail("qor::zo::engine::<unnamed>::detail::TempDatabase::SetRelation");
  }
}

std::uint32_t TempDatabase::RegisterRelation(const Definition& definition, std::shared_ptr<Relation> relation) {
  try {
    const std::uint32_t local = AllocateId(free_ids_, last_id_);
    return SetRelation(local, definition, std::move(relation));
  } catch (...) {
    qor::zo::RethrowWithTrail("qor::zo::engine::<unnamed>::detail::TempDatabase::RegisterRelation");
  }
}

void TempDatabase::RemoveRelation(std::uint32_t local, std::shared_ptr<Relation>& relation,
                                  std::unique_ptr<Definition>& definition) {
  try {
    if (local >= entries_.size() || local >= free_ids_.size()) ThrowInvalidLocalIndex();
    RelationEntry& entry = entries_[local];
    // A non-null definition marks a slot as registered. The error names the temporary id, not the
    // local one: local 5 in database 2 is reported as 0x28005, or 163845.
    if (!entry.definition) ThrowRelationNotFound(IdOf(local));
    // Both pointers move to the caller, leaving the slot empty, so a second removal ends in the
    // error above. The slot's lock stays in place.
    relation = std::move(entry.relation);
    definition = std::move(entry.definition);
    free_ids_.set(local);
  } catch (...) {
    qor::zo::RethrowWithTrail("qor::zo::engine::<unnamed>::detail::TempDatabase::RemoveRelation");
  }
}

Definition TempDatabase::GetDefinition(std::uint32_t local) const {
  try {
    // An index past the table is reported here as a missing relation, not as an invalid index.
    if (local >= entries_.size() || !entries_[local].definition) ThrowRelationNotFound(IdOf(local));
    return Definition(*entries_[local].definition);
  } catch (...) {
    qor::zo::RethrowWithTrail("qor::zo::engine::<unnamed>::detail::TempDatabase::GetDefinition");
  }
}

RecursiveRWSpinLock& TempDatabase::TableLock(std::uint32_t local, const char* trail) {
  try {
    if (local >= entries_.size()) ThrowInvalidLocalIndex();
    // Setting or removing a relation does not replace the lock, so this reference stays valid as
    // long as the database exists.
    return *entries_[local].lock;
  } catch (...) {
    qor::zo::RethrowWithTrail(trail);
  }
}

}  // namespace qor::zo::engine::detail
