/*
 * Answers every data-node operation at once with a fixed or empty result, keeps no state and never
 * throws on purpose. A derived class such as FailingLink replaces just the operations its test is
 * about, and the rest stay harmless.
 */
#pragma once
// Test double of a data-node connection that does nothing: every operation
// returns at once with an empty answer. Tests derive from it and override
// the operations they exercise.
#include <cstdint>
#include <memory>
#include <string>

#include "engine/dist/data_node_connection.h"

namespace tv_test {

class IdleDataNodeConnection : public qor::zo::engine::DataNodeConnection {
 public:
  using Context = qor::zo::engine::Context;
  using FetchResult = qor::zo::engine::FetchResult;

  // Each query gets the same handle, 1, so a test that must tell queries apart has to override
  // this.
  std::int64_t BeginQuery(const Context&) override { return 1; }
  void EvaluatePlan(std::int64_t, const qor::zo::engine::PlanNode&, const qor::vector<std::uint32_t>&, std::uint32_t,
                    void*) override {}
  void Cancel(std::int64_t) override {}
  std::uint64_t GetNumRows(std::uint32_t) override { return 0; }
  // The statistics stay as the caller passed them in.
  void GetStatistics(std::uint32_t, qor::zo::engine::RelationStatistics&) override {}
  // Neither returned nor skipped is written, here or in FetchString, so a caller that reads them
  // must have set them beforehand.
  FetchResult Fetch(const Context&, std::int64_t, std::uint64_t, std::uint64_t, std::uint64_t*,
                    std::uint64_t*) override {
    return FetchResult();
  }
  qor::basic_string<char> FetchString(const Context&, std::int64_t, std::uint64_t, std::uint64_t, std::uint64_t,
                                      std::uint64_t*, std::uint64_t*) override {
    return {};
  }
  std::uint64_t GetMemoryUsage(std::uint64_t, std::uint64_t) override { return 0; }
  void EndQuery(std::int64_t) override {}
  void MergeTempData(const Context&, const std::string&, std::uint32_t, bool) override {}
  std::int64_t PrepareBroadcast(const std::string&, std::uint32_t, std::uint32_t, std::uint32_t,
                                const qor::zo::engine::Partitioner&, const Context&) override {
    return 0;
  }
  void StartBroadcast(std::uint32_t, const qor::vector<std::string>&, const qor::vector<std::uint16_t>&,
                      const qor::vector<std::int64_t>&) override {}
  void SetShard(std::int64_t, std::uint32_t, const qor::vector<std::shared_ptr<qor::zo::Stream>>&) override {}
  void CommitBroadcast(std::int64_t) override {}
  std::string GetHost() override { return {}; }
  std::uint16_t GetPort() override { return 0; }
  // There is no second connection to give: code under test that duplicates its connection and uses
  // the result needs an override.
  std::unique_ptr<DataNodeConnection> Duplicate() override { return nullptr; }
};

}  // namespace tv_test
