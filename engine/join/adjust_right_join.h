#pragma once
// The right-join adjustment: narrows the tail rows of a relation (a joined
// relation's delta rows, from GetNumRows up to its allocated rows) to those
// whose key occurs among the visible rows of a delta relation. Rows below
// the row count keep their visibility; relations of the other kinds have no
// tail rows and keep their visible rows (they hold an explicit bitmap
// afterwards). Like Deletion it installs a new visible-row bitmap, once
// complete, in the same relation object and returns it.
//
// A key is the packed node ids of the key columns in the adjusted
// relation's dictionary keys (key_layout.h, over the adjusted relation; the
// key-map kind of GetGroupingType under the name "AdjustRightJoin", the
// sets of CompoundMap). Delta column i holds the values of key column i;
// its node ids are translated into the adjusted column's through the two
// dictionaries (equal values). A null matches a null where the adjusted
// column has a null bit. A delta row with a value the adjusted dictionary
// lacks, or with a null in a column without a null bit, matches no tail row
// and enters no set.
//
// Refusals, before any pass: a key column id outside the adjusted relation
// or a delta relation with fewer columns (0x9020FFFF "invalid column
// id.N"), a delta column whose value type differs from the key column's
// (0x8000B005 "invalid data type."; codes 8 and 9 count as text). The
// context's cancellation is checked before each pass (and by the row walks
// before each chunk of 16,384 rows); a cancelled or failed adjustment
// leaves the relation's visible rows as they were.
#include <cstdint>
#include <memory>

#include "engine/base/containers.h"
#include "engine/base/dynamic_bitmap.h"

namespace qor::zo::engine {

class Context;
class Relation;

std::shared_ptr<const Relation> AdjustRightJoin(const Context& ctx, std::shared_ptr<const Relation> adjusted,
                                                const Relation& delta, const qor::vector<std::uint16_t>& key_columns);

namespace detail {
// The bitmap of the rows that stay visible; the relation is not changed.
std::unique_ptr<BaseDynamicBitmap> AdjustRightJoin(const Context& ctx, const Relation& adjusted,
                                                   const Relation& delta,
                                                   const qor::vector<std::uint16_t>& key_columns);
// The row count before the tail rows: GetNumRows of a joined relation, the
// allocated rows of every other kind.
std::uint64_t RowsBeforeTail(const Relation& relation);
}  // namespace detail

}  // namespace qor::zo::engine
