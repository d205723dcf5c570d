#pragma once
// The projection of a relation of any kind: output column i is the input's
// column at ids[i] (ids may repeat and come in any order), over the input's
// rows, referring to the input by shared ownership; no rows are copied. An
// id that is not a column of the input raises 0x80005003 "column not
// found"; an empty input gives an empty result.
#include <cstdint>
#include <memory>

#include "engine/base/containers.h"

namespace qor::zo::engine {

class Context;
class Relation;

std::shared_ptr<const Relation> Projection(const Context& ctx, const std::shared_ptr<const Relation>& input,
                                           const qor::vector<std::uint16_t>& ids);

}  // namespace qor::zo::engine
