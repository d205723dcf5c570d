/*
 * Runs a data node's query calls directly on a database in this process, with a connection object
 * that forwards the coordinator's calls to a shared node. BeginQuery makes a handle and a record,
 * EvaluatePlan finds the record and stores the result relation's id in it, and Fetch reads the
 * relation through that id, so an evaluation or BindResult has to come before a fetch. One mutex
 * guards the query table, the counters and the blocking flag; one condition variable announces
 * both blocked evaluations and cancels. Plans are evaluated and rows fetched outside the mutex, on
 * a shared pointer to the record.
 */
#include "host/in_process_data_node.h"

#include <algorithm>

#include "engine/base/error_codes.h"
#include "engine/base/memory_stream.h"
#include "engine/base/resource_pool.h"
#include "engine/exec/close_action.h"
#include "engine/exec/fetch_result.h"
#include "engine/exec/relation_fetch.h"
#include "engine/plan/plan_tree.h"
#include "engine/storage/catalogue.h"
#include "engine/storage/database.h"
#include "engine/storage/normal_relation.h"
#include "engine/storage/relation_access.h"
#include "engine/storage/row_order_values.h"
#include "host/host_context.h"
#include "platform/system_info.h"
#include "support/exception/exception.h"

namespace tv::host {
namespace {

using qor::zo::Exception;
using namespace qor::zo::engine;

// The node as a data node receives it: written to its stream form and read
// back, so that no evaluation writes into the coordinator's plan objects.
std::unique_ptr<BaseNode> OwnCopy(const BaseNode& node) {
  qor::zo::MemoryStream stream;
  BaseNode::Save(node, &stream);
  // Saving leaves the position behind the written bytes; Load has to start at the first of them.
  stream.seek(0);
  return BaseNode::Load(&stream);
}

// Shares ownership of the node, so the node lives at least as long as a connection to it. Handles
// belong to the node, not to the connection: a query begun through one connection can be fetched
// or ended through another, including one made by Duplicate.
class InProcessConnection : public DataNodeConnection {
 public:
  explicit InProcessConnection(std::shared_ptr<InProcessDataNode> node) : node_(std::move(node)) {}

  std::int64_t BeginQuery(const Context& ctx) override { return node_->BeginQuery(ctx); }
  void EvaluatePlan(std::int64_t handle, const PlanNode& root, const qor::vector<std::uint32_t>& operands,
                    std::uint32_t result_id, void*) override {
    node_->EvaluatePlan(handle, root, operands, result_id);
  }
  void Cancel(std::int64_t handle) override { node_->Cancel(handle); }
  std::uint64_t GetNumRows(std::uint32_t relation_id) override { return node_->GetNumRows(relation_id); }
  void GetStatistics(std::uint32_t relation_id, RelationStatistics& statistics) override {
    node_->GetStatistics(relation_id, statistics);
  }
  FetchResult Fetch(const Context& ctx, std::int64_t handle, std::uint64_t offset, std::uint64_t count,
                    std::uint64_t* returned, std::uint64_t* skipped) override {
    return node_->Fetch(ctx, handle, offset, count, returned, skipped);
  }
  qor::basic_string<char> FetchString(const Context& ctx, std::int64_t handle, std::uint64_t offset,
                                      std::uint64_t count, std::uint64_t, std::uint64_t* returned,
                                      std::uint64_t* skipped) override {
    // The text form takes the same path as Fetch, so a canceled query, a missing result and the
    // two counts behave alike in both. A row holding 1 and a null becomes "1,NULL".
    const FetchResult rows = node_->Fetch(ctx, handle, offset, count, returned, skipped);
    FetchResultHelper::TextOption option;
    option.column_separator_ = ",";
    option.row_separator_ = "\n";
    option.null_str_ = "NULL";
    return FetchResultHelper::ToString(rows, option);
  }
  std::uint64_t GetMemoryUsage(std::uint64_t, std::uint64_t) override { return 0; }
  void EndQuery(std::int64_t handle) override { node_->EndQuery(handle); }
  void MergeTempData(const Context& ctx, const std::string& db_name, std::uint32_t relation_id, bool flag) override {
    node_->MergeTempData(ctx, db_name, relation_id, flag);
  }
  std::int64_t PrepareBroadcast(const std::string& db_name, std::uint32_t source_id, std::uint32_t dest_id,
                                std::uint32_t node_count, const Partitioner& partitioner, const Context& ctx) override {
    return node_->PrepareBroadcast(db_name, source_id, dest_id, node_count, partitioner, ctx);
  }
  void StartBroadcast(std::uint32_t node_index, const qor::vector<std::string>&, const qor::vector<std::uint16_t>&,
                      const qor::vector<std::int64_t>& handles) override {
    node_->StartBroadcast(node_index, handles);
  }
  void SetShard(std::int64_t handle, std::uint32_t sender,
                const qor::vector<std::shared_ptr<qor::zo::Stream>>& streams) override {
    node_->SetShard(handle, sender, streams);
  }
  void CommitBroadcast(std::int64_t handle) override { node_->CommitBroadcast(handle); }
  std::string GetHost() override { return "in-process"; }
  std::uint16_t GetPort() override { return 0; }
  std::unique_ptr<DataNodeConnection> Duplicate() override { return std::make_unique<InProcessConnection>(node_); }

