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

template <std::uint8_t Code>
using NodeOf = std::conditional_t<Code == 0, CreateTableNode, CreateNode<Code>>;

constexpr const char* EvaluateName(std::uint8_t code) {
  return code == 0   ? "qor::zo::engine::CreateTableNode::Evaluate"
         : code == 1 ? "qor::zo::engine::CreateViewNode::Evaluate"
                     : "qor::zo::engine::CreateTempTableNode::Evaluate";
}
constexpr const char* CloneName(std::uint8_t code) {
  return code == 0   ? "qor::zo::engine::CreateTableNode::Clone"
         : code == 1 ? "qor::zo::engine::CreateViewNode::Clone"
                     : "qor::zo::engine::CreateTempTableNode::Clone";
}

std::shared_ptr<void> PrivateHeap() {
  return std::shared_ptr<void>(qor::heap::Create(0, 65536, 0), [](void* h) { qor::heap::Destroy(h); });
}

// Registers a new named relation in place of any relation of the same name;
// returns its id and, through replaced, the id of the relation it replaced
// (-1 when none). free_now frees the old id with the removal. When the new
// relation cannot be registered the old one is stored again under its id.
std::uint32_t ReplaceNamed(Database* db, std::int32_t target, const Definition& definition,
                           std::shared_ptr<Relation> relation, bool free_now, std::int32_t* replaced) {
  const std::string name(definition.GetName().data(), definition.GetName().size());
  const std::uint32_t old_id = db->FindRelationID(name);
  std::unique_ptr<Definition> old_definition;
  std::shared_ptr<Relation> old_relation;
  if (old_id != kNoRelationId) {
    old_definition = std::make_unique<Definition>(db->GetDefinition(old_id));
    old_relation = db->GetRelation(old_id);
    db->RemoveRelation(old_id, free_now);
  }
  try {
    const auto id = target != -1 ? db->SetRelation(static_cast<std::uint32_t>(target), definition, std::move(relation))
                                 : db->RegisterRelation(definition, std::move(relation));
    if (replaced != nullptr) *replaced = static_cast<std::int32_t>(old_id);
    return id;
  } catch (...) {
    if (old_definition) {
      try {
        db->SetRelation(old_id, *old_definition, std::move(old_relation));
      } catch (...) {
        // The old relation's id was taken meanwhile; the original error
        // is the one to report.
      }
    }
    throw;
  }
}

}  // namespace

template <std::uint8_t Code>
std::uint32_t CreateNode<Code>::Evaluate(const Context& ctx, const Operands&, std::int32_t target, Database* db) const {
  try {
    if (db == nullptr) throw Exception(error::kBadState, "db is null.");
    const Definition& definition = *definition_;
    if constexpr (Code == 19) {
      auto relation = std::make_shared<NormalRelation>(definition, ctx.GetHeap());
      return target != -1 ? db->SetTempRelation(static_cast<std::uint32_t>(target), definition, std::move(relation))
                          : db->AddTempRelation(definition, std::move(relation));
    } else {
      auto relation = std::make_shared<NormalRelation>(definition, PrivateHeap());
      return ReplaceNamed(db, target, definition, std::move(relation), true, nullptr);
    }
  } catch (...) {
    RethrowWithTrail(EvaluateName(Code));
  }
}

std::uint32_t CreateTableNode::Evaluate(const Context&, const Operands&, std::int32_t target, Database* db) const {
  try {
    if (db == nullptr) throw Exception(error::kBadState, "db is null.");
    auto relation = std::make_shared<NormalRelation>(*definition_, PrivateHeap());
    std::int32_t replaced = -1;
    const auto id = ReplaceNamed(db, target, *definition_, std::move(relation), target != -1, &replaced);
    *replaced_id_ = replaced;
    return id;
  } catch (...) {
    RethrowWithTrail(EvaluateName(0));
  }
}

void CreateTableNode::Merge(const Context&, std::uint32_t, const ResultSetHandles&, const Connections&,
                            Database* db) const {
  try {
    if (*replaced_id_ != -1) db->SetFreeIDBitmap(static_cast<std::uint32_t>(*replaced_id_), true);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::CreateTableNode::Merge");
  }
}

template <std::uint8_t Code>
std::uint8_t CreateNode<Code>::GetDistStyle() const {
  return StyleOf(definition_);
}

template <std::uint8_t Code>
void CreateNode<Code>::SetDistStyle(std::uint8_t style) {
  SetStyleOf(definition_, style);
}

template <std::uint8_t Code>
std::unique_ptr<BaseNode> CreateNode<Code>::Clone() const {
  try {
    return std::make_unique<NodeOf<Code>>(definition_ ? Definition(*definition_) : Definition());
  } catch (...) {
    RethrowWithTrail(CloneName(Code));
  }
}

template <std::uint8_t Code>
bool CreateNode<Code>::Equals(const BaseNode& other, bool) const {
  return EqualsWithDefinition(other);
}

template <std::uint8_t Code>
bool CreateNode<Code>::EqualsWithDefinition(const BaseNode& other) const {
  return other.GetType() == Code && SameDefinition(definition_, other.GetDefinition());
}

