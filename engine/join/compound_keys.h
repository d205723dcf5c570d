#pragma once
// Packing of compound join keys, shared by every reader of a compound key
// map: the key columns of a relation of any kind resolved once, the packing
// of a block of rows into the 64 keys of a key-map kind, and the
// translation of a packed dimension key into fact node ids.
#include <array>
#include <cstdint>

#include "engine/base/containers.h"
#include "engine/keys/key_scan.h"
#include "engine/join/compound_map.h"
#include "engine/join/dim_to_fact_nid.h"
#include "engine/join/join_passes.h"
#include "engine/storage/any_column.h"
#include "engine/storage/relation_access.h"

namespace qor::zo::engine::join {

// The key columns of a relation, in pair order, with their node-id widths.
struct KeyColumns {
  KeyColumns(const Relation& relation, const qor::vector<std::uint16_t>& ids, const qor::allocator<void>& allocator)
      : columns(qor::allocator<AnyColumn>(allocator.heap())), modes(qor::allocator<std::int32_t>(allocator.heap())) {
    columns.reserve(ids.size());
    modes.reserve(ids.size());
    for (const std::uint16_t id : ids) {
      columns.emplace_back(relation, id);
      modes.push_back(GetCompressMode(relation, id));
    }
  }
  qor::vector<AnyColumn> columns;
  qor::vector<std::int32_t> modes;
};

// The 64 keys of a block in kind Kind's form; "massive" keys hold the
// layout's words each, on the given heap.
template <int Kind>
struct CompoundKeyBlock {
  using Key = typename keys::KeyOf<Kind>::type;
  CompoundKeyBlock(const qor::allocator<void>&, const CompoundKeyLayout&) noexcept {}
  std::array<Key, kBlockRows> keys{};
};
template <>
struct CompoundKeyBlock<keys::kMassive> {
  using Key = keys::MassiveKey;
  CompoundKeyBlock(const qor::allocator<void>& allocator, const CompoundKeyLayout& layout)
      : keys(qor::allocator<Key>(allocator.heap())) {
    keys.reserve(kBlockRows);
    for (std::uint64_t i = 0; i < kBlockRows; ++i) {
      keys.emplace_back(layout.MassiveWords(), 0, qor::allocator<std::uint64_t>(allocator.heap()));
    }
  }
  qor::vector<Key> keys;
};

// Zeroes keys[0 .. n) and packs the key columns of rows into them: each
// column's node id at its field, or, for a null cell of a column with a
// null bit, that bit alone.
template <class Key>
void PackKeys(const KeyColumns& key_columns, const CompoundKeyLayout& layout, const std::uint64_t* rows,
              std::uint64_t n, ScanType consecutive, Key* keys) {
  for (std::uint64_t i = 0; i < n; ++i) {
    if constexpr (std::is_same_v<Key, keys::MassiveKey>) {
      std::fill(keys[i].begin(), keys[i].end(), 0);
    } else {
      keys[i] = Key{};
    }
  }
  for (std::size_t c = 0; c < key_columns.columns.size(); ++c) {
    engine::detail::PackColumn(key_columns.columns[c], key_columns.modes[c], layout.bit_offsets[c], layout.null_bits[c],
                               rows, n, consecutive, keys);
  }
}

// The fact-side key of a packed dimension key (translated zeroed by the
// caller): a null field keeps its null bit, a value field becomes the fact
// node id of its pair's translation. False when the row matches no fact
// key: a value the fact column lacks, or every field null.
template <class Key>
bool TranslateDimensionKey(const CompoundKeyLayout& layout, const Key& key,
                           const qor::vector<DimToFactNodeIds>& translations, Key* translated) {
  using Words = keys::KeyWordsOf<Key>;
  bool any_value = false;
  for (std::size_t c = 0; c < layout.bit_offsets.size(); ++c) {
    const std::uint64_t null_bit = layout.null_bits[c];
    if (null_bit != keys::kNoNullBit && keys::KeyBit(key, null_bit)) {
      Words::Word(*translated, null_bit / 64) |= std::uint64_t{1} << (null_bit % 64);
      continue;
    }
    const std::uint64_t offset = layout.bit_offsets[c];
    const std::uint64_t value = keys::KeyField(key, offset, layout.bit_widths[c]);
    const std::uint64_t fact = translations[c].Of(value);
    if (fact == ~std::uint64_t{0}) return false;
    Words::Word(*translated, offset / 64) |= fact << (offset % 64);
    any_value = true;
  }
  return any_value;
}

// Calls f(row, key) for every visible row of [first, end) of dimension:
// key points to the row's key translated into fact node ids, or is null
// when the row matches no fact key. The context's cancellation check runs
// before every chunk of 16,384 rows.
template <int Kind, class F>
void ForEachTranslatedKey(const Context& context, const Relation& dimension, const qor::vector<std::uint16_t>& columns,
                          const CompoundKeyLayout& layout, const qor::vector<DimToFactNodeIds>& translations,
                          std::uint64_t first, std::uint64_t end, F&& f) {
  const ResultBitmap visible = dimension.GetResultBitmap();
  const BitmapIntersection selection(visible.get(), nullptr);
  if (first >= end || selection.IsEmpty(first, end)) return;
  const KeyColumns key_columns(dimension, columns, context.GetAllocator());
  CompoundKeyBlock<Kind> keys(context.GetAllocator(), layout);
  CompoundKeyBlock<Kind> translated(context.GetAllocator(), layout);
  const ScanType scan = selection.SelectsAll() ? kSequential : kRandom;
  ForEachBatch(context, selection, first, end, [&](const std::uint64_t* rows, std::uint64_t n) {
    PackKeys(key_columns, layout, rows, n, scan, keys.keys.data());
    for (std::uint64_t j = 0; j < n; ++j) {
      auto& key = translated.keys[j];
      if constexpr (Kind == keys::kMassive) {
        std::fill(key.begin(), key.end(), 0);
      } else {
        key = {};
      }
      const bool matched = TranslateDimensionKey(layout, keys.keys[j], translations, &key);
      f(rows[j], matched ? &key : nullptr);
    }
  });
}

}  // namespace qor::zo::engine::join
