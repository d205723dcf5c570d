/*
 * Writes one block of a part into column streams and passes them to the receiving node's handle.
 */
#include "engine/dist/broadcast_send.h"

#include "engine/exec/relation_stream.h"
#include "engine/storage/relation.h"

namespace qor::zo::engine::detail {

void SendShardToDataNode(Relation& relation, const std::shared_ptr<BaseDynamicBitmap>& block, const Context& ctx,
                         const qor::vector<std::shared_ptr<Stream>>& streams,
                         qor::vector<BaseDynamicBitmap>& null_flags, qor::vector<BaseDynamicBitmap>& used_ids,
                         const Connections& connections, const qor::vector<std::int64_t>& handles,
                         std::uint32_t destination, std::uint32_t self) {
  // Must come before SaveRelation, which learns from the relation which rows to write.
  relation.ReferResultBitmap(block);
  SaveRelation(ctx, relation, streams, null_flags, used_ids);
  // Start has checked that both vectors hold one entry per node.
  connections[destination]->SetShard(handles[destination], self, streams);
}

}  // namespace qor::zo::engine::detail
