#pragma once
// The fill of a compound key map from the rows of a dimension: a parallel
// reduction whose parts pack the key of every visible dimension row,
// translate each field into the fact column's node id (a value the fact
// column lacks, or a key of only nulls, drops the row) and insert the
// translated key with the next dense id of the part's own map; parts merge
// pairwise, the smaller map into the larger, into ids 0 .. Size() - 1.
#include <cstdint>

#include "engine/base/containers.h"
#include "engine/join/compound_map.h"
#include "engine/join/dim_to_fact_nid.h"

namespace qor::zo::engine {
class Context;
class Relation;
}  // namespace qor::zo::engine

namespace qor::zo::engine::join {

// Returns the filled map of empty's kind and layout (empty is consumed).
CompoundMap ScanCompoundKey(const Context& context, const qor::allocator<void>& allocator, const Relation& dimension,
                            const qor::vector<std::uint16_t>& dimension_columns,
                            const qor::vector<DimToFactNodeIds>& translations, CompoundMap empty,
                            std::uint64_t min_grain);

}  // namespace qor::zo::engine::join
