/*
 * Runs plans on a coordinator database with zero to three in-process data nodes and checks that
 * rows, ids, log entries and errors come out as expected. Deployment creates a table through a
 * plan, spreads its rows over the nodes, runs further plans and reads the results back. The
 * handles filled by a run must accompany its result id when rows are fetched over the connections.
 * Other tests call the steps inside an evaluation on their own: a node working on the relation
 * stack, the preparation of operands, merging and plan rewriting.
 */
#include "engine/plan/evaluate_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "engine/base/dynamic_bitmap.h"
#include "engine/dist/partitioner.h"
#include "engine/dist/result_access.h"
#include "engine/exec/context.h"
#include "engine/exec/relation_fetch.h"
#include "engine/expr/logical_expr.h"
#include "engine/plan/broadcasting_node.h"
#include "engine/plan/selection_node.h"
#include "engine/storage/catalogue.h"
#include "engine/storage/database.h"
#include "engine/storage/normal_relation.h"
#include "engine/storage/relation_access.h"
#include "host/host_context.h"
#include "host/in_process_data_node.h"
#include "tests/doubles/plan_deployment.h"
#include "tests/doubles/recording_log_service.h"
#include "tests/engine/base/expect_error.h"
#include "tests/engine/expr/expr_test_util.h"
#include "tests/engine/plan/plan_test_util.h"
#include "tests/engine/storage/normal_relation_test_util.h"

namespace {

using namespace tv_test;
using namespace qor::zo::engine;
using Pairs = std::vector<std::pair<std::int64_t, std::int64_t>>;

constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// A coordinator over count in-process data nodes.
struct Deployment : PlanDeployment {
  explicit Deployment(std::size_t count, const char* name) : PlanDeployment(count, name) {}

