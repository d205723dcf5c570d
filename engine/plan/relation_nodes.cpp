/*
 * Implements the plan leaves that stand for a relation by its id, and the step that passes its
 * input on under another definition. Relation and view leaves share one template, whose equality
 * and hash rest on the id alone, so two leaves with the same id match even if their definitions
 * differ. A rename holds nothing but its definition and hands back its operand's id.
 */
#include "engine/plan/relation_nodes.h"

#include <cstring>

#include "engine/base/error_codes.h"
#include "engine/base/serialization.h"
#include "engine/base/trail.h"
#include "engine/plan/node_support.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {

// Builds the concrete Derived type, so the copy keeps its node type and its own overrides.
template <class Derived, NodeType Type>
std::unique_ptr<BaseNode> NamedRelationNode<Derived, Type>::Clone() const {
  try {
    return std::make_unique<Derived>(rel_id_, this->CopyDefinition());
  } catch (...) {
    RethrowWithTrail(Type == NodeType::kRelation ? "qor::zo::engine::RelationNode::Clone"
                                                 : "qor::zo::engine::ViewNode::Clone");
  }
}

template <class Derived, NodeType Type>
picojson::value NamedRelationNode<Derived, Type>::ToJson() const {
  picojson::object param;
  std::string name;
  if (this->definition_) {
    const auto& full = this->definition_->GetName();
    // The name is cut at its first NUL, or taken at full size if it has none: an 8-byte name
    // holding "ab" and then NULs gives two characters. Without a definition the name stays empty.
    name.assign(full.data(), strnlen(full.data(), full.size()));
  }
  param["name"] = picojson::value(name);
  // A double holds any 32-bit id exactly.
  param["rel_id"] = picojson::value(static_cast<double>(rel_id_));
  return picojson::value(std::move(param));
}

template <class Derived, NodeType Type>
bool NamedRelationNode<Derived, Type>::Equals(const BaseNode& other, bool) const {
  return other.GetType() == Type && static_cast<const NamedRelationNode&>(other).rel_id_ == rel_id_;
}

template <class Derived, NodeType Type>
std::uint64_t NamedRelationNode<Derived, Type>::HashCode() const {
  return Fnv1aOf<std::uint32_t>(rel_id_);
}

template <class Derived, NodeType Type>
void NamedRelationNode<Derived, Type>::SaveFields(Stream* stream) const {
  serialization::Save(rel_id_, stream);
  SaveOwnedDefinition(this->definition_, stream);
}

template <class Derived, NodeType Type>
Derived NamedRelationNode<Derived, Type>::LoadFields(Stream* stream) {
  // The id is read in its own statement because SaveFields writes it first, and the order of
  // evaluation of call arguments is unspecified.
  const auto id = serialization::Load<std::uint32_t>(stream);
  return Derived(id, Definition::Load(stream));
}

// The template's larger members are defined in this file, so a further Derived type needs its own
// instantiation here.
template class NamedRelationNode<RelationNode, NodeType::kRelation>;
template class NamedRelationNode<ViewNode, NodeType::kView>;

void RelationNode::EstimateCost(const std::vector<CostRecord>&, const RelationStatisticsMap& statistics,
                                CostRecord* output) const {
  if (output == nullptr) return;
  const auto it = statistics.find(rel_id_);
  // An id without statistics leaves output as it was; the address test skips copying a record onto
  // itself.
  if (it != statistics.end() && &it->second != output) *output = it->second;
}

// --- Rename ---------------------------------------------------------------------

std::uint32_t RenameNode::Evaluate(const Context&, const Operands& operands, std::int32_t, Database*) const {
  try {
    if (operands.empty()) throw Exception(error::kFailure, "invalid vector<T> subscript");
    // Nothing is registered and target goes unused: the caller gets the id of the input relation
    // itself.
    return operands[0];
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::RenameNode::Evaluate");
  }
}

std::unique_ptr<BaseNode> RenameNode::Clone() const {
  try {
    return std::make_unique<RenameNode>(CopyDefinition());
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::RenameNode::Clone");
  }
}

void RenameNode::SaveFields(Stream* stream) const { SaveOwnedDefinition(definition_, stream); }

RenameNode RenameNode::LoadFields(Stream* stream) { return RenameNode(Definition::Load(stream)); }

}  // namespace qor::zo::engine
