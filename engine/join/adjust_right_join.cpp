#include "engine/join/adjust_right_join.h"

#include <algorithm>
#include <array>

#include "engine/base/error_codes.h"
#include "engine/base/trail.h"
#include "engine/exec/context.h"
#include "engine/join/compound_keys.h"
#include "engine/join/compound_map.h"
#include "engine/join/dim_to_fact_nid.h"
#include "engine/keys/key_layout.h"
#include "engine/storage/joined_relation.h"
#include "engine/storage/relation_access.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {

namespace {

using Translations = qor::vector<qor::vector<std::uint64_t>>;

std::int32_t TypeClass(std::int32_t type) { return type == 8 || type == 9 ? 0 : type; }

// The key layout of the adjusted relation's key columns.
join::CompoundKeyLayout MakeLayout(const Relation& adjusted, const qor::vector<std::uint16_t>& key_columns,
                                   const qor::allocator<void>& allocator) {
  join::CompoundKeyLayout layout;
  layout.bit_widths = agg::Layout(qor::allocator<std::uint64_t>(allocator.heap()));
  layout.bit_offsets = agg::Layout(qor::allocator<std::uint64_t>(allocator.heap()));
  layout.null_bits = agg::Layout(qor::allocator<std::uint64_t>(allocator.heap()));
  layout.num_key_bits =
      agg::GetCompressParams(adjusted, key_columns, layout.bit_widths, layout.bit_offsets, layout.null_bits);
  layout.array_slots =
      layout.num_key_bits >= 63 ? std::uint64_t{1} << 63 : std::uint64_t{1} << layout.num_key_bits;
  layout.num_key_words = agg::KeyWords(layout.num_key_bits);
  return layout;
}

// Inserts the key of every visible delta row that can match a tail row.
template <int Kind>
void InsertDeltaKeys(const Context& ctx, const Relation& delta, const join::CompoundKeyLayout& layout,
                     const Translations& translations, join::CompoundMap& set) {
  try {
    auto& map = set.Get<Kind>();
    const std::size_t n = translations.size();
    qor::vector<std::uint16_t> delta_columns(qor::allocator<std::uint16_t>(ctx.GetAllocator().heap()));
    for (std::size_t i = 0; i < n; ++i) delta_columns.push_back(static_cast<std::uint16_t>(i));
    const join::KeyColumns columns(delta, delta_columns, ctx.GetAllocator());
    join::CompoundKeyBlock<Kind> keys(ctx.GetAllocator(), layout);
    // One column's node ids (word 0) and null flags (bit 0 of word 1).
    std::array<std::array<std::uint64_t, 2>, kBlockRows> cells{};
    std::array<bool, kBlockRows> dropped{};
    const ResultBitmap visible = delta.GetResultBitmap();
    const BitmapIntersection selection(visible.get(), nullptr);
    const ScanType scan = selection.SelectsAll() ? kSequential : kRandom;
    auto hint = map.end();
    join::ForEachBatch(ctx, selection, 0, delta.GetNumAllocatedRows(), [&](const std::uint64_t* rows, std::uint64_t b) {
      for (std::uint64_t k = 0; k < b; ++k) {
        if constexpr (Kind == agg::kMassive) {
          std::fill(keys.keys[k].begin(), keys.keys[k].end(), 0);
        } else {
          keys.keys[k] = {};
        }
        dropped[k] = false;
      }
      for (std::size_t c = 0; c < n; ++c) {
        std::fill(cells.begin(), cells.begin() + static_cast<std::ptrdiff_t>(b), std::array<std::uint64_t, 2>{});
        engine::detail::PackColumn(columns.columns[c], columns.modes[c], 0, 64, rows, b, scan, cells.data());
        const std::uint64_t offset = layout.bit_offsets[c];
        const std::uint64_t null_bit = layout.null_bits[c];
        const qor::vector<std::uint64_t>& translation = translations[c];
        for (std::uint64_t k = 0; k < b; ++k) {
          auto& key = keys.keys[k];
          using Words = agg::KeyWordsOf<std::remove_reference_t<decltype(key)>>;
          if (cells[k][1] != 0) {
            if (null_bit == agg::kNoNullBit) {
              dropped[k] = true;
            } else {
              Words::Word(key, null_bit / 64) |= std::uint64_t{1} << (null_bit % 64);
            }
            continue;
          }
          const std::uint64_t nid = cells[k][0];
          const std::uint64_t found = nid < translation.size() ? translation[nid] : join::kNoFactNodeId;
          if (found == join::kNoFactNodeId) {
            dropped[k] = true;
          } else {
            Words::Word(key, offset / 64) |= found << (offset % 64);
          }
        }
      }
      for (std::uint64_t k = 0; k < b; ++k) {
        if (dropped[k]) continue;
        const std::pair<const typename join::CompoundMapOf<Kind>::Key, std::uint64_t> entry{keys.keys[k], map.size()};
        if constexpr (Kind == agg::kArray) {
          hint = map.insert_hint(hint, entry);
        } else {
          hint = map.insert_hint(hint, entry, agg::AggHasher()(entry.first));
        }
      }
    });
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::<unnamed>::InsertDeltaKeys");
  }
}

// Sets the bit of every visible tail row whose key is in the set.
template <int Kind>
void FilterDeltaRows(const Context& ctx, const Relation& adjusted, const qor::vector<std::uint16_t>& key_columns,
                     const join::CompoundKeyLayout& layout, const join::CompoundMap& set, BaseDynamicBitmap& out) {
  try {
    const std::uint64_t first = detail::RowsBeforeTail(adjusted);
    const std::uint64_t end = adjusted.GetNumAllocatedRows();
    if (first >= end || set.Size() == 0) return;
    const join::KeyColumns columns(adjusted, key_columns, ctx.GetAllocator());
    join::CompoundKeyBlock<Kind> keys(ctx.GetAllocator(), layout);
    const ResultBitmap visible = adjusted.GetResultBitmap();
    const BitmapIntersection selection(visible.get(), nullptr);
    const ScanType scan = selection.SelectsAll() ? kSequential : kRandom;
    join::ForEachBatch(ctx, selection, first, end, [&](const std::uint64_t* rows, std::uint64_t b) {
      join::PackKeys(columns, layout, rows, b, scan, keys.keys.data());
      for (std::uint64_t k = 0; k < b; ++k) {
        if (set.Find<Kind>(keys.keys[k]) != join::kNoCompoundId) out.set(rows[k]);
      }
    });
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::<unnamed>::FilterDeltaRows");
  }
}

}  // namespace

