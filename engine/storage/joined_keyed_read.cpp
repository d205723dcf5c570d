// Reads of a joined relation's dimension columns by fact key (keyed_ids.h):
// per block of rows the fact key column's read, then either the keys'
// dimension rows gathered and the dimension column read at them, or, for a
// column made by WithKeyedReads, the keys' node ids gathered from its table.
// A block holding a delta row (or a row id of all ones) reads through the
// join map as any joined column does.
#include <oneapi/tbb/blocked_range.h>

#include <algorithm>
#include <set>

#include "engine/base/parallel.h"
#include "engine/base/trail.h"
#include "engine/storage/column.h"
#include "engine/storage/joined_relation.h"
#include "engine/storage/relation_access.h"

namespace qor::zo::engine {
namespace {

constexpr std::uint64_t kNone = ~std::uint64_t{0};
constexpr std::uint64_t kBlock = 64;
// The least rows shown per fact key for a column to get a table.
constexpr std::uint64_t kRowsPerKey = 4;
// The fact keys one task of a table's build takes (a multiple of 64): each
// key is a random read of the dimension, so a dimension of 10^5 keys is
// read on every core.
constexpr std::uint64_t kKeyGrain = std::uint64_t{1} << 14;

// The compress mode of node ids of type W.
template <class W>
constexpr std::int32_t ModeOf() {
  return sizeof(W) == 1 ? 0 : sizeof(W) == 2 ? 1 : sizeof(W) == 4 ? 2 : 3;
}

// The dimension rows (all ones: none) of n fact keys.
template <class KW>
void RowsOfKeys(const FactKeys& fact_keys, const KW* keys, std::uint64_t n, std::uint64_t* rows) {
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint32_t row = fact_keys.rows[std::min<std::uint64_t>(keys[i], fact_keys.keys)];
    rows[i] = row == JoinMap::kNoRow ? kNone : row;
  }
}

// The table of a dimension column of width W for every fact key.
template <class W>
void FillKeyedIds(const AnyColumn& column, const FactKeys& fact_keys, KeyedIds& keyed) {
  const std::uint64_t keys = fact_keys.keys;
  keyed.ids.assign(static_cast<std::size_t>((keys + 1) * sizeof(W)), 0);
  keyed.nulls.assign(static_cast<std::size_t>((keys + 1 + 63) / 64), 0);
  W* ids = reinterpret_cast<W*>(keyed.ids.data());
  std::uint64_t* nulls = keyed.nulls.data();
  qor::parallel_for(oneapi::tbb::blocked_range<std::uint64_t>(0, (keys + kBlock - 1) / kBlock, kKeyGrain / kBlock),
                    [&](const oneapi::tbb::blocked_range<std::uint64_t>& range) {
                      std::uint64_t key_ids[kBlock];
                      std::uint64_t rows[kBlock];
                      for (std::uint64_t b = range.begin(); b != range.end(); ++b) {
                        const std::uint64_t first = b * kBlock;
                        const std::uint64_t n = std::min(kBlock, keys - first);
                        for (std::uint64_t i = 0; i < n; ++i) key_ids[i] = first + i;
                        RowsOfKeys(fact_keys, key_ids, n, rows);
                        column.BlockReadNodeID<W>(n, rows, kRandom, ids + first, nulls + b);
                      }
                    });
  std::uint64_t any = 0;
  for (const std::uint64_t word : keyed.nulls) any |= word;
  keyed.any_null = any != 0;
  // The entry past the keys: a null.
  nulls[keys >> 6] |= std::uint64_t{1} << (keys & 63);
}

}  // namespace

