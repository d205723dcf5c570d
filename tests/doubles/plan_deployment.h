#pragma once
// A coordinator over count in-process data nodes that know each other, for
// the tests that run plans end to end through EvaluatePlan and Fetch: the
// coordinator's database, the data nodes, a connection to each and the
// result handles of the last plan run. A test's own fixture derives from it
// and adds its tables, rows and ways of reading results.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/dist/result_access.h"
#include "engine/exec/context.h"
#include "engine/plan/plan_tree.h"
#include "engine/storage/database.h"
#include "engine/storage/normal_relation.h"
#include "host/in_process_data_node.h"

namespace tv_test {

struct PlanDeployment {
  PlanDeployment(std::size_t count, const std::string& name);
  // The same, with the coordinator's requests run in a copy of ctx.
  PlanDeployment(std::size_t count, const std::string& name, const qor::zo::engine::Context& ctx);

  // Evaluates the plan, keeps its result handles and returns the result's
  // id; rows (when set) receives the result's row count.
  std::uint32_t Run(const qor::zo::engine::PlanTree& plan, std::uint64_t* rows = nullptr);
  // Creates the table through a plan: on the coordinator and every node.
  std::uint32_t Create(const qor::zo::engine::Definition& definition);
  // An empty table registered under one id on the coordinator and on every
  // data node.
  std::uint32_t Register(const qor::zo::engine::Definition& definition);
  // The share of table id that data node node holds.
  qor::zo::engine::NormalRelation& Table(std::size_t node, std::uint32_t id);
  // The rows of result id of the last plan run, node after node.
  qor::zo::engine::FetchResult Fetched(std::uint32_t id);

  qor::zo::engine::Context ctx;
  qor::zo::engine::Database db;
  std::vector<std::shared_ptr<tv::host::InProcessDataNode>> nodes;
  qor::zo::engine::Connections connections;
  qor::zo::engine::ResultSetHandles handles;
};

}  // namespace tv_test
