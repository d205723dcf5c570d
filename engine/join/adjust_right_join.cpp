/*
 * Builds a new visible-row bitmap for a relation in two passes: the first gathers the keys of the
 * delta rows into a set, the second packs the keys of the tail rows and sets a bit where the set
 * holds the key. Both passes use the layout made from the adjusted relation, so delta node ids go
 * through the translations before they enter the set. One-word keys of at most 27 bits go to a
 * KeyBits set, other keys to a CompoundMap. The second pass reads the set without a lock, so it
 * starts after the first has ended.
 */
#include "engine/join/adjust_right_join.h"

#include <algorithm>
#include <array>
#include <atomic>

#include "engine/base/error_codes.h"
#include "engine/base/trail.h"
#include "engine/exec/context.h"
#include "engine/join/compound_keys.h"
#include "engine/join/compound_map.h"
#include "engine/join/dim_to_fact_nid.h"
#include "engine/join/fact_bitmap.h"
#include "engine/join/join_passes.h"
#include "engine/keys/key_layout.h"
#include "engine/storage/joined_relation.h"
#include "engine/storage/relation_access.h"
#include "support/exception/exception.h"

namespace qor::zo::engine {

namespace {

using Translations = qor::vector<join::DimToFactNodeIds>;

// Types 8, 9 and 0 fall into one class, so a key column of type 8 accepts a delta column of type 9
// or 0; another type matches itself alone.
std::int32_t TypeClass(std::int32_t type) { return type == 8 || type == 9 ? 0 : type; }

// The key layout of the adjusted relation's key columns.
join::CompoundKeyLayout MakeLayout(const Relation& adjusted, const qor::vector<std::uint16_t>& key_columns,
                                   const qor::allocator<void>& allocator) {
  join::CompoundKeyLayout layout;
  layout.bit_widths = keys::Layout(qor::allocator<std::uint64_t>(allocator.heap()));
  layout.bit_offsets = keys::Layout(qor::allocator<std::uint64_t>(allocator.heap()));
  layout.null_bits = keys::Layout(qor::allocator<std::uint64_t>(allocator.heap()));
  // Fills the three vectors with one entry per key column, in the order of key_columns;
  // translations and delta columns are indexed the same way.
  layout.num_key_bits =
      keys::GetCompressParams(adjusted, key_columns, layout.bit_widths, layout.bit_offsets, layout.null_bits);
  // The shift is capped because shifting a 64-bit value by 64 or more is undefined: 10 key bits
  // give 1,024 slots, 63 or more give 1 << 63.
  layout.array_slots =
      layout.num_key_bits >= 63 ? std::uint64_t{1} << 63 : std::uint64_t{1} << layout.num_key_bits;
  layout.num_key_words = keys::KeyWords(layout.num_key_bits);
  return layout;
}

// A key set of one bit per key the layout can form, for up to this many key
// bits (16 MiB): both passes set and test its bits without a lock.
constexpr std::uint64_t kMaxKeyBits = 27;

class KeyBits {
 public:
  // Rounds up to whole words: 3 key bits need 8 bits and get (8 + 63) / 64 = 1 word, 27 key bits
  // get 2,097,152 words. The caller keeps key_bits at or below kMaxKeyBits; nothing here checks
  // it.
  KeyBits(std::uint64_t key_bits, const qor::allocator<void>& allocator)
      : words_(static_cast<std::size_t>(((std::uint64_t{1} << key_bits) + 63) / 64), 0,
               qor::allocator<std::uint64_t>(allocator.heap())) {}
  // Key 130 goes to word 2, bit 2. The key must be below 1 << key_bits, since the index is not
  // checked.
  void Insert(std::uint64_t key) noexcept {
    const std::uint64_t bit = std::uint64_t{1} << (key & 63);
    std::atomic_ref<std::uint64_t> word(words_[key >> 6]);
    // The plain load spares repeated keys an atomic write to a shared word. fetch_or keeps the
    // bits other tasks set in the same word, and relaxed order is enough because the bits are read
    // after the filling loop has ended.
    if ((word.load(std::memory_order_relaxed) & bit) == 0) word.fetch_or(bit, std::memory_order_relaxed);
  }
  // Reads without an atomic, so it must not run while Insert may still be called.
  bool Contains(std::uint64_t key) const noexcept { return ((words_[key >> 6] >> (key & 63)) & 1) != 0; }

