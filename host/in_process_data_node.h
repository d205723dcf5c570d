#pragma once
// Data nodes that run in this process, each over relations of its own (a
// Database per node), reached through DataNodeConnection objects; one
// process can so evaluate over 1 to N data nodes without a network.
//
// A node keeps one record per query it began: a copy of the request's
// context, canceled by Cancel (which wakes a blocked evaluation) with the
// code and message the host cancelled the request with, if it gave them,
// and the relation that holds the query's result. EvaluatePlan checks the
// query's cancellation, evaluates its own copy of the plan's node (read back from
// the node's stream form, as a remote node receives it) over this node's
// own relations, records its result relation and, on a node told to block,
// waits until the query is canceled and then raises the query's error.
// A node's queries count the row-order copies of its columns in a budget of
// the node's own, under the cap a remote node would apply in its process.
// Fetch and FetchString read the visible rows of the result relation;
// the text form is comma-separated lines with NULL for null cells.
//
// Broadcasts: PrepareBroadcast makes and prepares a BroadcastHandle over
// this node's database, on a context that follows the cancellation of the
// one it is given, and keeps it under its number; StartBroadcast sends
// through connections to the peer nodes (LinkDataNodes; a test may replace
// the connector); SetShard copies a received block into streams of the
// handle's pool and queues them; CommitBroadcast stores the result and ends
// the handle. When a start fails, every node of the broadcast drops its
// handle, so no node keeps rows of a broadcast that did not complete, and
// keeps the error that failed it: a node still sending to it, or starting
// afterwards, stops with that error (its code and message) rather than an
// error of its own, so the request ends with the error that started the
// failure. The record goes once every node's start has ended. A node
// numbers its broadcasts 1, 2, 3, ...: a number never names two of them. A broadcast
// prepared under a request with a resource pool goes when the pool ends if
// it is still there (a prepare failed on another node, or the request ended
// before it was started or committed). A dropped or unknown handle number
// is refused.
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/dist/data_node_connection.h"
#include "engine/exec/context.h"

namespace qor::zo {
class ResourcePool;
}

namespace qor::zo::engine {
class BroadcastHandle;
class Database;
class RowOrderBudget;
}

namespace tv::host {

class InProcessDataNode : public std::enable_shared_from_this<InProcessDataNode> {
 public:
  explicit InProcessDataNode(const std::string& name);
  ~InProcessDataNode();

  const std::shared_ptr<qor::zo::engine::Database>& GetDatabase() const { return database_; }
  // Makes EvaluatePlan wait for the query's cancellation.
  void SetBlocking(bool blocking);
  // Binds a query's result to a relation of this node.
  void BindResult(std::int64_t handle, std::uint32_t relation_id);
  // Evaluations now blocked, and Cancel calls received.
  int Blocked() const;
  int Cancels() const;
  // Waits until count evaluations are blocked.
  void WaitUntilBlocked(int count) const;

  // The query's record stays until EndQuery or, for a request with a
  // resource pool, until the pool ends.
  std::int64_t BeginQuery(const qor::zo::engine::Context& ctx);
  // The node keeps its temporary results in its own database already, so
  // there is nothing to merge: the call checks the database name as a
  // broadcast does (0x80000000 "database is not found.") and is counted.
  void MergeTempData(const qor::zo::engine::Context& ctx, const std::string& db_name, std::uint32_t relation_id,
                     bool flag);
  int Merges() const;
  // Records result_id as the query's result without evaluating anything.
  void EvaluatePlan(std::int64_t handle, std::uint32_t result_id);
  // Evaluates the root's node over this node's relations with the target
  // id; the id it returns becomes the query's result. A temporary result of
  // a request with a resource pool, under the target id (whether the
  // evaluation ends or fails) or the id returned, is dropped when the pool
  // ends, as the coordinator drops its own (a data node server does so on
  // the close request); without a pool it stays until the node ends.
  // So a merge that runs nested EvaluatePlan calls and one-node plans on
  // the request's own context (the Join node's merge: its delta relation,
  // tagged in place, and its key relation) finds their temporary results
  // under their ids on this node until the request's pool ends: a nested
  // call begins a query of its own here, but its results belong to the
  // same pool and are not dropped when that query ends.
  void EvaluatePlan(std::int64_t handle, const qor::zo::engine::PlanNode& root,
                    const qor::vector<std::uint32_t>& operands, std::uint32_t result_id);
  void Cancel(std::int64_t handle);
  void EndQuery(std::int64_t handle);
  std::uint64_t GetNumRows(std::uint32_t relation_id) const;
  void GetStatistics(std::uint32_t relation_id, qor::zo::engine::RelationStatistics& statistics) const;
  qor::zo::engine::FetchResult Fetch(const qor::zo::engine::Context& ctx, std::int64_t handle,
                                     std::uint64_t offset, std::uint64_t count, std::uint64_t* returned,
                                     std::uint64_t* skipped) const;

