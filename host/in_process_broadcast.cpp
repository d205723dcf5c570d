// The in-process data node's side of broadcasts.
#include <cstring>
#include <new>

#include "engine/base/error_codes.h"
#include "engine/base/memory_stream.h"
#include "engine/base/resource_pool.h"
#include "engine/base/trail.h"
#include "engine/dist/broadcast_handle.h"
#include "engine/exec/close_action.h"
#include "engine/storage/database.h"
#include "host/in_process_data_node.h"
#include "support/exception/exception.h"

namespace tv::host {

using qor::zo::Exception;
using namespace qor::zo::engine;

namespace {
[[noreturn]] void UnknownBroadcast() { throw Exception(qor::zo::error::kBadState, "broadcast is not found."); }

// The code and message of the error in flight (inside a catch block): an
// engine error's own message, without the names its trail gathered.
InProcessDataNode::BroadcastFailure FailureInFlight() {
  InProcessDataNode::BroadcastFailure failure;
  try {
    throw;
  } catch (const Exception& e) {
    const std::string text = e.what();
    const std::size_t names = std::strlen(e.GetStackTrace());
    failure.code = e.GetErrorCode();
    failure.message = text.substr(0, text.size() >= names ? text.size() - names : text.size());
  } catch (const std::bad_alloc& e) {
    failure.code = qor::GetBadAllocErrorCode();
    failure.message = e.what();
  } catch (const std::exception& e) {
    failure.code = qor::zo::error::kFailure;
    failure.message = e.what();
  } catch (...) {
    failure.code = qor::zo::error::kFailure;
  }
  return failure;
}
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
  BroadcastFailure failure;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = broadcasts_.find(handle);
    if (it == broadcasts_.end()) UnknownBroadcast();
    if (!it->second.failure) return it->second.handle;
    failure = *it->second.failure;
  }
  throw Exception(failure.code, failure.message.c_str());
}

std::int64_t InProcessDataNode::PrepareBroadcast(const std::string& db_name, std::uint32_t source_id,
                                                 std::uint32_t dest_id, std::uint32_t node_count,
                                                 const Partitioner& partitioner, const Context& ctx) {
  if (db_name != database_->GetName()) throw Exception(static_cast<int>(0x80000000u), "database is not found.");
  // The broadcast follows the cancellation of the request that prepares it.
  auto handle = std::make_shared<BroadcastHandle>(source_id, dest_id, node_count, database_, ctx.Deferred());
  handle->Prepare(partitioner);
  // Numbered by the node, never by the handle's address: a failed
  // broadcast's entry outlives its handle until every node's start has
  // ended, and a broadcast prepared meanwhile may get the same address.
  std::int64_t number = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    number = ++last_broadcast_number_;
  }
  if (qor::zo::ResourcePool* pool = ctx.GetResourcePool()) {
    // Nothing calls Start or Commit for a broadcast whose prepare failed on
    // another node: it ends with the request's pool at the latest.
    pool->Make<ReleaseHook>([node = weak_from_this(), number] {
      if (const std::shared_ptr<InProcessDataNode> self = node.lock()) self->DropBroadcast(number);
    });
  }
  std::lock_guard<std::mutex> lock(mutex_);
  BroadcastEntry& entry = broadcasts_[number];
  entry.handle = std::move(handle);
  entry.nodes = node_count;
  return number;
}

void InProcessDataNode::StartBroadcast(std::uint32_t node_index, const qor::vector<std::int64_t>& handles) {
  std::vector<std::weak_ptr<InProcessDataNode>> peers;
  PeerConnector connector;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    peers = peers_;
    connector = connector_;
  }
  const auto end_start = [&] {
    for (std::uint32_t i = 0; i < peers.size() && i < handles.size(); ++i) {
      if (const std::shared_ptr<InProcessDataNode> peer = peers[i].lock()) peer->StartEnded(handles[i]);
    }
  };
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
    // The handle knows itself by its address; the peers by this node's
    // numbers.
    qor::vector<std::int64_t> numbers = handles;
    numbers[node_index] = handle->Number();
    handle->Start(connections, node_index, numbers);
  } catch (...) {
    // Nothing of a broadcast that failed part-way stays on any node, and
    // every node keeps its error: a node still sending stops with it.
    try {
      const BroadcastFailure failure = FailureInFlight();
      for (std::uint32_t i = 0; i < peers.size() && i < handles.size(); ++i) {
        if (const std::shared_ptr<InProcessDataNode> peer = peers[i].lock()) peer->FailBroadcast(handles[i], failure);
      }
    } catch (...) {
      // No room for the error: the handles are dropped without it.
      for (std::uint32_t i = 0; i < peers.size() && i < handles.size(); ++i) {
        if (const std::shared_ptr<InProcessDataNode> peer = peers[i].lock()) peer->DropBroadcast(handles[i]);
      }
    }
    end_start();
    throw;
  }
  end_start();
}

void InProcessDataNode::FailBroadcast(std::int64_t handle, const BroadcastFailure& failure) {
  std::shared_ptr<BroadcastHandle> dropped;
  auto kept = std::make_unique<BroadcastFailure>(failure);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = broadcasts_.find(handle);
    if (it == broadcasts_.end() || it->second.failure) return;
    dropped = std::move(it->second.handle);
    it->second.failure = std::move(kept);
  }
  // The last owner ends the handle (a sender may still hold it).
}

void InProcessDataNode::StartEnded(std::int64_t handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = broadcasts_.find(handle);
  if (it == broadcasts_.end()) return;
  ++it->second.starts_ended;
  if (it->second.failure && it->second.starts_ended >= it->second.nodes) broadcasts_.erase(it);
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
    dropped = std::move(it->second.handle);
    broadcasts_.erase(it);
  }
  // The last owner ends the handle: its worker stops and its rows go.
}

std::size_t InProcessDataNode::LiveBroadcasts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::size_t live = 0;
  for (const auto& [number, entry] : broadcasts_) live += entry.handle ? 1 : 0;
  return live;
}

}  // namespace tv::host
