/*
 * Creates and drops tables, views and temporary tables in the database catalogue. Tables and views
 * go through ReplaceNamed, which removes a relation of the same name before storing the new one;
 * temporary tables are added without that lookup. CreateTableNode keeps the replaced id between
 * its Evaluate and its Merge, so both must run on the same node object. Drops take effect through
 * Merge, which runs executing copies on the data nodes first and on the coordinator last. The
 * template bodies are compiled only here, through the explicit instantiations.
 */
#include "engine/plan/catalogue_nodes.h"

#include "engine/base/error_codes.h"
#include "engine/base/serialization.h"
#include "engine/base/trail.h"
#include "engine/exec/context.h"
#include "engine/plan/node_support.h"
#include "engine/storage/database.h"
#include "engine/storage/normal_relation.h"
#include "support/allocator/heap.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {
namespace {

// The node classes share one template body, so the name for the error trail is chosen from the
// node type; a type that is neither table nor view gets the temporary table's name.
constexpr const char* EvaluateName(NodeType type) {
  return type == NodeType::kCreateTable  ? "qor::zo::engine::CreateTableNode::Evaluate"
         : type == NodeType::kCreateView ? "qor::zo::engine::CreateViewNode::Evaluate"
                                         : "qor::zo::engine::CreateTempTableNode::Evaluate";
}
constexpr const char* CloneName(NodeType type) {
  return type == NodeType::kCreateTable  ? "qor::zo::engine::CreateTableNode::Clone"
         : type == NodeType::kCreateView ? "qor::zo::engine::CreateViewNode::Clone"
                                         : "qor::zo::engine::CreateTempTableNode::Clone";
}

// The deleter destroys the heap when the last shared pointer to it goes away, so whoever keeps a
// copy keeps the heap alive.
std::shared_ptr<void> PrivateHeap() {
  return std::shared_ptr<void>(qor::heap::Create(0, 65536, 0), [](void* h) { qor::heap::Destroy(h); });
}

// Registers a new named relation in place of any relation of the same name;
// returns its id and, through replaced, the id of the relation it replaced
// (-1 when none). free_now frees the old id with the removal. When the new
// relation cannot be stored it is released and the old one stays removed:
// its id may already be another table's, so nothing is put back under it.
std::uint32_t ReplaceNamed(Database* db, std::int32_t target, const Definition& definition,
                           std::shared_ptr<Relation> relation, bool free_now, std::int32_t* replaced) {
  const std::string name(definition.GetName().data(), definition.GetName().size());
  // The lookup and removal come before the registration: afterwards the name could lead to the new
  // relation, and that one would be removed.
  const std::uint32_t old_id = db->FindRelationID(name);
  if (old_id != kNoRelationId) db->RemoveRelation(old_id, free_now);
  const auto id = target != -1 ? db->SetRelation(static_cast<std::uint32_t>(target), definition, std::move(relation))
                               : db->RegisterRelation(definition, std::move(relation));
  // Reached only when the registration succeeded; a throw above leaves the caller's value as it
  // was. The cast turns kNoRelationId into -1.
  if (replaced != nullptr) *replaced = static_cast<std::int32_t>(old_id);
  return id;
}

}  // namespace

template <class Derived, NodeType Type>
std::uint32_t CreateNode<Derived, Type>::Evaluate(const Context& ctx, const BaseNode::Operands&, std::int32_t target,
                                                  Database* db) const {
  try {
    if (db == nullptr) throw Exception(error::kBadState, "db is null.");
    const Definition& definition = *this->definition_;
    // Decided at compile time. A temporary table lives on the heap of the request's context, while
    // the other branch gives the relation a heap of its own that can outlast the request.
    if constexpr (Type == NodeType::kCreateTempTable) {
      auto relation = std::make_shared<NormalRelation>(definition, ctx.GetHeap());
      return target != -1 ? db->SetTempRelation(static_cast<std::uint32_t>(target), definition, std::move(relation))
                          : db->AddTempRelation(definition, std::move(relation));
    } else {
      auto relation = std::make_shared<NormalRelation>(definition, PrivateHeap());
      // In practice the view's path, since CreateTableNode overrides Evaluate. The old id is freed
      // at once, so no replaced id has to be remembered for a Merge.
      return ReplaceNamed(db, target, definition, std::move(relation), true, nullptr);
    }
  } catch (...) {
    RethrowWithTrail(EvaluateName(Type));
  }
}