std::shared_ptr<const JoinedRelation> JoinedRelation::WithKeyedReads(const qor::vector<std::uint16_t>& columns) const {
  try {
    const ResultBitmap bitmap = GetResultBitmap();
    std::uint64_t shown = 0;
    bool counted = false;
    std::shared_ptr<JoinedRelation> keyed;
    for (const std::uint16_t c : std::set<std::uint16_t>(columns.begin(), columns.end())) {
      if (c >= columns_.size() || columns_[c]->ReadsByKey()) continue;
      const FactKeys& fact_keys = columns_[c]->GetFactKeys();
      if (fact_keys.rows == nullptr) continue;
      if (!counted) {
        shown = bitmap ? BaseDynamicBitmap::count(bitmap->data(), bitmap->size(), 2) : sides_->num_rows;
        counted = true;
      }
      if (fact_keys.keys > shown / kRowsPerKey) continue;
      if (!keyed) keyed = std::make_shared<JoinedRelation>(*this, std::unique_ptr<BaseDynamicBitmap>());
      keyed->columns_[c] = std::make_shared<const JoinedColumn>(*columns_[c], KeyedIdsOf(c));
    }
    if (keyed) keyed->result_bitmap_ = bitmap;
    return keyed;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::JoinedRelation::WithKeyedReads");
  }
}

std::shared_ptr<const KeyedIds> JoinedRelation::KeyedIdsOf(std::uint16_t column) const {
  try {
    const FactKeys& fact_keys = columns_[column]->GetFactKeys();
    if (fact_keys.rows == nullptr) return nullptr;
    auto ids = std::make_shared<KeyedIds>();
    const qor::allocator<void> allocator(column_ids_.get_allocator().heap());
    ids->ids = qor::vector<std::uint8_t>(qor::allocator<std::uint8_t>(allocator.heap()));
    ids->nulls = qor::vector<std::uint64_t>(qor::allocator<std::uint64_t>(allocator.heap()));
    ids->keys = fact_keys.keys;
    ids->mode = engine::GetCompressMode(*sides_->relations[column_relations_[column]], column_ids_[column]);
    const AnyColumn& side_column = columns_[column]->SideColumn();
    WithCompressMode(ids->mode, [&]<class W>(W) { FillKeyedIds<W>(side_column, fact_keys, *ids); });
    return ids;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::JoinedRelation::KeyedIdsOf");
  }
}

