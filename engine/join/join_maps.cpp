/*
 * Translates fact rows into join keys, with one class for a single key column and one for a
 * compound key. Both answer for one row (IsNull, GetNodeID) or for a block of up to 64 rows
 * (DoScanFactNodeID), where rows without a key set bits in a null word. Each map remembers the
 * address of the fact relation it was built with: column data kept for it is used only when that
 * same object is passed in, and another relation is read afresh.
 */
#include "engine/join/join_maps.h"

#include <algorithm>

#include "engine/base/trail.h"
#include "engine/join/compound_keys.h"
#include "engine/join/join_passes.h"
#include "engine/storage/column.h"
#include "engine/storage/relation_access.h"
#include "support/allocator/heap.h"

namespace qor::zo::engine {

// The function try block also covers the base and member initialisers, so a failure while the key
// column is being opened gets this trail entry too.
SingleJoinMap::SingleJoinMap(const Relation& fact, std::uint8_t join_type, const Relation& dimension,
                             const qor::vector<std::uint64_t>& delta_row_ids, std::uint64_t stride,
                             std::uint64_t sub_stride, FactDimRows&& fact_nid_to_dim_rids, std::uint16_t key_column,
                             KeySlots slots) try
    : JoinMap(join_type, dimension, delta_row_ids, stride, sub_stride, std::move(fact_nid_to_dim_rids)),
      key_column_(key_column),
      fact_(&fact),
      fact_column_(fact, key_column),
      fact_mode_(engine::GetCompressMode(fact, key_column)),
      slots_(std::move(slots)) {
  FillNullFlags(fact, dimension);
} catch (...) {
  RethrowWithTrail("qor::zo::engine::SingleJoinMap::SingleJoinMap");
}

bool SingleJoinMap::HasNullValue(const Relation& fact) const { return fact.HasNullValue(key_column_); }

std::uint64_t SingleJoinMap::GetNumKeys(const Relation& fact) const {
  return slots_.Sparse() ? slots_.Count() : fact.GetNumKeys(key_column_);
}

bool SingleJoinMap::IsNull(const Relation& fact, std::uint64_t row) const {
  return engine::IsNull(fact, key_column_, row);
}

// The block scan skips SlotOf when the slots are not sparse, so both paths agree only as long as
// SlotOf returns such an id unchanged.
std::uint64_t SingleJoinMap::GetNodeID(const Relation& fact, std::uint64_t row) const {
  return slots_.SlotOf(engine::GetNodeID(fact, key_column_, row));
}

// Count must be at most 64, the size of the buffer and the number of bits in the null word. Keys
// of null rows may be written too, so test the null bit before using a key. Bits are only added to
// null_word, never cleared.
void SingleJoinMap::DoScanFactNodeID(const Relation& fact, const std::uint64_t* rows, std::uint64_t count,
                                     bool contiguous, std::uint64_t* keys, std::uint64_t* null_word) const {
  try {
    if (count == 0) return;
    const bool same = &fact == fact_;
    const AnyColumn column = same ? fact_column_ : AnyColumn(fact, key_column_);
    const std::int32_t mode = same ? fact_mode_ : engine::GetCompressMode(fact, key_column_);
    join::WithWidth(mode, [&]<class W>(W) {
      W buffer[64];
      std::uint64_t local_nulls = 0;
      const auto read =
          column.BlockReadNodeID<W>(count, rows, contiguous ? kSequential : kRandom, buffer, &local_nulls);
      if (read.first != nullptr && keys != nullptr) {
        if (slots_.Sparse()) {
          for (std::uint64_t i = 0; i < count; ++i) keys[i] = slots_.SlotOf(read.first[i]);
        } else {
          for (std::uint64_t i = 0; i < count; ++i) keys[i] = read.first[i];
        }
      }
      // With count 10, only bits 0 to 9 are merged; a null second pointer leaves the word as it
      // is.
      if (read.second != nullptr && null_word != nullptr) {
        // A run read in place may carry bits of rows after the block.
        *null_word |= read.second[0] & LowBits(count);
      }
    });
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::SingleJoinMap::DoScanFactNodeID");
  }
}

bool SingleJoinMap::FactKeyColumn(const Relation& fact, AnyColumn* column, std::int32_t* mode) const {
  // For a sparse column the keys are slots, not the stored node ids, so the column cannot replace
  // the scan. The outputs stay untouched.
  if (slots_.Sparse()) return false;
  *column = &fact == fact_ ? fact_column_ : AnyColumn(fact, key_column_);
  *mode = &fact == fact_ ? fact_mode_ : engine::GetCompressMode(fact, key_column_);
  return true;
}

CompoundJoinMap::CompoundJoinMap(const Relation& fact, std::uint8_t join_type, const Relation& dimension,
                                 const qor::vector<std::uint64_t>& delta_row_ids, std::uint64_t stride,
                                 std::uint64_t sub_stride, FactDimRows&& fact_nid_to_dim_rids,
                                 const qor::vector<std::uint16_t>& key_columns, join::CompoundMap&& compound_map,
                                 std::shared_ptr<const Column> ids) try
    : JoinMap(join_type, dimension, delta_row_ids, stride, sub_stride, std::move(fact_nid_to_dim_rids)),
      key_columns_(key_columns),
      compound_map_(std::move(compound_map)),
      fact_(&fact),
      ids_(std::move(ids)) {
  FillNullFlags(fact, dimension);
} catch (...) {
  RethrowWithTrail("qor::zo::engine::CompoundJoinMap::CompoundJoinMap");
}

bool CompoundJoinMap::HasNullValue(const Relation&) const {
  const auto& nulls = compound_map_.GetCompressParams().null_bits;
  return std::all_of(nulls.begin(), nulls.end(), [](std::uint64_t bit) { return bit == keys::kNoNullBit; });
}

std::uint64_t CompoundJoinMap::GetNumKeys(const Relation&) const { return compound_map_.Size(); }

// Turns the runtime grouping type into a template argument, packs the key columns of the rows into
// one block and searches the map with it. Columns and block are set up anew on each call, so the
// single-row methods try StoredId first.
void CompoundJoinMap::Lookup(const Relation& fact, const std::uint64_t* rows, std::uint64_t count, bool contiguous,
                             std::uint64_t* ids) const {
  join::VisitGroupingType(compound_map_.GetGroupingType(), [&]<int Kind>(std::integral_constant<int, Kind>) {
    compound_map_.Get<Kind>();
    const qor::allocator<void> allocator(compound_map_.heap());
    const join::CompoundKeyLayout& layout = compound_map_.GetCompressParams();
    const join::KeyColumns key_columns(fact, key_columns_, allocator);
    join::CompoundKeyBlock<Kind> keys(allocator, layout);
    join::PackKeys(key_columns, layout, rows, count, contiguous ? kSequential : kRandom, keys.keys.data());
    compound_map_.FindBlock<Kind>(keys.keys.data(), count, ids);
  });
}

// The result tells whether the stored ids apply, not whether the row matched; on false the caller
// must use Lookup. With 5 keys, a stored 4 stays 4, while a stored 5, or a row past the end of
// ids_, becomes kNoCompoundId.
bool CompoundJoinMap::StoredId(const Relation& fact, std::uint64_t row, std::uint64_t* id) const {
  if (ids_ == nullptr || &fact != fact_) return false;
  const std::uint64_t stored = row < ids_->GetNumRows() ? ids_->GetNodeID(row) : compound_map_.Size();
  *id = stored < compound_map_.Size() ? stored : join::kNoCompoundId;
  return true;
}

bool CompoundJoinMap::IsNull(const Relation& fact, std::uint64_t row) const {
  std::uint64_t id = 0;
  if (!StoredId(fact, row, &id)) Lookup(fact, &row, 1, true, &id);
  return id == join::kNoCompoundId;
}

// Returns 0 for a row without a match, which is also a valid compound id, so callers need IsNull
// to tell the two apart.
std::uint64_t CompoundJoinMap::GetNodeID(const Relation& fact, std::uint64_t row) const {
  std::uint64_t id = 0;
  if (!StoredId(fact, row, &id)) Lookup(fact, &row, 1, true, &id);
  return id == join::kNoCompoundId ? 0 : id;
}

// Hands out the ids as stored. A reader must treat values of Size() or more as no match, as
// DoScanFactNodeID does.
bool CompoundJoinMap::FactKeyColumn(const Relation& fact, AnyColumn* column, std::int32_t* mode) const {
  if (ids_ == nullptr || &fact != fact_) return false;
  *column = AnyColumn(Relation::kNormal, ids_.get());
  *mode = ids_->GetCompressMode();
  return true;
}

void CompoundJoinMap::DoScanFactNodeID(const Relation& fact, const std::uint64_t* rows, std::uint64_t count,
                                       bool contiguous, std::uint64_t* keys, std::uint64_t* null_word) const {
  try {
    if (count == 0) return;
    std::uint64_t ids[64];
    AnyColumn stored;
    std::int32_t mode = 0;
    if (FactKeyColumn(fact, &stored, &mode)) {
      const std::uint64_t size = compound_map_.Size();
      join::WithWidth(mode, [&]<class W>(W) {
        W buffer[64];
        // A row id of all ones reads null.
        std::uint64_t nulls = 0;
        const auto read = stored.BlockReadNodeID<W>(count, rows, contiguous ? kSequential : kRandom, buffer, &nulls);
        const std::uint64_t none = read.second != nullptr ? read.second[0] : 0;
        for (std::uint64_t i = 0; i < count; ++i) {
          ids[i] = read.first[i] < size && ((none >> i) & 1) == 0 ? read.first[i] : join::kNoCompoundId;
        }
      });
    } else {
      Lookup(fact, rows, count, contiguous, ids);
    }
    // With 5 keys, stored ids 2, 7, 4 and a null bit on the third row give keys 2, 0, 0, and bits
    // 1 and 2 (value 6) are added to the null word.
    for (std::uint64_t i = 0; i < count; ++i) {
      const bool none = ids[i] == join::kNoCompoundId;
      if (keys != nullptr) keys[i] = none ? 0 : ids[i];
      if (none && null_word != nullptr) *null_word |= std::uint64_t{1} << i;
    }
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::CompoundJoinMap::DoScanFactNodeID");
  }
}

}  // namespace qor::zo::engine