 private:
  std::shared_ptr<InProcessDataNode> node_;
};

}  // namespace

InProcessDataNode::Query::Query(const Context& ctx, std::shared_ptr<RowOrderBudget> budget)
    : ctx(ContextHostAccess::CopyWithError(ctx)), request(ContextHostAccess::CancellationOf(ctx)) {
  // In this body the bare name ctx is the parameter, the request's own context. this->ctx reaches
  // the node's copy, so the budget is set on the copy and the request's context stays as it was.
  ContextHostAccess::SetRowOrderBudget(this->ctx, std::move(budget));
}

InProcessDataNode::InProcessDataNode(const std::string& name)
    : database_(std::make_shared<Database>(name, std::string())),
      row_order_budget_(std::make_shared<RowOrderBudget>()) {}

InProcessDataNode::~InProcessDataNode() = default;

void InProcessDataNode::MergeTempData(const Context&, const std::string& db_name, std::uint32_t, bool) {
  // The name is checked before the count goes up, so a refused call leaves merges_ unchanged.
  if (db_name != database_->GetName()) throw Exception(static_cast<int>(0x80000000u), "database is not found.");
  std::lock_guard<std::mutex> lock(mutex_);
  ++merges_;
}

int InProcessDataNode::Merges() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return merges_;
}

void InProcessDataNode::SetBlocking(bool blocking) {
  std::lock_guard<std::mutex> lock(mutex_);
  blocking_ = blocking;
}

// Takes mutex_ itself, so a caller must not hold it already: the mutex is not recursive. The
// returned shared pointer keeps the record alive for a call in progress even if EndQuery erases
// the table's entry meanwhile.
std::shared_ptr<InProcessDataNode::Query> InProcessDataNode::FindQuery(std::int64_t handle) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = queries_.find(handle);
  if (it == queries_.end()) throw Exception(qor::zo::error::kBadState, "unknown query handle.");
  return it->second;
}

void InProcessDataNode::BindResult(std::int64_t handle, std::uint32_t relation_id) {
  // The id is not checked here; one that names no relation shows up in Fetch as a query without a
  // result.
  FindQuery(handle)->result_id = relation_id;
}

int InProcessDataNode::Blocked() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return blocked_;
}

int InProcessDataNode::Cancels() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cancels_;
}

void InProcessDataNode::WaitUntilBlocked(int count) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // Woken by the notify in WaitWhileBlocking. The test is "at least count", so it returns at once
  // if enough evaluations are blocked already, and it has no time limit.
  changed_.wait(lock, [&] { return blocked_ >= count; });
}

