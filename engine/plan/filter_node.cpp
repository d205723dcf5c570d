/*
 * Holds the parameters and operations shared by nodes that apply a predicate to their first
 * operand. The constructor checks the subquery count and indices, then renumbers the predicate
 * against its own column list, so comparison and hashing work on canonical forms. Saving and
 * hashing use the same parameter writer. Loading only returns the parts, because the derived node
 * has to be built from them through the constructor.
 */
#include "engine/plan/filter_node.h"

#include <limits>
#include <string>

#include "engine/base/error_codes.h"
#include "engine/base/serialization.h"
#include "engine/base/trail.h"
#include "engine/expr/expression_persistence.h"
#include "engine/expr/remap.h"
#include "engine/plan/node_support.h"
#include "engine/storage/database.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {

namespace {

// Refuses an empty predicate before anything is written. LoadParameters must read the same three
// fields in this order.
void SaveParameters(std::uint32_t num_subqueries, const Expression& filter, const qor::vector<std::uint16_t>& args,
                    Stream* stream) {
  if (filter.IsEmpty()) serialization::detail::ThrowNullPointer();
  serialization::Save(num_subqueries, stream);
  serialization::Save(filter, stream);
  serialization::Save(args, stream);
}

}  // namespace

FilterNode::FilterNode(Definition definition, std::uint32_t num_subqueries, Expression filter,
                       qor::vector<std::uint16_t> args)
    : DefinedNode(std::move(definition)), num_subqueries_(num_subqueries), args_(args.get_allocator()) {
  // Keeps GetNumOperands within int: the largest accepted count, 2147483646, plus one for the
  // input is exactly 2147483647.
  if (num_subqueries >= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
    serialization::detail::ThrowBadStream("invalid subquery count.");
  }
  // Without a predicate the given args are dropped and args_ stays empty.
  if (filter.IsEmpty()) return;
  CheckSubqueryIndices(filter, num_subqueries);
  filter_ = RemapArguments(filter, args, args_);
}

// Entry k of the result belongs to subquery index k and comes from operand k + 1. When not
// required, a missing relation stays in the list as null, so later entries keep their index: with
// operand 2 of 3 unknown, the result is relation, null, relation.
RelationList FilterNode::Subqueries(const Database& db, const Operands& operands, bool required) const {
  RelationList subqueries;
  subqueries.reserve(num_subqueries_);
  for (std::uint32_t i = 1; i <= num_subqueries_; ++i) {
    const std::uint32_t id = i < operands.size() ? operands[i] : kNoRelationId;
    std::shared_ptr<const Relation> relation = db.GetConstRelation(id);
    if (!relation && required) {
      throw Exception(error::kFailure, ("invalid relation id." + std::to_string(id)).c_str());
    }
    subqueries.push_back(std::move(relation));
  }
  return subqueries;
}

picojson::value FilterNode::ToJson() const {
  picojson::object param;
  param["expr"] = filter_.IsEmpty() ? picojson::value() : filter_.ToJson();
  param["args"] = InputColumnNames(*this, args_);
  return picojson::value(std::move(param));
}

bool FilterNode::Equals(const BaseNode& other, bool) const {
  // Comparing with the node's own type keeps a selection and a deletion with the same predicate
  // apart, and makes the cast below valid.
  if (other.GetType() != GetType()) return false;
  const auto& o = static_cast<const FilterNode&>(other);
  if (o.num_subqueries_ != num_subqueries_ || o.args_ != args_) return false;
  // Handles empty predicates first, so Equals runs only on two real expressions.
  if (filter_.IsEmpty() || o.filter_.IsEmpty()) return filter_.IsEmpty() && o.filter_.IsEmpty();
  return filter_.Equals(o.filter_);
}

std::uint64_t FilterNode::HashCode() const {
  return HashWritten([&](Stream* stream) { SaveParameters(num_subqueries_, filter_, args_, stream); });
}

void FilterNode::SaveFields(Stream* stream) const {
  SaveOwnedDefinition(definition_, stream);
  SaveParameters(num_subqueries_, filter_, args_, stream);
}

FilterNode::Parameters FilterNode::LoadParameters(Stream* stream) {
  Definition definition = Definition::Load(stream);
  const auto num_subqueries = serialization::Load<std::uint32_t>(stream);
  Expression filter = BaseExpr::Load(stream);
  auto args = serialization::Load<qor::vector<std::uint16_t>>(stream);
  // With 2 argument columns the predicate may use ids 0 and 1 only. Checking here rejects a bad
  // stream before a node is built from it.
  CheckArgumentIds(filter, args.size());
  return Parameters{std::move(definition), num_subqueries, std::move(filter), std::move(args)};
}

}  // namespace qor::zo::engine
