#pragma once
// Data nodes that run in this process, each over relations of its own (a
// Database per node), reached through DataNodeConnection objects; one
// process can so evaluate over 1 to N data nodes without a network.
//
// A node keeps one record per query it began: a copy of the request's
// context, canceled by Cancel (which wakes a blocked evaluation), and the
// relation that holds the query's result. EvaluatePlan checks the query's
// cancellation, records the result relation and, on a node told to block,
// waits until the query is canceled and then raises the query's error.
// Fetch and FetchString read the visible rows of the result relation;
// the text form is comma-separated lines with NULL for null cells.
// Broadcasts are not served here.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/dist/data_node_connection.h"
#include "engine/plan/context.h"

namespace qor::zo::engine {
class Database;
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

  std::int64_t BeginQuery(const qor::zo::engine::Context& ctx);
  void EvaluatePlan(std::int64_t handle, std::uint32_t result_id);
  void Cancel(std::int64_t handle);
  void EndQuery(std::int64_t handle);
  std::uint64_t GetNumRows(std::uint32_t relation_id) const;
  void GetStatistics(std::uint32_t relation_id, qor::zo::engine::RelationStatistics& statistics) const;
  qor::zo::engine::FetchResult Fetch(const qor::zo::engine::Context& ctx, std::int64_t handle,
                                     std::uint64_t offset, std::uint64_t count, std::uint64_t* returned,
                                     std::uint64_t* skipped) const;

  // A new connection to this node.
  std::unique_ptr<qor::zo::engine::DataNodeConnection> Connect();

 private:
  struct Query {
    explicit Query(const qor::zo::engine::Context& ctx) : ctx(ctx) {}
    qor::zo::engine::Context ctx;
    std::uint32_t result_id = 0xFFFFFFFFu;
  };
  std::shared_ptr<Query> FindQuery(std::int64_t handle) const;

  std::shared_ptr<qor::zo::engine::Database> database_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::int64_t, std::shared_ptr<Query>> queries_;
  std::int64_t next_handle_ = 1;
  bool blocking_ = false;
  int blocked_ = 0;
  int cancels_ = 0;
};

// One connection per node, in node order.
qor::zo::engine::Connections Connect(const std::vector<std::shared_ptr<InProcessDataNode>>& nodes);
// count nodes named prefix0, prefix1, ...
std::vector<std::shared_ptr<InProcessDataNode>> MakeDataNodes(std::size_t count, const std::string& prefix);

}  // namespace tv::host
