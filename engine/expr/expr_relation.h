#pragma once
// The relation of computed columns (kind 2): each column an ExprColumn over
// one common source relation, whose rows, allocated row count and row ids
// it shares. Relations made from one another (projection, selection,
// MakeReference) share the ExprColumn objects, so a column's cache and
// dictionary are built once. Every column may hold nulls; none is declared
// NOT NULL or unique. Column ids are not range-checked: callers take them
// from the relation's own column list.
#include <cstdint>
#include <memory>

#include "engine/base/containers.h"
#include "engine/expr/expr_column.h"
#include "engine/storage/expr_relation_access.h"

namespace qor::zo::engine {

class ExprRelation : public ExprRelationAccess {
 public:
  using Columns = qor::vector<std::shared_ptr<const ExprColumn>>;

  // The columns of other at ids (repeats allowed), sharing its bitmap.
  ExprRelation(const ExprRelation& other, const qor::vector<std::uint16_t>& ids);
  // All columns of base with rows as the visible rows (null: all rows).
  ExprRelation(const ExprRelation& base, std::unique_ptr<BaseDynamicBitmap> rows);
  // Takes over the columns; columns is left empty.
  explicit ExprRelation(qor::vector<std::unique_ptr<ExprColumn>>&& columns);
  ExprRelation(const ExprRelation&) = delete;
  ExprRelation& operator=(const ExprRelation&) = delete;
  ~ExprRelation() override;

  std::uint64_t GetNumAllocatedRows() const override;
  std::uint16_t GetNumColumns() const override { return static_cast<std::uint16_t>(columns_.size()); }
  std::int32_t GetDataType(std::uint16_t column) const override;
  std::uint64_t GetNumKeys(std::uint16_t column) const override;
  bool HasNotNull(std::uint16_t) const override { return false; }
  bool HasUnique(std::uint16_t) const override { return false; }
  std::int32_t Precision(std::uint16_t column) const override;
  std::int32_t Scale(std::uint16_t column) const override;
  ResultBitmap GetResultBitmap() const override { return result_bitmap_; }
  void SetResultBitmap(ResultBitmap bitmap) override;
  void ReferResultBitmap(ResultBitmap bitmap) override { result_bitmap_ = std::move(bitmap); }
  const SharedResultBitmap* GetSharedResultBitmap() const override { return &result_bitmap_; }
  bool HasNullValue(std::uint16_t) const override { return true; }
  std::shared_ptr<Relation> MakeReference() const override;

  const ExprColumn* GetColumn(std::uint16_t column) const override { return columns_[column].get(); }
  std::int32_t GetCompressMode(std::uint16_t column) const override;
  std::shared_ptr<Dictionary> GetDictionary(std::uint16_t column) const override;
  bool IsNull(std::uint16_t column, std::uint64_t row) const override;
  std::uint64_t GetNodeID(std::uint16_t column, std::uint64_t row) const override;

 protected:
#define TV_EXPR_RELATION_NODE_ID_DECL(W) \
  W NodeIDOfWidth(std::uint16_t column, std::uint64_t row, std::type_identity<W>) const override;
  TV_FOR_EACH_NODE_ID_WIDTH(TV_EXPR_RELATION_NODE_ID_DECL)
#undef TV_EXPR_RELATION_NODE_ID_DECL
#define TV_EXPR_RELATION_VALUE_DECL(T)                                                             \
  ColumnValue<T> ValueAt(std::uint16_t column, std::uint64_t row, std::type_identity<T>) const override; \
  ColumnValue<T> ValueByNodeID(std::uint16_t column, std::uint64_t node_id, std::type_identity<T>) const override;
  TV_VALUE_TYPES(TV_EXPR_RELATION_VALUE_DECL)
#undef TV_EXPR_RELATION_VALUE_DECL

 private:
  Columns columns_;
  SharedResultBitmap result_bitmap_;
};

}  // namespace qor::zo::engine
