#pragma once
// Which Max and Min aggregates run on node ids: a plain Max or Min (agg_kind
// 0 or 1) whose result keeps its argument's type, over a column whose
// dictionary's keys ascend with its values (Dictionary::KeysInValueOrder)
// and whose order the aggregation's agrees with (for doubles: a dictionary
// without NaN, which the aggregation never lets replace a number). Such an
// aggregate compares node ids instead of values, reads no value per row,
// and its result column shares the argument's dictionary, taking the
// winning node ids as they are.
#include <cstdint>

#include "engine/agg/aggregation_param.h"
#include "engine/base/containers.h"

namespace qor::zo::engine {
class Relation;
}

namespace qor::zo::engine::agg {

// Per aggregate of the list: 1 where it runs on node ids, else 0.
qor::vector<std::uint8_t> NodeIdOrder(const Relation& relation, const AggregationParams& aggregates, void* heap);

}  // namespace qor::zo::engine::agg