  // A new connection to this node.
  std::unique_ptr<qor::zo::engine::DataNodeConnection> Connect();

  using PeerConnector = std::function<std::unique_ptr<qor::zo::engine::DataNodeConnection>(std::uint32_t index)>;
  // The nodes a broadcast reaches, in node order (held weakly).
  void SetPeers(const std::vector<std::shared_ptr<InProcessDataNode>>& peers);
  // Replaces the connections StartBroadcast sends through.
  void SetPeerConnector(PeerConnector connector);

  std::int64_t PrepareBroadcast(const std::string& db_name, std::uint32_t source_id, std::uint32_t dest_id,
                                std::uint32_t node_count, const qor::zo::engine::Partitioner& partitioner,
                                const qor::zo::engine::Context& ctx);
  void StartBroadcast(std::uint32_t node_index, const qor::vector<std::int64_t>& handles);
  void SetShard(std::int64_t handle, std::uint32_t sender, const qor::vector<std::shared_ptr<qor::zo::Stream>>& streams);
  void CommitBroadcast(std::int64_t handle);
  // Ends an uncommitted broadcast: what it received is dropped.
  void DropBroadcast(std::int64_t handle);
  // Broadcasts prepared and not yet committed or dropped.
  std::size_t LiveBroadcasts() const;

  // The error that failed a broadcast: its code and message.
  struct BroadcastFailure {
    int code = 0;
    std::string message;
  };

 private:
  struct Query {
    // ctx's copy counts its row-order copies in budget.
    Query(const qor::zo::engine::Context& ctx, std::shared_ptr<qor::zo::engine::RowOrderBudget> budget);
    qor::zo::engine::Context ctx;
    // The cancellation of the request's own context: a cancel gives the
    // node's copy the error the host cancelled the request with.
    std::shared_ptr<const qor::zo::engine::Context::CancelState> request;
    std::uint32_t result_id = 0xFFFFFFFFu;
  };
  std::shared_ptr<Query> FindQuery(std::int64_t handle) const;
  // A broadcast of this node: its handle until it fails, then the error
  // that failed it; the starts of the broadcast's nodes that have ended.
  struct BroadcastEntry {
    std::shared_ptr<qor::zo::engine::BroadcastHandle> handle;
    std::unique_ptr<BroadcastFailure> failure;
    std::uint32_t nodes = 0;
    std::uint32_t starts_ended = 0;
  };
  // The live handle; raises the failure of a failed broadcast, or
  // "broadcast is not found." (0x9020FFFF).
  std::shared_ptr<qor::zo::engine::BroadcastHandle> FindBroadcast(std::int64_t handle) const;
  // Drops the handle and keeps failure, unless an earlier one is kept.
  void FailBroadcast(std::int64_t handle, const BroadcastFailure& failure);
  // One node's start of the broadcast has ended; a failed broadcast's
  // record goes with the last.
  void StartEnded(std::int64_t handle);
  void WaitWhileBlocking(Query& query);
  // Removes the relation id (when it is there) once the pool ends.
  void DropWithPool(qor::zo::ResourcePool& pool, std::uint32_t id);

  std::shared_ptr<qor::zo::engine::Database> database_;
  std::shared_ptr<qor::zo::engine::RowOrderBudget> row_order_budget_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::int64_t, std::shared_ptr<Query>> queries_;
  std::int64_t next_handle_ = 1;
  bool blocking_ = false;
  int blocked_ = 0;
  int cancels_ = 0;
  int merges_ = 0;
  std::map<std::int64_t, BroadcastEntry> broadcasts_;
  // Broadcast numbers count up from 1 per node, so no number is seen twice.
  std::int64_t last_broadcast_number_ = 0;
  std::vector<std::weak_ptr<InProcessDataNode>> peers_;
  PeerConnector connector_;
};

// One connection per node, in node order.
qor::zo::engine::Connections Connect(const std::vector<std::shared_ptr<InProcessDataNode>>& nodes);
// Makes every node a peer of every other, in the order given.
void LinkDataNodes(const std::vector<std::shared_ptr<InProcessDataNode>>& nodes);
// count linked nodes for a coordinator whose database is named db_name:
// every node's database carries that name, since the coordinator names its
// own database in every broadcast it drives (an aggregation over two or
// more nodes, a spread ORDER BY) and a node refuses a broadcast for another
// database (0x80000000 "database is not found.").
std::vector<std::shared_ptr<InProcessDataNode>> MakeDataNodes(std::size_t count, const std::string& db_name);

}  // namespace tv::host
