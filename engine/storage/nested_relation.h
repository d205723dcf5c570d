#pragma once
// The base of every view relation (kind 1). A view stores no values: its
// derived class translates each cell (column, row) into a cell of another
// relation, which answers the read and may itself be a view. The base gives
// the column properties, the per-cell reads, the visible-row bitmap (shared
// in both SetResultBitmap forms, never copied), and a cache of NestedColumn
// handles, one per column.
//
// The column cache is built once, for all columns, under the writer hold of
// a reader/writer spin word (bit 31 the writer, bits 0-30 the readers), into
// a local list that is published only when every handle exists: a failed
// build leaves the cache empty and the next call builds it again. Handles
// live as long as the relation and are used without any hold.
//
// HasUnique is false for every view column. GetValue<T> and
// NestedColumn::GetValue make no null test; callers test IsNull first.
#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

#include "engine/base/containers.h"
#include "engine/storage/column.h"
#include "engine/storage/relation.h"

namespace qor::zo::engine {

class NestedRelation;

class NestedColumn {
 public:
  // direct is the stored column the handle's column translates to when its
  // sub-relation is a stored table, else null.
  NestedColumn(const NestedRelation* relation, std::uint16_t column, const Column* direct) noexcept
      : relation_(relation), column_id_(column), direct_column_(direct) {}
  // The column the handle reads through, resolved once: its relation, id,
  // kind and column object (Column, NestedColumn, expression column or
  // JoinedColumn). Views that keep rows read blocks straight from it
  // without translating.
  struct SubColumn {
    std::shared_ptr<const engine::Relation> relation;
    std::uint16_t column = 0;
    std::int32_t kind = 0;
    const void* object = nullptr;
    bool keeps_rows = false;  // the view's KeepsRows()
  };
  void SetSubColumn(SubColumn sub) noexcept { sub_ = std::move(sub); }

  // Node ids and null bits of count rows (-1: no row) at node-id width W,
  // with the contract of Column::BlockReadNodeID: null buffers are not
  // written, null_bits words are zeroed by the caller and only set here, a
  // sequential run over a stored table may answer with pointers into it.
  template <class W>
  std::pair<const W*, const std::uint64_t*> BlockReadNodeID(std::uint64_t count, const std::uint64_t* rows,
                                                            ScanType scan, W* node_ids, std::uint64_t* null_bits) const;
  // The int64 value of a row that is not null.
  std::int64_t GetValue(std::uint64_t row) const;
  template <class T>
  ColumnValue<T> GetValueByNodeID(std::uint64_t node_id) const;

  const NestedRelation* Owner() const noexcept { return relation_; }
  std::uint16_t ColumnId() const noexcept { return column_id_; }
  const Column* DirectColumn() const noexcept { return direct_column_; }

 private:
  const NestedRelation* relation_;
  std::uint16_t column_id_;
  const Column* direct_column_;
  SubColumn sub_;
};

class NestedRelation : public Relation {
 public:
  NestedRelation() = default;
  NestedRelation(const NestedRelation&) = delete;
  NestedRelation& operator=(const NestedRelation&) = delete;
  ~NestedRelation() override;

  // --- Relation --------------------------------------------------------
  std::int32_t GetKind() const final { return kNested; }
  std::int32_t GetDataType(std::uint16_t column) const override;
  std::uint64_t GetNumKeys(std::uint16_t column) const override;
  bool HasNotNull(std::uint16_t column) const override;
  bool HasUnique(std::uint16_t) const override { return false; }
  std::int32_t Precision(std::uint16_t column) const override;
  std::int32_t Scale(std::uint16_t column) const override;
  ResultBitmap GetResultBitmap() const override { return result_bitmap_; }
  // Hands the bitmap on to ReferResultBitmap (a virtual call).
  void SetResultBitmap(ResultBitmap bitmap) override;
  void ReferResultBitmap(ResultBitmap bitmap) override;
  const SharedResultBitmap* GetSharedResultBitmap() const override { return &result_bitmap_; }
  bool HasNullValue(std::uint16_t column) const override;
  // MakeReferenceImpl, with the new relation's column cache built.
  std::shared_ptr<Relation> MakeReference() const override;

