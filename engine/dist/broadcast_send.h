#pragma once
// The send step of a broadcast: one block of a relation, named by its row
// bitmap, is written as one relation stream per column and handed to the
// destination's connection. The relation is the sender's own reference to
// the part, so setting its visible rows touches nobody else; the call
// returns once the connection has taken the block, after which the streams
// and the bitmap may be reused.
#include <cstdint>
#include <memory>

#include "engine/base/containers.h"
#include "engine/base/dynamic_bitmap.h"
#include "engine/dist/data_node_connection.h"

namespace qor::zo {
class Stream;
}

namespace qor::zo::engine {
class Relation;
}

namespace qor::zo::engine::detail {

void SendShardToDataNode(Relation& relation, const std::shared_ptr<BaseDynamicBitmap>& block, const Context& ctx,
                         const qor::vector<std::shared_ptr<Stream>>& streams,
                         qor::vector<BaseDynamicBitmap>& null_flags, qor::vector<BaseDynamicBitmap>& used_ids,
                         const Connections& connections, const qor::vector<std::int64_t>& handles,
                         std::uint32_t destination, std::uint32_t self);

}  // namespace qor::zo::engine::detail
