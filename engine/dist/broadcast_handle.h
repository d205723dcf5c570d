#pragma once
// One data node's side of a broadcast: the rows of a local relation (the
// source) go to the data nodes a partitioner chooses, and what arrives here
// is collected into a new relation (the destination) that Commit stores as
// a temporary relation of the node's database.
//
//   Prepare(partitioner)      split the source into one part per node and
//                             start the receiving worker
//   Start(connections, self, handles)
//                             hand the own part to this handle, send every
//                             other part in blocks, one memory stream per
//                             column (the relation stream form)
//   SetShard(...)             queue a part (own share) or a received block
//   Commit()                  wait until everything queued is merged, then
//                             store the destination
//
// One worker thread per broadcast merges the queued tasks one after another;
// the queue holds at most 2 x N tasks and producers wait while it is full.
// The worker's first failure is kept and rethrown by Commit. A handle
// destroyed without Commit cancels its broadcast: what it received is
// dropped and nothing is stored.
//
// A handle is named across data nodes by its number (its address). Every
// live handle is in a process-wide registry; Find turns a number back into
// a handle only when it names a live one.
//
// The members are defined in broadcast_handle.cpp, over the receive state of
// broadcast_impl.h, whose class nests in this one: this header stays below
// both.
#include <cstdint>
#include <memory>

#include "engine/base/containers.h"
#include "engine/dist/data_node_connection.h"

namespace qor::zo {
class MemoryStream;
}

namespace qor::zo::engine {

class Context;
class Database;
class Partitioner;
class Relation;

using MemoryStreams = qor::vector<std::shared_ptr<MemoryStream>>;

class BroadcastHandle {
 public:
  class Impl;

  BroadcastHandle(std::uint32_t source_id, std::uint32_t dest_id, std::uint32_t num_data_nodes,
                  const std::shared_ptr<Database>& database, Context ctx);
  BroadcastHandle(const BroadcastHandle&) = delete;
  BroadcastHandle& operator=(const BroadcastHandle&) = delete;
  ~BroadcastHandle();

  void Prepare(const Partitioner& partitioner);
  // handles[i] is the number of this broadcast's handle on node i; the
  // entry at self must name this handle.
  void Start(const Connections& connections, std::uint32_t self, const qor::vector<std::int64_t>& handles);
  void SetShard(std::uint32_t source, const std::shared_ptr<const Relation>& part);
  void SetShard(std::uint32_t source, MemoryStreams streams);
  // A free set of streams, one per destination column, to fill with a block.
  MemoryStreams AllocateMemoryStreams();
  void Commit();

  std::int64_t Number() const noexcept { return static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(this)); }
  // The live handle of that number, or null.
  static BroadcastHandle* Find(std::int64_t number);

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace qor::zo::engine