template <std::uint8_t Code>
std::uint64_t CreateNode<Code>::HashCode() const {
  return definition_ ? HashDefinitionName(*definition_) : 0;
}

template <std::uint8_t Code>
void CreateNode<Code>::SaveBody(const BaseNode& node, Stream* stream) {
  try {
    SaveOwnedDefinition(static_cast<const CreateNode&>(node).definition_, stream);
  } catch (...) {
    RethrowWithTrail(serialization::detail::kSaveName);
  }
}

template <std::uint8_t Code>
std::unique_ptr<BaseNode> CreateNode<Code>::LoadBody(Stream* stream) {
  try {
    return std::make_unique<NodeOf<Code>>(Definition::Load(stream));
  } catch (...) {
    RethrowWithTrail(serialization::detail::kLoadName);
  }
}

template class CreateNode<0>;
template class CreateNode<1>;
template class CreateNode<19>;

// --- drop -------------------------------------------------------------------------

template <std::uint8_t Code>
std::uint32_t DropNode<Code>::Evaluate(const Context&, const Operands&, std::int32_t, Database* db) const {
  try {
    if (execute_ != 1) return kNoRelationId;
    if (db == nullptr) throw Exception(error::kBadState, "db is null.");
    const Definition definition = db->GetDefinition(rel_id_);
    const std::int8_t wanted = Code == 6 ? 0 : 1;
    if (definition.GetTableType() != wanted) throw Exception(error::kIllegalTableType, "illegal table type.");
    db->RemoveRelation(rel_id_);
    return kNoRelationId;
  } catch (...) {
    RethrowWithTrail(Code == 6 ? "qor::zo::engine::DropTableNode::Evaluate"
                               : "qor::zo::engine::DropViewNode::Evaluate");
  }
}

template <std::uint8_t Code>
void DropNode<Code>::Merge(const Context& ctx, std::uint32_t result_id, const ResultSetHandles& handles,
                           const Connections& connections, Database* db) const {
  try {
    for (std::size_t i = 0; i < connections.size(); ++i) {
      PlanNode plan(std::make_unique<DropNode>(rel_id_, 1), PlanNode::Children());
      const Operands ids{result_id};
      connections[i]->EvaluatePlan(i < handles.size() ? handles[i] : 0, plan, ids, result_id, nullptr);
    }
    DropNode(rel_id_, 1).Evaluate(ctx, Operands(), -1, db);
  } catch (...) {
    RethrowWithTrail(Code == 6 ? "qor::zo::engine::DropTableNode::Merge" : "qor::zo::engine::DropViewNode::Merge");
  }
}

template <std::uint8_t Code>
std::uint8_t DropNode<Code>::GetDistStyle() const {
  return StyleOf(definition_);
}

template <std::uint8_t Code>
void DropNode<Code>::SetDistStyle(std::uint8_t style) {
  SetStyleOf(definition_, style);
}

template <std::uint8_t Code>
std::unique_ptr<BaseNode> DropNode<Code>::Clone() const {
  try {
    return std::make_unique<DropNode>(rel_id_, execute_);
  } catch (...) {
    RethrowWithTrail(Code == 6 ? "qor::zo::engine::DropTableNode::Clone" : "qor::zo::engine::DropViewNode::Clone");
  }
}

template <std::uint8_t Code>
bool DropNode<Code>::Equals(const BaseNode& other, bool) const {
  if (other.GetType() != Code) return false;
  const auto& o = static_cast<const DropNode&>(other);
  return o.rel_id_ == rel_id_ && o.execute_ == execute_;
}

template <std::uint8_t Code>
std::uint64_t DropNode<Code>::HashCode() const {
  const std::uint32_t id = rel_id_;
  const std::uint32_t execute = static_cast<std::uint32_t>(execute_);
  unsigned char bytes[8];
  for (int i = 0; i < 4; ++i) {
    bytes[i] = static_cast<unsigned char>(id >> (8 * i));
    bytes[4 + i] = static_cast<unsigned char>(execute >> (8 * i));
  }
  return Fnv1a(bytes, 8);
}

template <std::uint8_t Code>
void DropNode<Code>::SaveBody(const BaseNode& node, Stream* stream) {
  try {
    const auto& n = static_cast<const DropNode&>(node);
    serialization::Save(n.rel_id_, stream);
    serialization::Save(n.execute_, stream);
  } catch (...) {
    RethrowWithTrail(serialization::detail::kSaveName);
  }
}

template <std::uint8_t Code>
std::unique_ptr<BaseNode> DropNode<Code>::LoadBody(Stream* stream) {
  try {
    const auto id = serialization::Load<std::uint32_t>(stream);
    const auto execute = serialization::Load<std::int32_t>(stream);
    return std::make_unique<DropNode>(id, execute);
  } catch (...) {
    RethrowWithTrail(serialization::detail::kLoadName);
  }
}

template class DropNode<6>;
template class DropNode<7>;

}  // namespace qor::zo::engine
