/*
 * Runs a row deletion as one step of a plan and gives back the id of the relation it worked on.
 * Evaluate makes its checks first and calls Deletion last. LoadFields applies the same column
 * check to parameters read from a stream, before a node is built from them.
 */
#include "engine/plan/deletion_node.h"

#include <string>

#include "engine/base/error_codes.h"
#include "engine/base/serialization.h"
#include "engine/base/trail.h"
#include "engine/expr/deletion.h"
#include "engine/plan/node_support.h"
#include "engine/storage/database.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {

std::uint32_t DeletionNode::Evaluate(const Context& ctx, const Operands& operands, std::int32_t,
                                     Database* db) const {
  try {
    const std::uint32_t id = operands.at(0);
    if (db == nullptr) throw Exception(error::kBadState, "db is null.");
    // The predicate reads operand 0, the relation the definition describes.
    CheckColumnIds(args_, *definition_);
    std::shared_ptr<const Relation> relation = db->GetConstRelation(id);
    if (!relation) throw Exception(error::kFailure, ("invalid relation id." + std::to_string(id)).c_str());
    const RelationList subqueries = Subqueries(*db, operands, true);
    Deletion(ctx, std::move(relation), subqueries, filter_, args_);
    return id;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::DeletionNode::Evaluate");
  }
}

std::unique_ptr<BaseNode> DeletionNode::Clone() const {
  try {
    // An empty predicate is cloned as a default Expression; only a non-empty filter_ goes through
    // the copy constructor.
    return std::make_unique<DeletionNode>(CopyDefinition(), num_subqueries_,
                                          filter_.IsEmpty() ? Expression() : Expression(filter_), args_);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::DeletionNode::Clone");
  }
}

DeletionNode DeletionNode::LoadFields(Stream* stream) {
  Parameters p = LoadParameters(stream);
  // This has to come before the return, which moves p.definition and p.args away.
  CheckColumnIds(p.args, p.definition);
  return DeletionNode(std::move(p.definition), p.num_subqueries, std::move(p.filter), std::move(p.args));
}

}  // namespace qor::zo::engine
