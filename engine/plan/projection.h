#pragma once
// The projection of a relation: output column i is the input's column at
// ids[i] (ids may repeat and come in any order), over the input's rows and
// visible-row bitmap, sharing the input's columns; no rows are copied.
// An id that is not a column of the input raises 0x80005003 "column not
// found". A stored table is projected here; the other relation kinds are
// refused with 0x9020FFFF until the projected relation of every kind joins
// this entry.
#include <cstdint>
#include <memory>

#include "engine/base/containers.h"

namespace qor::zo::engine {

class Context;
class Relation;

std::shared_ptr<const Relation> Projection(const Context& ctx, const std::shared_ptr<const Relation>& input,
                                           const qor::vector<std::uint16_t>& ids);

}  // namespace qor::zo::engine
