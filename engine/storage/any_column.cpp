#include "engine/storage/any_column.h"

#include "engine/storage/relation_dispatch.h"

namespace qor::zo::engine {

AnyColumn::AnyColumn(const Relation& relation, std::uint16_t column)
    : kind_(relation.GetKind()),
      object_(detail::VisitKind(relation, [column](const auto& r) -> const void* { return r.GetColumn(column); })) {}

template <class W>
std::pair<const W*, const std::uint64_t*> AnyColumn::BlockReadNodeID(std::uint64_t count, const std::uint64_t* rows,
                                                                     ScanType scan, W* node_ids,
                                                                     std::uint64_t* null_bits) const {
  switch (kind_) {
    case Relation::kNormal:
      return static_cast<const Column*>(object_)->BlockReadNodeID<W>(count, rows, scan, node_ids, null_bits);
    case Relation::kNested:
      return static_cast<const NestedColumn*>(object_)->BlockReadNodeID<W>(count, rows, scan, node_ids, null_bits);
    case Relation::kExpr:
      return static_cast<const ExprColumnAccess*>(object_)->BlockReadNodeID<W>(count, rows, scan, node_ids,
                                                                               null_bits);
    case Relation::kJoined:
      return static_cast<const JoinedColumn*>(object_)->BlockReadNodeID<W>(count, rows, scan, node_ids, null_bits);
    default: detail::ThrowInvalidRelationKind();
  }
}

#define TV_ANY_COLUMN_INSTANCE(W)                                                    \
  template std::pair<const W*, const std::uint64_t*> AnyColumn::BlockReadNodeID<W>( \
      std::uint64_t, const std::uint64_t*, ScanType, W*, std::uint64_t*) const;
TV_FOR_EACH_NODE_ID_WIDTH(TV_ANY_COLUMN_INSTANCE)
#undef TV_ANY_COLUMN_INSTANCE

}  // namespace qor::zo::engine
