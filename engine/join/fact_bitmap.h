#pragma once
// The fact side of a star join: which fact rows take part, and how often.
//
// Per dimension (CreateFactBitmap, a parallel_for body over the fact rows):
// for every candidate fact row (set in the fact's visible-row bitmap and in
// the survivor bitmap of the dimensions before, where present) with key k
// and c dimension rows, the row's bit is set in level bitmaps 0 to c - 1;
// a row without partner (null key, key unknown to the dimension, c = 0)
// keeps one bit in level 0 when the join type keeps fact rows (bit 0).
// Every key so counted is marked in the shared seen-key bitmap. A pass of a
// compound key that reads every fact row may also store each row's
// compound id (Size() where it has none) into a column of node ids, so
// that the join map reads them instead of packing the keys again.
//
// Once for all dimensions (CreateFactBitmapOnce), when no dimension has
// duplicates and the fact's visible rows are sparse: each block of visible
// fact rows is narrowed by every dimension in turn, and the surviving rows
// set their bit in result bitmap 0.
//
// Task ranges are rounded up to multiples of 64 rows at both ends (clamped
// to the row count), so tasks write disjoint bitmap words; the seen-key
// bitmaps, shared by all tasks, are tested with an atomic load and set with
// an atomic OR of the key's bit, so a key seen before costs one load and
// no task waits for another. A pass whose caller needs no marks (no null
// seen-key bitmap) sets none.
#include <oneapi/tbb/blocked_range.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/base/containers.h"
#include "engine/base/dynamic_bitmap.h"
#include "engine/base/id_bit_probe.h"
#include "engine/base/key_slots.h"
#include "engine/join/compound_map.h"
#include "engine/join/join_param.h"
#include "engine/join/key_counts.h"

namespace qor::zo::engine {
class Column;
class Context;
class Relation;
}  // namespace qor::zo::engine

namespace qor::zo::engine::join {

// Sets bit key of seen: a key already seen costs one atomic load, a new
// one an atomic OR. The marks are read once the pass has joined its tasks.
[[gnu::always_inline]] inline void MarkSeenKey(BaseDynamicBitmap& seen, std::uint64_t key) {
  const std::uint64_t bit = std::uint64_t{1} << (key % 64);
  std::atomic_ref<std::uint64_t> word(seen.data()[key / 64]);
  if ((word.load(std::memory_order_relaxed) & bit) == 0) word.fetch_or(bit, std::memory_order_relaxed);
}

class CreateFactBitmap {
 public:
  CreateFactBitmap(const Context& context, const Relation& fact, const JoinParam& param,
                   const qor::vector<std::uint64_t>& dim_row_counts, const BaseDynamicBitmap* fact_rows_bitmap,
                   const BaseDynamicBitmap* previous, const CompoundMap& compound_map, BaseDynamicBitmap* seen,
                   qor::vector<BaseDynamicBitmap>& levels)
      : context_(context),
        fact_(fact),
        param_(param),
        counts_(dim_row_counts),
        visible_(fact_rows_bitmap),
        previous_(previous),
        compound_map_(compound_map),
        seen_(seen),
        levels_(levels) {}

  void operator()(const oneapi::tbb::blocked_range<std::uint64_t>& range) const;

  // The keys whose count is 1, one bit each, for a pass of one level: the
  // row paths then probe a small bitmap instead of reading the counts, a
  // block of node ids at a time (IdBitProbe).
  void SetSingleRowKeys(const BaseDynamicBitmap* keys) {
    single_row_keys_ = keys;
    probe_ = keys != nullptr ? std::make_unique<IdBitProbe>(keys->data(), keys->size()) : nullptr;
  }
  // The column (batch-appended over every fact row) that receives the
  // compound id of each row, for a pass that reads every row.
  void SetCompoundIds(Column* ids) noexcept { compound_ids_ = ids; }
  // The counts that receive each surviving row's key, for a pass of one
  // level without marks on a single key column that reads its rows a block
  // at a time (a fact with a visible-row bitmap).
  void SetKeyCounts(KeyCounts* counts) noexcept { key_counts_ = counts; }
  // Every row marked by itself, in no pass that writes a word at a time.
  void SetRowByRow() noexcept { row_by_row_ = true; }
  // The slots of a single key column whose keys are sparse: the counts,
  // the single-row keys and the marks are then by slot, and the pass reads
  // each row's node id's slot (a node id without one meets no row). Null
  // (the default): by node id.
  void SetFactSlots(const KeySlots* slots) noexcept { slots_ = slots != nullptr && slots->Sparse() ? slots : nullptr; }

 private:
  template <class W, bool Nulls, bool Sparse>
  void Single(std::uint64_t first, std::uint64_t end) const;
  template <int Kind>
  void Compound(std::uint64_t first, std::uint64_t end) const;
  // Sets the row's bit in the levels it yields through its key (all ones
  // or beyond the counts: none) and marks the key as seen (where marks
  // are kept).
  void MarkRow(std::uint64_t row, std::uint64_t key, bool keep) const;

  const Context& context_;
  const Relation& fact_;
  const JoinParam& param_;
  const qor::vector<std::uint64_t>& counts_;
  const BaseDynamicBitmap* visible_;
  const BaseDynamicBitmap* previous_;
  const CompoundMap& compound_map_;
  BaseDynamicBitmap* seen_;  // null: no marks
  qor::vector<BaseDynamicBitmap>& levels_;
  const BaseDynamicBitmap* single_row_keys_ = nullptr;
  std::unique_ptr<IdBitProbe> probe_;  // over single_row_keys_
  Column* compound_ids_ = nullptr;
  KeyCounts* key_counts_ = nullptr;
  const KeySlots* slots_ = nullptr;
  bool row_by_row_ = false;
};

// The inputs of the single pass, one entry per dimension.
struct FactBitmapOnceInputs {
  const Context& context;
  const Relation& fact;
  const JoinParams& params;
  const qor::vector<qor::vector<std::uint64_t>>& dim_row_counts;
  const BaseDynamicBitmap* fact_rows_bitmap;
  const qor::vector<CompoundMap>& compound_maps;
  qor::vector<BaseDynamicBitmap>& seen;
  qor::vector<BaseDynamicBitmap>& result;  // one bitmap
  // Per dimension, the keys whose count is 1 (every count is 0 or 1 on
  // this road): a bit of a small bitmap stands for the count.
  const qor::vector<BaseDynamicBitmap>& single_row_keys;
  // Per dimension, the slots of its fact key column (by slot where sparse:
  // see CreateFactBitmap::SetFactSlots).
  const qor::vector<KeySlots>& fact_slots;
};

// The single pass over [0, fact rows), as parallel_for with grain.
void CreateFactBitmapOnce(const FactBitmapOnceInputs& inputs, std::uint64_t grain);

// The row range of a task: both ends rounded up to multiples of 64 and
// clamped to rows.
inline std::uint64_t TaskBound(std::uint64_t at, std::uint64_t rows) noexcept {
  const std::uint64_t up = at % 64 == 0 ? at : at + (64 - at % 64);
  return up < rows ? up : rows;
}

}  // namespace qor::zo::engine::join
