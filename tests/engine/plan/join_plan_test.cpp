// A join plan over in-process data nodes: the fact spread over the nodes,
// the dimensions (replicated) on every node; Inner and Left dimensions give
// the same rows over 1 and 3 nodes, a Right join over 3 nodes needs the
// merge that is not built yet.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "engine/plan/catalogue_nodes.h"
#include "engine/exec/context.h"
#include "engine/plan/evaluate_plan.h"
#include "engine/exec/fetch_result.h"
#include "engine/plan/join_node.h"
#include "engine/plan/relation_nodes.h"
#include "engine/dist/result_access.h"
#include "engine/storage/database.h"
#include "engine/storage/normal_relation.h"
#include "host/in_process_data_node.h"
#include "tests/engine/base/expect_error.h"
#include "tests/engine/plan/plan_test_util.h"
#include "tests/engine/storage/normal_relation_test_util.h"

namespace {

namespace engine = qor::zo::engine;
using engine::Definition;
using engine::PlanTree;
using tv_test::Int;
using tv_test::Named;
using tv_test::Null;
using tv_test::Rel;
using tv_test::Row;
using tv_test::Vertex;

using Cells = std::vector<std::string>;

const Definition kFact = Named("f", {"k1", "k2", "v"});
const Definition kFirst = Named("d1", {"id", "w"}, 1);
const Definition kSecond = Named("d2", {"id", "x"}, 1);

struct Deployment {
  Deployment(std::size_t count, const std::string& name) : db(name, "") {
    for (std::size_t i = 0; i < count; ++i) nodes.push_back(std::make_shared<tv::host::InProcessDataNode>(name));
    tv::host::LinkDataNodes(nodes);
    connections = tv::host::Connect(nodes);
    fact = Create(kFact);
    first = Create(kFirst);
    second = Create(kSecond);
  }
  std::uint32_t Create(const Definition& d) {
    std::uint32_t id = 0;
    engine::EvaluatePlan(ctx, connections, PlanTree(Vertex(std::make_unique<engine::CreateTableNode>(d))),
                         engine::RetainedIds(), &db, &id, nullptr);
    return id;
  }
  void Insert(std::size_t node, std::uint32_t table, qor::vector<engine::Object> row) {
    std::dynamic_pointer_cast<engine::NormalRelation>(nodes[node]->GetDatabase()->GetRelation(table))->Insert(row);
  }
  PlanTree Join(std::uint8_t second_type) const {
    engine::JoinParams params(2);
    params[0].join_type = engine::kInnerJoin;
    params[0].columns.push_back({0, 0});
    params[1].join_type = second_type;
    params[1].columns.push_back({1, 0});
    std::vector<std::unique_ptr<engine::PlanNode>> children;
    children.push_back(Rel(fact, kFact));
    children.push_back(Rel(first, kFirst));
    children.push_back(Rel(second, kSecond));
    return PlanTree(Vertex(std::make_unique<engine::JoinNode>(Named("out", {"k1", "k2", "v", "id1", "w", "id2", "x"}),
                                                              kFact, qor::vector<Definition>{kFirst, kSecond}, params),
                           std::move(children)));
  }
  std::vector<Cells> Rows(const PlanTree& plan) {
    std::uint32_t id = 0;
    const engine::ResultSetHandles handles =
        engine::EvaluatePlan(ctx, connections, plan, engine::RetainedIds(), &db, &id, nullptr);
    const engine::FetchResult result = engine::Fetch(ctx, &db, id, connections, handles, 0, 1u << 20);
    std::vector<Cells> rows;
    for (std::uint64_t r = 0; r < result.GetNumRows(); ++r) {
      Cells row;
      for (std::uint16_t c = 0; c < result.GetNumColumns(); ++c) {
        const engine::Object& cell = result.Get(r, c);
        row.push_back(cell.IsNull() ? "null" : std::to_string(cell.GetInt64()));
      }
      rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  engine::Context ctx;
  engine::Database db;
  std::vector<std::shared_ptr<tv::host::InProcessDataNode>> nodes;
  engine::Connections connections;
  std::uint32_t fact = 0, first = 0, second = 0;
};

// Fact rows r = 0 .. 59: k1 = r % 7, k2 = r % 5 (null for r % 11 == 0),
// v = r. d1: ids 0 .. 5 (7 is missing), id 2 twice; d2: ids 1 and 3.
void Fill(Deployment& d) {
  const std::size_t n = d.nodes.size();
  for (int r = 0; r < 60; ++r) {
    d.Insert(r % n, d.fact, Row({Int(r % 7), r % 11 == 0 ? Null() : Int(r % 5), Int(r)}));
  }
  for (std::size_t node = 0; node < n; ++node) {
    for (int id : {0, 1, 2, 2, 3, 4, 5}) d.Insert(node, d.first, Row({Int(id), Int(100 + id)}));
    for (int id : {1, 3}) d.Insert(node, d.second, Row({Int(id), Int(200 + id)}));
  }
}

std::vector<Cells> Expected() {
  std::vector<Cells> rows;
  const std::vector<int> first = {0, 1, 2, 2, 3, 4, 5};
  for (int r = 0; r < 60; ++r) {
    const int k1 = r % 7;
    const bool null2 = r % 11 == 0;
    const int k2 = r % 5;
    for (int id : first) {
      if (id != k1) continue;
      const bool match = !null2 && (k2 == 1 || k2 == 3);
      rows.push_back({std::to_string(k1), null2 ? "null" : std::to_string(k2), std::to_string(r), std::to_string(id),
                      std::to_string(100 + id), match ? std::to_string(k2) : "null",
                      match ? std::to_string(200 + k2) : "null"});
    }
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

TEST(JoinPlan, InnerAndLeftDimensionsOverOneAndThreeDataNodes) {
  Deployment one(1, "join_plan_1");
  Fill(one);
  Deployment three(3, "join_plan_3");
  Fill(three);
  const std::vector<Cells> expected = Expected();
  EXPECT_EQ(one.Rows(one.Join(engine::kLeftJoin)), expected);
  EXPECT_EQ(three.Rows(three.Join(engine::kLeftJoin)), expected);
}

TEST(JoinPlan, ARightJoinOverThreeDataNodesNeedsTheMerge) {
  Deployment three(3, "join_plan_right");
  Fill(three);
  const auto e = tv_test::Catch([&] { three.Rows(three.Join(engine::kRightJoin)); });
  EXPECT_EQ(e.code, tv_test::kBadStream);
  EXPECT_EQ(e.text.rfind("the merge of right and full joins is not built yet.", 0), 0u) << e.text;
}

}  // namespace
