// A host's first plan: create a database and a stored table, load generated
// rows into the data nodes, build a plan that reads the table, keeps the
// rows of a condition and projects two of their columns, evaluate it over 1
// and then 3 in-process data nodes,
// and fetch and print the rows. Both runs print the same rows, each data
// node's part in node order.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/dist/result_access.h"
#include "engine/exec/context.h"
#include "engine/expr/composite_expr.h"
#include "engine/expr/leaf_expr.h"
#include "engine/plan/catalogue_nodes.h"
#include "engine/plan/evaluate_plan.h"
#include "engine/plan/projection_node.h"
#include "engine/plan/relation_nodes.h"
#include "engine/plan/selection_node.h"
#include "engine/storage/column_definition.h"
#include "engine/storage/database.h"
#include "engine/storage/normal_relation.h"
#include "host/in_process_data_node.h"
#include "support/exception/exception.h"

namespace {

using namespace qor::zo::engine;
using String = qor::basic_string<char>;

Definition TableDefinition(const char* table, std::vector<std::pair<const char*, int>> columns) {
  ColumnDefinitions list;
  for (const auto& [name, type] : columns) list.emplace_back(String(name), type, String(table));
  return Definition(String(table), String(table), std::move(list));
}

std::unique_ptr<PlanNode> Leaf(std::unique_ptr<BaseNode> node) {
  return std::make_unique<PlanNode>(std::move(node), PlanNode::Children());
}

void Run(std::size_t data_nodes) {
  const std::string name = "sales_" + std::to_string(data_nodes);
  std::shared_ptr<Database> db = Database::CreateDatabaseIfNotExists(name, "", 0);
  auto nodes = tv::host::MakeDataNodes(data_nodes, name);
  const Connections connections = tv::host::Connect(nodes);
  const Context ctx;

  // CREATE TABLE sales (id integer, region varchar, amount integer), on the
  // coordinator and on every data node under one id.
  const Definition sales = TableDefinition("sales", {{"id", 1}, {"region", 0}, {"amount", 1}});
  std::uint32_t table = 0;
  EvaluatePlan(ctx, connections, PlanTree(Leaf(std::make_unique<CreateTableNode>(sales))), RetainedIds(), db.get(),
               &table, nullptr);

  // Generated rows, spread over the data nodes.
  const char* regions[] = {"north", "south", "east", "west"};
  for (int r = 0; r < 8; ++r) {
    auto part = std::dynamic_pointer_cast<NormalRelation>(nodes[r % nodes.size()]->GetDatabase()->GetRelation(table));
    qor::vector<Object> row(3);
    row[0].SetInt64(r);
    row[1].SetString(String(regions[r % 4]));
    row[2].SetInt64(100 + 25 * r);
    part->Insert(row);
  }

  // SELECT region, amount FROM sales WHERE amount >= 150:
  // Projection(Selection(Relation sales)). The condition reads its argument
  // 0, which the selection's argument columns map to column 2 (amount).
  Object limit;
  limit.SetInt64(150);
  ExpressionList operands;
  operands.push_back(ArgumentExpr(0));
  operands.push_back(LiteralExpr(std::move(limit)));
  PlanNode::Children relation;
  relation.push_back(Leaf(std::make_unique<RelationNode>(table, sales)));
  PlanNode::Children selected;
  selected.push_back(std::make_unique<PlanNode>(
      std::make_unique<SelectionNode>(sales, 0, CompositeExpr(22, std::move(operands)), qor::vector<std::uint16_t>{2}),
      std::move(relation)));
  const PlanTree plan(std::make_unique<PlanNode>(
      std::make_unique<ProjectionNode>(TableDefinition("result", {{"region", 0}, {"amount", 1}}),
                                       qor::vector<std::uint16_t>{1, 2}),
      std::move(selected)));

  std::uint32_t result = 0;
  std::uint64_t rows = 0;
  const ResultSetHandles handles = EvaluatePlan(ctx, connections, plan, RetainedIds(), db.get(), &result, &rows);
  std::uint64_t fetched = 0;
  const String text = FetchString(ctx, db.get(), result, connections, handles, 0, rows, 0, &fetched);
  std::printf("over %zu data node(s): %llu rows\n%s\n", data_nodes, static_cast<unsigned long long>(fetched),
              std::string(text.data(), text.size()).c_str());
  Database::DropDatabase(name);
}

}  // namespace

int main() {
  try {
    Run(1);
    Run(3);
    return 0;
  } catch (const qor::zo::Exception& e) {
    std::fprintf(stderr, "error 0x%08X: %s\n", static_cast<unsigned>(e.GetErrorCode()), e.what());
    return 1;
  }
}
