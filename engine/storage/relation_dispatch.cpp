// The per-kind entries of AnyColumn (any_column_detail.h): for each relation
// kind, in the order of VisitKind's table, the column object of its
// GetColumn and the block reads of that column's class.
#include "engine/storage/relation_dispatch.h"

#include "engine/storage/any_column_detail.h"

namespace qor::zo::engine::detail {
namespace {

template <class C, class W>
std::pair<const W*, const std::uint64_t*> ReadBlock(const void* column, std::uint64_t count, const std::uint64_t* rows,
                                                    ScanType scan, W* node_ids, std::uint64_t* null_bits) {
  return static_cast<const C*>(column)->template BlockReadNodeID<W>(count, rows, scan, node_ids, null_bits);
}

template <class R>
constexpr ColumnKind EntryOf() {
  using C = std::remove_cvref_t<decltype(*std::declval<const R&>().GetColumn(0))>;
  return {
      [](const Relation& r, std::uint16_t column) -> const void* { return static_cast<const R&>(r).GetColumn(column); },
      &ReadBlock<C, std::uint8_t>,
      &ReadBlock<C, std::uint16_t>,
      &ReadBlock<C, std::uint32_t>,
      &ReadBlock<C, std::uint64_t>,
  };
}

static_assert(Relation::kNormal == 0 && Relation::kNested == 1 && Relation::kExpr == 2 && Relation::kJoined == 3);
constexpr ColumnKind kColumnKinds[4] = {
    EntryOf<NormalRelation>(),
    EntryOf<NestedRelation>(),
    EntryOf<ExprRelationAccess>(),
    EntryOf<JoinedRelation>(),
};

}  // namespace

const ColumnKind& ColumnKindOf(std::int32_t kind) {
  if (kind < 0 || kind > 3) ThrowInvalidRelationKind();
  return kColumnKinds[kind];
}

}  // namespace qor::zo::engine::detail
