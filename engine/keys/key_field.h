#pragma once
// The place of each argument's node id in the packed key of an expression
// column's arguments, shared by its result cache and the key packing.
#include <cstdint>

#include "engine/base/containers.h"

namespace qor::zo::engine {

// Where an argument's node id lies in a packed key.
struct KeyField {
  std::uint64_t offset;
  std::uint64_t width;
  std::uint64_t null_bit;  // keys::kNoNullBit: the argument has no null bit
};
using KeyLayout = qor::vector<KeyField>;

}  // namespace qor::zo::engine