std::int64_t InProcessDataNode::BeginQuery(const Context& ctx) {
  auto query = std::make_shared<Query>(ctx, row_order_budget_);
  std::int64_t handle;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The counter only goes up, so a late call with an ended handle gets "unknown query handle."
    // and never reaches a newer query.
    handle = next_handle_++;
    queries_.emplace(handle, std::move(query));
  }
  // A request with a pool ends its queries here when the pool ends.
  if (qor::zo::ResourcePool* pool = ctx.GetResourcePool()) {
    try {
      // The hook holds the node weakly: it neither keeps the node alive until the pool ends nor
      // touches a node that is gone. If the query was ended before, the hook's EndQuery finds
      // nothing to erase and does no harm.
      pool->Make<ReleaseHook>([node = weak_from_this(), handle] {
        if (const std::shared_ptr<InProcessDataNode> self = node.lock()) self->EndQuery(handle);
      });
    } catch (...) {
      // The caller never receives the handle when the hook cannot be made, so nobody else could
      // end this record.
      EndQuery(handle);
      throw;
    }
  }
  return handle;
}

void InProcessDataNode::EvaluatePlan(std::int64_t handle, std::uint32_t result_id) {
  const std::shared_ptr<Query> query = FindQuery(handle);
  query->ctx.ThrowIfCanceled();
  query->result_id = result_id;
  WaitWhileBlocking(*query);
}

void InProcessDataNode::EvaluatePlan(std::int64_t handle, const PlanNode& root,
                                     const qor::vector<std::uint32_t>& operands, std::uint32_t result_id) {
  const std::shared_ptr<Query> query = FindQuery(handle);
  query->ctx.ThrowIfCanceled();
  if (root.GetNode() == nullptr) throw Exception(static_cast<int>(0x9020FFFFu), "node_ is null.");
  const std::unique_ptr<BaseNode> node = OwnCopy(*root.GetNode());
  qor::zo::ResourcePool* pool = query->ctx.GetResourcePool();
  // The target's drop is registered before the evaluation, so that what a
  // failed evaluation registered under it goes with the pool too.
  if (pool != nullptr && IsTempRelationID(result_id)) DropWithPool(*pool, result_id);
  const std::uint32_t id = node->Evaluate(query->ctx, operands, static_cast<std::int32_t>(result_id), database_.get());
  // Reached only when the evaluation succeeds. After a failure the record keeps its earlier id, at
  // first 0xFFFFFFFF.
  query->result_id = id;
  // The target id has its hook already, so a second one is made only when the evaluation returned
  // a different temporary id. An id that is not temporary gets no hook, so a lasting relation of
  // the node survives the pool.
  if (pool != nullptr && id != result_id && IsTempRelationID(id)) {
    try {
      DropWithPool(*pool, id);
    } catch (...) {
      // Without a hook nothing would drop this relation when the pool ends, so it goes now, before
      // the error is passed on.
      database_->RemoveRelation(id);
      throw;
    }
  }
  // Blocking comes last, so a query that waits here has its result stored and recorded.
  WaitWhileBlocking(*query);
}

void InProcessDataNode::DropWithPool(qor::zo::ResourcePool& pool, std::uint32_t id) {
  pool.Make<ReleaseHook>([database = std::weak_ptr<Database>(database_), id] {
    const std::shared_ptr<Database> db = database.lock();
    // The relation may be absent, because the hook for a target is made before the evaluation that
    // may fail to create it.
    if (db && db->GetConstRelation(id)) db->RemoveRelation(id);
  });
}

void InProcessDataNode::WaitWhileBlocking(Query& query) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The flag is read only on entry: SetBlocking(false) does not release evaluations that wait
  // already, only a cancel does.
  if (!blocking_) return;
  ++blocked_;
  changed_.notify_all();
  // Every cancel on the node wakes all waiters, and each tests its own query. With two blocked and
  // one canceled, one leaves, the other sleeps again, and blocked_ goes from 2 to 1.
  changed_.wait(lock, [&] { return query.ctx.IsCanceled(); });
  --blocked_;
  lock.unlock();
  query.ctx.ThrowIfCanceled();
}

