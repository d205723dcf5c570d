#pragma once
// The join map of one dimension of a star join: which dimension row a row of
// the joined relation shows, read cell by cell (Translate) or for a block of
// joined rows at once (ScanFactNodeID), and which dimension columns may read
// null through the join (HasNullValue of a column).
//
// Joined rows: row r below R x fact_rows shows fact row r mod fact_rows at
// level combination k = r div fact_rows; this dimension's level in k is
// (k mod stride) div sub_stride, the place of the shown row in the list of
// dimension rows of the fact row's key. Rows from R x fact_rows on are
// delta rows: delta row d shows delta_row_ids[d] (all ones: none).
//
// The key side is the derived class's: a single-column map reads the fact
// key column's node ids (their ranks among the column's entries where the
// keys are sparse), a compound map looks the fact row's packed key up in
// its compound key map. A key at or past the lists has no dimension row. A map never changes after its constructor, so
// any number of threads read it at once without locks; each call keeps its
// scratch on its own stack.
//
// Where every fact key has at most one dimension row (and every row id fits
// 32 bits), the constructor also keeps the rows as a dense array indexed by
// fact key (kNoRow: none), so that the dimension rows of a block of joined
// rows are the fact keys' block read and one gather, with no level to
// compute; a dimension with duplicate keys reads through the row lists.
#include <cstdint>
#include <utility>

#include "engine/base/containers.h"
#include "engine/base/dynamic_bitmap.h"
#include "engine/storage/any_column.h"
#include "engine/storage/fact_dim_rows.h"
#include "engine/storage/relation.h"

namespace qor::zo::engine {

class JoinMap {
 public:
  static constexpr std::uint64_t kNone = ~std::uint64_t{0};
  static constexpr std::uint32_t kNoRow = ~std::uint32_t{0};

  JoinMap(const JoinMap&) = delete;
  JoinMap& operator=(const JoinMap&) = delete;
  virtual ~JoinMap();

  // --- the key side ----------------------------------------------------
  // Whether the key may be null for a fact row (the key term of the null
  // flags).
  virtual bool HasNullValue(const Relation& fact) const = 0;
  virtual bool IsCompound() const = 0;
  // The number of fact keys, the length the lists are indexed by.
  virtual std::uint64_t GetNumKeys(const Relation& fact) const = 0;
  // Whether fact row has no fact key.
  virtual bool IsNull(const Relation& fact, std::uint64_t row) const = 0;
  // The fact key of the row (0 when it has none; all ones, past every
  // list, for a node id that is no entry's key).
  virtual std::uint64_t GetNodeID(const Relation& fact, std::uint64_t row) const = 0;
  // The fact keys of count <= 64 fact rows (all ones: no row) into keys,
  // and bit i of *null_word for row i without a key. contiguous: the rows
  // are rows[0], rows[0] + 1, ...
  virtual void DoScanFactNodeID(const Relation& fact, const std::uint64_t* rows, std::uint64_t count,
                                bool contiguous, std::uint64_t* keys, std::uint64_t* null_word) const = 0;
  // A column whose node id of fact row f is f's fact key, null where it has
  // none, read by fact row id with the block-read contract; *mode its
  // node-id width. False when the map keeps none for this fact relation
  // (DoScanFactNodeID reads the keys).
  virtual bool FactKeyColumn(const Relation& fact, AnyColumn* column, std::int32_t* mode) const;

  // --- reads ------------------------------------------------------------
  // Whether dimension column column may read null through the join.
  bool HasNullValue(std::uint16_t column) const noexcept { return null_bitmap_.test(column); }
  // The dimension row shown by fact row f at level combination k (rows
  // below R x fact_rows); false when there is none.
  bool Translate(const Relation& fact, std::uint64_t k, std::uint64_t f, std::uint64_t* dimension_row) const;
  // The dimension rows (all ones: none) of count joined rows, R and
  // fact_rows of the joined relation given: the block read of the joined
  // relation's row space through this map, without reading a column.
  // sequential: the caller's promise that the rows are consecutive.
  void DimensionRows(const Relation& fact, std::uint64_t r, std::uint64_t fact_rows, std::uint64_t count,
                     const std::uint64_t* rows, std::uint64_t* dimension_rows, bool sequential = false) const;
  // The node ids of dimension column column of the dimension relation for
  // count joined rows, with the block-read contract: node_ids (room for
  // count) and null_words (ceil(count / 64) words zeroed by the caller, or
  // null) are filled 64 rows at a time; a row without a dimension row reads
  // node id 0 with its null bit set. Returns the two pointers as given. W is
  // the node-id width of the dimension column.
  template <class W>
  std::pair<W*, std::uint64_t*> ScanFactNodeID(const Relation& fact, const Relation& dimension, std::uint16_t column,
                                               std::uint64_t r, std::uint64_t fact_rows, std::uint64_t count,
                                               const std::uint64_t* rows, ScanType hint, W* node_ids,
                                               std::uint64_t* null_words) const;
  // The same with the dimension column resolved by the caller.
  template <class W>
  std::pair<W*, std::uint64_t*> ScanFactNodeID(const Relation& fact, const AnyColumn& column, std::uint64_t r,
                                               std::uint64_t fact_rows, std::uint64_t count,
                                               const std::uint64_t* rows, W* node_ids, std::uint64_t* null_words,
                                               bool sequential = false) const;

