#pragma once
// The result of a star join (relation kind 3): it stores no values. Its
// columns are the columns of its sides, side after side (side 0 the fact
// relation, side k the k-th dimension); every cell is read by translating
// the joined row and column into a row and column of one side.
//
// Row space: I iterations (level combinations) of F fact rows, then D delta
// rows. Row r < I x F is fact row r mod F at iteration r / F, a dimension
// cell coming from that dimension's join map; delta row j = r - I x F has
// no fact row and dimension k shows delta_row_ids[k - 1][j] (all ones:
// none). The result bitmap (of I x F + D bits) says which rows are visible;
// GetNumRows is I x F.
//
// Relations made by projection and MakeReference (a column map) and by
// selection (another bitmap) share the sides, join maps, delta lists and
// JoinedColumn objects of their source, and hold all of them by shared
// ownership: a column never reads through a relation that is gone.
//
// A cell without a side row (an unmatched dimension, a delta row's fact
// columns) reads null with node id 0; its typed value is a default value
// and no side storage is read. HasNotNull and HasUnique are false for every
// column. Everything reads without locks on any number of threads; the
// SetResultBitmap forms replace the bitmap atomically (SharedResultBitmap).
//
// A joined relation without delta lists (no dimension) fails every row
// operation with "invalid vector<T> subscript" (0x9005FFFF); operations on
// a column alone work.
//
// WithKeyedReads makes, for one reader that reads many rows (a scan), a
// relation of the same rows and columns whose dimension columns of unique
// dimensions read by fact key: each holds its node id and null flag per
// fact key, taken from the dimension when the relation is made, and a block
// read of it is the fact key's block read and one gather from that table.
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

#include "engine/base/containers.h"
#include "engine/storage/any_column.h"
#include "engine/storage/column.h"
#include "engine/storage/expr_relation_access.h"
#include "engine/storage/join_map.h"
#include "engine/storage/keyed_ids.h"
#include "engine/storage/relation.h"

namespace qor::zo::engine {

class JoinedRelation;

// The rows a join's result shows per fact key node id of one dimension
// (side, 1 for the first dimension), one entry more for rows without a key;
// no entries: not counted.
struct ShownRowsPerKey {
  std::uint64_t side = 0;
  qor::vector<std::uint64_t> per_key;
};

// The side tables a joined relation was made with, shared by every
// relation made from it.
struct JoinedSides {
  qor::vector<std::shared_ptr<const Relation>> relations;
  qor::vector<std::shared_ptr<const JoinMap>> join_maps;
  qor::vector<qor::vector<std::uint64_t>> delta_row_ids;
  std::uint64_t num_iterations = 0;
  std::uint64_t num_fact_rows = 0;
  std::uint64_t num_rows = 0;
  // Per column of the making relation: its side and its id in the side.
  qor::vector<std::uint64_t> column_relations;
  qor::vector<std::uint16_t> column_ids;
  // The rows shown per fact key node id of dimension side shown.side under
  // the result bitmap shown_bitmap, where the join counted them.
  ShownRowsPerKey shown;
  ResultBitmap shown_bitmap;

  // I x F; "invalid vector<T> subscript" without delta lists.
  std::uint64_t FirstDeltaRow() const;
  // The side row of a row (all ones in, all ones out; none: all ones).
  std::uint64_t SideRow(std::uint64_t side, std::uint64_t row) const;
};

class JoinedColumn {
 public:
  // column: the column's index in the making relation; direct: the side's
  // stored column when the side is a stored table, else null; side_column:
  // the side's column it reads.
  // the side's column it reads; fact_keys: for a dimension column of a
  // unique dimension, its fact keys (else without rows).
  JoinedColumn(const JoinedSides* sides, std::uint16_t column, const Column* direct, AnyColumn side_column,
               FactKeys fact_keys = {}) noexcept
      : sides_(sides), column_id_(column), column_(direct), side_column_(side_column), fact_keys_(fact_keys) {}
  // The same column reading through keyed, its node ids per fact key.
  JoinedColumn(const JoinedColumn& column, std::shared_ptr<const KeyedIds> keyed) noexcept
      : sides_(column.sides_),
        column_id_(column.column_id_),
        column_(column.column_),
        side_column_(column.side_column_),
        fact_keys_(column.fact_keys_),
        keyed_(std::move(keyed)) {}

