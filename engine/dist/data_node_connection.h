#pragma once
// The coordinating engine's channel to one data node, implemented by the
// host: a virtual destructor and seventeen operations in this order. The
// engine receives the connections as a constant list (element i serves data
// node i), keeps none of them and makes new ones only through Duplicate,
// which may be called while another thread is inside EvaluatePlan on the
// same connection. An operation fails by throwing.
//
// EndQuery (the ninth operation) is never called by the engine; a host uses
// it to release what a data node keeps for a query.
#include <cstdint>
#include <memory>
#include <string>

#include "engine/base/containers.h"
#include "engine/exec/fetch_result.h"

namespace qor::zo {
class Stream;
}

namespace qor::zo::engine {

class Context;
class PlanNode;
class Partitioner;

// What a data node reports of a relation it holds: its rows and one value
// per column.
struct RelationStatistics {
  std::uint64_t rows = 0;
  qor::vector<std::uint64_t> columns;
};

class DataNodeConnection {
 public:
  virtual ~DataNodeConnection();
  virtual std::int64_t BeginQuery(const Context& ctx) = 0;
  virtual void EvaluatePlan(std::int64_t handle, const PlanNode& root, const qor::vector<std::uint32_t>& operands,
                            std::uint32_t result_id, void* out) = 0;
  virtual void Cancel(std::int64_t handle) = 0;
  virtual std::uint64_t GetNumRows(std::uint32_t relation_id) = 0;
  virtual void GetStatistics(std::uint32_t relation_id, RelationStatistics& statistics) = 0;
  // At most count rows of this node's part of the query's result after
  // offset rows; *returned receives the rows returned, *skipped the rows
  // passed over in this part.
  virtual FetchResult Fetch(const Context& ctx, std::int64_t handle, std::uint64_t offset, std::uint64_t count,
                            std::uint64_t* returned, std::uint64_t* skipped) = 0;
  virtual qor::basic_string<char> FetchString(const Context& ctx, std::int64_t handle, std::uint64_t offset,
                                              std::uint64_t count, std::uint64_t option, std::uint64_t* returned,
                                              std::uint64_t* skipped) = 0;
  virtual std::uint64_t GetMemoryUsage(std::uint64_t first, std::uint64_t second) = 0;
  virtual void EndQuery(std::int64_t handle) = 0;
  virtual void MergeTempData(const Context& ctx, const std::string& name, std::uint32_t relation_id,
                             bool flag) = 0;
  virtual std::int64_t PrepareBroadcast(const std::string& db_name, std::uint32_t source_id,
                                        std::uint32_t relation_id, std::uint32_t node_count,
                                        const Partitioner& partitioner, const Context& ctx) = 0;
  virtual void StartBroadcast(std::uint32_t node_index, const qor::vector<std::string>& hosts,
                              const qor::vector<std::uint16_t>& ports,
                              const qor::vector<std::int64_t>& broadcast_handles) = 0;
  virtual void SetShard(std::int64_t broadcast_handle, std::uint32_t sender_index,
                        const qor::vector<std::shared_ptr<Stream>>& streams) = 0;
  virtual void CommitBroadcast(std::int64_t broadcast_handle) = 0;
  virtual std::string GetHost() = 0;
  virtual std::uint16_t GetPort() = 0;
  // A new connection to the same data node, independent of this one.
  virtual std::unique_ptr<DataNodeConnection> Duplicate() = 0;
};

using Connections = qor::vector<std::unique_ptr<DataNodeConnection>>;
using ResultSetHandles = qor::vector<std::int64_t>;

}  // namespace qor::zo::engine