std::uint32_t CreateTableNode::Evaluate(const Context&, const BaseNode::Operands&, std::int32_t target,
                                        Database* db) const {
  try {
    if (db == nullptr) throw Exception(error::kBadState, "db is null.");
    auto relation = std::make_shared<NormalRelation>(*definition_, PrivateHeap());
    std::int32_t replaced = -1;
    // If table 12 is replaced with target -1, its id stays reserved and replaced becomes 12, which
    // Merge later releases; with a given target the id is freed here. The member is set only after
    // this call returns, so a failed create keeps the value of the previous run.
    const auto id = ReplaceNamed(db, target, *definition_, std::move(relation), target != -1, &replaced);
    *replaced_id_ = replaced;
    return id;
  } catch (...) {
    RethrowWithTrail(EvaluateName(kType));
  }
}

void CreateTableNode::Merge(const Context&, std::uint32_t, const ResultSetHandles&, const Connections&,
                            Database* db) const {
  try {
    // The value -1 means that nothing was replaced, and db is then not touched.
    if (*replaced_id_ != -1) db->SetFreeIDBitmap(static_cast<std::uint32_t>(*replaced_id_), true);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::CreateTableNode::Merge");
  }
}

template <class Derived, NodeType Type>
std::unique_ptr<BaseNode> CreateNode<Derived, Type>::Clone() const {
  try {
    // Only the definition is copied: a cloned CreateTableNode starts with replaced id -1 and has
    // nothing to free.
    return std::make_unique<Derived>(this->CopyDefinition());
  } catch (...) {
    RethrowWithTrail(CloneName(Type));
  }
}

template <class Derived, NodeType Type>
bool CreateNode<Derived, Type>::Equals(const BaseNode& other, bool) const {
  return other.GetType() == Type && SameDefinition(this->definition_, other.GetDefinition());
}

template <class Derived, NodeType Type>
std::uint64_t CreateNode<Derived, Type>::HashCode() const {
  // Hashing the name alone is enough for equal definitions to hash alike; definitions that share a
  // name but differ elsewhere collide and are told apart by Equals.
  return this->definition_ ? HashDefinitionName(*this->definition_) : 0;
}

template <class Derived, NodeType Type>
void CreateNode<Derived, Type>::SaveFields(Stream* stream) const {
  SaveOwnedDefinition(this->definition_, stream);
}

template <class Derived, NodeType Type>
Derived CreateNode<Derived, Type>::LoadFields(Stream* stream) {
  return Derived(Definition::Load(stream));
}

// Other translation units see only the extern declarations in the header, so a further create type
// needs a line both there and here, or it fails to link.
template class CreateNode<CreateTableNode, NodeType::kCreateTable>;
template class CreateNode<CreateViewNode, NodeType::kCreateView>;
template class CreateNode<CreateTempTableNode, NodeType::kCreateTempTable>;

// --- drop -------------------------------------------------------------------------

