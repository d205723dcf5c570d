#include "tests/doubles/plan_deployment.h"

#include "engine/plan/catalogue_nodes.h"
#include "engine/plan/evaluate_plan.h"
#include "tests/engine/plan/plan_test_util.h"

namespace tv_test {

namespace e = qor::zo::engine;

PlanDeployment::PlanDeployment(std::size_t count, const std::string& name)
    : db(name, ""), nodes(tv::host::MakeDataNodes(count, name)), connections(tv::host::Connect(nodes)) {}

PlanDeployment::PlanDeployment(std::size_t count, const std::string& name, const e::Context& context)
    : ctx(context), db(name, ""), nodes(tv::host::MakeDataNodes(count, name)), connections(tv::host::Connect(nodes)) {}

std::uint32_t PlanDeployment::Run(const e::PlanTree& plan, std::uint64_t* rows) {
  std::uint32_t id = 0;
  handles = e::EvaluatePlan(ctx, connections, plan, e::RetainedIds(), &db, &id, rows);
  return id;
}

std::uint32_t PlanDeployment::Create(const e::Definition& definition) {
  std::uint32_t id = 0;
  e::EvaluatePlan(ctx, connections, e::PlanTree(Vertex(std::make_unique<e::CreateTableNode>(e::Definition(definition)))),
                  e::RetainedIds(), &db, &id, nullptr);
  return id;
}

std::uint32_t PlanDeployment::Register(const e::Definition& definition) {
  const std::uint32_t id = db.RegisterRelation(definition, std::make_shared<e::NormalRelation>(definition));
  for (const auto& node : nodes) {
    node->GetDatabase()->SetRelation(id, definition, std::make_shared<e::NormalRelation>(definition));
  }
  return id;
}

e::NormalRelation& PlanDeployment::Table(std::size_t node, std::uint32_t id) {
  return *std::dynamic_pointer_cast<e::NormalRelation>(nodes[node]->GetDatabase()->GetRelation(id));
}

e::FetchResult PlanDeployment::Fetched(std::uint32_t id) {
  return e::Fetch(ctx, &db, id, connections, handles, 0, 1u << 20);
}

}  // namespace tv_test
