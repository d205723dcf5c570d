#include "engine/join/fact_bitmap.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <type_traits>

#include "engine/base/trail.h"
#include "engine/join/compound_keys.h"
#include "engine/join/fact_rows.h"
#include "engine/join/join_passes.h"
#include "engine/storage/column.h"

namespace qor::zo::engine::join {
namespace {

constexpr std::uint64_t kNoKey = ~std::uint64_t{0};

}  // namespace

void CreateFactBitmap::MarkRow(std::uint64_t row, std::uint64_t key, bool keep) const {
  if (key >= counts_.size()) {
    if (keep) levels_[0].set(row);
    return;
  }
  const std::uint64_t yield = RowYield(keep, counts_[key]);
  if (yield == 0) return;
  for (std::uint64_t level = 0; level < yield; ++level) levels_[level].set(row);
  if (seen_ != nullptr) MarkSeenKey(*seen_, key);
}

template <class W, bool Nulls, bool Sparse>
void CreateFactBitmap::Single(std::uint64_t first, std::uint64_t end) const {
  // The keys the pass works on: the node ids themselves, or their slots.
  using Key = std::conditional_t<Sparse, std::uint64_t, W>;
  const std::int32_t kind = fact_.GetKind();
  try {
    const BitmapIntersection selection(visible_, previous_);
    if (first >= end || selection.IsEmpty(first, end)) return;
    const bool keep = (param_.join_type & 1) != 0;
    const bool sequential = selection.SelectsAll();
    const AnyColumn column(fact_, param_.columns[0].left_column);
    const bool whole_words = !row_by_row_ && levels_.size() == 1 && sequential;
    // An Inner or Right pass of one level without marks sets each row's bit
    // from its key's alone.
    const bool one_level = !row_by_row_ && levels_.size() == 1 && seen_ == nullptr && !keep;
    const std::uint64_t* single = single_row_keys_ != nullptr ? single_row_keys_->data() : nullptr;
    const std::uint64_t single_bits = single_row_keys_ != nullptr ? single_row_keys_->size() : 0;
    const std::uint64_t* counts = counts_.data();
    const std::uint64_t lists = counts_.size();
    std::uint32_t* counted = key_counts_ != nullptr && one_level ? key_counts_->Local() : nullptr;
    // 1 when key has exactly one dimension row, else 0 (beyond the keys
    // too): a bit of the keys of one row where the pass has them, without a
    // branch.
    const auto SingleRowBit = [=](std::uint64_t key) -> std::uint64_t {
      if (single == nullptr) return key < lists && counts[key] == 1 ? 1 : 0;
      const std::uint64_t in = key < single_bits ? 1 : 0;
      const std::uint64_t k = in != 0 ? key : 0;
      return in & (single[k >> 6] >> (k & 63));
    };
    // Bit i: ids[i] has exactly one dimension row, for n <= 64 ids.
    const auto SingleRowBits = [&](const Key* ids, std::uint64_t n) -> std::uint64_t {
      if (probe_ != nullptr) return probe_->Bits(ids, n);
      std::uint64_t bits = 0;
      for (std::uint64_t i = 0; i < n; ++i) bits |= SingleRowBit(ids[i]) << i;
      return bits;
    };
    // The keys of a block of n node ids read: the ids, or their slots
    // (all ones for no entry's key) in slots_of.
    Key slots_of[Sparse ? kBlockRows : 1];
    const auto KeysOf = [&](const W* ids, std::uint64_t n) -> const Key* {
      if constexpr (Sparse) {
        for (std::uint64_t i = 0; i < n; ++i) slots_of[i] = slots_->SlotOf(ids[i]);
        return slots_of;
      } else {
        (void)n;
        return ids;
      }
    };
    // Node ids read in place are no slots: the sparse form reads blocks.
    if constexpr (!Sparse) {
      if (whole_words && one_level && !Nulls && column.kind() == Relation::kNormal) {
        // A stored key column without nulls read in place over the whole
        // range, then a 64-row word of the level at a time (the range starts
        // at a multiple of 64), with the row walks' cancellation checks.
        W unused[1];
        const W* ids = column.BlockReadNodeID<W>(end - first, &first, kSequential, unused, nullptr).first;
        std::uint64_t* words = levels_[0].data();
        for (std::uint64_t chunk = first; chunk < end; chunk += kChunkRows) {
          context_.ThrowIfCanceled();
          const std::uint64_t chunk_end = std::min(end, chunk + kChunkRows);
          if (probe_ != nullptr) {
            probe_->Words(ids + (chunk - first), chunk_end - chunk, words + chunk / 64);
            continue;
          }
          for (std::uint64_t r = chunk; r < chunk_end; r += kBlockRows) {
            words[r / 64] = SingleRowBits(ids + (r - first), std::min(kBlockRows, chunk_end - r));
          }
        }
        return;
      }
    }
    ForEachBatch(context_, selection, first, end, [&](const std::uint64_t* rows, std::uint64_t n) {
      W buffer[kBlockRows];
      std::uint64_t null_word = 0;
      if (whole_words) {
        // Every row of the block, consecutive from a multiple of 64: one
        // store sets the block's word of the only level.
        if (param_.join_type == kLeftJoin) return;
        const auto read = column.BlockReadNodeID<W>(n, rows, kSequential, buffer, Nulls ? &null_word : nullptr);
        const std::uint64_t nulls = Nulls && read.second != nullptr ? read.second[0] : 0;
        const Key* keys = KeysOf(read.first, n);
        std::uint64_t word = keep ? ~std::uint64_t{0} : 0;
        if (seen_ == nullptr && !keep) {
          // No marks: the rows' bits are their keys' bits.
          word = SingleRowBits(keys, n) & ~nulls;
        } else if (seen_ != nullptr) {
          for (std::uint64_t i = 0; i < n; ++i) {
            if (((nulls >> i) & 1) != 0) continue;
            const std::uint64_t key = keys[i];
            if (SingleRowBit(key) == 0) continue;
            word |= std::uint64_t{1} << i;
            MarkSeenKey(*seen_, key);
          }
        }
        // The bits past the relation's last row stay clear.
        levels_[0].data()[rows[0] / 64] = word & LowBits(n);
        return;
      }
      const auto read =
          column.BlockReadNodeID<W>(n, rows, sequential ? kSequential : kRandom, buffer, Nulls ? &null_word : nullptr);
      const std::uint64_t nulls = Nulls && read.second != nullptr ? read.second[0] : 0;
      const Key* keys = KeysOf(read.first, n);
      if (one_level) {
        // The rows of one level without marks, each a bit of its key (and
        // a count of it, where the pass keeps counts).
        std::uint64_t* words = levels_[0].data();
        for (std::uint64_t bits = SingleRowBits(keys, n) & ~nulls; bits != 0; bits &= bits - 1) {
          const auto i = static_cast<std::uint64_t>(__builtin_ctzll(bits));
          const std::uint64_t row = rows[i];
          words[row / 64] |= std::uint64_t{1} << (row % 64);
          if (counted != nullptr) ++counted[keys[i]];
        }
        return;
      }
      for (std::uint64_t i = 0; i < n; ++i) {
        MarkRow(rows[i], ((nulls >> i) & 1) != 0 ? kNoKey : static_cast<std::uint64_t>(keys[i]), keep);
      }
    });
  } catch (...) {
    RethrowWithTrail(
        FactKindName(kind, "qor::zo::engine::join::impl::<unnamed>::CreateFactBitmapPerDim<", ">::Call", true).c_str());
  }
}

template <int Kind>
void CreateFactBitmap::Compound(std::uint64_t first, std::uint64_t end) const {
  try {
    compound_map_.Get<Kind>();
    const BitmapIntersection selection(visible_, previous_);
    if (first >= end || selection.IsEmpty(first, end)) return;
    const bool keep = (param_.join_type & 1) != 0;
    const CompoundKeyLayout& layout = compound_map_.GetCompressParams();
    const bool one_level = !row_by_row_ && levels_.size() == 1 && seen_ == nullptr && !keep && probe_ != nullptr;
    qor::vector<std::uint16_t> columns{qor::allocator<std::uint16_t>(context_.GetAllocator())};
    for (const JoinColumnPair& pair : param_.columns) columns.push_back(pair.left_column);
    const KeyColumns key_columns(fact_, columns, context_.GetAllocator());
    CompoundKeyBlock<Kind> keys(context_.GetAllocator(), layout);
    const ScanType scan = selection.SelectsAll() ? kSequential : kRandom;
    const std::uint64_t none = compound_map_.Size();
    ForEachBatch(context_, selection, first, end, [&](const std::uint64_t* rows, std::uint64_t n) {
      PackKeys(key_columns, layout, rows, n, scan, keys.keys.data());
      std::uint64_t ids[kBlockRows];
      compound_map_.FindBlock<Kind>(keys.keys.data(), n, ids);
      if (compound_ids_ != nullptr) {
        for (std::uint64_t i = 0; i < n; ++i) compound_ids_->BatchAppend(rows[i], ids[i] < none ? ids[i] : none);
      }
      if (one_level) {
        // The rows of one level without marks, each a bit of its key.
        std::uint64_t* words = levels_[0].data();
        for (std::uint64_t bits = probe_->Bits(ids, n); bits != 0; bits &= bits - 1) {
          const std::uint64_t row = rows[__builtin_ctzll(bits)];
          words[row / 64] |= std::uint64_t{1} << (row % 64);
        }
        return;
      }
      for (std::uint64_t i = 0; i < n; ++i) MarkRow(rows[i], ids[i], keep);
    });
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::join::impl::<unnamed>::CreateFactBitmap::CallCompound");
  }
}

void CreateFactBitmap::operator()(const oneapi::tbb::blocked_range<std::uint64_t>& range) const {
  try {
    try {
      try {
        const std::uint64_t rows = fact_.GetNumAllocatedRows();
        const std::uint64_t first = TaskBound(range.begin(), rows);
        const std::uint64_t end = TaskBound(range.end(), rows);
        if (first >= end) return;
        if (param_.columns.size() >= 2) {
          VisitGroupingType(compound_map_.GetGroupingType(),
                            [&]<int Kind>(std::integral_constant<int, Kind>) { Compound<Kind>(first, end); });
          return;
        }
        const std::uint16_t key = param_.columns[0].left_column;
        const bool no_null = fact_.HasNotNull(key) || !fact_.HasNullValue(key);
        GetCompressMode(fact_, key, [&]<class W>(W) {
          if (slots_ != nullptr) {
            if (no_null) {
              Single<W, false, true>(first, end);
            } else {
              Single<W, true, true>(first, end);
            }
          } else if (no_null) {
            Single<W, false, false>(first, end);
          } else {
            Single<W, true, false>(first, end);
          }
        });
      } catch (...) {
        RethrowWithTrail("qor::zo::engine::join::impl::<unnamed>::CreateFactBitmap::Call");
      }
    } catch (...) {
      RethrowWithTrail("qor::zo::engine::join::CreateFactBitmap::Impl::operator()");
    }
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::join::CreateFactBitmap::operator()");
  }
}

}  // namespace qor::zo::engine::join