  // The base class leaves the handles of the last run in its handles member. They are moved out
  // only if the caller asks, and the member must not be relied on after that.
  std::uint32_t Run(const PlanTree& plan, ResultSetHandles* out = nullptr, std::uint64_t* rows = nullptr) {
    const std::uint32_t id = PlanDeployment::Run(plan, rows);
    if (out != nullptr) *out = std::move(handles);
    return id;
  }
  // Creates table t (a, b) everywhere and spreads the rows over the nodes.
  std::uint32_t CreateTable(int rows) {
    // Creating the table through a plan registers it under one id in the coordinator and in every
    // data node, so the loop below can look up the same id in whichever database holds the row.
    const std::uint32_t id = Run(PlanTree(Vertex(std::make_unique<CreateTableNode>(Named("t", {"a", "b"})))));
    for (int r = 0; r < rows; ++r) {
      // Rows go round robin: with three nodes, row 4 lands on node 1. Without data nodes the
      // coordinator's own database holds them all.
      Database& holder = nodes.empty() ? db : *nodes[static_cast<std::size_t>(r) % nodes.size()]->GetDatabase();
      std::dynamic_pointer_cast<NormalRelation>(holder.GetRelation(id))->Insert(Row({Int(r), Int(r * r % 17)}));
    }
    return id;
  }
  // Sorting makes results comparable between deployments, since rows gathered from several nodes
  // need not arrive in insertion order. Only the first two columns are read, both as integers.
  Pairs Rows(std::uint32_t id, const ResultSetHandles& handles) {
    Pairs out;
    // Without data nodes the relation is read straight from the coordinator and the handles are
    // ignored. The limit of 1048576 rows is far above what the tests insert.
    const FetchResult result = nodes.empty() ? Fetch(ctx, *db.GetConstRelation(id), 0, 1u << 20)
                                             : Fetch(ctx, &db, id, connections, handles, 0, 1u << 20);
    for (std::uint64_t r = 0; r < result.GetNumRows(); ++r)
      out.emplace_back(result.Get(r, 0).GetInt64(), result.Get(r, 1).GetInt64());
    std::sort(out.begin(), out.end());
    return out;
  }
};


TEST(EvaluatePlan, SameRowsOverZeroOneAndThreeDataNodes) {
  std::vector<Pairs> results;
  for (const std::size_t count : {0u, 1u, 3u}) {
    Deployment d(count, count == 0 ? "eval0" : count == 1 ? "eval1" : "eval3");
    const std::uint32_t t = d.CreateTable(50);
    ResultSetHandles handles;
    // Starts at a value no case expects, so the run has to write the count itself.
    std::uint64_t rows = 99;
    const PlanTree plan(Proj({1, 0}, Named("p", {"b", "a"}), Rel(t, Named("t", {"a", "b"}))));
    const std::uint32_t result = d.Run(plan, &handles, &rows);
    EXPECT_TRUE(IsTempRelationID(result));
    EXPECT_EQ(handles.size(), count);
    // The count is 0 without data nodes although the result relation then holds all 50 rows.
    // Callers cannot use it to tell whether such a result is empty.
    EXPECT_EQ(rows, count == 0 ? 0u : 50u);
    results.push_back(d.Rows(result, handles));
  }
  ASSERT_EQ(results[0].size(), 50u);
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(results[0], results[2]);
}

TEST(EvaluatePlan, SelectionGivesTheSameRowsOverZeroOneAndThreeDataNodes) {
  std::vector<Pairs> results;
  for (const std::size_t count : {0u, 1u, 3u}) {
    Deployment d(count, count == 0 ? "select0" : count == 1 ? "select1" : "select3");
    const std::uint32_t t = d.CreateTable(60);
    ExpressionList both;
    both.push_back(expr_test::Op(13, {expr_test::Arg(0), expr_test::Lit(Int(8))}));
    both.push_back(expr_test::Op(10, {expr_test::Arg(1), expr_test::Lit(Int(3))}));
    // The last list maps expression arguments to input columns: argument 0 reads column 1, which
    // is b, and argument 1 reads column 0, which is a. The literal 8 is thus compared with b and
    // the literal 3 with a.
    auto node = std::make_unique<SelectionNode>(Named("s", {"a", "b"}), 0, LogicalExpr(LogicalOpType::And, std::move(both)),
                                                qor::vector<std::uint16_t>{1, 0});
    const PlanTree plan(Vertex(std::move(node), Kids(Rel(t, Named("t", {"a", "b"})))));
    ResultSetHandles handles;
    const std::uint32_t result = d.Run(plan, &handles);
    results.push_back(d.Rows(result, handles));
  }
  Pairs expected;
  for (std::int64_t r = 0; r < 60; ++r) {
    // Row 6 has b = 36 % 17 = 2 and stays, while row 5 has b = 25 % 17 = 8 and goes. Rows are
    // added by rising a, which is already the order that Rows sorts into.
    if (r * r % 17 < 8 && r != 3) expected.emplace_back(r, r * r % 17);
  }
  EXPECT_EQ(results[0], expected);
  EXPECT_EQ(results[1], expected);
  EXPECT_EQ(results[2], expected);
}

// A request with a resource pool drops its temporary results everywhere
// when the pool ends: on the coordinator and on every data node. Without a
// pool they stay.
TEST(EvaluatePlan, ARequestPoolDropsItsResultsOnEveryDataNode) {
  Deployment d(2, "pooled2");
  const std::uint32_t t = d.CreateTable(20);
  const PlanTree plan(Proj({1, 0}, Named("p", {"b", "a"}), Rel(t, Named("t", {"a", "b"}))));
  std::uint32_t result = 0;
  {
    // Declared before the parameter and the context, so it is destroyed after them. The closing
    // brace of this block ends the pool and triggers the drop checked below.
    const std::unique_ptr<qor::zo::ResourcePool> pool = tv::host::CreateResourcePool();
    ContextParam param;
    param.SetResourcePool(pool.get());
    const Context ctx(param);
    // Called directly rather than through Run so that the evaluation uses the context tied to the
    // pool.
    const ResultSetHandles handles = EvaluatePlan(ctx, d.connections, plan, RetainedIds(), &d.db, &result, nullptr);
    ASSERT_TRUE(IsTempRelationID(result));
    for (const auto& node : d.nodes) EXPECT_NE(node->GetDatabase()->GetConstRelation(result), nullptr);
    EXPECT_EQ(d.Rows(result, handles).size(), 20u);
  }
  for (const auto& node : d.nodes) EXPECT_EQ(node->GetDatabase()->GetConstRelation(result), nullptr);
  EXPECT_EQ(d.db.GetConstRelation(result), nullptr);

  const std::uint32_t kept = d.Run(plan);
  for (const auto& node : d.nodes) EXPECT_NE(node->GetDatabase()->GetConstRelation(kept), nullptr);
}

TEST(EvaluatePlan, EmptyPlan) {
  Deployment d(2, "eval_empty");
  ResultSetHandles handles;
  std::uint64_t rows = 7;
  // An empty plan yields no relation, yet the outputs are still filled: the row count is reset
  // from 7 to 0 and there is one zero handle for each data node.
  EXPECT_EQ(d.Run(PlanTree(), &handles, &rows), kNone);
  EXPECT_EQ(rows, 0u);
  EXPECT_EQ(std::vector<std::int64_t>(handles.begin(), handles.end()), (std::vector<std::int64_t>{0, 0}));
}

TEST(EvaluatePlan, EqualSubtreesAreEvaluatedOncePerCall) {
  Deployment d(0, "eval_cache");
  int leaves = 0;
  // Both leaves are equal and add to the same counter, so it counts evaluations, not nodes. One
  // run raises it by 1 because the second leaf takes the first one's result.
  const PlanTree plan(Probe(3, Kids(Probe(1, {}, &leaves), Probe(1, {}, &leaves))));
  d.Run(plan);
  EXPECT_EQ(leaves, 1);
  d.Run(plan);
  EXPECT_EQ(leaves, 2);  // the cache lives for one call
}

TEST(EvaluatePlan, AnalysisEntriesWithoutAConnectionId) {
  tv_test::RecordingLogService log;
  // Installed before the deployment exists and removed after it is gone, so the log service
  // outlives everything that may write to it.
  tv_test::RecordingLogService::Installed installed(&log);
  Deployment d(0, "eval_log");
  d.Run(PlanTree(Probe(3, Kids(Probe(1), Probe(1)))));
  std::vector<std::string> entries;
  for (const auto& call : log.calls) entries.push_back(call.texts.back());
  // The first two literals join into one string, which leaves four entries: the explained plan,
  // then one for each node, children before their parent. The second leaf equals the first and is
  // the only cache hit.
  const std::vector<std::string> expected = {
      R"({"SQL":{"explain":{"nodetype":"Join","param":{},"subnodes":[{"nodetype":"Join","param":{}},)"
      R"({"nodetype":"Join","param":{}}]}}})",
      R"({"SQL":{"cache_hit":"false","phase":"eval_0_result","result_id":1}})",
      R"({"SQL":{"cache_hit":"true","phase":"eval_1_result","result_id":1}})",
      R"({"SQL":{"cache_hit":"false","phase":"eval_2_result","result_id":1}})"};
  EXPECT_EQ(entries, expected);
}

TEST(PlanNodeEvaluate, OperandOrderAndStackBounds) {
  Context ctx;
  Database db("stack_db", "");
  const auto root = Probe(7, Kids(Probe(1), Probe(2), Probe(3)));
  RelationStack stack{qor::allocator<std::uint32_t>(ctx.GetAllocator())};
  // The bottom entry 100 belongs to nobody here. The root takes as many ids as it has children,
  // hands them over in child order and pushes its own result, so 100 must remain beneath it.
  stack.assign({100, 1, 2, 3});
  const BaseNode::Operands operands = root->Evaluate(ctx, &db, &stack);
  EXPECT_EQ(std::vector<std::uint32_t>(operands.begin(), operands.end()), (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(std::vector<std::uint32_t>(stack.begin(), stack.end()), (std::vector<std::uint32_t>{100, 1}));

  stack.clear();
  const auto empty = Catch([&] { root->Evaluate(ctx, &db, &stack); });
  EXPECT_EQ(empty.text.rfind("Relation stack is empty.", 0), 0u);
  const auto leaf = Probe(5);
  // A leaf takes nothing and pushes one id. From 1023 entries it just reaches the limit of 1024,
  // and the next push has to fail.
  stack.assign(1023, 0);
  leaf->Evaluate(ctx, &db, &stack);
  EXPECT_EQ(stack.size(), 1024u);
  const auto full = Catch([&] { leaf->Evaluate(ctx, &db, &stack); });
  EXPECT_EQ(full.text.rfind("Relation stack is full.", 0), 0u);
  // The stack is still full at this point, so getting this message shows that the database pointer
  // is checked before the push.
  EXPECT_EQ(Catch([&] { leaf->Evaluate(ctx, nullptr, &stack); }).text.rfind("db is null.", 0), 0u);
}

TEST(EvaluatePlan, DistributedDropOverTwoDataNodes) {
  Deployment d(2, "eval_drop");
  const std::uint32_t t = d.CreateTable(4);
  for (const auto& node : d.nodes) EXPECT_EQ(node->GetDatabase()->FindRelationID("t"), t);
  // The plan names the table by id alone. The coordinator and both data nodes must forget the
  // name, or a later lookup would give different answers in different places.
  d.Run(PlanTree(Vertex(std::make_unique<DropTableNode>(t, 0))));
  EXPECT_EQ(d.db.FindRelationID("t"), kNone);
  for (const auto& node : d.nodes) EXPECT_EQ(node->GetDatabase()->FindRelationID("t"), kNone);
}

TEST(EvaluatePlan, CreateOverAnExistingTableFreesTheOldIdOnlyAfterTheDataNodes) {
  Deployment d(2, "eval_recreate");
  const std::uint32_t first = d.CreateTable(2);
  // The old table still occupies its id while the new one is created, so the two ids differ. All
  // databases must then resolve the name to the new id.
  const std::uint32_t second = d.CreateTable(0);
  EXPECT_NE(first, second);
  EXPECT_EQ(d.db.FindRelationID("t"), second);
  for (const auto& node : d.nodes) EXPECT_EQ(node->GetDatabase()->FindRelationID("t"), second);
}

TEST(EvaluatePlan, CanceledRequestStops) {
  Deployment d(3, "eval_cancel");
  const std::uint32_t t = d.CreateTable(6);
  const PlanTree plan(Rel(t, Named("t", {"a", "b"})));
  {
    // First case: the context is canceled before the call, so the evaluation must fail without any
    // thread having to wake it.
    Context canceled;
    tv::host::Cancel(canceled);
    const auto e = Catch([&] { EvaluatePlan(canceled, d.connections, plan, RetainedIds(), &d.db, nullptr, nullptr); });
    EXPECT_EQ(e.code, static_cast<int>(0xA00A4001u));
  }
  // Second case: the nodes hold their calls, which keeps the request in flight until it is
  // canceled.
  for (const auto& node : d.nodes) node->SetBlocking(true);
  std::mutex mutex;
  std::condition_variable cond;
  tv_test::CaughtError error;
  std::thread runner([&] {
    error = Catch([&] {
      // Passing the mutex and the condition variable lets this test wake the evaluation while it
      // waits for the data nodes.
      EvaluatePlan(d.ctx, d.connections, plan, RetainedIds(), &d.db, nullptr, nullptr, nullptr, nullptr, nullptr,
                   &mutex, &cond, nullptr);
    });
  });
  // Waiting for a blocked call on every node ensures that the cancel hits a running request and
  // not one that has yet to start.
  for (const auto& node : d.nodes) node->WaitUntilBlocked(1);
  {
    // The cancel is made under the mutex the evaluation waits with. Otherwise it could fall
    // between the waiter's check and its sleep, and the notification would be lost.
    std::lock_guard<std::mutex> lock(mutex);
    tv::host::Cancel(d.ctx);
  }
  cond.notify_all();
  // The runner thread writes error, so it may be read only after the join.
  runner.join();
  EXPECT_EQ(error.code, static_cast<int>(0xA00A4001u)) << error.text;
  for (const auto& node : d.nodes) EXPECT_GE(node->Cancels(), 1);
}

TEST(PlanNodePrepare, ReplicatedOperandsStayAndFewNodesChangeNothing) {
  Deployment d(3, "eval_prepare");
  const std::uint32_t all =
      d.db.RegisterRelation(Named("r", {"a"}, Definition::kDistAll),
                            std::make_shared<NormalRelation>(Named("r", {"a"}, Definition::kDistAll)));
  const auto vertex = Probe(1, Kids(Probe(2), Probe(3)));
  BaseNode::Operands operands{5, all};
  qor::zo::BaseDynamicBitmap copied(1, false);
  vertex->Prepare(d.ctx, d.connections, &operands, &d.db, &copied);
  EXPECT_EQ(std::vector<std::uint32_t>(operands.begin(), operands.end()), (std::vector<std::uint32_t>{5, all}));
  // The bitmap grows from one bit to one bit per operand. None is set, because the replicated
  // operand is already present everywhere and the first operand is not a candidate for copying.
  EXPECT_EQ(copied.size(), 2u);
  EXPECT_EQ(qor::zo::BaseDynamicBitmap::count(copied.data(), copied.size(), 1), 0u);
  // One data node: nothing is looked at, the bitmap keeps its size.
  Deployment one(1, "eval_prepare1");
  qor::zo::BaseDynamicBitmap untouched(1, false);
  // With several nodes an unknown id in second place raises an error. A single node has nothing to
  // copy, so the id is not even looked up.
  BaseNode::Operands unknown{5, 777};
  vertex->Prepare(one.ctx, one.connections, &unknown, &one.db, &untouched);
  EXPECT_EQ(untouched.size(), 1u);
  EXPECT_EQ(
      Catch([&] { vertex->Prepare(d.ctx, d.connections, &operands, nullptr, nullptr); }).text.rfind("db is null.", 0),
      0u);
  EXPECT_EQ(
      Catch([&] { vertex->Prepare(d.ctx, d.connections, nullptr, &d.db, nullptr); }).text.rfind("operands is null.", 0),
      0u);
  EXPECT_EQ(Catch([&] { vertex->Merge(d.ctx, 1, {}, d.connections, nullptr); }).text.rfind("db is null.", 0), 0u);
}

// The rows of relation id on data node k, sorted.
Pairs NodeRows(const Deployment& d, std::size_t k, std::uint32_t id) {
  Pairs out;
  const auto relation = d.nodes[k]->GetDatabase()->GetConstRelation(id);
  // A missing relation gives the same empty list as one without rows, so a caller that must tell
  // them apart has to ask the database.
  if (!relation) return out;
  const FetchResult result = Fetch(d.ctx, *relation, 0, 1u << 20);
  for (std::uint64_t r = 0; r < result.GetNumRows(); ++r)
    out.emplace_back(result.Get(r, 0).GetInt64(), result.Get(r, 1).GetInt64());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(EvaluatePlan, BroadcastingRedistributesOverThreeDataNodes) {
  struct Case {
    const char* name;
    Partitioner partitioner;
    // An empty list means that the placement is not fixed in advance; then only the total and the
    // spread are checked.
    std::vector<std::size_t> expected;  // rows per data node afterwards
  };
  std::vector<Case> cases;
  cases.push_back({"bc_copy", Partitioner(CopyAllPartitioner()), {30, 30, 30}});
  // The gather argument is the index of the receiving node, so all 30 rows end up on node 1 and
  // the others hold none.
  cases.push_back({"bc_gather", Partitioner(GatherPartitioner(1)), {0, 30, 0}});
  cases.push_back({"bc_hash", Partitioner(HashKeyPartitioner(qor::vector<std::uint16_t>{0})), {}});
  for (Case& c : cases) {
    Deployment d(3, c.name);
    const std::uint32_t t = d.CreateTable(30);
    const PlanTree plan(Vertex(std::make_unique<BroadcastingNode>(Named("t", {"a", "b"}), std::move(c.partitioner)),
                               Kids(Rel(t, Named("t", {"a", "b"})))));
    const std::uint32_t result = d.Run(plan);
    ASSERT_TRUE(IsTempRelationID(result));
    Pairs all;
    std::size_t total = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      const Pairs rows = NodeRows(d, k, result);
      if (!c.expected.empty()) {
        EXPECT_EQ(rows.size(), c.expected[k]) << c.name << " node " << k;
      }
      total += rows.size();
      all.insert(all.end(), rows.begin(), rows.end());
      // The input stays as it was.
      EXPECT_EQ(NodeRows(d, k, t).size(), 10u) << c.name;
    }
    std::sort(all.begin(), all.end());
    // Column a is unique, so removing duplicates leaves the distinct source rows. Copying to all
    // nodes gives 90 rows that shrink to 30; a lost row would show up as a smaller number.
    all.erase(std::unique(all.begin(), all.end()), all.end());
    EXPECT_EQ(all.size(), 30u) << c.name;
    if (c.expected.empty()) {
      // Each row lands on exactly one node, equal keys together.
      EXPECT_EQ(total, 30u);
      EXPECT_LT(NodeRows(d, 0, result).size(), 30u);
    }
    // Every broadcast opened on a node must be closed again once the plan has finished.
    for (const auto& node : d.nodes) EXPECT_EQ(node->LiveBroadcasts(), 0u);
  }
}

TEST(PlanNodePrepare, SpreadSecondaryOperandsAreCopiedToEveryDataNode) {
  Deployment d(3, "prepare_copy");
  const std::uint32_t spread = d.CreateTable(12);
  const std::uint32_t all =
      d.db.RegisterRelation(Named("r", {"a"}, Definition::kDistAll),
                            std::make_shared<NormalRelation>(Named("r", {"a"}, Definition::kDistAll)));
  const auto vertex = Probe(1, Kids(Probe(2), Probe(3), Probe(4)));
  // The same spread relation stands in first and last place. The first operand stays spread, while
  // the last must become a full copy on each node so that every node can combine its part of the
  // first with all rows.
  BaseNode::Operands operands{spread, all, spread};
  // Larger than the operand count on purpose: the bitmap is extended when too short but not cut
  // when too long.
  qor::zo::BaseDynamicBitmap copied(5, false);
  vertex->Prepare(d.ctx, d.connections, &operands, &d.db, &copied);
  EXPECT_EQ(copied.size(), 5u);
  EXPECT_EQ(operands[0], spread);
  EXPECT_EQ(operands[1], all);
  EXPECT_FALSE(copied.test(0));
  EXPECT_FALSE(copied.test(1));
  EXPECT_TRUE(copied.test(2));
  ASSERT_TRUE(IsTempRelationID(operands[2]));
  Pairs expected;
  for (std::int64_t r = 0; r < 12; ++r) expected.emplace_back(r, r * r % 17);
  // Before the copy each node held 4 of the 12 rows; now each must hold all of them under the new
  // temporary id.
  for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(NodeRows(d, k, operands[2]), expected) << "node " << k;
  // An operand the database does not hold fails.
  const auto unknown = Catch([&] {
    BaseNode::Operands missing{spread, 4242};
    vertex->Prepare(d.ctx, d.connections, &missing, &d.db, nullptr);
  });
  EXPECT_TRUE(unknown.raised);
}

TEST(MergeTempData, EveryDataNodeRunsItOnce) {
  Deployment d(3, "merge_temp");
  MergeTempData(d.ctx, "merge_temp", 7, true, d.connections, &d.db);
  for (const auto& node : d.nodes) EXPECT_EQ(node->Merges(), 1);
  const auto e = Catch([&] { MergeTempData(d.ctx, "elsewhere", 7, false, d.connections, &d.db); });
  // The code is a signed int, so a value with the top bit set is negative and is compared as
  // unsigned.
  EXPECT_EQ(static_cast<std::uint32_t>(e.code), 0x80000000u);
  EXPECT_EQ(e.text.rfind("database is not found.@lambda [](unsigned __int64)->auto::operator()", 0), 0u) << e.text;
  EXPECT_NE(e.text.find("@qor::zo::engine::MergeTempData"), std::string::npos) << e.text;
  // Without connections nothing is called.
  EXPECT_FALSE(Catch([&] { MergeTempData(d.ctx, "elsewhere", 0, false, Connections(), &d.db); }).raised);
}

TEST(RewritePlanTree, StatisticsAndRelationNames) {
  Deployment d(3, "eval_rewrite");
  const std::uint32_t t = d.CreateTable(9);
  const PlanTree plan(Proj({0}, Named("p", {"a"}), Rel(t, Named("t", {"a", "b"}))));
  const PlanTree rewritten = RewritePlanTree(d.ctx, d.connections, plan, &d.db);
  // Rewriting may consult the data nodes, but for this plan it must return an equal tree.
  EXPECT_TRUE(rewritten == plan);

  // T2 differs by its third argument, the distribution style, and is therefore left out of the
  // list. The other names follow in child order, separated by commas.
  const PlanTree mixed(
      Probe(1, Kids(Rel(1, Named("T1", {"a"})), Rel(2, Named("T2", {"a"}, 1)), Rel(3, Named("T3", {"a"})))));
  qor::basic_string<char> names;
  PickRelationNames(mixed.begin(), mixed.GetRoot(), names);
  EXPECT_EQ(std::string(names.data(), names.size()), "T1,T3");
}

}  // namespace
