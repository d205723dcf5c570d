// A star join from a host's side: a fact table of sales and two dimension
// tables, customers (joined Inner: sales of unknown customers drop out)
// and products (joined Left: sales of unknown products keep null product
// columns). The sales are spread over the data nodes, the dimensions are
// replicated (every data node holds all their rows). The Join plan is
// evaluated over 1 and over 3 in-process data nodes and the rows fetched
// and printed; both runs print the same rows, each node's share in node
// order.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/join/join_param.h"
#include "engine/plan/catalogue_nodes.h"
#include "engine/exec/context.h"
#include "engine/plan/evaluate_plan.h"
#include "engine/plan/join_node.h"
#include "engine/plan/relation_nodes.h"
#include "engine/dist/result_access.h"
#include "engine/storage/column_definition.h"
#include "engine/storage/database.h"
#include "engine/storage/normal_relation.h"
#include "host/in_process_data_node.h"
#include "support/exception/exception.h"

namespace {

using namespace qor::zo::engine;
using String = qor::basic_string<char>;

Definition TableDefinition(const char* table, std::vector<std::pair<const char*, int>> columns, int dist_style = 0) {
  ColumnDefinitions list;
  for (const auto& [name, type] : columns) list.emplace_back(String(name), type, String(table));
  return Definition(String(table), String(table), std::move(list), dist_style);
}

std::unique_ptr<PlanNode> Leaf(std::unique_ptr<BaseNode> node) {
  return std::make_unique<PlanNode>(std::move(node), PlanNode::Children());
}

Object Int(std::int64_t v) {
  Object o;
  o.SetInt64(v);
  return o;
}
Object Text(const char* v) {
  Object o;
  o.SetString(String(v));
  return o;
}

void Run(std::size_t data_nodes) {
  const std::string name = "star_" + std::to_string(data_nodes);
  std::shared_ptr<Database> db = Database::CreateDatabaseIfNotExists(name, "", 0);
  auto nodes = tv::host::MakeDataNodes(data_nodes, name + "_node");
  const Connections connections = tv::host::Connect(nodes);
  const Context ctx;

  const Definition sales = TableDefinition("sales", {{"id", 1}, {"cust_id", 1}, {"prod_id", 1}, {"amount", 1}});
  const Definition customers = TableDefinition("cust", {{"id", 1}, {"name", 0}}, 1);
  const Definition products = TableDefinition("prod", {{"id", 1}, {"label", 0}}, 1);
  const auto create = [&](const Definition& definition) {
    std::uint32_t id = 0;
    EvaluatePlan(ctx, connections, PlanTree(Leaf(std::make_unique<CreateTableNode>(definition))), RetainedIds(),
                 db.get(), &id, nullptr);
    return id;
  };
  const std::uint32_t sales_id = create(sales);
  const std::uint32_t customers_id = create(customers);
  const std::uint32_t products_id = create(products);
  const auto table = [&](std::size_t node, std::uint32_t id) {
    return std::dynamic_pointer_cast<NormalRelation>(nodes[node]->GetDatabase()->GetRelation(id));
  };

  // Sales spread over the data nodes; customer 4 and product 30 are unknown.
  const std::int64_t sale_rows[][3] = {{1, 10, 100}, {2, 20, 150}, {1, 30, 75}, {3, 10, 200},
                                       {4, 20, 50},  {2, 10, 120}, {3, 20, 90}, {1, 20, 60}};
  for (std::size_t r = 0; r < std::size(sale_rows); ++r) {
    const auto& s = sale_rows[r];
    table(r % nodes.size(), sales_id)
        ->Insert(qor::vector<Object>{Int(static_cast<std::int64_t>(r)), Int(s[0]), Int(s[1]), Int(s[2])});
  }
  // The dimensions on every data node.
  for (std::size_t node = 0; node < nodes.size(); ++node) {
    table(node, customers_id)->Insert(qor::vector<Object>{Int(1), Text("Ada")});
    table(node, customers_id)->Insert(qor::vector<Object>{Int(2), Text("Grace")});
    table(node, customers_id)->Insert(qor::vector<Object>{Int(3), Text("Edsger")});
    table(node, products_id)->Insert(qor::vector<Object>{Int(10), Text("tea")});
    table(node, products_id)->Insert(qor::vector<Object>{Int(20), Text("coffee")});
  }

  // sales JOIN cust ON sales.cust_id = cust.id LEFT JOIN prod ON
  // sales.prod_id = prod.id: one Join node over the three relations.
  JoinParams params(2);
  params[0].join_type = kInnerJoin;
  params[0].columns.push_back({1, 0});
  params[1].join_type = kLeftJoin;
  params[1].columns.push_back({2, 0});
  PlanNode::Children inputs;
  inputs.push_back(Leaf(std::make_unique<RelationNode>(sales_id, sales)));
  inputs.push_back(Leaf(std::make_unique<RelationNode>(customers_id, customers)));
  inputs.push_back(Leaf(std::make_unique<RelationNode>(products_id, products)));
  const Definition result = TableDefinition("result", {{"id", 1},
                                                       {"cust_id", 1},
                                                       {"prod_id", 1},
                                                       {"amount", 1},
                                                       {"cust.id", 1},
                                                       {"name", 0},
                                                       {"prod.id", 1},
                                                       {"label", 0}});
  const PlanTree plan(std::make_unique<PlanNode>(
      std::make_unique<JoinNode>(result, sales, qor::vector<Definition>{customers, products}, params),
      std::move(inputs)));

  std::uint32_t result_id = 0;
  std::uint64_t rows = 0;
  const ResultSetHandles handles = EvaluatePlan(ctx, connections, plan, RetainedIds(), db.get(), &result_id, &rows);
  std::uint64_t fetched = 0;
  const String text =
      FetchString(ctx, db.get(), result_id, connections, handles, 0, ~std::uint64_t{0} >> 1, 0, &fetched);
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
