#include "engine/agg/partitioned_aggregation.h"

#include "engine/storage/relation.h"

namespace qor::zo::engine::agg {

std::uint64_t EstimateGroups(const Relation& relation, const qor::vector<std::uint16_t>& group_by,
                             std::uint64_t rows) {
  std::uint64_t groups = 1;
  for (const std::uint16_t c : group_by) {
    const std::uint64_t keys = relation.GetNumKeys(c) + (relation.HasNullValue(c) ? 1 : 0);
    if (keys != 0 && groups > rows / keys) return rows;
    groups *= keys;
  }
  return std::min(groups, rows);
}

}  // namespace qor::zo::engine::agg
