// The catalogue's construction, lookups, unloading, free-id bitmap,
// temporary databases and table locks.
#include "engine/storage/catalogue.h"

#include <mutex>
#include <utility>

#include "engine/base/error_codes.h"
#include "engine/base/trail.h"
#include "engine/storage/normal_relation.h"
#include "support/allocator/heap.h"
#include "support/exception/exception.h"

namespace qor::zo::engine::detail {

namespace {

// Guards the function object inside Factory(), both when it is copied and when it is replaced.
std::mutex factory_mutex;
// Unloading empties a table into a new stored table over the same definition.
TableFactory& Factory() {
  static TableFactory factory = [](const Definition& definition, std::shared_ptr<void> heap) {
    return std::shared_ptr<Relation>(std::make_shared<NormalRelation>(definition, std::move(heap)));
  };
  return factory;
}

// Returns a copy, so the factory runs after factory_mutex is released and a concurrent
// SetTableFactory cannot replace it in mid-call.
TableFactory CurrentFactory() {
  std::lock_guard<std::mutex> guard(factory_mutex);
  return Factory();
}

}  // namespace

// The previous factory is handed back so that a caller can reinstall it. An empty one may be
// installed; UnloadRelation then raises kBadState.
TableFactory SetTableFactory(TableFactory factory) {
  std::lock_guard<std::mutex> guard(factory_mutex);
  TableFactory previous = std::move(Factory());
  Factory() = std::move(factory);
  return previous;
}

// Every main id starts free (a set bit means free). The flag bitmap starts with no bits, so
// IsRelationFlagged answers false for any id until it grows.
Database::Database(std::string name, std::string aux_text, int temp_database_index)
    : name_(std::move(name)),
      aux_text_(std::move(aux_text)),
      temp_database_index_(static_cast<std::uint8_t>(temp_database_index & 0xFF)),
      entries_(kTableEntries),
      free_ids_(kTableEntries, true),
      flagged_ids_(0, false) {}

Database::~Database() = default;

// Bits 16-23 choose the slot: id 0x00038005 gives slot 3, local index 5. A slot past the end and
// one never filled both give null.
TempDatabase* Database::ExistingTemp(std::uint32_t id) const {
  const std::size_t t = (id >> 16) & 0xFF;
  return t < temp_databases_.size() ? temp_databases_[t].get() : nullptr;
}

std::shared_ptr<Relation> Database::Find(std::uint32_t id) const {
  // Has to come before the temporary test: -1 has bit 15 set and would otherwise be looked up in
  // temporary database 255.
  if (id == kNoRelation) return {};
  if (id & kTempBit) {
    const TempDatabase* temp = ExistingTemp(id);
    return temp ? temp->Find(id & 0x7FFF) : nullptr;
  }
  // Bits 16-31 are dropped, so 0x00010005 finds main entry 5.
  const std::uint32_t i = id & 0x7FFF;
  return i < entries_.size() ? entries_[i].relation : nullptr;
}

// The shared pointer is copied under the hold, so the caller's relation stays alive even if the
// entry is unloaded or replaced afterwards.
std::shared_ptr<Relation> Database::GetRelation(std::uint32_t id) const {
  SharedHold hold(lock_);
  return Find(id);
}

std::shared_ptr<const Relation> Database::GetConstRelation(std::uint32_t id) const {
  SharedHold hold(lock_);
  return Find(id);
}

std::uint32_t Database::FindRelationID(const std::string& name) const {
  SharedHold hold(lock_);
  const auto it = relation_ids_.find(name);
  return it == relation_ids_.end() ? kNoRelation : it->second;
}

std::uint32_t Database::GetRelationID(const std::string& name) const {
  try {
    // The hold ends inside FindRelationID, so the name may be bound to another id by the time the
    // caller uses this one.
    const std::uint32_t id = FindRelationID(name);
    if (id == kNoRelation) {
      const std::string text = "relation named [" + name + "] is not found";
      throw qor::zo::Exception(error::kRelationNotFound, text.c_str());
    }
    return id;
  } catch (...) {
    qor::zo::RethrowWithTrail("qor::zo::engine::<unnamed>::detail::Database::GetRelationID");
  }
}

bool Database::IsRelationFlagged(std::uint32_t id) const {
  if (id == kNoRelation || (id & kTempBit)) return false;
  return id < flagged_ids_.size() && flagged_ids_.test(id);
}

std::size_t Database::TempDatabaseSlots() const {
  SharedHold hold(lock_);
  return temp_databases_.size();
}

std::size_t Database::TempRelationCount() const {
  SharedHold hold(lock_);
  std::size_t count = 0;
  for (const auto& temp : temp_databases_) {
    // Growing the vector to reach a higher index leaves empty slots below it, hence the null test.
    if (temp) count += temp->RelationCount();
  }
  return count;
}

void Database::SetFreeIDBitmap(std::uint32_t id, bool free) {
  try {
    ExclusiveHold hold(lock_);
    if (id & kTempBit) return;  // temporary ids and -1
    const std::uint32_t i = id & 0x7FFF;
    if (i >= free_ids_.size()) return;
    if (free)
      free_ids_.set(i);
    else
      free_ids_.reset(i);
  } catch (...) {
    qor::zo::RethrowWithTrail("qor::zo::engine::<unnamed>::detail::Database::SetFreeIDBitmap");
  }
}

// Only the entry's relation pointer changes; its id, name, definition and table lock stay. The
// swap comes after the factory has succeeded, so a throw leaves the old relation in place.
void Database::UnloadRelation(std::uint32_t id) {
  try {
    std::shared_ptr<Relation> previous;
    {
      ExclusiveHold hold(lock_);
      RelationEntry* entry = nullptr;
      if (id != kNoRelation && !(id & kTempBit) && (id & 0x7FFF) < entries_.size()) entry = &entries_[id & 0x7FFF];
      if (entry == nullptr || !entry->definition) ThrowRelationNotFound(id);
      const TableFactory factory = CurrentFactory();
      if (!factory) throw qor::zo::Exception(error::kBadState, "no table factory is installed.");
      // The deleter ties the heap's life to its last owner, so it is also destroyed if the factory
      // throws.
      std::shared_ptr<void> heap(qor::heap::Create(0, 65536, 0), [](void* h) { qor::heap::Destroy(h); });
      std::shared_ptr<Relation> fresh = factory(*entry->definition, std::move(heap));
      previous = std::exchange(entry->relation, std::move(fresh));
      previous.reset();  // released under the hold, as a store does
    }
  } catch (...) {
    qor::zo::RethrowWithTrail("qor::zo::engine::<unnamed>::detail::Database::UnloadRelation");
  }
}

// Takes the exclusive hold itself, so a caller already holding it enters the lock a second time
// and relies on its being recursive. The returned pointer survives later growth, since resizing
// moves only the owning pointers.
TempDatabase* Database::GetTempDatabase(std::size_t index) {
  try {
    // A relation id has eight bits for the database index, so 255 is the highest.
    if (index > 0xFF) ThrowInvalidLocalIndex();
    ExclusiveHold hold(lock_);
    // Index 3 on an empty vector makes four slots, of which only the last is filled below.
    if (temp_databases_.size() < index + 1) temp_databases_.resize(index + 1);
    std::unique_ptr<TempDatabase>& slot = temp_databases_[index];
    if (!slot) slot = std::make_unique<TempDatabase>(index);
    return slot.get();
  } catch (...) {
    qor::zo::RethrowWithTrail("qor::zo::engine::<unnamed>::detail::Database::GetTempDatabase");
  }
}

// Null means the id is -1 or names a temporary database that does not exist.
RecursiveRWSpinLock* Database::ResolveTableLock(std::uint32_t id, const char* temp_trail) {
  if (id == kNoRelation) return nullptr;
  if (!(id & kTempBit)) return entries_[id & 0x7FFF].lock.get();
  TempDatabase* temp = ExistingTemp(id);
  return temp ? &temp->TableLock(id & 0x7FFF, temp_trail) : nullptr;
}

TableLockGuard Database::TryLock(std::uint32_t id) {
  try {
    SharedHold hold(lock_);
    RecursiveRWSpinLock* table = ResolveTableLock(id, "qor::zo::engine::<unnamed>::detail::TempDatabase::TryLock");
    if (table == nullptr) {
      // The catalogue is released before the message is built and thrown; the text reads "temp
      // relation" for -1 too.
      hold.Release();
      const std::string text = "temp relation[id:" + std::to_string(id) + "] is not found.";
      throw qor::zo::Exception(error::kBadState, text.c_str());
    }
    // A busy table is not an error: the guard carries the outcome of the attempt.
    return TableLockGuard(table, table->TryLock());
  } catch (...) {
    qor::zo::RethrowWithTrail("qor::zo::engine::<unnamed>::detail::Database::TryLock");
  }
}

bool Database::Lock(std::uint32_t id, TableLockGuard& out) {
  SharedHold hold(lock_);
  RecursiveRWSpinLock* table = ResolveTableLock(id, "qor::zo::engine::<unnamed>::detail::TempDatabase::Lock");
  if (table == nullptr) return false;
  // Waits with the shared hold still taken, which keeps the entry and its lock in place, but
  // exclusive catalogue operations wait as well.
  table->Lock();
  out = TableLockGuard(table, true);
  return true;
}

// The result says only whether the id resolved to a lock; whether the shared lock was obtained is
// recorded in out.
bool Database::TryLockShared(std::uint32_t id, SharedLockGuard& out) {
  SharedHold hold(lock_);
  RecursiveRWSpinLock* table = ResolveTableLock(id, "qor::zo::engine::<unnamed>::detail::TempDatabase::TryLock");
  if (table == nullptr) return false;
  out = SharedLockGuard(&table->Word(), table->TryLockShared());
  return true;
}

}  // namespace qor::zo::engine::detail
