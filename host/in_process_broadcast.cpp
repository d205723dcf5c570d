// The in-process data node's side of broadcasts.
#include "engine/base/error_codes.h"
#include "engine/base/memory_stream.h"
#include "engine/base/trail.h"
#include "engine/dist/broadcast_handle.h"
#include "engine/storage/database.h"
#include "host/in_process_data_node.h"
#include "support/exception/exception.h"

namespace tv::host {

using qor::zo::Exception;
using namespace qor::zo::engine;

namespace {
[[noreturn]] void UnknownBroadcast() { throw Exception(qor::zo::error::kBadState, "broadcast is not found."); }
}  // namespace

void LinkDataNodes(const std::vector<std::shared_ptr<InProcessDataNode>>& nodes) {
  for (const auto& node : nodes) node->SetPeers(nodes);
}

void InProcessDataNode::SetPeers(const std::vector<std::shared_ptr<InProcessDataNode>>& peers) {
  std::lock_guard<std::mutex> lock(mutex_);
  peers_.assign(peers.begin(), peers.end());
}

void InProcessDataNode::SetPeerConnector(PeerConnector connector) {
  std::lock_guard<std::mutex> lock(mutex_);
  connector_ = std::move(connector);
}

std::shared_ptr<BroadcastHandle> InProcessDataNode::FindBroadcast(std::int64_t handle) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = broadcasts_.find(handle);
  if (it == broadcasts_.end()) UnknownBroadcast();
  return it->second;
}

std::int64_t InProcessDataNode::PrepareBroadcast(const std::string& db_name, std::uint32_t source_id,
                                                 std::uint32_t dest_id, std::uint32_t node_count,
                                                 const Partitioner& partitioner, const Context& ctx) {
  if (db_name != database_->GetName()) throw Exception(static_cast<int>(0x80000000u), "database is not found.");
  // The broadcast follows the cancellation of the request that prepares it.
  auto handle = std::make_shared<BroadcastHandle>(source_id, dest_id, node_count, database_, ctx.Deferred());
  handle->Prepare(partitioner);
  std::lock_guard<std::mutex> lock(mutex_);
  broadcasts_[handle->Number()] = handle;
  return handle->Number();
}

void InProcessDataNode::StartBroadcast(std::uint32_t node_index, const qor::vector<std::int64_t>& handles) {
  std::vector<std::weak_ptr<InProcessDataNode>> peers;
  PeerConnector connector;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    peers = peers_;
    connector = connector_;
  }
  try {
    if (node_index >= handles.size() || peers.size() != handles.size()) {
      throw Exception(qor::zo::error::kBadState, "invalid connection parameter.");
    }
    const std::shared_ptr<BroadcastHandle> handle = FindBroadcast(handles[node_index]);
    Connections connections;
    for (std::uint32_t i = 0; i < peers.size(); ++i) {
      if (connector) {
        connections.push_back(connector(i));
      } else {
        const std::shared_ptr<InProcessDataNode> peer = peers[i].lock();
        if (!peer) throw Exception(qor::zo::error::kBadState, "data node is gone.");
        connections.push_back(peer->Connect());
      }
    }
    handle->Start(connections, node_index, handles);
  } catch (...) {
    // Nothing of a broadcast that failed part-way stays on any node.
    for (std::uint32_t i = 0; i < peers.size() && i < handles.size(); ++i) {
      if (const std::shared_ptr<InProcessDataNode> peer = peers[i].lock()) peer->DropBroadcast(handles[i]);
    }
    throw;
  }
}

void InProcessDataNode::SetShard(std::int64_t handle, std::uint32_t sender,
                                 const qor::vector<std::shared_ptr<qor::zo::Stream>>& streams) {
  const std::shared_ptr<BroadcastHandle> broadcast = FindBroadcast(handle);
  MemoryStreams set = broadcast->AllocateMemoryStreams();
  if (set.size() != streams.size()) throw Exception(qor::zo::error::kBadState, "invalid column streams.");
  // The sender rewrites its streams as soon as this returns: copy them.
  for (std::size_t c = 0; c < streams.size(); ++c) {
    qor::zo::Stream& from = *streams[c];
    qor::zo::MemoryStream& to = *set[c];
    to.clear();
    const std::size_t size = from.size();
    qor::basic_string<char> bytes(size, '\0');
    from.seek(0);
    if (from.read(bytes.data(), size) != size) throw Exception(qor::zo::error::kBadState, "short column stream.");
    to.write(bytes.data(), size);
    to.seek(0);
  }
  broadcast->SetShard(sender, std::move(set));
}

void InProcessDataNode::CommitBroadcast(std::int64_t handle) {
  const std::shared_ptr<BroadcastHandle> broadcast = FindBroadcast(handle);
  try {
    broadcast->Commit();
  } catch (...) {
    DropBroadcast(handle);
    throw;
  }
  DropBroadcast(handle);
}

void InProcessDataNode::DropBroadcast(std::int64_t handle) {
  std::shared_ptr<BroadcastHandle> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = broadcasts_.find(handle);
    if (it == broadcasts_.end()) return;
    dropped = std::move(it->second);
    broadcasts_.erase(it);
  }
  // The last owner ends the handle: its worker stops and its rows go.
}

std::size_t InProcessDataNode::LiveBroadcasts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return broadcasts_.size();
}

}  // namespace tv::host
