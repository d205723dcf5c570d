// A host running SELECT k, sum(v), count(*) FROM f GROUP BY k from rows to
// result: it creates the stored table f(k int, v bigint), puts N generated
// rows (k = i % 1000, v = i * 7 % 100000) into a columnar result set and
// bulk-inserts it into the table on an in-process data node, builds the plan
// Aggregation(group by k: sum of v, count of rows) over Relation f,
// evaluates it, fetches the groups and prints the first of them.
//
//   group_by_query [N]      (default 100000)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/dist/result_access.h"
#include "engine/exec/bulk_insert.h"
#include "engine/exec/context.h"
#include "engine/exec/fetch_result.h"
#include "engine/plan/aggregation_node.h"
#include "engine/plan/catalogue_nodes.h"
#include "engine/plan/evaluate_plan.h"
#include "engine/plan/relation_nodes.h"
#include "engine/storage/column_definition.h"
#include "engine/storage/database.h"
#include "engine/storage/normal_relation.h"
#include "host/in_process_data_node.h"
#include "support/exception/exception.h"

namespace {

using namespace qor::zo::engine;

Definition Columns(const char* table, std::initializer_list<std::pair<const char*, int>> columns) {
  ColumnDefinitions list;
  for (const auto& [name, type] : columns) list.emplace_back(String(name), type, String(table));
  return Definition(String(table), String(table), std::move(list));
}

int Run(std::uint64_t rows) {
  std::shared_ptr<Database> db = Database::CreateDatabaseIfNotExists("group_by_example", "", 0);
  auto nodes = tv::host::MakeDataNodes(1, "group_by_example");
  const Connections connections = tv::host::Connect(nodes);
  ContextParam param;
  param.SetNumThreads(4);
  const Context ctx(param);

  // CREATE TABLE f (k int, v bigint): type code 1 is the engine's integer.
  const Definition f = Columns("f", {{"k", 1}, {"v", 1}});
  std::uint32_t table = 0;
  EvaluatePlan(ctx, connections,
               PlanTree(std::make_unique<PlanNode>(std::make_unique<CreateTableNode>(f), PlanNode::Children())),
               RetainedIds(), db.get(), &table, nullptr);

  // The rows as a columnar result set, inserted into the data node's table.
  const std::int32_t types[] = {1, 1};
  FetchResult input(2, types);
  input.ResizeRows(rows);
  for (std::uint64_t i = 0; i < rows; ++i) {
    input.Set(i, 0, static_cast<std::int64_t>(i % 1000));
    input.Set(i, 1, static_cast<std::int64_t>(i * 7 % 100000));
  }
  BulkInsert(ctx, input, std::dynamic_pointer_cast<NormalRelation>(nodes[0]->GetDatabase()->GetRelation(table)).get());

  // Aggregation over Relation f: group by column 0 (k), the sum of column 1
  // (v) and a count that takes every row; the result is (k, sum, count).
  PlanNode::Children input_plan;
  input_plan.push_back(std::make_unique<PlanNode>(std::make_unique<RelationNode>(table, f), PlanNode::Children()));
  AggregationParams aggregates;
  aggregates.emplace_back(1, agg_type::kSum, agg_kind::kPlain, 1);
  aggregates.emplace_back(0, agg_type::kCount, agg_kind::kEveryRow, 1);
  const PlanTree plan(std::make_unique<PlanNode>(
      std::make_unique<AggregationNode>(Columns("groups", {{"k", 1}, {"sum", 1}, {"count", 1}}),
                                        qor::vector<std::uint16_t>{0}, std::move(aggregates)),
      std::move(input_plan)));

  std::uint32_t result = 0;
  std::uint64_t groups = 0;
  const ResultSetHandles handles = EvaluatePlan(ctx, connections, plan, RetainedIds(), db.get(), &result, &groups);
  const FetchResult answer = Fetch(ctx, db.get(), result, connections, handles, 0, groups);
  std::printf("%llu rows, %llu groups; the first of them:\nk\tsum(v)\tcount(*)\n",
              static_cast<unsigned long long>(rows), static_cast<unsigned long long>(answer.GetNumRows()));
  for (std::uint64_t r = 0; r < answer.GetNumRows() && r < 10; ++r) {
    std::printf("%lld\t%lld\t%lld\n", static_cast<long long>(answer.Get(r, 0).ToInt64()),
                static_cast<long long>(answer.Get(r, 1).ToInt64()), static_cast<long long>(answer.Get(r, 2).ToInt64()));
  }
  Database::DropDatabase("group_by_example");

  // The groups against a direct count over the generated rows.
  std::vector<std::pair<std::int64_t, std::int64_t>> expected(std::min<std::uint64_t>(rows, 1000));
  for (std::uint64_t i = 0; i < rows; ++i) {
    expected[i % 1000].first += static_cast<std::int64_t>(i * 7 % 100000);
    ++expected[i % 1000].second;
  }
  if (answer.GetNumRows() != expected.size()) return 1;
  for (std::uint64_t r = 0; r < answer.GetNumRows(); ++r) {
    const std::int64_t k = answer.Get(r, 0).ToInt64();
    if (k < 0 || static_cast<std::uint64_t>(k) >= expected.size() ||
        expected[k] != std::make_pair(answer.Get(r, 1).ToInt64(), answer.Get(r, 2).ToInt64())) {
      std::fprintf(stderr, "wrong group %lld\n", static_cast<long long>(k));
      return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t rows = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  try {
    return Run(rows);
  } catch (const qor::zo::Exception& e) {
    std::fprintf(stderr, "error 0x%08X: %s\n", static_cast<unsigned>(e.GetErrorCode()), e.what());
    return 1;
  }
}