std::uint64_t detail::RowsBeforeTail(const Relation& relation) {
  if (relation.GetKind() == Relation::kJoined) return static_cast<const JoinedRelation&>(relation).GetNumRows();
  return relation.GetNumAllocatedRows();
}

std::unique_ptr<BaseDynamicBitmap> detail::AdjustRightJoin(const Context& ctx, const Relation& adjusted,
                                                           const Relation& delta,
                                                           const qor::vector<std::uint16_t>& key_columns) {
  try {
    const std::size_t n = key_columns.size();
    for (std::size_t i = 0; i < n; ++i) {
      CheckColumnId(adjusted, key_columns[i]);
      CheckColumnId(delta, static_cast<std::uint32_t>(i));
      if (TypeClass(adjusted.GetDataType(key_columns[i])) != TypeClass(delta.GetDataType(static_cast<std::uint16_t>(i)))) {
        throw Exception(error::kObjectInvalidDataType, "invalid data type.");
      }
    }
    const std::uint64_t rows = RowsBeforeTail(adjusted);
    const std::uint64_t allocated = adjusted.GetNumAllocatedRows();
    auto out = std::make_unique<BaseDynamicBitmap>(rows, true);
    out->resize(allocated, false);
    if (const ResultBitmap current = adjusted.GetResultBitmap()) {
      out->and_(*current, 1);
      // Rows beyond the current bitmap are hidden and stay hidden.
      const std::uint64_t covered = std::min(out->word_count(), current->word_count());
      std::fill(out->data() + covered, out->data() + out->word_count(), std::uint64_t{0});
    }
    if (CountRows(delta) == 0 || rows >= allocated) return out;

    const qor::allocator<void> allocator(ctx.GetAllocator().heap());
    join::CompoundKeyLayout layout = MakeLayout(adjusted, key_columns, allocator);
    const std::uint8_t kind = agg::GetGroupingType(ctx, layout.num_key_bits, "AdjustRightJoin");
    // Each delta column's node ids in the adjusted column's keys.
    Translations translations(qor::allocator<qor::vector<std::uint64_t>>(allocator.heap()));
    for (std::size_t i = 0; i < n; ++i) {
      translations.emplace_back(qor::allocator<std::uint64_t>(allocator.heap()));
      join::CreateDimToFactNodeId(ctx, *GetDictionary(adjusted, key_columns[i]),
                                  *GetDictionary(delta, static_cast<std::uint16_t>(i)), translations.back());
    }
    join::CompoundMap set = join::CompoundMap::Create(allocator, std::move(layout), kind);
    const join::CompoundKeyLayout& keys = set.GetCompressParams();
    ctx.ThrowIfCanceled();
    join::VisitGroupingType(kind, [&]<int Kind>(std::integral_constant<int, Kind>) {
      InsertDeltaKeys<Kind>(ctx, delta, keys, translations, set);
    });
    ctx.ThrowIfCanceled();
    join::VisitGroupingType(kind, [&]<int Kind>(std::integral_constant<int, Kind>) {
      FilterDeltaRows<Kind>(ctx, adjusted, key_columns, keys, set, *out);
    });
    return out;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::detail::<unnamed>::AdjustRightJoin");
  }
}

std::shared_ptr<const Relation> AdjustRightJoin(const Context& ctx, std::shared_ptr<const Relation> adjusted,
                                                const Relation& delta, const qor::vector<std::uint16_t>& key_columns) {
  try {
    if (!adjusted) throw Exception(error::kFailure, "relation is null.");
    std::unique_ptr<BaseDynamicBitmap> kept = detail::AdjustRightJoin(ctx, *adjusted, delta, key_columns);
    std::const_pointer_cast<Relation>(adjusted)->SetResultBitmap(ResultBitmap(std::move(kept)));
    return adjusted;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::AdjustRightJoin");
  }
}

}  // namespace qor::zo::engine
