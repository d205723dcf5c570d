/*
 * Runs, copies, compares, costs and stores a plan step described by a definition and a list of
 * column ids. Evaluation looks up operand 0, lets Projection check the ids against it, and hands
 * the result to RegisterResult with the target. Equality and hash read the id list and leave the
 * definition out, while the saved body holds both.
 */
#include "engine/plan/projection_node.h"

#include <string>

#include "engine/base/error_codes.h"
#include "engine/base/serialization.h"
#include "engine/base/trail.h"
#include "engine/plan/node_support.h"
#include "engine/expr/projection_selection.h"
#include "engine/storage/database.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {

std::uint32_t ProjectionNode::Evaluate(const Context& ctx, const Operands& operands, std::int32_t target,
                                       Database* db) const {
  try {
    std::shared_ptr<const Relation> input = OperandRelation(db, operands);
    auto result = Projection(ctx, input, columns_);
    return RegisterResult(db, target, *definition_, std::const_pointer_cast<Relation>(std::move(result)));
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::ProjectionNode::Evaluate");
  }
}

std::unique_ptr<BaseNode> ProjectionNode::Clone() const {
  try {
    return std::make_unique<ProjectionNode>(CopyDefinition(), columns_);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::ProjectionNode::Clone");
  }
}

picojson::value ProjectionNode::ToJson() const {
  picojson::object param;
  param["columns"] = InputColumnNames(*this, columns_);
  return picojson::value(std::move(param));
}

bool ProjectionNode::Equals(const BaseNode& other, bool) const {
  // The type test comes first, since the cast is valid only for a node of this type.
  return other.GetType() == kType && static_cast<const ProjectionNode&>(other).columns_ == columns_;
}

std::uint64_t ProjectionNode::HashCode() const {
  std::uint64_t h = kMixStart;
  // Ids are mixed in list order, so lists that Equals accepts hash alike.
  for (const std::uint16_t c : columns_) h = MixHash(h, Fnv1aOf<std::uint16_t>(c));
  return h;
}

void ProjectionNode::EstimateCost(const std::vector<CostRecord>& operands, const RelationStatisticsMap&,
                                  CostRecord* output) const {
  if (operands.empty() || output == nullptr) return;
  // Copied, not referenced: output may be the same record as operand 0, and with ids {1, 0} the
  // first write would destroy the figure the second one reads.
  const CostRecord input = operands[0];
  output->rows = input.rows;
  output->columns.resize(columns_.size(), 0);
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (columns_[i] < input.columns.size()) output->columns[i] = input.columns[columns_[i]];
  }
}

void ProjectionNode::SaveFields(Stream* stream) const {
  SaveOwnedDefinition(definition_, stream);
  serialization::Save(columns_, stream);
}

ProjectionNode ProjectionNode::LoadFields(Stream* stream) {
  // Two statements keep the reads in the order SaveFields wrote them; as arguments of one call
  // their order would be unspecified.
  Definition definition = Definition::Load(stream);
  auto columns = serialization::Load<qor::vector<std::uint16_t>>(stream);
  return ProjectionNode(std::move(definition), std::move(columns));
}

}  // namespace qor::zo::engine
