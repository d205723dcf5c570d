#pragma once
// What the relation access layer reads of an expression relation (kind 2)
// and its columns. The expression relation derives from ExprRelationAccess
// and its columns from ExprColumnAccess; the access functions, the views and
// the block fetch reach them only through these operations.
//
// The width- and type-generic reads are member templates over one virtual
// operation per node-id width W (uint8, uint16, uint32, uint64) and per value
// type T (the eight value types, TV_VALUE_TYPES); strings and decimals come
// back as references into the column's dictionary.
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

#include "engine/storage/column.h"
#include "engine/storage/relation.h"
#include "engine/storage/value_type.h"

namespace qor::zo::engine {

// The four node-id widths, as X(W).
#define TV_FOR_EACH_NODE_ID_WIDTH(X) \
  X(std::uint8_t)                    \
  X(std::uint16_t)                   \
  X(std::uint32_t)                   \
  X(std::uint64_t)

class ExprColumnAccess {
 public:
  virtual ~ExprColumnAccess();

  // The block read of node ids with the contract of Column::BlockReadNodeID;
  // a row id of -1 reads as node id 0 with its null bit set.
  template <class W>
  std::pair<const W*, const std::uint64_t*> BlockReadNodeID(std::uint64_t count, const std::uint64_t* rows,
                                                            ScanType scan, W* node_ids,
                                                            std::uint64_t* null_bits) const {
    return ReadNodeIDBlock(count, rows, scan, node_ids, null_bits);
  }
  template <class T>
  ColumnValue<T> GetValueByNodeID(std::uint64_t node_id) const {
    return ValueByNodeID(node_id, std::type_identity<T>{});
  }
  // True when every key of the column has its result, so that no read can
  // fail; a column that does not say so may raise on a read.
  virtual bool IsComplete() const noexcept { return false; }

 protected:
#define TV_EXPR_COLUMN_BLOCK_READ(W)                                 \
  virtual std::pair<const W*, const std::uint64_t*> ReadNodeIDBlock( \
      std::uint64_t count, const std::uint64_t* rows, ScanType scan, W* node_ids, std::uint64_t* null_bits) const = 0;
  TV_FOR_EACH_NODE_ID_WIDTH(TV_EXPR_COLUMN_BLOCK_READ)
#undef TV_EXPR_COLUMN_BLOCK_READ
#define TV_EXPR_COLUMN_VALUE(T) \
  virtual ColumnValue<T> ValueByNodeID(std::uint64_t node_id, std::type_identity<T>) const = 0;
  TV_VALUE_TYPES(TV_EXPR_COLUMN_VALUE)
#undef TV_EXPR_COLUMN_VALUE
};

class ExprRelationAccess : public Relation {
 public:
  std::int32_t GetKind() const final { return kExpr; }

  virtual const ExprColumnAccess* GetColumn(std::uint16_t column) const = 0;
  virtual std::int32_t GetCompressMode(std::uint16_t column) const = 0;
  virtual std::shared_ptr<Dictionary> GetDictionary(std::uint16_t column) const = 0;
  virtual bool IsNull(std::uint16_t column, std::uint64_t row) const = 0;
  virtual std::uint64_t GetNodeID(std::uint16_t column, std::uint64_t row) const = 0;

  template <class W>
  W GetNodeID(std::uint16_t column, std::uint64_t row) const {
    return NodeIDOfWidth(column, row, std::type_identity<W>{});
  }
  template <class T>
  ColumnValue<T> GetValue(std::uint16_t column, std::uint64_t row) const {
    return ValueAt(column, row, std::type_identity<T>{});
  }
  template <class T>
  ColumnValue<T> GetValueByNodeID(std::uint16_t column, std::uint64_t node_id) const {
    return ValueByNodeID(column, node_id, std::type_identity<T>{});
  }

 protected:
#define TV_EXPR_RELATION_NODE_ID(W) \
  virtual W NodeIDOfWidth(std::uint16_t column, std::uint64_t row, std::type_identity<W>) const = 0;
  TV_FOR_EACH_NODE_ID_WIDTH(TV_EXPR_RELATION_NODE_ID)
#undef TV_EXPR_RELATION_NODE_ID
#define TV_EXPR_RELATION_VALUE(T)                                                                           \
  virtual ColumnValue<T> ValueAt(std::uint16_t column, std::uint64_t row, std::type_identity<T>) const = 0; \
  virtual ColumnValue<T> ValueByNodeID(std::uint16_t column, std::uint64_t node_id, std::type_identity<T>) const = 0;
  TV_VALUE_TYPES(TV_EXPR_RELATION_VALUE)
#undef TV_EXPR_RELATION_VALUE
};

}  // namespace qor::zo::engine
