// Materialisation: per column, the source dictionary is merged into the
// destination's (only the keys visible non-null rows use, when the source
// is filtered), then the visible rows' node ids are appended through the
// merge's key map. Work is split by column, never by rows. A dictionary
// whose keys are sparse (KeysDense false) is merged through a copy of the
// entries the rows take under dense keys, and the rows map through those
// entries sorted by key, so that memory follows the entries and the rows,
// not the largest key.
#include <oneapi/tbb/blocked_range.h>

#include <algorithm>

#include "engine/base/error_codes.h"
#include "engine/base/parallel.h"
#include "engine/base/sparse_keys.h"
#include "engine/base/trail.h"
#include "engine/exec/relation_scan.h"
#include "engine/exec/relation_stream.h"
#include "engine/storage/relation_dispatch.h"
#include "engine/storage/value_type.h"

namespace qor::zo::engine {
namespace detail {
namespace {

constexpr const char kColumnStepName[] = "lambda [](unsigned short)->auto::operator()";

// Marks the node ids that visible non-null rows of a column carry; count
// grows by one per newly set bit. The bitmap covers every key.
struct CheckNodeIdIsUsed {
  const Context& ctx;
  const Relation& relation;
  std::uint16_t column;
  BaseDynamicBitmap& used;
  std::uint64_t& count;

  void Execute() const {
    try {
      WithNodeIdWidth(GetCompressMode(relation, column), [&]<class W>() {
        ScanVisibleBlocks<W>(ctx, relation, column, [&](std::uint64_t n, const W* ids, std::uint64_t null_word) {
          for (std::uint64_t j = 0; j < n; ++j) {
            if ((null_word >> j) & 1) continue;
            const std::uint64_t k = ids[j];
            if (!used.test(k)) {
              used.set(k);
              ++count;
            }
          }
        });
      });
    } catch (...) {
      RethrowWithTrail("qor::zo::engine::detail::<unnamed>::CheckNodeIdIsUsed::Execute");
    }
  }
};

// The node ids that visible non-null rows of a column carry, ascending,
// each once. Repeats are folded as the list grows, so that it stays within
// a small multiple of the distinct ids.
qor::vector<std::uint64_t> UsedNodeIds(const Context& ctx, const Relation& relation, std::uint16_t column) {
  try {
    qor::vector<std::uint64_t> ids(qor::allocator<std::uint64_t>(ctx.GetAllocator()));
    std::size_t folded = 0;
    const auto fold = [&] {
      std::sort(ids.begin(), ids.end());
      ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
      folded = ids.size();
    };
    WithNodeIdWidth(GetCompressMode(relation, column), [&]<class W>() {
      ScanVisibleBlocks<W>(ctx, relation, column, [&](std::uint64_t n, const W* block, std::uint64_t null_word) {
        for (std::uint64_t j = 0; j < n; ++j) {
          if (((null_word >> j) & 1) == 0) ids.push_back(block[j]);
        }
        if (ids.size() >= 2 * folded + 65536) fold();
      });
    });
    fold();
    return ids;
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::detail::<unnamed>::UsedNodeIds");
  }
}

// Merges the entries of a dictionary whose keys are sparse into column c of
// dest: those of used (ascending; null: every entry) copied under dense keys
// first, so that the merge's key map follows them. to_dest then maps each
// merged key to its key in dest.
void MergeSparseKeys(const Context& ctx, const Dictionary& dictionary, const qor::vector<std::uint64_t>* used,
                     NormalRelation& dest, std::uint16_t c, SortedKeyMap<std::uint64_t>& to_dest) {
  Dictionary taken(dictionary.GetValueType(), ctx.GetHeap());
  qor::vector<std::uint64_t> source_keys(qor::allocator<std::uint64_t>(ctx.GetAllocator()));  // by taken key
  VisitValueType(dictionary.GetValueType(), [&]<class T>(std::type_identity<T>) {
    const auto take = [&](std::uint64_t key, const T& value, DictionaryIterator& hint) {
      hint = taken.Insert(std::move(hint), value);
      if (*hint.GetKey() != source_keys.size())
        throw Exception(error::kBadState, "a value took another key than its place.");
      source_keys.push_back(key);
    };
    DictionaryIterator hint = taken.End();
    if (used == nullptr) {
      source_keys.reserve(static_cast<std::size_t>(dictionary.Size()));
      const DictionaryIterator end = dictionary.End();
      for (DictionaryIterator it = dictionary.Begin(); it != end; ++it) {
        take(*it.GetKey(), *static_cast<const T*>(it.GetValue()), hint);
      }
    } else {
      source_keys.reserve(used->size());
      for (const std::uint64_t key : *used) {
        const T* value = dictionary.ValueAt<T>(key);
        if (value == nullptr) throw Exception(error::kBadState, "node id is not a key of the dictionary.");
        take(key, *value, hint);
      }
    }
  });
  qor::vector<std::uint64_t> key_map(source_keys.size(), 0, qor::allocator<std::uint64_t>(ctx.GetAllocator()));
  if (!key_map.empty()) dest.MergeDictionary(c, taken, nullptr, key_map.data());
  to_dest.Reserve(source_keys.size());
  for (std::size_t k = 0; k < source_keys.size(); ++k) to_dest.Add(source_keys[k], key_map[k]);
  to_dest.Finish();
}

// A column's map from source node ids to dest node ids: dense (indexed by
// node id) or, for sparse keys, the merged entries sorted by node id.
struct ColumnKeyMap {
  explicit ColumnKeyMap(const qor::allocator<char>& alloc)
      : dense(qor::allocator<std::uint64_t>(alloc)), sparse(alloc) {}
  bool is_dense = true;
  qor::vector<std::uint64_t> dense;
  SortedKeyMap<std::uint64_t> sparse;
};

// Appends the visible rows of one column to dest from first_row on, node
// ids through the column's map, then ends the column's batch.
struct AppendNodeIdBlock {
  const Context& ctx;
  const Relation& source;
  std::uint16_t column;
  NormalRelation& dest;
  std::uint64_t first_row;
  const ColumnKeyMap& key_map;

