#pragma once
// The two join maps of a star join (see engine/storage/join_map.h): the
// key side of a dimension joined on one column pair (SingleJoinMap: the
// fact key is the fact key column's node id, or its slot among the
// column's entries where their keys are sparse: KeySlots) and on two or more
// (CompoundJoinMap: the fact key is the compound id its compound key map
// gives the fact row's packed key columns).
#include <cstdint>
#include <memory>

#include "engine/base/containers.h"
#include "engine/base/key_slots.h"
#include "engine/join/compound_map.h"
#include "engine/storage/any_column.h"
#include "engine/storage/join_map.h"

namespace qor::zo::engine {

class Column;

class SingleJoinMap final : public JoinMap {
 public:
  // slots: the layout of the key column's keys the lists are indexed by
  // (dense by default: by node id).
  SingleJoinMap(const Relation& fact, std::uint8_t join_type, const Relation& dimension,
                const qor::vector<std::uint64_t>& delta_row_ids, std::uint64_t stride, std::uint64_t sub_stride,
                FactDimRows&& fact_nid_to_dim_rids, std::uint16_t key_column,
                KeySlots slots = KeySlots(qor::allocator<char>()));

  bool HasNullValue(const Relation& fact) const override;
  using JoinMap::HasNullValue;
  bool IsCompound() const override { return false; }
  std::uint64_t GetNumKeys(const Relation& fact) const override;
  bool IsNull(const Relation& fact, std::uint64_t row) const override;
  std::uint64_t GetNodeID(const Relation& fact, std::uint64_t row) const override;
  void DoScanFactNodeID(const Relation& fact, const std::uint64_t* rows, std::uint64_t count, bool contiguous,
                        std::uint64_t* keys, std::uint64_t* null_word) const override;
  // The fact key column itself; none where the keys are sparse (no column
  // holds the slots).
  bool FactKeyColumn(const Relation& fact, AnyColumn* column, std::int32_t* mode) const override;

  std::uint16_t GetKeyColumn() const noexcept { return key_column_; }

 private:
  std::uint16_t key_column_;
  // The key column of the fact relation the map was made for, resolved
  // once; another fact relation is resolved at each read.
  const Relation* fact_;
  AnyColumn fact_column_;
  std::int32_t fact_mode_;
  KeySlots slots_;
};

class CompoundJoinMap final : public JoinMap {
 public:
  // Takes the compound map over (it is left holding no map). ids (may be
  // null): the compound id of every row of fact, the map's Size() for none,
  // which the key side then reads for that relation instead of packing and
  // looking the keys up.
  CompoundJoinMap(const Relation& fact, std::uint8_t join_type, const Relation& dimension,
                  const qor::vector<std::uint64_t>& delta_row_ids, std::uint64_t stride, std::uint64_t sub_stride,
                  FactDimRows&& fact_nid_to_dim_rids, const qor::vector<std::uint16_t>& key_columns,
                  join::CompoundMap&& compound_map, std::shared_ptr<const Column> ids = nullptr);

  // True when no key column has a null bit in the key layout.
  bool HasNullValue(const Relation& fact) const override;
  using JoinMap::HasNullValue;
  bool IsCompound() const override { return true; }
  std::uint64_t GetNumKeys(const Relation& fact) const override;
  bool IsNull(const Relation& fact, std::uint64_t row) const override;
  std::uint64_t GetNodeID(const Relation& fact, std::uint64_t row) const override;
  void DoScanFactNodeID(const Relation& fact, const std::uint64_t* rows, std::uint64_t count, bool contiguous,
                        std::uint64_t* keys, std::uint64_t* null_word) const override;
  // The stored compound ids, for the fact relation they were made for.
  bool FactKeyColumn(const Relation& fact, AnyColumn* column, std::int32_t* mode) const override;

  const qor::vector<std::uint16_t>& GetKeyColumns() const noexcept { return key_columns_; }
  const join::CompoundMap& GetCompoundMap() const noexcept { return compound_map_; }

 private:
  // The compound ids (kNoCompoundId: none) of count <= 64 fact rows.
  void Lookup(const Relation& fact, const std::uint64_t* rows, std::uint64_t count, bool contiguous,
              std::uint64_t* ids) const;

  // The stored ids of fact row row (kNoCompoundId: none), when they serve
  // fact.
  bool StoredId(const Relation& fact, std::uint64_t row, std::uint64_t* id) const;

  qor::vector<std::uint16_t> key_columns_;
  join::CompoundMap compound_map_;
  const Relation* fact_;
  std::shared_ptr<const Column> ids_;
};

}  // namespace qor::zo::engine
