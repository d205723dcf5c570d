#pragma once
// Reads of a joined relation's dimension columns by fact key, for a
// dimension whose every fact key has at most one row.
//
// FactKeys: the fact key of each fact row (the node id of a column read by
// fact row: the fact key column, or the compound ids a compound-key join
// stored; a null or a key not below keys has no dimension row) and the
// dimension row per key.
//
// KeyedIds: one dimension column seen per fact key: the node id and null
// flag each key reads through the join (no dimension row, or a null cell:
// null with node id 0), one entry per key and one more, a null, for a key
// beyond them. Made by JoinedRelation::WithKeyedReads for one scan, never
// changed afterwards.
#include <cstdint>

#include "engine/base/containers.h"
#include "engine/storage/any_column.h"

namespace qor::zo::engine {

struct FactKeys {
  AnyColumn column;
  std::int32_t mode = 0;                // the column's node-id width
  const std::uint32_t* rows = nullptr;  // keys + 1 entries: per key its row, then kNoRow (none); null: not unique
  std::uint64_t keys = 0;
};

struct KeyedIds {
  std::uint64_t keys = 0;            // fact keys; entry keys reads null
  std::int32_t mode = 0;             // node-id width of ids (compress mode)
  qor::vector<std::uint8_t> ids;     // keys + 1 node ids of that width
  qor::vector<std::uint64_t> nulls;  // bit k: fact key k reads null
  bool any_null = false;             // some key but the last reads null

  bool Null(std::uint64_t key) const noexcept { return ((nulls[key >> 6] >> (key & 63)) & 1) != 0; }
  // The node id of key (key <= keys).
  std::uint64_t Id(std::uint64_t key) const noexcept {
    const std::uint8_t* at = ids.data();
    switch (mode) {
      case 0: return at[key];
      case 1: return reinterpret_cast<const std::uint16_t*>(at)[key];
      case 2: return reinterpret_cast<const std::uint32_t*>(at)[key];
      default: return reinterpret_cast<const std::uint64_t*>(at)[key];
    }
  }
};

}  // namespace qor::zo::engine