void InProcessDataNode::Cancel(std::int64_t handle) {
  // The lookup locks mutex_ and releases it, so it must come before the lock below or the thread
  // would block itself. An unknown handle raises here and is not counted.
  const std::shared_ptr<Query> query = FindQuery(handle);
  std::lock_guard<std::mutex> lock(mutex_);
  ++cancels_;
  // Canceling under the mutex keeps a waiter from missing it: the change cannot fall between the
  // waiter's test of its query and its going to sleep.
  ContextHostAccess::CancelLike(query->ctx, *query->request);
  changed_.notify_all();
}

// Unlike the calls that go through FindQuery, this accepts an unknown handle, so ending a query
// twice is allowed.
void InProcessDataNode::EndQuery(std::int64_t handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  queries_.erase(handle);
}

// A missing relation counts as 0 rows, so the answer does not tell it from an empty one.
std::uint64_t InProcessDataNode::GetNumRows(std::uint32_t relation_id) const {
  const auto relation = database_->GetConstRelation(relation_id);
  // The coordinator asks after every step: a selection's rows are counted
  // on every core rather than on the asking thread alone (the count of
  // cores is read once per process; asking the system costs more than most
  // counts).
  return relation ? CountRows(*relation, static_cast<std::int32_t>(tv::platform::HardwareThreadCount())) : 0;
}

void InProcessDataNode::GetStatistics(std::uint32_t relation_id, RelationStatistics& statistics) const {
  statistics.rows = GetNumRows(relation_id);
  // Cleared before the lookup, so a reused object keeps no old columns: a missing relation gives 0
  // rows and no columns. Otherwise there is one entry per column, in column order, with 0 for a
  // column without a dictionary.
  statistics.columns.clear();
  const auto relation = database_->GetRelation(relation_id);
  if (!relation) return;
  // The distinct count is the number of values (the key bound counts the
  // gaps a load left too).
  for (std::uint16_t c = 0; c < relation->GetNumColumns(); ++c) {
    const std::shared_ptr<Dictionary> dictionary = GetDictionary(*relation, c);
    statistics.columns.push_back(dictionary ? dictionary->Size() : 0);
  }
}

FetchResult InProcessDataNode::Fetch(const Context& ctx, std::int64_t handle, std::uint64_t offset,
                                     std::uint64_t count, std::uint64_t* returned, std::uint64_t* skipped) const {
  const std::shared_ptr<Query> query = FindQuery(handle);
  query->ctx.ThrowIfCanceled();
  const auto relation = database_->GetConstRelation(query->result_id);
  if (!relation) throw Exception(qor::zo::error::kBadState, "the query has no result relation.");
  FetchResult out = qor::zo::engine::Fetch(ctx, *relation, offset, count);
  if (returned != nullptr) *returned = out.GetNumRows();
  // The offset may lie past the end: with 10 rows, offset 4 skips 4 and offset 25 skips 10. The
  // rows are counted only if the caller asks for this number.
  if (skipped != nullptr) *skipped = std::min(offset, CountRows(*relation));
  return out;
}

std::unique_ptr<DataNodeConnection> InProcessDataNode::Connect() {
  // The node must be owned by a shared pointer, as MakeDataNodes arranges; otherwise
  // shared_from_this throws.
  return std::make_unique<InProcessConnection>(shared_from_this());
}

Connections Connect(const std::vector<std::shared_ptr<InProcessDataNode>>& nodes) {
  Connections connections;
  for (const auto& node : nodes) connections.push_back(node->Connect());
  return connections;
}

std::vector<std::shared_ptr<InProcessDataNode>> MakeDataNodes(std::size_t count, const std::string& db_name) {
  std::vector<std::shared_ptr<InProcessDataNode>> nodes;
  for (std::size_t i = 0; i < count; ++i) nodes.push_back(std::make_shared<InProcessDataNode>(db_name));
  // Linking waits until the list is complete, since it makes each node a peer of all the others.
  LinkDataNodes(nodes);
  return nodes;
}

}  // namespace tv::host
