#pragma once
// The node ids that the window functions read of every input position, by
// column: the sort keys a caller hands in and the columns read whole.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "engine/base/containers.h"

namespace qor::zo::engine {

// Node ids per input position (new entries left unset), and their map by
// column id.
using NodeIds = std::vector<std::uint64_t, qor::default_init_allocator<std::uint64_t>>;
using NodeIdMap = std::unordered_map<std::uint16_t, NodeIds, std::hash<std::uint16_t>, std::equal_to<std::uint16_t>,
                                     qor::allocator<std::pair<const std::uint16_t, NodeIds>>>;

}  // namespace qor::zo::engine
