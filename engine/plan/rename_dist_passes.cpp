// Rename removal (the first step) and distribution styles (the last).
#include "engine/base/trail.h"
#include "engine/plan/join_node.h"
#include "engine/plan/optimizer.h"
#include "engine/plan/optimizer_support.h"

namespace qor::zo::engine {

using namespace optimizer;

// A Rename anywhere but at the root gives way to its input; the input's
// node object keeps its flag.
void Optimizer::Functions::RemoveRenameNode(PlanNode* node, bool is_root) {
  try {
    if (TypeOf(*node) != NodeType::kRename || is_root) return;
    PlanNode& input = Child(*node, 0);
    auto moved = std::make_unique<PlanNode>(std::move(input));
    Replace(node, std::move(moved));
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Optimizer::Functions::RemoveRenameNode");
  }
}

// Every vertex with operands takes the style of its child 0; a join's
// stored input definitions take the styles of its inputs.
void Optimizer::Functions::SetDistStyleAll(PlanNode* node, bool) {
  try {
    if (node->GetNumChildren() == 0) return;
    if (TypeOf(*node) == NodeType::kJoin) {
      const auto& join = NodeOf<JoinNode>(*node);
      Definition fact(*join.GetLeftDefinition());
      fact.SetDistStyle(static_cast<std::int8_t>(Child(*node, 0).GetDistStyle()));
      qor::vector<Definition> dimensions(join.GetRightDefinitions());
      for (std::size_t i = 0; i < dimensions.size(); ++i) {
        dimensions[i].SetDistStyle(static_cast<std::int8_t>(Child(*node, i + 1).GetDistStyle()));
      }
      auto rebuilt = std::make_unique<JoinNode>(Definition(node->GetDefinition()), std::move(fact),
                                                std::move(dimensions), JoinParams(join.GetJoinParams()));
      Replace(node, MakeVertex(std::move(rebuilt), TakeChildren(*node)));
    }
    node->SetDistStyle(Child(*node, 0).GetDistStyle());
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Optimizer::Functions::SetDistStyleAll");
  }
}

}  // namespace qor::zo::engine
