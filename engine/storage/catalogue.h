#pragma once
// The catalogue of one database: a fixed table of 32,768 main relations
// addressed by relation id, the names of its tables and views, the free-id
// bitmap, the temporary databases, and one reader/writer lock over all of it.
//
// Relation id: -1 none; bit 15 clear: main relation at bits 0-14 (bits 16-31
// ignored by lookups); bit 15 set: relation at local index bits 0-14 of
// temporary database bits 16-23.
//
// Storing into an occupied main id first drops the occupant's name, so a
// name never finds a relation registered under another name. Storing under a
// temporary id requires bit 15.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/base/dynamic_bitmap.h"
#include "engine/storage/definition.h"
#include "engine/storage/relation.h"
#include "engine/storage/rw_spin_lock.h"
#include "engine/storage/temp_database.h"

namespace qor::zo::engine {

// True for an id other than -1 with bit 15 set.
inline bool IsTempRelationID(std::uint32_t id) noexcept { return id != 0xFFFFFFFFu && (id & 0x8000u) != 0; }

namespace detail {

// Builds the empty stored table that replaces an unloaded one, from its
// definition on a new heap. The stored-table family installs it.
using TableFactory = std::function<std::shared_ptr<Relation>(const Definition&, std::shared_ptr<void> heap)>;
TableFactory SetTableFactory(TableFactory factory);  // returns the previous factory

class Database {
 public:
  Database(std::string name, std::string aux_text, int temp_database_index);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  const std::string& GetName() const noexcept { return name_; }
  std::uint8_t TempDatabaseIndex() const noexcept { return temp_database_index_; }

  // Lookups (shared hold); absence is -1 or an empty pointer.
  std::uint32_t FindRelationID(const std::string& name) const;
  // 0x80002100 "relation named [<name>] is not found" when absent.
  std::uint32_t GetRelationID(const std::string& name) const;
  std::shared_ptr<Relation> GetRelation(std::uint32_t id) const;
  std::shared_ptr<const Relation> GetConstRelation(std::uint32_t id) const;
  bool IsRelationFlagged(std::uint32_t id) const;
  std::size_t TempDatabaseSlots() const;  // length of the temporary-database vector
  // Relations registered now in every temporary database.
  std::size_t TempRelationCount() const;

  void SetFreeIDBitmap(std::uint32_t id, bool free);
  // Replaces a stored main relation by an empty one of the same definition.
  void UnloadRelation(std::uint32_t id);

  // Creates it when missing; callers hold the lock exclusively.
  TempDatabase* GetTempDatabase(std::size_t index);

  // Table locks (advisory; the catalogue's own operations ignore them).
  TableLockGuard TryLock(std::uint32_t id);
  bool Lock(std::uint32_t id, TableLockGuard& out);
  bool TryLockShared(std::uint32_t id, SharedLockGuard& out);

  // Registration and removal (exclusive hold).
  std::uint32_t SetRelation(std::uint32_t id, const Definition& definition, std::shared_ptr<Relation> relation);
  std::uint32_t RegisterRelation(const Definition& definition, std::shared_ptr<Relation> relation);
  std::uint32_t AddTempRelation(const Definition& definition, std::shared_ptr<Relation> relation);
  std::uint32_t SetTempRelation(std::uint32_t id, const Definition& definition, std::shared_ptr<Relation> relation);
  void RemoveRelation(std::uint32_t id, bool free_id);
  Definition GetDefinition(std::uint32_t id) const;

 private:
  std::shared_ptr<Relation> Find(std::uint32_t id) const;  // caller holds the lock
  TempDatabase* ExistingTemp(std::uint32_t id) const;      // caller holds the lock
  // The table lock an id names, or null; caller holds the lock shared.
  RecursiveRWSpinLock* ResolveTableLock(std::uint32_t id, const char* temp_trail);

  std::string name_;
  std::string aux_text_;
  std::uint8_t temp_database_index_;
  std::unordered_map<std::string, std::uint32_t> relation_ids_;
  RelationEntries entries_;
  qor::zo::BaseDynamicBitmap free_ids_;
  mutable RecursiveRWSpinLock lock_;
  qor::zo::BaseDynamicBitmap flagged_ids_;
  std::vector<std::unique_ptr<TempDatabase>> temp_databases_;
  std::atomic<std::uint16_t> last_id_{kNoLastId};
};

}  // namespace detail
}  // namespace qor::zo::engine
