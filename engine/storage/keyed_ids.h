#pragma once
// A dimension column of a joined relation seen per fact key: the node id
// and null flag each fact key of a unique dimension reads through the join
// (no dimension row, or a null cell: null with node id 0), one entry per
// key and one more, a null, for a key beyond them; and the fact key
// column they are indexed by. Made by JoinedRelation::WithKeyedReads for
// one scan, never changed afterwards.
#include <cstdint>

#include "engine/base/containers.h"
#include "engine/storage/any_column.h"

namespace qor::zo::engine {

struct KeyedIds {
  std::uint64_t keys = 0;         // fact keys; entry keys reads null
  std::int32_t mode = 0;          // node-id width of ids (compress mode)
  qor::vector<std::uint8_t> ids;  // keys + 1 node ids of that width
  qor::vector<std::uint64_t> nulls;  // bit k: fact key k reads null
  bool any_null = false;          // some key but the last reads null
  AnyColumn key_column;           // the fact key of each fact row
  std::int32_t key_mode = 0;      // its node-id width

  bool Null(std::uint64_t key) const noexcept { return ((nulls[key >> 6] >> (key & 63)) & 1) != 0; }
};

}  // namespace qor::zo::engine
