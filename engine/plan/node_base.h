#pragma once
// What every node class of the engine shares, so that a node's own class
// says only what makes it that node.
//
// DefinedNode owns the definition of the node's result: GetDefinition, the
// distribution style kept in it (kEven without one), and EqualsWithDefinition
// as Equals and equal definitions (two missing ones are equal). A copy deep
// copies the definition; a move takes it and leaves the source without one.
//
// TypedNode<Derived, Type, Base> adds the type code and the frame of the body
// codec: SaveBody writes through Derived's `void SaveFields(Stream*) const`
// and LoadBody builds the node from Derived's `static Derived
// LoadFields(Stream*)`; an error leaving either gets Derived::kSaveTrail or
// Derived::kLoadTrail appended to its trail (the serialization names unless
// Derived declares its own). A node whose own Save writes the same bytes
// calls SaveBody, and its own Load LoadFramed.
#include <cstdint>
#include <memory>

#include "engine/base/serialization.h"
#include "engine/base/trail.h"
#include "engine/plan/plan_tree.h"
#include "engine/storage/definition.h"

namespace qor::zo::engine {

// A plan's distribution styles are the bytes a definition stores.
static_assert(static_cast<std::int8_t>(DistStyle::kEven) == Definition::kDistEven &&
              static_cast<std::int8_t>(DistStyle::kAll) == Definition::kDistAll);

inline DistStyle StyleOf(const Definition& definition) { return static_cast<DistStyle>(definition.GetDistStyle()); }
inline DistStyle StyleOf(const std::unique_ptr<Definition>& definition) {
  return definition ? StyleOf(*definition) : DistStyle::kEven;
}
inline void SetStyleOf(const std::unique_ptr<Definition>& definition, DistStyle style) {
  if (definition) definition->SetDistStyle(static_cast<std::int8_t>(style));
}
inline bool SameDefinition(const std::unique_ptr<Definition>& a, const Definition* b) {
  if (!a || b == nullptr) return !a && b == nullptr;
  return *a == *b;
}

class DefinedNode : public BaseNode {
 public:
  Definition* GetDefinition() const override { return definition_.get(); }
  DistStyle GetDistStyle() const override { return StyleOf(definition_); }
  void SetDistStyle(DistStyle style) override { SetStyleOf(definition_, style); }
  bool EqualsWithDefinition(const BaseNode& other) const override {
    return Equals(other, false) && SameDefinition(definition_, other.GetDefinition());
  }

 protected:
  DefinedNode() = default;
  explicit DefinedNode(Definition definition) : definition_(std::make_unique<Definition>(std::move(definition))) {}
  DefinedNode(DefinedNode&& other) noexcept : BaseNode(), definition_(std::move(other.definition_)) {}
  DefinedNode(const DefinedNode& other)
      : BaseNode(other), definition_(other.definition_ ? std::make_unique<Definition>(*other.definition_) : nullptr) {}
  DefinedNode& operator=(const DefinedNode& other) {
    definition_ = other.definition_ ? std::make_unique<Definition>(*other.definition_) : nullptr;
    return *this;
  }
  DefinedNode& operator=(DefinedNode&& other) noexcept {
    definition_ = std::move(other.definition_);
    return *this;
  }

  // A copy of the definition, an empty one without it.
  Definition CopyDefinition() const { return definition_ ? Definition(*definition_) : Definition(); }

  std::unique_ptr<Definition> definition_;
};

template <class Derived, NodeType Type, class Base = DefinedNode>
class TypedNode : public Base {
 public:
  static constexpr NodeType kType = Type;

  NodeType GetType() const override { return Type; }

  static void SaveBody(const BaseNode& node, Stream* stream) {
    try {
      static_cast<const Derived&>(node).SaveFields(stream);
    } catch (...) {
      RethrowWithTrail(Derived::kSaveTrail);
    }
  }
  static std::unique_ptr<BaseNode> LoadBody(Stream* stream) {
    try {
      return std::make_unique<Derived>(Derived::LoadFields(stream));
    } catch (...) {
      RethrowWithTrail(Derived::kLoadTrail);
    }
  }

 protected:
  // Derived's fields read back with LoadBody's frame, for a Load that
  // returns the node itself.
  static Derived LoadFramed(Stream* stream) {
    try {
      return Derived::LoadFields(stream);
    } catch (...) {
      RethrowWithTrail(Derived::kLoadTrail);
    }
  }

  using Base::Base;
  TypedNode() = default;
  TypedNode(TypedNode&&) noexcept = default;
  TypedNode(const TypedNode&) = default;
  TypedNode& operator=(TypedNode&&) noexcept = default;
  TypedNode& operator=(const TypedNode&) = default;

  static constexpr const char* kSaveTrail = serialization::detail::kSaveName;
  static constexpr const char* kLoadTrail = serialization::detail::kLoadName;
};

}  // namespace qor::zo::engine
