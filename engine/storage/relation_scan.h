#pragma once
// The visible rows of one column of a relation, 64 at a time: the row ids
// gathered from the visible-row bitmap (consecutive rows without one), their
// node ids at width W through the column's block read and, only for a
// column with null values, their null word. The cancellation check runs at
// the start of every chunk of 16,384 rows.
//
// Stored tables (and references to them) are read here; the other relation
// kinds are refused with 0x9005FFFF "relation kind not supported.".
#include <algorithm>
#include <cstdint>

#include "engine/plan/context.h"
#include "engine/storage/normal_relation.h"
#include "support/exception/exception.h"

namespace qor::zo::engine::detail {

inline constexpr std::uint64_t kScanChunkRows = 16384;

[[noreturn]] inline void ThrowUnsupportedRelationKind() {
  throw Exception(static_cast<int>(0x9005FFFFu), "relation kind not supported.");
}

// The stored table behind relation, or the refusal.
inline const NormalRelation& StoredTable(const Relation& relation) {
  if (relation.GetKind() != Relation::kNormal) ThrowUnsupportedRelationKind();
  return static_cast<const NormalRelation&>(relation);
}

// The node-id width (compress mode 0 to 3) of a column.
inline std::int32_t CompressModeOf(const Relation& relation, std::uint16_t column) {
  return StoredTable(relation).GetCompressMode(column);
}
inline std::shared_ptr<Dictionary> DictionaryOf(const Relation& relation, std::uint16_t column) {
  return StoredTable(relation).GetDictionary(column);
}

// Calls block(count, node_ids, null_word) for every block of visible rows
// (null_word is 0 for a column without null values).
template <class W, class Block>
void ScanVisibleBlocks(const Context& ctx, const Relation& relation, std::uint16_t column, const Block& block) {
  const NormalRelation& table = StoredTable(relation);
  const Column& source = *table.GetColumn(column);
  const bool nullable = table.HasNullValue(column);
  const std::uint64_t total = table.GetNumAllocatedRows();
  const ResultBitmap visible = table.GetResultBitmap();
  std::uint64_t row_ids[64];
  W buffer[64];
  for (std::uint64_t chunk = 0; chunk < total; chunk += kScanChunkRows) {
    ctx.ThrowIfCanceled();
    const std::uint64_t chunk_end = std::min(total, chunk + kScanChunkRows);
    for (std::uint64_t first = chunk; first < chunk_end; first += 64) {
      const std::uint64_t end = std::min(chunk_end, first + 64);
      std::uint64_t n;
      if (visible) {
        n = visible->BlockReadRowID(first, end, row_ids);
        if (n == 0) continue;
      } else {
        n = end - first;
        row_ids[0] = first;
      }
      std::uint64_t null_word = 0;
      const auto read = source.BlockReadNodeID<W>(n, row_ids, visible ? 0 : 1, buffer, nullable ? &null_word : nullptr);
      block(n, read.first, nullable ? *read.second : std::uint64_t{0});
    }
  }
}

// Calls f.template operator()<W>() with W the node-id type of mode 0 to 3.
template <class F>
void WithNodeIdWidth(std::int32_t mode, const F& f) {
  switch (mode) {
    case 0: return f.template operator()<std::uint8_t>();
    case 1: return f.template operator()<std::uint16_t>();
    case 2: return f.template operator()<std::uint32_t>();
    case 3: return f.template operator()<std::uint64_t>();
    default: throw Exception(static_cast<int>(0x9020FFFFu), "invalid compress mode.");
  }
}

}  // namespace qor::zo::engine::detail
