// Reads of a joined relation's dimension columns by fact key: the table of
// each column's node ids per fact key (made by WithKeyedReads), and the
// block read through it, the fact key column's block read and one gather
// per row. A block holding a delta row (or a row id of all ones) reads
// through the join map as any joined column does.
#include <oneapi/tbb/blocked_range.h>

#include <algorithm>
#include <set>

#include "engine/base/parallel.h"
#include "engine/base/trail.h"
#include "engine/storage/joined_relation.h"
#include "engine/storage/keyed_ids.h"
#include "engine/storage/relation_access.h"

namespace qor::zo::engine {
namespace {

constexpr std::uint64_t kNone = ~std::uint64_t{0};
constexpr std::uint64_t kBlock = 64;
// The least fact rows shown per fact key for a column to be read by key.
constexpr std::uint64_t kRowsPerKey = 4;
// The fact keys one task of a table's build takes (a multiple of 64).
constexpr std::uint64_t kKeyGrain = std::uint64_t{1} << 16;

// The table of dimension column column (of width W) of side for every fact
// key of its unique rows.
template <class W>
void FillKeyedIds(const AnyColumn& column, const qor::vector<std::uint32_t>& unique, KeyedIds& keyed) {
  const std::uint64_t keys = unique.size();
  keyed.ids.assign(static_cast<std::size_t>((keys + 1) * sizeof(W)), 0);
  keyed.nulls.assign(static_cast<std::size_t>((keys + 1 + 63) / 64), 0);
  W* ids = reinterpret_cast<W*>(keyed.ids.data());
  std::uint64_t* nulls = keyed.nulls.data();
  qor::parallel_for(oneapi::tbb::blocked_range<std::uint64_t>(0, (keys + kBlock - 1) / kBlock, kKeyGrain / kBlock),
                    [&](const oneapi::tbb::blocked_range<std::uint64_t>& range) {
                      std::uint64_t rows[kBlock];
                      for (std::uint64_t b = range.begin(); b != range.end(); ++b) {
                        const std::uint64_t first = b * kBlock;
                        const std::uint64_t n = std::min(kBlock, keys - first);
                        for (std::uint64_t i = 0; i < n; ++i) {
                          const std::uint32_t row = unique[first + i];
                          rows[i] = row == JoinMap::kNoRow ? kNone : row;
                        }
                        column.BlockReadNodeID<W>(n, rows, kRandom, ids + first, nulls + b);
                      }
                    });
  // The entry past the keys: a null.
  nulls[keys >> 6] |= std::uint64_t{1} << (keys & 63);
  std::uint64_t any = 0;
  for (std::uint64_t w = 0; w < keyed.nulls.size(); ++w) {
    any |= w == (keys >> 6) ? nulls[w] & ~(std::uint64_t{1} << (keys & 63)) : nulls[w];
  }
  keyed.any_null = any != 0;
}

}  // namespace

std::shared_ptr<const JoinedRelation> JoinedRelation::WithKeyedReads(const qor::vector<std::uint16_t>& columns) const {
  try {
    const JoinedSides& s = *sides_;
    const ResultBitmap bitmap = GetResultBitmap();
    std::uint64_t shown = 0;
    bool counted = false;
    std::shared_ptr<JoinedRelation> keyed;
    for (const std::uint16_t c : std::set<std::uint16_t>(columns.begin(), columns.end())) {
      if (c >= columns_.size() || columns_[c]->ReadsByKey()) continue;
      const std::uint64_t side = column_relations_[c];
      if (side == 0) continue;
      const JoinMap& map = *s.join_maps[side - 1];
      const qor::vector<std::uint32_t>& unique = map.GetUniqueRows();
      auto ids = std::make_shared<KeyedIds>();
      if (unique.empty() || !map.FactKeyColumn(*s.relations[0], &ids->key_column, &ids->key_mode)) continue;
      if (!counted) {
        shown = bitmap ? BaseDynamicBitmap::count(bitmap->data(), bitmap->size(), 2) : s.num_rows;
        counted = true;
      }
      if (unique.size() > shown / kRowsPerKey) continue;
      const qor::allocator<void> allocator(unique.get_allocator().heap());
      ids->ids = qor::vector<std::uint8_t>(qor::allocator<std::uint8_t>(allocator.heap()));
      ids->nulls = qor::vector<std::uint64_t>(qor::allocator<std::uint64_t>(allocator.heap()));
      ids->keys = unique.size();
      ids->mode = engine::GetCompressMode(*s.relations[side], column_ids_[c]);
      const AnyColumn& column = columns_[c]->SideColumn();
      WithCompressMode(ids->mode, [&]<class W>(W) { FillKeyedIds<W>(column, unique, *ids); });
      if (!keyed) keyed = std::make_shared<JoinedRelation>(*this, std::unique_ptr<BaseDynamicBitmap>());
      keyed->columns_[c] = std::make_shared<const JoinedColumn>(*columns_[c], std::move(ids));
    }
    if (keyed) keyed->result_bitmap_ = bitmap;
    return keyed;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::JoinedRelation::WithKeyedReads");
  }
}

template <class W>
std::pair<const W*, const std::uint64_t*> JoinedColumn::KeyedRead(std::uint64_t count, const std::uint64_t* rows,
                                                                  ScanType scan, W* node_ids,
                                                                  std::uint64_t* null_bits) const {
  const JoinedSides& s = *sides_;
  const KeyedIds& keyed = *keyed_;
  const std::uint64_t first_delta = s.FirstDeltaRow();
  const std::uint64_t iterations = s.num_iterations;
  const std::uint64_t fact_rows = s.num_fact_rows;
  const JoinMap& map = *s.join_maps[s.column_relations[column_id_] - 1];
  const W* table = reinterpret_cast<const W*>(keyed.ids.data());
  const std::uint64_t keys = keyed.keys;
  WithCompressMode(keyed.key_mode, [&]<class KW>(KW) {
    W local[kBlock];
    for (std::uint64_t off = 0; off < count; off += kBlock) {
      const std::uint64_t n = std::min(kBlock, count - off);
      const std::uint64_t* block = rows + off;
      W* out = node_ids != nullptr ? node_ids + off : local;
      std::uint64_t* null_word = null_bits != nullptr ? null_bits + off / kBlock : nullptr;
      // The consecutive rows of one iteration are fact rows themselves.
      const bool run = scan == kSequential && iterations == 1 && block[n - 1] < first_delta;
      std::uint64_t fact_row[kBlock];
      bool delta = false;
      if (!run) {
        for (std::uint64_t i = 0; i < n; ++i) {
          delta |= block[i] >= first_delta;
          fact_row[i] = iterations == 1 ? block[i] : block[i] % fact_rows;
        }
      }
      if (delta) {
        map.ScanFactNodeID<W>(*s.relations[0], side_column_, iterations, fact_rows, n, block, out, null_word);
        continue;
      }
      KW key_ids[kBlock];
      std::uint64_t key_nulls = 0;
      const auto read = keyed.key_column.BlockReadNodeID<KW>(n, run ? block : fact_row, run ? kSequential : kRandom,
                                                              key_ids, &key_nulls);
      const KW* key = read.first;
      // A run read in place may carry bits of rows after the block.
      const std::uint64_t fact_nulls = read.second != nullptr ? read.second[0] & LowBits(n) : 0;
      for (std::uint64_t i = 0; i < n; ++i) out[i] = table[std::min<std::uint64_t>(key[i], keys)];
      std::uint64_t nulls = fact_nulls;
      if (keyed.any_null) {
        for (std::uint64_t i = 0; i < n; ++i) {
          nulls |= static_cast<std::uint64_t>(keyed.Null(std::min<std::uint64_t>(key[i], keys))) << i;
        }
      }
      for (std::uint64_t bits = fact_nulls; bits != 0; bits &= bits - 1) out[__builtin_ctzll(bits)] = 0;
      if (null_word != nullptr) *null_word |= nulls;
    }
  });
  return {node_ids, null_bits};
}

#define TV_JOINED_KEYED_READ_INSTANCES(W)                                       \
  template std::pair<const W*, const std::uint64_t*> JoinedColumn::KeyedRead<W>( \
      std::uint64_t, const std::uint64_t*, ScanType, W*, std::uint64_t*) const;
TV_FOR_EACH_NODE_ID_WIDTH(TV_JOINED_KEYED_READ_INSTANCES)
#undef TV_JOINED_KEYED_READ_INSTANCES

}  // namespace qor::zo::engine
