// The cost of the Join node's merge: a plan of one Join node evaluated
// through EvaluatePlan, a Right join of 10^7 fact rows with a replicated
// dimension of 10^5 rows on one int64 key column, over 3 in-process data
// nodes (the fact split in three) beside the same join over one. The fact
// keys are the even dimension ids, so 5 * 10^4 dimension rows match no fact
// row on any node: over 3 nodes those tail rows are merged into one set.
// The context has 8 threads. Each runs 3 times; the report gives the median
// time of each, the ratio of the medians and the spread (fastest and
// slowest run) of both.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/spread_reporter.h"
#include "engine/exec/context.h"
#include "engine/plan/evaluate_plan.h"
#include "engine/plan/join_node.h"
#include "engine/plan/relation_nodes.h"
#include "engine/storage/column.h"
#include "engine/storage/column_definition.h"
#include "engine/storage/database.h"
#include "engine/storage/dictionary.h"
#include "engine/storage/normal_relation.h"
#include "host/in_process_data_node.h"

namespace {

using namespace qor::zo::engine;
using String = qor::basic_string<char>;

constexpr std::uint64_t kFactRows = 10'000'000;
constexpr std::uint64_t kDimRows = 100'000;
constexpr std::uint32_t kThreads = 8;
constexpr int kRepetitions = 3;

Definition Named(const char* table, std::initializer_list<const char*> columns, int dist_style) {
  ColumnDefinitions list;
  for (const char* c : columns) list.emplace_back(String(c), 1, String(table));
  return Definition(String(table), String(table), std::move(list), dist_style);
}

const Definition kFact = Named("f", {"k", "v"}, 0);
const Definition kDim = Named("d", {"id", "w"}, 1);
const Definition kOut = Named("out", {"k", "v", "id", "w"}, 0);

// A column of the int64 values given, row by row.
std::shared_ptr<Column> IntColumn(const std::vector<std::int64_t>& values, std::uint64_t begin, std::uint64_t end) {
  auto dictionary = std::make_shared<Dictionary>(1, nullptr);
  std::vector<std::uint32_t> ids(end - begin);
  for (std::uint64_t r = begin; r < end; ++r) ids[r - begin] = static_cast<std::uint32_t>(dictionary->Set(values[r]));
  auto column = std::make_shared<Column>(1, false, false, 0, -1, nullptr);
  column->ReferDictionary(dictionary);
  column->AppendBlock<std::uint32_t>(ids.size(), ids.data(), nullptr);
  return column;
}

std::shared_ptr<NormalRelation> Rows(const std::vector<std::int64_t>& a, const std::vector<std::int64_t>& b,
                                     std::uint64_t begin, std::uint64_t end) {
  NormalRelation::Columns columns{IntColumn(a, begin, end), IntColumn(b, begin, end)};
  return std::make_shared<NormalRelation>(nullptr, columns, nullptr);
}

struct Deployment {
  explicit Deployment(std::size_t count) : db("join_merge_" + std::to_string(count), "") {
    nodes = tv::host::MakeDataNodes(count, "join_merge_" + std::to_string(count));
    connections = tv::host::Connect(nodes);
    std::mt19937_64 random(11);
    std::vector<std::int64_t> k(kFactRows), v(kFactRows), id(kDimRows), w(kDimRows);
    for (std::uint64_t r = 0; r < kFactRows; ++r) {
      k[r] = static_cast<std::int64_t>(random() % (kDimRows / 2) * 2);
      v[r] = static_cast<std::int64_t>(r % 1000);
    }
    for (std::uint64_t r = 0; r < kDimRows; ++r) {
      id[r] = static_cast<std::int64_t>(r);
      w[r] = static_cast<std::int64_t>(r * 7 % 1000);
    }
    fact = db.RegisterRelation(kFact, std::make_shared<NormalRelation>(kFact));
    dim = db.RegisterRelation(kDim, Rows(id, w, 0, kDimRows));
    for (std::size_t n = 0; n < count; ++n) {
      nodes[n]->GetDatabase()->SetRelation(fact, kFact, Rows(k, v, kFactRows * n / count, kFactRows * (n + 1) / count));
      nodes[n]->GetDatabase()->SetRelation(dim, kDim, Rows(id, w, 0, kDimRows));
    }
  }

  PlanTree Plan() const {
    JoinParams params(1);
    params[0].join_type = kRightJoin;
    params[0].columns.push_back({0, 0});
    PlanNode::Children children;
    children.push_back(std::make_unique<PlanNode>(std::make_unique<RelationNode>(fact, kFact), PlanNode::Children()));
    children.push_back(std::make_unique<PlanNode>(std::make_unique<RelationNode>(dim, kDim), PlanNode::Children()));
    return PlanTree(std::make_unique<PlanNode>(
        std::make_unique<JoinNode>(kOut, kFact, qor::vector<Definition>{kDim}, params), std::move(children)));
  }

  Database db;
  std::vector<std::shared_ptr<tv::host::InProcessDataNode>> nodes;
  Connections connections;
  std::uint32_t fact = 0, dim = 0;
};

void RunJoin(benchmark::State& state, std::size_t count) {
  Deployment deployment(count);
  const PlanTree plan = deployment.Plan();
  ContextParam param;
  param.SetNumThreads(kThreads);
  const Context ctx = param.ToContext();
  std::uint64_t rows = 0;
  for (auto _ : state) {
    std::uint32_t id = 0;
    const ResultSetHandles handles =
        EvaluatePlan(ctx, deployment.connections, plan, RetainedIds(), &deployment.db, &id, &rows);
    benchmark::DoNotOptimize(rows);
  }
  if (rows != kFactRows + kDimRows / 2) state.SkipWithError("wrong row count");
  state.counters["rows"] = static_cast<double>(rows);
}

void BM_RightJoinThreeNodes(benchmark::State& state) { RunJoin(state, 3); }
void BM_RightJoinOneNode(benchmark::State& state) { RunJoin(state, 1); }

#define TV_JOIN_MERGE_BENCH(NAME) \
  BENCHMARK(NAME)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(kRepetitions);
TV_JOIN_MERGE_BENCH(BM_RightJoinThreeNodes)
TV_JOIN_MERGE_BENCH(BM_RightJoinOneNode)

}  // namespace

int main(int argc, char** argv) {
  return tv_bench::RunAndPrintSpread(argc, argv, "Right join of 10^7 fact rows, 10^5 dimension rows", kThreads,
                                     kRepetitions, {{"BM_RightJoinThreeNodes", "BM_RightJoinOneNode"}});
}
