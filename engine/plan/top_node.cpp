/*
 * Cuts one input to its first N rows, on one node or across several. Evaluate works locally: it
 * cuts when the operation is 1 and otherwise registers the input itself. Merge splits N over the
 * connections by their row counts and sends each a copy of the node set to operation 1, so that
 * the cutting branch of Evaluate is the one that runs there.
 */
#include "engine/plan/top_node.h"

#include <algorithm>
#include <string>

#include "engine/base/error_codes.h"
#include "engine/base/serialization.h"
#include "engine/base/trail.h"
#include "engine/plan/node_support.h"
#include "engine/storage/database.h"
#include "engine/storage/top_relation.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {

// The swaps hand other this node's initial values, so a moved-from node is left with N = 0 and
// operation 0.
TopNode::TopNode(TopNode&& other) noexcept : TypedNode(std::move(other)) {
  std::swap(top_count_, other.top_count_);
  std::swap(top_operation_, other.top_operation_);
}

TopNode& TopNode::operator=(const TopNode& other) {
  try {
    if (this == &other) return *this;
    // Checked before any write, and the definition is copied first, so a failure leaves the count,
    // the operation and the old definition as they were.
    if (!other.definition_) throw Exception(error::kFailure, "saved ptr is null.");
    definition_ = std::make_unique<Definition>(*other.definition_);
    top_count_ = other.top_count_;
    top_operation_ = other.top_operation_;
    return *this;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::TopNode::operator=");
  }
}

std::uint32_t TopNode::Evaluate(const Context&, const Operands& operands, std::int32_t target, Database* db) const {
  try {
    if (top_operation_ != 0 && top_operation_ != 1) throw Exception(error::kFailure, "invalid top operation.");
    std::shared_ptr<const Relation> input = OperandRelation(db, operands);
    if (top_operation_ == 1) {
      // A TOP over an order made on demand needs only its first rows.
      if (const auto* ordered = dynamic_cast<const OrderedRelation*>(input.get())) {
        ordered->PrepareFirstRows(top_count_);
      }
      input = std::make_shared<TopRelation>(std::move(input), top_count_);
    }
    return RegisterResult(db, target, *definition_, std::const_pointer_cast<Relation>(std::move(input)));
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::TopNode::Evaluate");
  }
}

void TopNode::Merge(const Context&, std::uint32_t result_id, const ResultSetHandles& handles,
                    const Connections& connections, Database*) const {
  try {
    const std::size_t n = connections.size();
    if (n == 0) return;
    // Checked before the loop, so no connection receives a plan when a handle is missing.
    if (handles.size() < n) throw Exception(error::kBadState, "a result-set handle is missing.");
    const bool replicated = GetDistStyle() == DistStyle::kAll;
    const Operands operands(1, result_id);
    std::uint64_t remaining = top_count_;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t rows = connections[i]->GetNumRows(result_id);
      // With N = 5 and row counts 4, 3 and 8 the shares are 4, 1 and 0; the zero share is still
      // sent, or the last node would keep its 8 rows. When replicated, remaining stays 5 and the
      // shares are 4, 3 and 5.
      const std::uint64_t share = std::min(remaining, rows);
      if (!replicated) remaining -= share;
      auto node = std::unique_ptr<TopNode>(new TopNode());
      *node = *this;
      node->top_count_ = share;
      node->top_operation_ = 1;
      const PlanNode plan(std::move(node), PlanNode::Children());
      connections[i]->EvaluatePlan(handles[i], plan, operands, result_id, nullptr);
    }
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::TopNode::Merge");
  }
}

std::unique_ptr<BaseNode> TopNode::Clone() const {
  try {
    return std::make_unique<TopNode>(top_count_, CopyDefinition());
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::TopNode::Clone");
  }
}

picojson::value TopNode::ToJson() const {
  picojson::object param;
  // The JSON number is a double, so an N above 2^53 may appear rounded.
  param["top_count"] = picojson::value(static_cast<double>(top_count_));
  return picojson::value(std::move(param));
}

bool TopNode::Equals(const BaseNode& other, bool) const {
  return other.GetType() == kType && static_cast<const TopNode&>(other).top_count_ == top_count_;
}

std::uint64_t TopNode::HashCode() const { return Fnv1aOf<std::uint64_t>(top_count_); }

void TopNode::EstimateCost(const std::vector<CostRecord>& operands, const RelationStatisticsMap&,
                           CostRecord* output) const {
  if (operands.empty() || output == nullptr) return;
  // output may be the operand's own record; the copy is then skipped and just the row count
  // changes.
  if (output != &operands[0]) *output = operands[0];
  output->rows = top_count_;
}

void TopNode::SaveFields(Stream* stream) const {
  serialization::Save(top_count_, stream);
  SaveOwnedDefinition(definition_, stream);
  serialization::Save(top_operation_, stream);
}

TopNode TopNode::LoadFields(Stream* stream) {
  // The reads follow the order in which SaveFields writes. The constructor leaves the operation at
  // 0, so the loaded value is set afterwards.
  const auto count = serialization::Load<std::uint64_t>(stream);
  Definition definition = Definition::Load(stream);
  const auto operation = serialization::Load<std::int32_t>(stream);
  if (operation != 0 && operation != 1) serialization::detail::ThrowBadStream("invalid top operation.");
  TopNode node(count, std::move(definition));
  node.top_operation_ = operation;
  return node;
}

}  // namespace qor::zo::engine
