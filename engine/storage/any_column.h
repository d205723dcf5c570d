#pragma once
// A column of a relation of any kind, resolved once: the relation's kind
// and the column object of that kind's class (Column, NestedColumn, the
// expression column, JoinedColumn). Its block read of node ids calls that
// class's read, with the contract of Column::BlockReadNodeID; readers that
// walk many blocks of one column resolve it once and pay one call per
// block. The object lives as long as the relation it came from.
#include <cstdint>
#include <utility>

#include "engine/storage/relation.h"

namespace qor::zo::engine {

class AnyColumn {
 public:
  AnyColumn() noexcept = default;
  AnyColumn(std::int32_t kind, const void* object) noexcept : kind_(kind), object_(object) {}
  // The column of relation: GetColumn of its kind's class.
  AnyColumn(const Relation& relation, std::uint16_t column);

  std::int32_t kind() const noexcept { return kind_; }
  const void* object() const noexcept { return object_; }

  template <class W>
  std::pair<const W*, const std::uint64_t*> BlockReadNodeID(std::uint64_t count, const std::uint64_t* rows,
                                                            ScanType scan, W* node_ids,
                                                            std::uint64_t* null_bits) const;

 private:
  std::int32_t kind_ = Relation::kNormal;
  const void* object_ = nullptr;
};

#define TV_ANY_COLUMN_DECLARATION(W)                                                    \
  extern template std::pair<const W*, const std::uint64_t*> AnyColumn::BlockReadNodeID<W>( \
      std::uint64_t, const std::uint64_t*, ScanType, W*, std::uint64_t*) const;
TV_ANY_COLUMN_DECLARATION(std::uint8_t)
TV_ANY_COLUMN_DECLARATION(std::uint16_t)
TV_ANY_COLUMN_DECLARATION(std::uint32_t)
TV_ANY_COLUMN_DECLARATION(std::uint64_t)
#undef TV_ANY_COLUMN_DECLARATION

}  // namespace qor::zo::engine
