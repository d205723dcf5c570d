/*
 * Binds a relation's column to its kind once, then sends block reads through that kind's function
 * table. The constructor looks up the column object by kind, and each later read uses the stored
 * kind and object without the relation.
 */
#include "engine/storage/any_column.h"

#include "engine/storage/any_column_detail.h"

namespace qor::zo::engine {

AnyColumn::AnyColumn(const Relation& relation, std::uint16_t column)
    : kind_(relation.GetKind()), object_(detail::ColumnKindOf(kind_).column(relation, column)) {}

template <class W>
std::pair<const W*, const std::uint64_t*> AnyColumn::BlockReadNodeID(std::uint64_t count, const std::uint64_t* rows,
                                                                     ScanType scan, W* node_ids,
                                                                     std::uint64_t* null_bits) const {
  // Read<W>() picks the entry for the id width, so W = std::uint16_t calls read16 with the
  // type-erased object as its first argument.
  return detail::ColumnKindOf(kind_).Read<W>()(object_, count, rows, scan, node_ids, null_bits);
}

#define TV_ANY_COLUMN_INSTANCE(W)                                                    \
  template std::pair<const W*, const std::uint64_t*> AnyColumn::BlockReadNodeID<W>( \
      std::uint64_t, const std::uint64_t*, ScanType, W*, std::uint64_t*) const;
TV_ANY_COLUMN_INSTANCE(std::uint8_t)
TV_ANY_COLUMN_INSTANCE(std::uint16_t)
TV_ANY_COLUMN_INSTANCE(std::uint32_t)
TV_ANY_COLUMN_INSTANCE(std::uint64_t)
#undef TV_ANY_COLUMN_INSTANCE

}  // namespace qor::zo::engine
