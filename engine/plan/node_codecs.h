#pragma once
// The body codecs of the plan node classes by type code. The table of the
// built-in codecs names every node class, so it lives above them all; it
// also holds the codecs installed by RegisterNodeCodec and BaseNode's Save
// and Load, which frame a body with its type code (engine/plan/plan_tree.h).
#include <cstdint>

#include "engine/plan/plan_tree.h"

namespace qor::zo::engine {

// The built-in body codec of a type code, or null for a code without a
// node class (kNumNodeTypes and above).
const NodeCodec* BuiltinNodeCodec(std::uint8_t code);

}  // namespace qor::zo::engine