  // Node ids and null bits of count joined rows with the contract of
  // Column::BlockReadNodeID; W is the side column's node-id width. A fact
  // column reads the fact rows (sequentially only for one iteration without
  // delta rows in the run), a dimension column reads through its join map.
  template <class W>
  std::pair<const W*, const std::uint64_t*> BlockReadNodeID(std::uint64_t count, const std::uint64_t* rows,
                                                            ScanType scan, W* node_ids, std::uint64_t* null_bits) const;
  // The int64 value of a row that is not null.
  std::int64_t GetValue(std::uint64_t row) const;
  template <class T>
  ColumnValue<T> GetValueByNodeID(std::uint64_t node_id) const;

  std::uint16_t ColumnId() const noexcept { return column_id_; }
  const JoinedSides& Sides() const noexcept { return *sides_; }
  const AnyColumn& SideColumn() const noexcept { return side_column_; }
  const FactKeys& GetFactKeys() const noexcept { return fact_keys_; }
  bool ReadsByKey() const noexcept { return keyed_ != nullptr; }

 private:
  // The read of a dimension column by fact key: per block the fact keys'
  // read, then their rows' node ids (the dimension rows gathered and read)
  // or, with keyed_, their node ids gathered from the table.
  template <class W>
  std::pair<const W*, const std::uint64_t*> ReadByFactKey(std::uint64_t count, const std::uint64_t* rows,
                                                          ScanType scan, W* node_ids, std::uint64_t* null_bits) const;

  const JoinedSides* sides_;
  std::uint16_t column_id_;
  const Column* column_;
  AnyColumn side_column_;
  FactKeys fact_keys_;
  std::shared_ptr<const KeyedIds> keyed_;
};

class JoinedRelation : public Relation {
 public:
  using Relations = qor::vector<std::shared_ptr<const Relation>>;
  using JoinMaps = qor::vector<std::shared_ptr<const JoinMap>>;
  using DeltaRowIds = qor::vector<qor::vector<std::uint64_t>>;

  // The star join's result: the fact relation and then the dimensions, a
  // result bitmap of I x F + D bits (its size is the row count), one join
  // map and one delta list of D rows per dimension, I and F, and the rows
  // the result bitmap shows per fact key of one dimension where the join
  // counted them. More than 65,535 columns in all raise 0x9020FFFF.
  JoinedRelation(Relations relations, std::shared_ptr<const BaseDynamicBitmap> result_bitmap, JoinMaps join_maps,
                 DeltaRowIds delta_row_ids, std::uint64_t num_iterations, std::uint64_t num_fact_rows,
                 ShownRowsPerKey shown = {});
  // The source's columns at the positions of column_map, in that order
  // (repeats allowed; not range-checked), sharing its bitmap.
  JoinedRelation(const JoinedRelation& source, const qor::vector<std::uint16_t>& column_map);
  // All of the source's columns with another bitmap (null: every row).
  JoinedRelation(const JoinedRelation& source, std::unique_ptr<BaseDynamicBitmap> result_bitmap);
  JoinedRelation(const JoinedRelation&) = delete;
  JoinedRelation& operator=(const JoinedRelation&) = delete;
  ~JoinedRelation() override;

  // --- Relation --------------------------------------------------------
  std::int32_t GetKind() const override { return kJoined; }
  std::uint64_t GetNumAllocatedRows() const override { return sides_->num_rows; }
  std::uint16_t GetNumColumns() const override { return static_cast<std::uint16_t>(columns_.size()); }
  std::int32_t GetDataType(std::uint16_t column) const override;
  std::uint64_t GetNumKeys(std::uint16_t column) const override;
  bool HasNotNull(std::uint16_t) const override { return false; }
  bool HasUnique(std::uint16_t) const override { return false; }
  std::int32_t Precision(std::uint16_t column) const override;
  std::int32_t Scale(std::uint16_t column) const override;
  ResultBitmap GetResultBitmap() const override { return result_bitmap_; }
  void SetResultBitmap(ResultBitmap bitmap) override { result_bitmap_ = std::move(bitmap); }
  void ReferResultBitmap(ResultBitmap bitmap) override { result_bitmap_ = std::move(bitmap); }
  const SharedResultBitmap* GetSharedResultBitmap() const override { return &result_bitmap_; }
  // A dimension column: its join map's flag; a fact column: nulls in the
  // fact column, or any delta row.
  bool HasNullValue(std::uint16_t column) const override;
  std::shared_ptr<Relation> MakeReference() const override;

