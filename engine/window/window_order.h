#pragma once
// Window ordering: the input extended by one result column per window
// descriptor, in descriptor order.
//
// WindowOrder reads, once for all descriptors, the node id of every
// allocated row (visible or not) of every column that some descriptor
// partitions or orders by (kNullNodeID for a null cell) into a map by
// column id, hands each descriptor's window function a copy of that map,
// and chains the result relations onto the input with ExtendedRelation
// (engine/storage/extended_relation.h):
// the first extends the input, each further one the previous link. No
// descriptor gives an empty pointer and reads nothing.
//
// The window functions themselves are installed by the window-function
// layer through SetWindowAggRelationFactory; until then WindowOrder with a
// descriptor raises 0x9020FFFF "window functions are not built yet.".
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "engine/base/containers.h"
#include "engine/storage/extended_relation.h"
#include "engine/window/window_agg_param.h"

namespace qor::zo::engine {

class Context;

// Node ids per allocated row, by column id.
using NodeIdMap = std::unordered_map<std::uint16_t, qor::vector<std::uint64_t>, std::hash<std::uint16_t>,
                                     std::equal_to<std::uint16_t>,
                                     qor::allocator<std::pair<const std::uint16_t, qor::vector<std::uint64_t>>>>;

// A relation of one column, the descriptor's result column, per allocated
// input row.
using WindowAggRelationFactory = std::unique_ptr<Relation> (*)(const Context& context,
                                                               const std::shared_ptr<const Relation>& input,
                                                               NodeIdMap node_ids, const WindowAggParam& param);
// Installs the window functions; returns the previous factory (null: none).
WindowAggRelationFactory SetWindowAggRelationFactory(WindowAggRelationFactory factory);

std::shared_ptr<const Relation> WindowOrder(const Context& context, const std::shared_ptr<const Relation>& input,
                                            const qor::vector<WindowAggParam>& params);

}  // namespace qor::zo::engine