 private:
  qor::vector<std::uint64_t> words_;
};

// The rows one task of a pass takes: an equal share per thread, never less
// than a chunk of the row walks.
std::uint64_t PassGrain(const Context& ctx, std::uint64_t rows) {
  return join::RowGrain(rows, ctx.GetNumThreads(), join::kChunkRows);
}

// Calls f(key) for the key of every visible delta row of [first, end) that
// can match a tail row.
template <int Kind, class F>
void ForEachDeltaKey(const Context& ctx, const Relation& delta, const join::CompoundKeyLayout& layout,
                     const Translations& translations, std::uint64_t first, std::uint64_t end, const F& f) {
  try {
    const std::size_t n = translations.size();
    qor::vector<std::uint16_t> delta_columns(qor::allocator<std::uint16_t>(ctx.GetAllocator().heap()));
    // Delta columns are taken by position: column i pairs with translations[i] and with entry i of
    // the layout.
    for (std::size_t i = 0; i < n; ++i) delta_columns.push_back(static_cast<std::uint16_t>(i));
    const join::KeyColumns columns(delta, delta_columns, ctx.GetAllocator());
    join::CompoundKeyBlock<Kind> keys(ctx.GetAllocator(), layout);
    // One column's node ids (word 0) and null flags (bit 0 of word 1).
    std::array<std::array<std::uint64_t, 2>, kBlockRows> cells{};
    std::array<bool, kBlockRows> dropped{};
    // Held for the whole walk, because the selection keeps just a raw pointer to the bitmap.
    const ResultBitmap visible = delta.GetResultBitmap();
    const BitmapIntersection selection(visible.get(), nullptr);
    const ScanType scan = selection.SelectsAll() ? kSequential : kRandom;
    join::ForEachBatch(ctx, selection, first, end, [&](const std::uint64_t* rows, std::uint64_t b) {
      // The block is reused from batch to batch and fields are OR-ed into it, so old bits would
      // corrupt the new keys. Massive keys are zeroed in place to keep their word count.
      for (std::uint64_t k = 0; k < b; ++k) {
        if constexpr (Kind == keys::kMassive) {
          std::fill(keys.keys[k].begin(), keys.keys[k].end(), 0);
        } else {
          keys.keys[k] = {};
        }
        dropped[k] = false;
      }
      for (std::size_t c = 0; c < n; ++c) {
        std::fill(cells.begin(), cells.begin() + static_cast<std::ptrdiff_t>(b), std::array<std::uint64_t, 2>{});
        // Offset 0 and null bit 64 put the node id in word 0 and the null flag in bit 0 of word 1.
        // The delta's id stays apart from the key this way, as its place there depends on the
        // adjusted layout.
        engine::detail::PackColumn(columns.columns[c], columns.modes[c], 0, 64, rows, b, scan, cells.data());
        const std::uint64_t offset = layout.bit_offsets[c];
        const std::uint64_t null_bit = layout.null_bits[c];
        const join::DimToFactNodeIds& translation = translations[c];
        for (std::uint64_t k = 0; k < b; ++k) {
          auto& key = keys.keys[k];
          using Words = keys::KeyWordsOf<std::remove_reference_t<decltype(key)>>;
          if (cells[k][1] != 0) {
            if (null_bit == keys::kNoNullBit) {
              // No key of the adjusted relation can express a null in this column, so the row can
              // match nothing.
              dropped[k] = true;
            } else {
              // Null bit 70 is bit 6 of word 1. The value field stays zero, as PackKeys leaves it
              // for a null tail cell, so the two keys compare equal.
              Words::Word(key, null_bit / 64) |= std::uint64_t{1} << (null_bit % 64);
            }
            continue;
          }
          const std::uint64_t nid = cells[k][0];
          const std::uint64_t found = translation.Of(nid);
          if (found == join::kNoFactNodeId) {
            dropped[k] = true;
          } else {
            // Id 3 at offset 5 adds 3 << 5 = 96 to word 0. One word is written, so a field must
            // not cross a word boundary.
            Words::Word(key, offset / 64) |= found << (offset % 64);
          }
        }
      }
      for (std::uint64_t k = 0; k < b; ++k) {
        // Dropped rows hold half-built keys, which must not reach f. A row with nulls in all its
        // columns is kept if each has a null bit, unlike in TranslateDimensionKey.
        if (!dropped[k]) f(keys.keys[k]);
      }
    });
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::<unnamed>::InsertDeltaKeys");
  }
}

// The key set of every visible delta row: a set per task, the sets merged
// into one; an "array" set (a direct index with room for every key) in one
// task.
template <int Kind>
join::CompoundMap DeltaKeySet(const Context& ctx, const Relation& delta, const join::CompoundKeyLayout& layout,
                              const Translations& translations, const qor::allocator<void>& allocator) {
  const std::uint64_t rows = delta.GetNumAllocatedRows();
  // A grain of the full row count keeps the range in one piece; the lower limit of 1 is there
  // because a blocked_range needs a positive grain.
  const std::uint64_t grain = Kind == keys::kArray ? std::max<std::uint64_t>(rows, 1) : PassGrain(ctx, rows);
  return join::ReduceRows(
      rows, grain, join::CompoundMap(),
      [&](const oneapi::tbb::blocked_range<std::uint64_t>& range, const join::CompoundMap&) {
        join::CompoundMap part = join::CompoundMap::Create(allocator, layout, static_cast<std::uint8_t>(Kind));
        auto& map = part.Get<Kind>();
        auto hint = map.end();
        ForEachDeltaKey<Kind>(ctx, delta, layout, translations, range.begin(), range.end(), [&](const auto& key) {
          // The candidate id is the current size, so new keys are numbered without gaps; a
          // repeated key keeps its entry and does not raise the size.
          const std::pair<const typename join::CompoundMapOf<Kind>::Key, std::uint64_t> entry{key, map.size()};
          if constexpr (Kind == keys::kArray) {
            hint = map.insert_hint(hint, entry);
          } else {
            hint = map.insert_hint(hint, entry, keys::AggHasher()(entry.first));
          }
        });
        return part;
      },
      [](join::CompoundMap lower, join::CompoundMap upper) {
        // Swapping first means the smaller set is merged into the larger: with 10 and 1,000 keys,
        // the 10 are moved.
        if (upper.Size() > lower.Size()) lower.Swap(upper);
        lower.Merge(upper);
        return lower;
      });
}

// The key bits of every visible delta row, set by tasks over the rows.
template <int Kind>
void SetDeltaKeyBits(const Context& ctx, const Relation& delta, const join::CompoundKeyLayout& layout,
                     const Translations& translations, KeyBits& bits) {
  const std::uint64_t rows = delta.GetNumAllocatedRows();
  qor::parallel_for(oneapi::tbb::blocked_range<std::uint64_t>(0, rows, PassGrain(ctx, rows)),
                    [&](const oneapi::tbb::blocked_range<std::uint64_t>& range) {
                      // The tasks share one set, so nothing is merged afterwards. The key has to
                      // convert to a 64-bit integer, which limits this pass to the one-word kinds.
                      ForEachDeltaKey<Kind>(ctx, delta, layout, translations, range.begin(), range.end(),
                                            [&](std::uint64_t key) { bits.Insert(key); });
                    });
}

// Sets the bit of every visible tail row whose key the set holds
// (holds(key)), the tail split among tasks at multiples of 64 rows, each
// setting bits of its own words only.
template <int Kind, class Holds>
void FilterDeltaRows(const Context& ctx, const Relation& adjusted, const qor::vector<std::uint16_t>& key_columns,
                     const join::CompoundKeyLayout& layout, const Holds& holds, BaseDynamicBitmap& out) {
  try {
    const std::uint64_t first = detail::RowsBeforeTail(adjusted);
    const std::uint64_t end = adjusted.GetNumAllocatedRows();
    if (first >= end) return;
    const ResultBitmap visible = adjusted.GetResultBitmap();
    const BitmapIntersection selection(visible.get(), nullptr);
    const ScanType scan = selection.SelectsAll() ? kSequential : kRandom;
    qor::parallel_for(
        oneapi::tbb::blocked_range<std::uint64_t>(first, end, PassGrain(ctx, end - first)),
        [&](const oneapi::tbb::blocked_range<std::uint64_t>& range) {
          // Both neighbours of a split pass the same row to TaskBound, so their ranges meet
          // without gap or overlap. The tail's own start may lie inside a word, but just one task
          // begins there. This matters because two tasks setting bits in one word could lose some.
          const std::uint64_t lo = range.begin() == first ? first : join::TaskBound(range.begin(), end);
          const std::uint64_t hi = range.end() == end ? end : join::TaskBound(range.end(), end);
          // Moving the bounds can leave a small range with no rows.
          if (lo >= hi) return;
          const join::KeyColumns columns(adjusted, key_columns, ctx.GetAllocator());
          join::CompoundKeyBlock<Kind> keys(ctx.GetAllocator(), layout);
          join::ForEachBatch(ctx, selection, lo, hi, [&](const std::uint64_t* rows, std::uint64_t b) {
            // Tail rows already carry the adjusted relation's node ids, so their keys need no
            // translation.
            join::PackKeys(columns, layout, rows, b, scan, keys.keys.data());
            for (std::uint64_t k = 0; k < b; ++k) {
              // Bits are set and never cleared here: a tail row that is hidden or has no match
              // keeps the zero it was given before the pass.
              if (holds(keys.keys[k])) out.set(rows[k]);
            }
          });
        });
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::<unnamed>::FilterDeltaRows");
  }
}

}  // namespace

std::uint64_t detail::RowsBeforeTail(const Relation& relation) {
  if (relation.GetKind() == Relation::kJoined) return static_cast<const JoinedRelation&>(relation).GetNumRows();
  // With this result the tail is empty, so the adjustment stops before either pass.
  return relation.GetNumAllocatedRows();
}

std::unique_ptr<BaseDynamicBitmap> detail::AdjustRightJoin(const Context& ctx, const Relation& adjusted,
                                                           const Relation& delta,
                                                           const qor::vector<std::uint16_t>& key_columns) {
  try {
    const std::size_t n = key_columns.size();
    for (std::size_t i = 0; i < n; ++i) {
      // Both ids are checked before the types are read through them.
      CheckColumnId(adjusted, key_columns[i]);
      CheckColumnId(delta, static_cast<std::uint32_t>(i));
      if (TypeClass(adjusted.GetDataType(key_columns[i])) != TypeClass(delta.GetDataType(static_cast<std::uint16_t>(i)))) {
        throw Exception(error::kObjectInvalidDataType, "invalid data type.");
      }
    }
    const std::uint64_t rows = RowsBeforeTail(adjusted);
    const std::uint64_t allocated = adjusted.GetNumAllocatedRows();
    // With 100 rows before the tail and 130 allocated, bits 0 to 99 start set and bits 100 to 129
    // are added clear, so a tail row must earn its bit.
    auto out = std::make_unique<BaseDynamicBitmap>(rows, true);
    out->resize(allocated, false);
    // Rows beyond the current bitmap are hidden and stay hidden.
    if (const ResultBitmap current = adjusted.GetResultBitmap()) out->and_(*current, 1);
    // The bitmap is already final here: without delta rows no tail row can match, and without a
    // tail there is nothing to filter.
    if (CountRows(delta) == 0 || rows >= allocated) return out;

    const qor::allocator<void> allocator(ctx.GetAllocator().heap());
    join::CompoundKeyLayout layout = MakeLayout(adjusted, key_columns, allocator);
    // One kind serves both passes, as the tail keys must have the same form as the keys in the
    // set.
    const std::uint8_t kind = keys::GetGroupingType(ctx, layout.num_key_bits, "AdjustRightJoin");
    // Each delta column's node ids in the adjusted column's keys.
    Translations translations(qor::allocator<join::DimToFactNodeIds>(allocator.heap()));
    for (std::size_t i = 0; i < n; ++i) {
      translations.emplace_back(qor::allocator<char>(allocator.heap()));
      // The adjusted column's dictionary comes first as the target of the ids, the delta's second
      // as their source.
      join::CreateDimToFactNodeId(ctx, *GetDictionary(adjusted, key_columns[i]),
                                  *GetDictionary(delta, static_cast<std::uint16_t>(i)), translations.back());
    }
    // The set's size depends on the key bits, not on the rows: 20 bits take 16,384 words, or 128
    // KiB. Wider keys use the map below, even when they fit in one word.
    if ((kind == keys::kArray || kind == keys::kFixed64) && layout.num_key_bits <= kMaxKeyBits) {
      // A key of one word: the set is a bit per key.
      KeyBits bits(layout.num_key_bits, allocator);
      // Turns the runtime kind into a template argument for the two one-word kinds; the passes
      // with KeyBits are not instantiated for the wider ones.
      const auto with_kind = [&](const auto& f) {
        if (kind == keys::kArray) {
          f(std::integral_constant<int, keys::kArray>{});
        } else {
          f(std::integral_constant<int, keys::kFixed64>{});
        }
      };
      ctx.ThrowIfCanceled();
      with_kind([&]<int Kind>(std::integral_constant<int, Kind>) {
        SetDeltaKeyBits<Kind>(ctx, delta, layout, translations, bits);
      });
      ctx.ThrowIfCanceled();
      with_kind([&]<int Kind>(std::integral_constant<int, Kind>) {
        FilterDeltaRows<Kind>(ctx, adjusted, key_columns, layout,
                              [&bits](std::uint64_t key) { return bits.Contains(key); }, *out);
      });
      return out;
    }
    ctx.ThrowIfCanceled();
    const join::CompoundMap set = join::VisitGroupingType(kind, [&]<int Kind>(std::integral_constant<int, Kind>) {
      return DeltaKeySet<Kind>(ctx, delta, layout, translations, allocator);
    });
    ctx.ThrowIfCanceled();
    // The set can be empty although the delta has rows, for instance when none of their values
    // occur in the adjusted dictionary; the tail then stays hidden without a walk.
    if (set.Size() == 0) return out;
    join::VisitGroupingType(kind, [&]<int Kind>(std::integral_constant<int, Kind>) {
      // Just the presence of the key counts; the id found is not used.
      FilterDeltaRows<Kind>(ctx, adjusted, key_columns, layout,
                            [&set](const auto& key) { return set.Find<Kind>(key) != join::kNoCompoundId; }, *out);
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
    // Changes the shared object itself, so other holders of this relation see the new visible rows
    // too. The object must not have been created const.
    std::const_pointer_cast<Relation>(adjusted)->SetResultBitmap(ResultBitmap(std::move(kept)));
    return adjusted;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::AdjustRightJoin");
  }
}

}  // namespace qor::zo::engine