template <class W>
std::pair<const W*, const std::uint64_t*> JoinedColumn::ReadByFactKey(std::uint64_t count, const std::uint64_t* rows,
                                                                      ScanType scan, W* node_ids,
                                                                      std::uint64_t* null_bits) const {
  const JoinedSides& s = *sides_;
  const std::uint64_t first_delta = s.FirstDeltaRow();
  const std::uint64_t iterations = s.num_iterations;
  const std::uint64_t fact_rows = s.num_fact_rows;
  const JoinMap& map = *s.join_maps[s.column_relations[column_id_] - 1];
  const bool by_table = keyed_ != nullptr && keyed_->mode == ModeOf<W>();
  const W* table = by_table ? reinterpret_cast<const W*>(keyed_->ids.data()) : nullptr;
  const std::uint64_t keys = fact_keys_.keys;
  // A stored dimension column: its node ids and null words read in place,
  // found once per call (a run from row 0 reads in place).
  const W* stored = nullptr;
  const std::uint64_t* stored_nulls = nullptr;
  std::uint64_t null_rows = 0;
  if (table == nullptr && column_ != nullptr && column_->GetNumRows() != 0) {
    W first_id[1];
    const std::uint64_t row_zero = 0;
    stored = column_->BlockReadNodeID<W>(1, &row_zero, kSequential, first_id, nullptr).first;
    if (stored == first_id) stored = nullptr;
    if (column_->HasNullValue()) {
      stored_nulls = column_->GetNullBitmap().data();
      null_rows = column_->GetNullBitmap().size();
    }
  }
  WithCompressMode(fact_keys_.mode, [&]<class KW>(KW) {
    W local[kBlock];
    for (std::uint64_t off = 0; off < count; off += kBlock) {
      const std::uint64_t n = std::min(kBlock, count - off);
      const std::uint64_t* block = rows + off;
      W* out = node_ids != nullptr ? node_ids + off : local;
      std::uint64_t* null_word = null_bits != nullptr ? null_bits + off / kBlock : nullptr;
      // The consecutive rows of one iteration are fact rows themselves.
      const bool run = scan == kSequential && iterations == 1 && block[n - 1] < first_delta;
      // Other rows: their fact rows (the rows themselves in one iteration),
      // unless the block holds a delta row.
      std::uint64_t fact_row[kBlock];
      const std::uint64_t* fact = block;
      if (!run) {
        std::uint64_t top = 0;
        for (std::uint64_t i = 0; i < n; ++i) top = std::max(top, block[i]);
        if (top >= first_delta) {
          map.ScanFactNodeID<W>(*s.relations[0], side_column_, iterations, fact_rows, n, block, out, null_word);
          continue;
        }
        if (iterations != 1) {
          for (std::uint64_t i = 0; i < n; ++i) fact_row[i] = block[i] % fact_rows;
          fact = fact_row;
        }
      }
      KW key_ids[kBlock];
      std::uint64_t key_nulls = 0;
      const auto read =
          fact_keys_.column.BlockReadNodeID<KW>(n, fact, run ? kSequential : kRandom, key_ids, &key_nulls);
      const KW* key = read.first;
      // A run read in place may carry bits of rows after the block.
      const std::uint64_t fact_nulls = read.second != nullptr ? read.second[0] & LowBits(n) : 0;
      std::uint64_t nulls = fact_nulls;
      if (table != nullptr) {
        // A key beyond the keys (a compound key no dimension row has) reads
        // the table's last entry, a null.
        KW top = 0;
        for (std::uint64_t i = 0; i < n; ++i) top = std::max(top, key[i]);
        const bool beyond = top >= keys;
        if (beyond) {
          for (std::uint64_t i = 0; i < n; ++i) out[i] = table[std::min<std::uint64_t>(key[i], keys)];
        } else {
          for (std::uint64_t i = 0; i < n; ++i) out[i] = table[key[i]];
        }
        if (keyed_->any_null || beyond) {
          for (std::uint64_t i = 0; i < n; ++i) {
            nulls |= static_cast<std::uint64_t>(keyed_->Null(std::min<std::uint64_t>(key[i], keys))) << i;
          }
        }
      } else if (stored != nullptr) {
        const std::uint32_t* key_rows = fact_keys_.rows;
        for (std::uint64_t i = 0; i < n; ++i) {
          const std::uint32_t row = key_rows[std::min<std::uint64_t>(key[i], keys)];
          const std::uint64_t none = row == JoinMap::kNoRow ? 1 : 0;
          out[i] = stored[none != 0 ? 0 : row] & static_cast<W>(none - 1);
          nulls |= none << i;
        }
        if (stored_nulls != nullptr) {
          for (std::uint64_t i = 0; i < n; ++i) {
            const std::uint32_t row = key_rows[std::min<std::uint64_t>(key[i], keys)];
            if (row < null_rows && TestBit(stored_nulls, row)) nulls |= std::uint64_t{1} << i;
          }
        }
      } else {
        std::uint64_t dimension_rows[kBlock];
        RowsOfKeys(fact_keys_, key, n, dimension_rows);
        for (std::uint64_t bits = fact_nulls; bits != 0; bits &= bits - 1) dimension_rows[__builtin_ctzll(bits)] = kNone;
        side_column_.BlockReadNodeID<W>(n, dimension_rows, kRandom, out, &nulls);
      }
      for (std::uint64_t bits = fact_nulls; bits != 0; bits &= bits - 1) out[__builtin_ctzll(bits)] = 0;
      if (null_word != nullptr) *null_word |= nulls;
    }
  });
  return {node_ids, null_bits};
}

#define TV_JOINED_KEYED_READ_INSTANCES(W)                                           \
  template std::pair<const W*, const std::uint64_t*> JoinedColumn::ReadByFactKey<W>( \
      std::uint64_t, const std::uint64_t*, ScanType, W*, std::uint64_t*) const;
TV_FOR_EACH_NODE_ID_WIDTH(TV_JOINED_KEYED_READ_INSTANCES)
#undef TV_JOINED_KEYED_READ_INSTANCES

}  // namespace qor::zo::engine