template <NodeType Type>
std::uint32_t DropNode<Type>::Evaluate(const Context&, const BaseNode::Operands&, std::int32_t, Database* db) const {
  try {
    // Tested before db, so a plan's own drop node with flag 0 returns without needing a database.
    // Any value other than 1 counts as not executing.
    if (execute_ != 1) return kNoRelationId;
    if (db == nullptr) throw Exception(error::kBadState, "db is null.");
    const Definition definition = db->GetDefinition(rel_id_);
    // Tables carry type 0 and views type 1. The check precedes the removal, so dropping a view by
    // the id of a table throws and leaves the table in place.
    const std::int8_t wanted = Type == NodeType::kDropTable ? 0 : 1;
    if (definition.GetTableType() != wanted) throw Exception(error::kIllegalTableType, "illegal table type.");
    db->RemoveRelation(rel_id_);
    return kNoRelationId;
  } catch (...) {
    RethrowWithTrail(Type == NodeType::kDropTable ? "qor::zo::engine::DropTableNode::Evaluate"
                                                  : "qor::zo::engine::DropViewNode::Evaluate");
  }
}

template <NodeType Type>
void DropNode<Type>::Merge(const Context& ctx, std::uint32_t result_id, const ResultSetHandles& handles,
                           const Connections& connections, Database* db) const {
  try {
    // The nodes are served in turn and a failure stops the loop: if the second of three throws,
    // the first has already dropped, while the third and the coordinator still have the relation.
    for (std::size_t i = 0; i < connections.size(); ++i) {
      // Built with flag 1 whatever this node's own flag is; a plain clone would carry the plan's 0
      // and do nothing on the data node.
      PlanNode plan(std::make_unique<DropNode>(rel_id_, 1), PlanNode::Children());
      const BaseNode::Operands ids{result_id};
      // A connection without a matching result set handle is given 0.
      connections[i]->EvaluatePlan(i < handles.size() ? handles[i] : 0, plan, ids, result_id, nullptr);
    }
    DropNode(rel_id_, 1).Evaluate(ctx, BaseNode::Operands(), -1, db);
  } catch (...) {
    RethrowWithTrail(Type == NodeType::kDropTable ? "qor::zo::engine::DropTableNode::Merge"
                                                  : "qor::zo::engine::DropViewNode::Merge");
  }
}

template <NodeType Type>
std::unique_ptr<BaseNode> DropNode<Type>::Clone() const {
  try {
    return std::make_unique<DropNode>(rel_id_, execute_);
  } catch (...) {
    RethrowWithTrail(Type == NodeType::kDropTable ? "qor::zo::engine::DropTableNode::Clone"
                                                  : "qor::zo::engine::DropViewNode::Clone");
  }
}

template <NodeType Type>
bool DropNode<Type>::Equals(const BaseNode& other, bool) const {
  // The node type is part of the comparison, so dropping table 5 and dropping view 5 differ; it
  // also makes the cast below valid.
  if (other.GetType() != Type) return false;
  const auto& o = static_cast<const DropNode&>(other);
  return o.rel_id_ == rel_id_ && o.execute_ == execute_;
}

template <NodeType Type>
std::uint64_t DropNode<Type>::HashCode() const {
  const std::uint32_t id = rel_id_;
  const std::uint32_t execute = static_cast<std::uint32_t>(execute_);
  unsigned char bytes[8];
  // Bytes are taken lowest first by shifting, so the hash does not depend on the machine's byte
  // order. Id 5 with flag 1 gives 05 00 00 00 01 00 00 00.
  for (int i = 0; i < 4; ++i) {
    bytes[i] = static_cast<unsigned char>(id >> (8 * i));
    bytes[4 + i] = static_cast<unsigned char>(execute >> (8 * i));
  }
  return Fnv1a(bytes, 8);
}

template <NodeType Type>
void DropNode<Type>::SaveFields(Stream* stream) const {
  serialization::Save(rel_id_, stream);
  serialization::Save(execute_, stream);
}

template <NodeType Type>
DropNode<Type> DropNode<Type>::LoadFields(Stream* stream) {
  // Read into locals to fix the order, id before flag, as SaveFields writes them.
  const auto id = serialization::Load<std::uint32_t>(stream);
  const auto execute = serialization::Load<std::int32_t>(stream);
  return DropNode(id, execute);
}

template class DropNode<NodeType::kDropTable>;
template class DropNode<NodeType::kDropView>;

}  // namespace qor::zo::engine
