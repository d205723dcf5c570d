#pragma once
// What AnyColumn (any_column.h) needs of each relation kind. The relation
// classes hold AnyColumn objects (a joined column reads its side's column
// through one), so AnyColumn knows none of them: the entry of each kind, its
// column object and its column class's block reads, is defined beside the
// kind dispatch (relation_dispatch.cpp), which knows every kind.
#include <cstdint>
#include <type_traits>
#include <utility>

#include "engine/storage/relation.h"

namespace qor::zo::engine {
namespace detail {

// The block read of node ids of width W of one column class, on a column
// object of that class.
template <class W>
using BlockReadOf = std::pair<const W*, const std::uint64_t*> (*)(const void* column, std::uint64_t count,
                                                                  const std::uint64_t* rows, ScanType scan, W* node_ids,
                                                                  std::uint64_t* null_bits);

// What AnyColumn needs of one relation kind: the column object of a relation
// of that kind (its GetColumn) and the block reads of that column's class.
struct ColumnKind {
  const void* (*column)(const Relation& relation, std::uint16_t column);
  BlockReadOf<std::uint8_t> read8;
  BlockReadOf<std::uint16_t> read16;
  BlockReadOf<std::uint32_t> read32;
  BlockReadOf<std::uint64_t> read64;

  template <class W>
  BlockReadOf<W> Read() const noexcept {
    if constexpr (std::is_same_v<W, std::uint8_t>) return read8;
    if constexpr (std::is_same_v<W, std::uint16_t>) return read16;
    if constexpr (std::is_same_v<W, std::uint32_t>) return read32;
    if constexpr (std::is_same_v<W, std::uint64_t>) return read64;
  }
};

// The entry of relation kind `kind`; another kind is refused (0x9020FFFF
// "invalid relation kind.").
const ColumnKind& ColumnKindOf(std::int32_t kind);

}  // namespace detail

}  // namespace qor::zo::engine