  void operator()() const {
    try {
      if (key_map.is_dense) {
        const std::uint64_t* dense = key_map.dense.data();
        Append([dense](std::uint64_t id) { return dense[id]; });
      } else {
        Append([&sparse = key_map.sparse](std::uint64_t id) {
          const std::uint64_t* key = sparse.Find(id);
          if (key == nullptr) throw Exception(error::kBadState, "node id is not a key of the dictionary.");
          return *key;
        });
      }
    } catch (...) {
      RethrowWithTrail("qor::zo::engine::detail::<unnamed>::AppendNodeIdBlock::operator()");
    }
  }

  template <class Map>
  void Append(const Map& map) const {
    Column& target = *dest.GetColumn(column);
    std::uint64_t row = first_row;
    WithNodeIdWidth(GetCompressMode(source, column), [&]<class W>() {
      ScanVisibleBlocks<W>(ctx, source, column, [&](std::uint64_t n, const W* ids, std::uint64_t null_word) {
        for (std::uint64_t j = 0; j < n; ++j, ++row) {
          if ((null_word >> j) & 1) {
            target.SetNull(row);
          } else {
            target.BatchAppend(row, map(ids[j]));
          }
        }
      });
    });
    target.BatchAppendEnd(row);
  }
};

template <class Step>
void ForEachColumn(std::uint16_t n, const Step& step) {
  if (n == 0) return;
  qor::parallel_for(oneapi::tbb::blocked_range<std::uint16_t>(0, n, 1),
                    [&](const oneapi::tbb::blocked_range<std::uint16_t>& range) {
                      for (std::uint16_t c = range.begin(); c != range.end(); ++c) {
                        try {
                          step(c);
                        } catch (...) {
                          RethrowWithTrail(kColumnStepName);
                        }
                      }
                    });
}

}  // namespace
}  // namespace detail

void Materialize(const Context& ctx, const Relation& source, NormalRelation* dest) {
  try {
    if (dest == nullptr) throw Exception(error::kBadState, "dest relation is null.");
    const std::uint16_t n = source.GetNumColumns();
    if (dest->GetNumColumns() != n) throw Exception(error::kBadState, "The number of columns mismatch.");
    if (n == 0) return;
    const qor::allocator<void> alloc(ctx.GetAllocator());
    qor::vector<BaseDynamicBitmap> used(qor::allocator<BaseDynamicBitmap>(ctx.GetAllocator()));
    qor::vector<detail::ColumnKeyMap> maps(qor::allocator<detail::ColumnKeyMap>(ctx.GetAllocator()));
    for (std::uint16_t c = 0; c < n; ++c) {
      used.emplace_back(0, false, alloc);
      maps.emplace_back(ctx.GetAllocator());
    }
    const bool filtered = source.GetKind() != Relation::kNormal || source.GetResultBitmap() != nullptr;
    // Dictionary phase.
    detail::ForEachColumn(n, [&](std::uint16_t c) {
      const std::shared_ptr<Dictionary> dictionary = GetDictionary(source, c);
      const std::uint64_t keys = dictionary->KeyBound();
      if (!KeysDense(dictionary->Size(), keys)) {
        maps[c].is_dense = false;
        if (!filtered) return detail::MergeSparseKeys(ctx, *dictionary, nullptr, *dest, c, maps[c].sparse);
        const qor::vector<std::uint64_t> taken = detail::UsedNodeIds(ctx, source, c);
        return detail::MergeSparseKeys(ctx, *dictionary, &taken, *dest, c, maps[c].sparse);
      }
      std::uint64_t count = keys;
      if (filtered) {
        used[c].resize(keys);
        count = 0;
        detail::CheckNodeIdIsUsed{ctx, source, c, used[c], count}.Execute();
      }
      const std::uint64_t* filter = count != keys ? used[c].data() : nullptr;
      maps[c].dense.assign(keys, 0);
      if (keys != 0 && count != 0) dest->MergeDictionary(c, *dictionary, filter, maps[c].dense.data());
    });
    // Start phase: every column starts its batch at the same row.
    const std::uint64_t rows = CountRows(source);
    std::uint64_t first_row = 0;
    for (std::uint16_t c = 0; c < n; ++c) {
      const std::uint64_t keys = dest->GetNumKeys(c);
      const std::uint64_t start = dest->BatchAppendStart(c, rows, keys == 0 ? 0 : keys - 1);
      if (c == 0) {
        first_row = start;
      } else if (start != first_row) {
        throw Exception(error::kBadState, "BatchAppendStart failed: invalid dest_row_id.");
      }
    }
    // Append phase.
    detail::ForEachColumn(
        n, [&](std::uint16_t c) { detail::AppendNodeIdBlock{ctx, source, c, *dest, first_row, maps[c]}(); });
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::Materialize");
  }
}

}  // namespace qor::zo::engine