  // The relation for a scan of the given columns (see above): null when
  // none of them is a dimension column of a unique dimension whose fact
  // keys are few beside the rows the relation shows (a table of one entry
  // per key then costs little beside the scan).
  std::shared_ptr<const JoinedRelation> WithKeyedReads(const qor::vector<std::uint16_t>& columns) const;
  // The node id and null flag of a dimension column of a unique dimension
  // per fact key, read from the dimension now; null for another column.
  std::shared_ptr<const KeyedIds> KeyedIdsOf(std::uint16_t column) const;
  // The rows this relation shows per fact key of dimension side (see
  // ShownRowsPerKey), where the join counted them for the bitmap this
  // relation has; else null.
  const qor::vector<std::uint64_t>* ShownRowsPerKeyOf(std::uint64_t side) const;

  // --- reads -----------------------------------------------------------
  // The side, side column and side row of a cell; out-pointers may be null;
  // row all ones translates the column only.
  void Translate(std::uint16_t column, std::uint64_t row, std::shared_ptr<const Relation>* relation_out,
                 std::uint16_t* column_out, std::uint64_t* row_out) const;
  const JoinedColumn* GetColumn(std::uint16_t column) const { return columns_[column].get(); }
  std::int32_t GetCompressMode(std::uint16_t column) const;
  std::shared_ptr<Dictionary> GetDictionary(std::uint16_t column) const;
  bool IsNull(std::uint16_t column, std::uint64_t row) const;
  std::uint64_t GetNodeID(std::uint16_t column, std::uint64_t row) const;
  template <class W>
  W GetNodeID(std::uint16_t column, std::uint64_t row) const;
  template <class T>
  ColumnValue<T> GetValue(std::uint16_t column, std::uint64_t row) const;
  template <class T>
  ColumnValue<T> GetValueByNodeID(std::uint16_t column, std::uint64_t node_id) const;
  // I x F: the rows before the delta rows.
  std::uint64_t GetNumRows() const;

  // --- the join's structure, for the operators over a join ---------------
  std::uint64_t GetNumIterations() const noexcept { return sides_->num_iterations; }
  std::uint64_t GetNumFactRows() const noexcept { return sides_->num_fact_rows; }
  const Relations& GetRelations() const noexcept { return sides_->relations; }
  const JoinMaps& GetJoinMaps() const noexcept { return sides_->join_maps; }
  const DeltaRowIds& GetDeltaRowIds() const noexcept { return sides_->delta_row_ids; }
  // The side of a column (0: the fact relation) and its id there.
  std::uint64_t SideOf(std::uint16_t column) const { return column_relations_[column]; }
  std::uint16_t SideColumnOf(std::uint16_t column) const { return column_ids_[column]; }

 private:
  std::shared_ptr<const JoinedSides> sides_;
  SharedResultBitmap result_bitmap_;
  qor::vector<std::uint64_t> column_relations_;
  qor::vector<std::uint16_t> column_ids_;
  qor::vector<std::shared_ptr<const JoinedColumn>> columns_;
};

#define TV_JOINED_WIDTH_DECLARATIONS(W)                                                       \
  extern template std::pair<const W*, const std::uint64_t*> JoinedColumn::BlockReadNodeID<W>( \
      std::uint64_t, const std::uint64_t*, ScanType, W*, std::uint64_t*) const;               \
  extern template W JoinedRelation::GetNodeID<W>(std::uint16_t, std::uint64_t) const;
TV_FOR_EACH_NODE_ID_WIDTH(TV_JOINED_WIDTH_DECLARATIONS)
#undef TV_JOINED_WIDTH_DECLARATIONS

#define TV_JOINED_VALUE_DECLARATIONS(T)                                                           \
  extern template ColumnValue<T> JoinedColumn::GetValueByNodeID<T>(std::uint64_t) const;          \
  extern template ColumnValue<T> JoinedRelation::GetValue<T>(std::uint16_t, std::uint64_t) const; \
  extern template ColumnValue<T> JoinedRelation::GetValueByNodeID<T>(std::uint16_t, std::uint64_t) const;
TV_VALUE_TYPES(TV_JOINED_VALUE_DECLARATIONS)
#undef TV_JOINED_VALUE_DECLARATIONS

}  // namespace qor::zo::engine