  // --- what a view class provides --------------------------------------
  // A new view of the same class over the same sub-relations and mapping.
  virtual std::unique_ptr<NestedRelation> MakeReferenceImpl() const = 0;
  // True when the block Translate returns the rows and scan it is given
  // (projections, selections): block reads then skip it.
  virtual bool KeepsRows() const { return false; }
  // Maps count >= 1 row ids. Always sets *out_relation and *out_column;
  // returns rows and scan unchanged when the class keeps rows, else buffer
  // (room for count ids) filled with the mapped rows (-1 stays -1) and
  // kRandom.
  virtual std::pair<const std::uint64_t*, ScanType> Translate(std::uint16_t column, std::uint64_t count,
                                                              const std::uint64_t* rows, ScanType scan,
                                                              std::shared_ptr<const engine::Relation>* out_relation,
                                                              std::uint16_t* out_column,
                                                              std::uint64_t* buffer) const = 0;
  // Maps one cell; each out-pointer may be null. Row -1 maps to -1.
  virtual void Translate(std::uint16_t column, std::uint64_t row, std::shared_ptr<const engine::Relation>* out_relation,
                         std::uint16_t* out_column, std::uint64_t* out_row) const = 0;

  // --- reads -----------------------------------------------------------
  // The cached handle of the column, valid while the relation lives.
  const NestedColumn* GetColumn(std::uint16_t column) const;
  std::int32_t GetCompressMode(std::uint16_t column) const;
  std::shared_ptr<Dictionary> GetDictionary(std::uint16_t column) const;
  // A row that translates to no row is null, with node id 0.
  bool IsNull(std::uint16_t column, std::uint64_t row) const;
  std::uint64_t GetNodeID(std::uint16_t column, std::uint64_t row) const;
  template <class W>
  W GetNodeID(std::uint16_t column, std::uint64_t row) const;
  template <class T>
  ColumnValue<T> GetValue(std::uint16_t column, std::uint64_t row) const;
  // Node ids pass through: the value is read from the dictionary of the
  // column the view column translates to.
  template <class T>
  ColumnValue<T> GetValueByNodeID(std::uint16_t column, std::uint64_t node_id) const;
  std::uint64_t GetNumRows() const { return GetNumAllocatedRows(); }

 private:
  using ColumnCache = qor::vector<std::unique_ptr<NestedColumn>>;

  struct SubCell {
    std::shared_ptr<const engine::Relation> relation;
    std::uint16_t column;
    std::uint64_t row;
  };
  // The sub-relation and sub column of a column (row -1), and of a cell.
  std::pair<std::shared_ptr<const engine::Relation>, std::uint16_t> TranslateColumn(std::uint16_t column) const;
  SubCell TranslateCell(std::uint16_t column, std::uint64_t row) const;
  ColumnCache BuildColumnCache() const;

  SharedResultBitmap result_bitmap_;
  mutable ColumnCache column_cache_;
  mutable std::atomic<std::int32_t> cache_lock_{0};
};

#define TV_NESTED_WIDTH_DECLARATIONS(W)                                                       \
  extern template std::pair<const W*, const std::uint64_t*> NestedColumn::BlockReadNodeID<W>( \
      std::uint64_t, const std::uint64_t*, ScanType, W*, std::uint64_t*) const;               \
  extern template W NestedRelation::GetNodeID<W>(std::uint16_t, std::uint64_t) const;
TV_NESTED_WIDTH_DECLARATIONS(std::uint8_t)
TV_NESTED_WIDTH_DECLARATIONS(std::uint16_t)
TV_NESTED_WIDTH_DECLARATIONS(std::uint32_t)
TV_NESTED_WIDTH_DECLARATIONS(std::uint64_t)
#undef TV_NESTED_WIDTH_DECLARATIONS

#define TV_NESTED_VALUE_DECLARATIONS(T)                                                           \
  extern template ColumnValue<T> NestedColumn::GetValueByNodeID<T>(std::uint64_t) const;          \
  extern template ColumnValue<T> NestedRelation::GetValue<T>(std::uint16_t, std::uint64_t) const; \
  extern template ColumnValue<T> NestedRelation::GetValueByNodeID<T>(std::uint16_t, std::uint64_t) const;
TV_VALUE_TYPES(TV_NESTED_VALUE_DECLARATIONS)
#undef TV_NESTED_VALUE_DECLARATIONS

}  // namespace qor::zo::engine
