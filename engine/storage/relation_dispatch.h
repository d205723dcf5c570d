#pragma once
// The kind and data-type dispatch shared by the access functions, the views,
// the block fetch and the expression layer's per-kind entries.
//
// VisitKind calls visitor(concrete relation) through a four-entry table
// indexed by GetKind: NormalRelation, NestedRelation, ExprRelationAccess,
// JoinedRelation; another kind is refused (0x9020FFFF "invalid relation
// kind.").
// The dispatch from a data type code to its value type is VisitValueType
// (engine/storage/value_type.h), which refuses a code outside 0-9.
#include <cstdint>
#include <type_traits>
#include <utility>

#include "engine/storage/expr_relation_access.h"
#include "engine/storage/joined_relation.h"
#include "engine/storage/nested_relation.h"
#include "engine/storage/normal_relation.h"
#include "engine/storage/value_type.h"

namespace qor::zo::engine::detail {

[[noreturn]] void ThrowInvalidRelationKind();

template <class V>
decltype(auto) VisitKind(const Relation& relation, V&& visitor) {
  using Result = decltype(visitor(std::declval<const NormalRelation&>()));
  using Entry = Result (*)(const Relation&, V&);
  static constexpr Entry kEntries[4] = {
      [](const Relation& r, V& v) -> Result { return v(static_cast<const NormalRelation&>(r)); },
      [](const Relation& r, V& v) -> Result { return v(static_cast<const NestedRelation&>(r)); },
      [](const Relation& r, V& v) -> Result { return v(static_cast<const ExprRelationAccess&>(r)); },
      [](const Relation& r, V& v) -> Result { return v(static_cast<const JoinedRelation&>(r)); },
  };
  const std::int32_t kind = relation.GetKind();
  if (kind < 0 || kind > 3) ThrowInvalidRelationKind();
  return kEntries[kind](relation, visitor);
}

// The node id of width W of a cell, by the relation's class.
template <class W>
struct NodeIDOfWidth {
  std::uint16_t column;
  std::uint64_t row;
  W operator()(const NormalRelation& r) const { return r.ReadNodeID<W>(column, row); }
  W operator()(const NestedRelation& r) const { return r.GetNodeID<W>(column, row); }
  W operator()(const ExprRelationAccess& r) const { return r.GetNodeID<W>(column, row); }
  W operator()(const JoinedRelation& r) const { return r.GetNodeID<W>(column, row); }
};

// The node-id width as error trails spell it.
template <class W>
constexpr const char* WidthSpelling() {
  if constexpr (std::is_same_v<W, std::uint8_t>) return "unsigned char";
  if constexpr (std::is_same_v<W, std::uint16_t>) return "unsigned short";
  if constexpr (std::is_same_v<W, std::uint32_t>) return "unsigned int";
  if constexpr (std::is_same_v<W, std::uint64_t>) return "unsigned __int64";
}

// Stores value in *out under the alternative of T.
void AssignValue(Object& out, const String& value);
void AssignValue(Object& out, std::int64_t value);
void AssignValue(Object& out, double value);
void AssignValue(Object& out, const Decimal& value);
void AssignValue(Object& out, Date value);
void AssignValue(Object& out, Time value);
void AssignValue(Object& out, Timestamp value);
void AssignValue(Object& out, Interval value);

}  // namespace qor::zo::engine::detail
