#include "engine/plan/relation_nodes.h"

#include <cstring>

#include "engine/base/error_codes.h"
#include "engine/base/serialization.h"
#include "engine/base/trail.h"
#include "engine/plan/node_support.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {
namespace {

const char* CloneName(std::uint8_t code) {
  return code == 2 ? "qor::zo::engine::RelationNode::Clone" : "qor::zo::engine::ViewNode::Clone";
}

}  // namespace

template <std::uint8_t Code>
std::uint8_t NamedRelationNode<Code>::GetDistStyle() const {
  return StyleOf(definition_);
}

template <std::uint8_t Code>
void NamedRelationNode<Code>::SetDistStyle(std::uint8_t style) {
  SetStyleOf(definition_, style);
}

template <std::uint8_t Code>
std::unique_ptr<BaseNode> NamedRelationNode<Code>::Clone() const {
  try {
    Definition copy = definition_ ? Definition(*definition_) : Definition();
    if constexpr (Code == 2) {
      return std::make_unique<RelationNode>(rel_id_, std::move(copy));
    } else {
      return std::make_unique<ViewNode>(rel_id_, std::move(copy));
    }
  } catch (...) {
    RethrowWithTrail(CloneName(Code));
  }
}

template <std::uint8_t Code>
picojson::value NamedRelationNode<Code>::ToJson() const {
  picojson::object param;
  std::string name;
  if (definition_) {
    const auto& full = definition_->GetName();
    name.assign(full.data(), strnlen(full.data(), full.size()));
  }
  param["name"] = picojson::value(name);
  param["rel_id"] = picojson::value(static_cast<double>(rel_id_));
  return picojson::value(std::move(param));
}

template <std::uint8_t Code>
bool NamedRelationNode<Code>::Equals(const BaseNode& other, bool) const {
  return other.GetType() == Code && static_cast<const NamedRelationNode&>(other).rel_id_ == rel_id_;
}

template <std::uint8_t Code>
bool NamedRelationNode<Code>::EqualsWithDefinition(const BaseNode& other) const {
  if (other.GetType() != Code) return false;
  const auto& o = static_cast<const NamedRelationNode&>(other);
  return SameDefinition(definition_, o.definition_.get()) && o.rel_id_ == rel_id_;
}

template <std::uint8_t Code>
std::uint64_t NamedRelationNode<Code>::HashCode() const {
  return Fnv1aOf<std::uint32_t>(rel_id_);
}

template <std::uint8_t Code>
void NamedRelationNode<Code>::SaveBody(const BaseNode& node, Stream* stream) {
  try {
    const auto& n = static_cast<const NamedRelationNode&>(node);
    serialization::Save(n.rel_id_, stream);
    SaveOwnedDefinition(n.definition_, stream);
  } catch (...) {
    RethrowWithTrail(serialization::detail::kSaveName);
  }
}

template <std::uint8_t Code>
std::unique_ptr<BaseNode> NamedRelationNode<Code>::LoadBody(Stream* stream) {
  try {
    const auto id = serialization::Load<std::uint32_t>(stream);
    Definition definition = Definition::Load(stream);
    if constexpr (Code == 2) {
      return std::make_unique<RelationNode>(id, std::move(definition));
    } else {
      return std::make_unique<ViewNode>(id, std::move(definition));
    }
  } catch (...) {
    RethrowWithTrail(serialization::detail::kLoadName);
  }
}

template class NamedRelationNode<2>;
template class NamedRelationNode<3>;

void RelationNode::EstimateCost(const std::vector<CostRecord>&, const RelationStatisticsMap& statistics,
                                CostRecord* output) const {
  if (output == nullptr) return;
  const auto it = statistics.find(rel_id_);
  if (it != statistics.end() && &it->second != output) *output = it->second;
}

// --- Rename ---------------------------------------------------------------------

std::uint32_t RenameNode::Evaluate(const Context&, const Operands& operands, std::int32_t, Database*) const {
  try {
    if (operands.empty()) throw Exception(error::kFailure, "invalid vector<T> subscript");
    return operands[0];
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::RenameNode::Evaluate");
  }
}

std::uint8_t RenameNode::GetDistStyle() const { return StyleOf(definition_); }

void RenameNode::SetDistStyle(std::uint8_t style) { SetStyleOf(definition_, style); }

std::unique_ptr<BaseNode> RenameNode::Clone() const {
  try {
    return std::make_unique<RenameNode>(definition_ ? Definition(*definition_) : Definition());
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::RenameNode::Clone");
  }
}

bool RenameNode::EqualsWithDefinition(const BaseNode& other) const {
  return other.GetType() == 17 && SameDefinition(definition_, static_cast<const RenameNode&>(other).definition_.get());
}

void RenameNode::SaveBody(const BaseNode& node, Stream* stream) {
  try {
    SaveOwnedDefinition(static_cast<const RenameNode&>(node).definition_, stream);
  } catch (...) {
    RethrowWithTrail(serialization::detail::kSaveName);
  }
}

std::unique_ptr<BaseNode> RenameNode::LoadBody(Stream* stream) {
  try {
    return std::make_unique<RenameNode>(Definition::Load(stream));
  } catch (...) {
    RethrowWithTrail(serialization::detail::kLoadName);
  }
}

}  // namespace qor::zo::engine
