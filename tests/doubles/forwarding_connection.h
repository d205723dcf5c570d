/*
 * Wraps one data-node connection and passes every call on with its arguments unchanged, returning
 * whatever the wrapped one answers and letting its exceptions through. A derived class overrides a
 * method to observe or break it, and calls the base method when the operation should still take
 * place. The wrapper keeps no state besides the connection it owns, so handles and relation ids
 * are those of the wrapped connection.
 */
#pragma once
// A connection to a data node that hands every operation to another one: a
// test double derives from it and overrides only the operations it watches
// or breaks.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "engine/dist/data_node_connection.h"

namespace tv_test {

class ForwardingConnection : public qor::zo::engine::DataNodeConnection {
 public:
  using Context = qor::zo::engine::Context;
  using PlanNode = qor::zo::engine::PlanNode;
  using Partitioner = qor::zo::engine::Partitioner;
  using DataNodeConnection = qor::zo::engine::DataNodeConnection;

  // Takes ownership. The connection must not be null, because the methods use it without a check.
  explicit ForwardingConnection(std::unique_ptr<DataNodeConnection> inner) : inner_(std::move(inner)) {}

  // The handle comes straight from the wrapped connection; an override that returns another one
  // must translate it back in the calls that take a handle.
  std::int64_t BeginQuery(const Context& ctx) override { return inner_->BeginQuery(ctx); }
  void EvaluatePlan(std::int64_t handle, const PlanNode& root, const qor::vector<std::uint32_t>& operands,
                    std::uint32_t result_id, void* out) override {
    inner_->EvaluatePlan(handle, root, operands, result_id, out);
  }
  void Cancel(std::int64_t handle) override { inner_->Cancel(handle); }
  std::uint64_t GetNumRows(std::uint32_t id) override { return inner_->GetNumRows(id); }
  void GetStatistics(std::uint32_t id, qor::zo::engine::RelationStatistics& statistics) override {
    inner_->GetStatistics(id, statistics);
  }
  // The wrapped connection alone deals with returned and skipped; an override that does not
  // forward has to take care of them itself.
  qor::zo::engine::FetchResult Fetch(const Context& ctx, std::int64_t handle, std::uint64_t offset, std::uint64_t count,
                                     std::uint64_t* returned, std::uint64_t* skipped) override {
    return inner_->Fetch(ctx, handle, offset, count, returned, skipped);
  }
  qor::basic_string<char> FetchString(const Context& ctx, std::int64_t handle, std::uint64_t offset,
                                      std::uint64_t count, std::uint64_t width, std::uint64_t* returned,
                                      std::uint64_t* skipped) override {
    return inner_->FetchString(ctx, handle, offset, count, width, returned, skipped);
  }
  std::uint64_t GetMemoryUsage(std::uint64_t a, std::uint64_t b) override { return inner_->GetMemoryUsage(a, b); }
  void EndQuery(std::int64_t handle) override { inner_->EndQuery(handle); }
  void MergeTempData(const Context& ctx, const std::string& name, std::uint32_t id, bool flag) override {
    inner_->MergeTempData(ctx, name, id, flag);
  }
  std::int64_t PrepareBroadcast(const std::string& name, std::uint32_t source, std::uint32_t dest, std::uint32_t n,
                                const Partitioner& partitioner, const Context& ctx) override {
    return inner_->PrepareBroadcast(name, source, dest, n, partitioner, ctx);
  }
  void StartBroadcast(std::uint32_t index, const qor::vector<std::string>& hosts,
                      const qor::vector<std::uint16_t>& ports, const qor::vector<std::int64_t>& handles) override {
    inner_->StartBroadcast(index, hosts, ports, handles);
  }
  void SetShard(std::int64_t handle, std::uint32_t sender,
                const qor::vector<std::shared_ptr<qor::zo::Stream>>& streams) override {
    inner_->SetShard(handle, sender, streams);
  }
  void CommitBroadcast(std::int64_t handle) override { inner_->CommitBroadcast(handle); }
  std::string GetHost() override { return inner_->GetHost(); }
  std::uint16_t GetPort() override { return inner_->GetPort(); }
  // The duplicate is the wrapped connection's own and not a wrapper, so calls made through it
  // bypass a derived class's overrides. A test that must also watch duplicates has to override
  // this method and wrap the result.
  std::unique_ptr<DataNodeConnection> Duplicate() override { return inner_->Duplicate(); }

 private:
  std::unique_ptr<DataNodeConnection> inner_;
};

}  // namespace tv_test
