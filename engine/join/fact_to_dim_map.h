#pragma once
// The dimension rows of every fact key of one star-join dimension: a
// reduction over the dimension's visible rows threads each row onto the list
// of its fact key (through one link per dimension row), or onto the list of
// rows that match no fact key; then every list becomes its fact key's word
// (0, (row << 1) | 1, or an owned vector of the rows in ascending order).
//
// A fact key is a fact node id of the key column for a single-column key
// (through dim_to_fact_nid; its slot among the column's entries where their
// keys are sparse, ToFactSlots), or a compound id of the dimension's compound
// key map for a compound key (through the per-pair translations and the
// map). A null single-column key matches nothing; unmatched rows are kept,
// ascending, only for the join types "Right" and "Full".
#include <cstdint>

#include "engine/base/containers.h"
#include "engine/join/compound_map.h"
#include "engine/join/dim_to_fact_nid.h"
#include "engine/join/join_param.h"
#include "engine/storage/fact_dim_rows.h"

namespace qor::zo::engine {
class Context;
class Relation;
}  // namespace qor::zo::engine

namespace qor::zo::engine::join {

// fact_nid_to_dim_rids holds num_keys empty words on entry; link is working
// storage the call leaves empty (its capacity kept); tmp_delta_row_ids
// receives the unmatched rows.
void MakeFactToDimMap(const Context& context, const Relation& dimension, std::uint64_t num_keys, const JoinParam& param,
                      const DimToFactNodeIds& dim_to_fact_nid, const CompoundMap& compound_map,
                      const qor::vector<DimToFactNodeIds>& translations, qor::vector<std::uint64_t>& link,
                      FactDimRows& fact_nid_to_dim_rids, qor::vector<std::uint64_t>& tmp_delta_row_ids,
                      std::uint64_t min_grain);

}  // namespace qor::zo::engine::join
