#pragma once
// The relation entries shared by the catalogue and its temporary databases,
// next-fit id allocation over a free-id bitmap, and the temporary database: a
// second table of 32,768 unnamed relations, guarded by its catalogue's lock.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/base/dynamic_bitmap.h"
#include "engine/storage/definition.h"
#include "engine/storage/relation.h"
#include "engine/storage/rw_spin_lock.h"

namespace qor::zo::engine::detail {

inline constexpr std::uint32_t kNoRelation = 0xFFFFFFFFu;
inline constexpr std::uint32_t kTempBit = 0x8000u;
inline constexpr std::size_t kTableEntries = 32768;
inline constexpr std::uint16_t kNoLastId = 0x8000;

// One slot of a relation table. The lock object belongs to the slot and
// keeps its address for the life of the table.
struct RelationEntry {
  std::shared_ptr<Relation> relation;
  std::unique_ptr<Definition> definition;
  std::unique_ptr<RecursiveRWSpinLock> lock = std::make_unique<RecursiveRWSpinLock>();
};

using RelationEntries = std::vector<RelationEntry>;

// The lowest free id above last, else the lowest free id below it (last
// itself is never a candidate); advances last to it by compare-and-exchange.
// Throws 0x8000570A "no free space for creating relation." when none is free.
std::uint32_t AllocateId(const qor::zo::BaseDynamicBitmap& free_ids, std::atomic<std::uint16_t>& last);

// "relation[<id>] is not found." (0x9020FFFF).
[[noreturn]] void ThrowRelationNotFound(std::uint32_t id);
// "invalid local index." (0x9020FFFF).
[[noreturn]] void ThrowInvalidLocalIndex();

class TempDatabase {
 public:
  explicit TempDatabase(std::uint64_t index);
  ~TempDatabase();
  TempDatabase(const TempDatabase&) = delete;
  TempDatabase& operator=(const TempDatabase&) = delete;

  std::uint64_t Index() const noexcept { return index_; }
  std::size_t EntryCount() const noexcept { return entries_.size(); }
  // Relations registered now.
  std::size_t RelationCount() const;
  // The temporary id of a local index.
  std::uint32_t IdOf(std::uint32_t local) const noexcept {
    return local | kTempBit | (static_cast<std::uint32_t>(index_ & 0xFF) << 16);
  }

  // Null past the table.
  std::shared_ptr<Relation> Find(std::uint32_t local) const;
  std::uint32_t SetRelation(std::uint32_t local, const Definition& definition, std::shared_ptr<Relation> relation);
  std::uint32_t RegisterRelation(const Definition& definition, std::shared_ptr<Relation> relation);
  void RemoveRelation(std::uint32_t local, std::shared_ptr<Relation>& relation,
                      std::unique_ptr<Definition>& definition);
  Definition GetDefinition(std::uint32_t local) const;
  // The table lock of a local index; "invalid local index." past the table,
  // with trail appended.
  RecursiveRWSpinLock& TableLock(std::uint32_t local, const char* trail);

 private:
  std::uint64_t index_;
  RelationEntries entries_;
  qor::zo::BaseDynamicBitmap free_ids_;
  std::atomic<std::uint16_t> last_id_{kNoLastId};
};

}  // namespace qor::zo::engine::detail
