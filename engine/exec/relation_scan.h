#pragma once
// The visible rows of one column of a relation, 64 at a time over the row
// walk (row_blocks.h): the row ids gathered from the visible-row bitmap
// (consecutive rows without one), their node ids at width W through the
// column's block read and, only for a column with null values, their null
// word. The cancellation check runs at the start of every chunk of 16,384
// rows.
//
// Stored tables, views (nested relations), expression relations and joined
// relations are read through their column objects; another kind is refused
// with 0x9005FFFF "relation kind not supported.".
#include <algorithm>
#include <cstdint>

#include "engine/base/error_codes.h"
#include "engine/exec/context.h"
#include "engine/exec/row_blocks.h"
#include "engine/storage/expr_relation_access.h"
#include "engine/storage/joined_relation.h"
#include "engine/storage/nested_relation.h"
#include "engine/storage/normal_relation.h"
#include "engine/storage/relation_access.h"
#include "support/exception/exception.h"

namespace qor::zo::engine::detail {

[[noreturn]] inline void ThrowUnsupportedRelationKind() {
  throw Exception(error::kFailure, "relation kind not supported.");
}

// Calls f(column object) with the column object of the relation's kind.
template <class F>
decltype(auto) WithColumnObject(const Relation& relation, std::uint16_t column, const F& f) {
  switch (relation.GetKind()) {
    case Relation::kNormal: return f(*static_cast<const NormalRelation&>(relation).GetColumn(column));
    case Relation::kNested: return f(*static_cast<const NestedRelation&>(relation).GetColumn(column));
    case Relation::kExpr: return f(*static_cast<const ExprRelationAccess&>(relation).GetColumn(column));
    case Relation::kJoined: return f(*static_cast<const JoinedRelation&>(relation).GetColumn(column));
    default: ThrowUnsupportedRelationKind();
  }
}

// Calls block(count, node_ids, null_word) for every block of visible rows
// (null_word is 0 for a column without null values).
template <class W, class Block>
void ScanVisibleBlocks(const Context& ctx, const Relation& relation, std::uint16_t column, const Block& block) {
  const bool nullable = relation.HasNullValue(column);
  const std::uint64_t total = relation.GetNumAllocatedRows();
  const ResultBitmap visible = relation.GetResultBitmap();
  WithColumnObject(relation, column, [&](const auto& source) {
    W buffer[kBlockRows];
    const auto read = [&](ScanType scan, const std::uint64_t* rows, std::uint64_t n) {
      std::uint64_t null_word = 0;
      const auto ids = source.template BlockReadNodeID<W>(n, rows, scan, buffer, nullable ? &null_word : nullptr);
      block(n, ids.first, nullable ? *ids.second : std::uint64_t{0});
    };
    if (visible) {
      ForEachBlock<kRandom>(ctx, nullptr, visible.get(), 0, total,
                            [&](std::uint64_t, const std::uint64_t* rows, std::uint64_t n) { read(kRandom, rows, n); });
    } else {
      ForEachBlock<kSequential>(
          ctx, nullptr, nullptr, 0, total,
          [&](std::uint64_t, const std::uint64_t* rows, std::uint64_t n) { read(kSequential, rows, n); });
    }
  });
}

// Calls f.template operator()<W>() with W the node-id type of mode 0 to 3.
template <class F>
void WithNodeIdWidth(std::int32_t mode, const F& f) {
  switch (mode) {
    case 0: return f.template operator()<std::uint8_t>();
    case 1: return f.template operator()<std::uint16_t>();
    case 2: return f.template operator()<std::uint32_t>();
    case 3: return f.template operator()<std::uint64_t>();
    default: throw Exception(error::kBadState, "invalid compress mode.");
  }
}

}  // namespace qor::zo::engine::detail