  std::uint8_t GetJoinType() const noexcept { return join_type_; }
  std::uint64_t GetStride() const noexcept { return stride_; }
  std::uint64_t GetSubStride() const noexcept { return sub_stride_; }
  const qor::vector<std::uint64_t>& GetDeltaRowIds() const noexcept { return delta_row_ids_; }
  // The dimension rows per fact key.
  const FactDimRows& GetFactDimRows() const noexcept { return fact_nid_to_dim_rids_; }
  // Per fact key its one dimension row (kNoRow: none), and one more entry,
  // kNoRow, past the keys; empty when some key has several.
  const qor::vector<std::uint32_t>& GetUniqueRows() const noexcept { return unique_rows_; }

 protected:
  // Keeps a copy of the delta rows and takes the lists over; the null flags
  // start clear, one per dimension column.
  JoinMap(std::uint8_t join_type, const Relation& dimension, const qor::vector<std::uint64_t>& delta_row_ids,
          std::uint64_t stride, std::uint64_t sub_stride, FactDimRows&& fact_nid_to_dim_rids);
  // Sets the null flag of every dimension column that may read null: for
  // a join type keeping fact rows without partner, a delta row without a
  // row of this dimension, a column with nulls in the dimension, or a key
  // that may be null (HasNullValue of the fact). The derived constructor
  // calls it last.
  void FillNullFlags(const Relation& fact, const Relation& dimension);

 private:
  // The dimension row of list element key at the level of level
  // combination k (r > 1) or the first (r == 1).
  std::uint64_t RowOfKey(std::uint64_t key, std::uint64_t k, bool levels) const noexcept {
    const ElementOfFactNidToDimRid& element = fact_nid_to_dim_rids_[key];
    if (element.single()) return element.word() >> 1;
    return element.empty() ? kNone : RowOfList(element, k, levels);
  }
  std::uint64_t RowOfList(const ElementOfFactNidToDimRid& element, std::uint64_t k, bool levels) const noexcept;
  // The dense rows per fact key, when every list holds at most one row.
  void KeepUniqueRows();

  std::uint8_t join_type_;
  qor::vector<std::uint64_t> delta_row_ids_;
  std::uint64_t stride_;
  std::uint64_t sub_stride_;
  FactDimRows fact_nid_to_dim_rids_;
  qor::vector<std::uint32_t> unique_rows_;
  BaseDynamicBitmap null_bitmap_;
};

#define TV_JOIN_MAP_SCAN_DECLARATION(W)                                                                      \
  extern template std::pair<W*, std::uint64_t*> JoinMap::ScanFactNodeID<W>(                                 \
      const Relation&, const Relation&, std::uint16_t, std::uint64_t, std::uint64_t, std::uint64_t,         \
      const std::uint64_t*, ScanType, W*, std::uint64_t*) const;                                            \
  extern template std::pair<W*, std::uint64_t*> JoinMap::ScanFactNodeID<W>(                                 \
      const Relation&, const AnyColumn&, std::uint64_t, std::uint64_t, std::uint64_t, const std::uint64_t*, \
      W*, std::uint64_t*, bool) const;
TV_JOIN_MAP_SCAN_DECLARATION(std::uint8_t)
TV_JOIN_MAP_SCAN_DECLARATION(std::uint16_t)
TV_JOIN_MAP_SCAN_DECLARATION(std::uint32_t)
TV_JOIN_MAP_SCAN_DECLARATION(std::uint64_t)
#undef TV_JOIN_MAP_SCAN_DECLARATION

}  // namespace qor::zo::engine
