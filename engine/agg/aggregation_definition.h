#pragma once
// The parameter lists of one aggregation call as the modes rewrite them
// (see aggregation.h), and the definition of its result.
#include <cstdint>
#include <vector>

#include "engine/agg/aggregation_param.h"
#include "engine/base/containers.h"
#include "engine/storage/definition.h"

namespace qor::zo::engine {
class NormalRelation;

class Context;
class Relation;

namespace agg {

// Raises 0x9020FFFF unless every group-by column and argument column is a
// column of input ("invalid column id.N") and every descriptor's codes are
// in range; in mode 1, which keeps the descriptors' types, each type must be
// its column's and a WITHIN GROUP count column must be an integer column.
void CheckParams(std::uint8_t mode, const Relation& input, const qor::vector<std::uint16_t>& group_by,
                 const AggregationParams& aggregates);

// Checks the lists (CheckParams), then rewrites them in place for the mode;
// returns the number of group-by columns appended. sources, when given,
// receives for each rewritten descriptor its index in the list given.
std::uint16_t RewriteParams(std::uint8_t mode, const Relation& input, qor::vector<std::uint16_t>& group_by,
                            AggregationParams& aggregates, std::vector<std::size_t>* sources = nullptr);

// The result schema; rewrites its own copies first, so plan lists and
// rewritten lists give the same definition.
Definition CreateResultDefinition(const Context& context, const Relation& input, qor::vector<std::uint16_t> group_by,
                                  AggregationParams aggregates, std::uint8_t mode);

// Writes column 0 of a result of that definition, grouped by input's column
// column alone, as the general road's builder does: group g holds node id
// ids[g] of that column, or null where ids[g] is null_id; the result's
// column reads the input column's dictionary where their value types agree.
void WriteGroupColumn(NormalRelation& result, const Relation& input, std::uint16_t column,
                      const qor::vector<std::uint64_t>& ids, std::uint64_t null_id);

}  // namespace agg
}  // namespace qor::zo::engine
