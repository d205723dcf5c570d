#pragma once
// The aggregation worker: scans each row range it is given in chunks of
// 16,384 rows (cancellation checked before each), groups each chunk into its own group
// map and accumulates it into its own group states (through the row fold,
// block by block, where that serves the aggregates, and over a stored
// table's visible-row bitmap folded by key a bitmap word at a time, with no
// row listed; without group-by columns every row goes to the one group,
// with no group id written, and where every column read is counted per
// node id, over a stored table's visible-row bitmap, with no row listed);
// Reduce absorbs another worker through the merge. Workers are built under the aggregation's build
// mutex and used by one thread at a time; scanning and merging take no lock.
//
// The group limit is checked by the grouping step after each chunk and by
// the merge on the union, both before the states grow.
#include <oneapi/tbb/blocked_range.h>

#include <bit>
#include <cstdint>
#include <mutex>
#include <string>
#include <type_traits>

#include "engine/agg/accumulate.h"
#include "engine/agg/group_by.h"
#include "engine/agg/instance_names.h"
#include "engine/agg/merge.h"
#include "engine/agg/row_fold.h"
#include "engine/base/trail.h"
#include "engine/exec/context.h"
#include "engine/keys/agg_hasher.h"

namespace qor::zo::engine::agg {

// What every worker of one aggregation shares (owned by the driver).
struct WorkerInputs {
  const Context& context;
  const qor::vector<std::uint16_t>& group_by;
  const AggregationParams& aggregates;
  const Relation& relation;
  std::uint64_t num_key_words;
  const keys::Layout& bit_widths;
  const keys::Layout& bit_offsets;
  const keys::Layout& null_bits;
  const std::uint64_t& max_groups;
  std::uint8_t mode;
  std::uint64_t array_slots;
  std::uint32_t num_threads;
  std::mutex* build_mutex;
  // Per aggregate: nonzero for a Max or Min that runs on node ids.
  const qor::vector<std::uint8_t>& node_id_order;
  // Exact sums are summed as wide sums (FastPaths::wide_sums).
  bool wide_sums = true;
  // A first phase that splits its partials (WideSumPlanOf).
  bool split_partials = false;
  // The live rows per folding worker where group ids may be the keys
  // (GroupBy::ByKey; 0: they may not).
  std::uint64_t by_key_rows = 0;
};

// The by_key_rows of an aggregation whose rows folding workers fold: 0
// unless it groups by one column and has at most one aggregate, which
// keeps one state per group (agg_kind 0 or 1) whose merge into a group's
// fresh state is the group's own. With one state read per row, numbering
// the groups by key only drops the read of the row's group id. With
// several, numbering by first appearance keeps the states of keys that
// recur in one order next to each other in every array, where by key each
// array's read would land as far apart as the keys.
std::uint64_t ByKeyRows(const Relation& relation, const qor::vector<std::uint16_t>& group_by,
                        const AggregationParams& aggregates, std::uint32_t folding);

// The node-id arrays of the group-by and argument columns of a stored
// table's aggregation, asked for while a chunk's visible rows are listed
// (the rows are listed, then gathered column by column: without it the
// gathers wait for memory the listing left idle; a chunk further ahead
// would be pushed out of the cache by the fold's own reads before its
// turn). Nothing for other relation kinds: their columns are read through
// views, join maps or their own virtual reads, not from one array.
template <class Source>
RowReadAhead ReadAheadOf(const WorkerInputs& in) {
  RowReadAhead ahead;
  if constexpr (std::is_same_v<Source, engine::detail::NormalSource>) {
    if (!in.relation.GetResultBitmap()) return ahead;
    const auto& relation = static_cast<const typename Source::Relation&>(in.relation);
    const auto add = [&](std::uint16_t c) {
      const RowReadAhead::Span span = Source::GetColumn(relation, c)->NodeIdSpan();
      for (std::uint32_t s = 0; s < ahead.count; ++s) {
        if (ahead.spans[s].base == span.base) return;
      }
      if (ahead.count < RowReadAhead::kMaxSpans && span.rows != 0) ahead.spans[ahead.count++] = span;
    };
    for (const std::uint16_t c : in.group_by) add(c);
    for (const AggregationParam& p : in.aggregates) {
      if (p.agg_kind != agg_kind::kEveryRow) add(p.agg_column);
    }
  }
  return ahead;
}

template <class Source, int Kind>
class AggregateWorker {
 public:
  using Map = GroupMap<Kind>;

  using Key = typename keys::KeyOf<Kind>::type;

  // reserve: the states start with room for kReservedGroups groups and the
  // chunk buffers are made (a worker of the partitioned aggregation, one per
  // partition, starts bare: its chunks come with the caller's buffers).
  explicit AggregateWorker(const WorkerInputs& in, bool reserve = true) try
      : in_(in),
        heap_(in.context.GetAllocator().heap()),
        maps_(qor::allocator<OwnedMap<Map>>(heap_)),
        results_(qor::allocator<GroupStates>(heap_)),
        group_ids_(reserve ? kChunkRows : 0, 0, qor::allocator<std::uint64_t>(heap_)),
        row_ids_(reserve ? kChunkRows : 0, 0, qor::allocator<std::uint64_t>(heap_)),
        keys_(qor::allocator<Key>(heap_)),
        group_by_(in.context, in.group_by, in.aggregates, in.relation, in.num_key_words, in.bit_widths, in.bit_offsets,
                  in.null_bits, in.max_groups, &results_),
        accumulate_(in.aggregates, in.relation, in.mode, &results_, &in.node_id_order, in.wide_sums, in.split_partials,
                    &in.context),
        fold_(Kind, in.group_by, in.aggregates, in.relation, &results_, &in.node_id_order, in.array_slots,
              in.split_partials) {
    std::lock_guard<std::mutex> lock(*in.build_mutex);
    maps_.reserve(std::max<std::uint32_t>(1, in.context.GetNumThreads()));
    maps_.push_back(MakeGroupMap<Kind>(in.array_slots, heap_));
    group_by_.SetMap(maps_[0].get());
    results_.reserve(in.aggregates.size());
    for (std::uint32_t i = 0; i < in.aggregates.size(); ++i) {
      const AggregationParam& p = in.aggregates[i];
      GroupStates& states = results_.emplace_back(heap_);
      if (const WideSumPlan* plan = accumulate_.WidePlan(i)) states.wide_ = std::make_unique<WideSums>(*plan, heap_);
      if (reserve) ReserveGroupStates(states, p.agg_type, p.agg_kind, p.original_type);
    }
    // Every aggregate in the fused pass reads a block's rows by its first
    // row where the rows are consecutive, so no full row list is written.
    group_by_.ListBlockStartsOnly(accumulate_.AllFused());
    group_by_.ReadAhead(ReadAheadOf<Source>(in));
    // A side sum per group in every worker would be too large over keys
    // a worker may never meet.
    if constexpr (Kind == keys::kArray) group_by_.GroupIdsByKey(in.by_key_rows, !KeepsSideSums());
    fold_words_ = group_by_.FoldsWords() && fold_.FoldsByKey();
    tally_words_ = group_by_.CountsWords() && accumulate_.TalliesWords();
  } catch (...) {
    RethrowWithTrail(
        InstanceName<Source, Kind>("qor::zo::engine::agg::AggregateWorker<", false, "AggregateWorker").c_str());
  }
  AggregateWorker(const AggregateWorker&) = delete;
  AggregateWorker& operator=(const AggregateWorker&) = delete;

  std::uint64_t GroupCount() const noexcept { return agg::GroupCount(maps_); }
  MapList<Map>& maps() noexcept { return maps_; }
  // The states, with every row counted so far folded in.
  qor::vector<GroupStates>& results() {
    accumulate_.Flush();
    return results_;
  }

  // The reduction's leaf step: scans the row range.
  void operator()(const oneapi::tbb::blocked_range<std::uint64_t>& rows) {
    try {
      Execute(rows.begin(), rows.end());
    } catch (...) {
      RethrowWithTrail(
          InstanceName<Source, Kind>("qor::zo::engine::agg::AggregateWorker<", false, "operator()").c_str());
    }
  }

  // The leaf step of workers that split the groups, not the rows: scans
  // the row range for the rows whose keys' hashes lie in class cls of
  // classes, so that each key is in the map of one worker alone; only
  // after TakesListedRows() said yes.
  void operator()(const oneapi::tbb::blocked_range<std::uint64_t>& rows, std::uint32_t cls, std::uint32_t classes) {
    try {
      ExecuteClass(rows.begin(), rows.end(), cls, classes);
    } catch (...) {
      RethrowWithTrail(
          InstanceName<Source, Kind>("qor::zo::engine::agg::AggregateWorker<", false, "operator()").c_str());
    }
  }

  // The reduction's join step: folds other into this worker.
  void join(AggregateWorker& other) {
    try {
      Reduce(other);
    } catch (...) {
      RethrowWithTrail(InstanceName<Source, Kind>("qor::zo::engine::agg::AggregateWorker<", false, "join").c_str());
    }
  }

  // Scans [first, end).
  void Execute(std::uint64_t first, std::uint64_t end) {
    try {
      group_ids_.resize(kChunkRows, 0);
      row_ids_.resize(kChunkRows, 0);
      for (std::uint64_t b = first; b < end;) {
        in_.context.ThrowIfCanceled();
        const std::uint64_t e = b + std::min(end - b, kChunkRows);
        if constexpr (Kind == keys::kArray) {
          if (in_.group_by.empty()) {
            if (tally_words_) {
              const std::uint64_t n = group_by_.SingleGroupWords(b, e);
              if (n != 0) accumulate_.TallyWords(group_by_.WordsBitmap(), b, e, n);
              b = e;
              continue;
            }
            const std::uint64_t n = group_by_.ExecuteSingleGroup(b, e, row_ids_.data());
            if (n != 0) accumulate_.Execute(n, nullptr, row_ids_.data());
            b = e;
            continue;
          }
          if (fold_.serves(accumulate_.Counting())) {
            if (fold_words_) {
              group_by_.FoldWords(b, e, fold_);
              b = e;
              continue;
            }
            // The fold reads its values before the rows are grouped, so its
            // errors leave as the accumulation step's.
            const std::uint64_t* rows = nullptr;
            const std::uint64_t n = group_by_.ListRows(b, e, row_ids_.data(), &rows);
            if (n != 0) {
              fold_.Read(n, rows);
              group_by_.ExecuteFolded(n, rows, group_ids_.data(), fold_);
            }
            b = e;
            continue;
          }
        }
        const std::uint64_t n = group_by_.Execute(b, e, group_ids_.data(), row_ids_.data());
        accumulate_.Execute(n, group_ids_.data(), row_ids_.data());
        b = e;
      }
      if constexpr (Kind == keys::kArray) group_by_.SettleFolded(fold_);
    } catch (...) {
      RethrowWithTrail(InstanceName<Source, Kind>("qor::zo::engine::agg::AggregateWorker<", false, "Execute").c_str());
    }
  }

  // Whether some aggregate keeps a side sum for every group it meets (an
  // exact Decimal Sum without integer forms, wide_sums.h), in every
  // worker that meets the group.
  bool KeepsSideSums() const noexcept {
    for (std::uint32_t i = 0; i < results_.size(); ++i) {
      const WideSumPlan* plan = accumulate_.WidePlan(i);
      if (plan != nullptr && plan->words == 0) return true;
    }
    return false;
  }
  // Whether a group's state is large in every worker that meets it: side
  // sums for every group, or a double sum's large state (WideSumPlan's
  // large_groups).
  bool HoldsLargeGroups() const noexcept {
    if (KeepsSideSums()) return true;
    for (std::uint32_t i = 0; i < results_.size(); ++i) {
      const WideSumPlan* plan = accumulate_.WidePlan(i);
      if (plan != nullptr && plan->large_groups) return true;
    }
    return false;
  }

  // Whether the worker can fold rows listed in any order (every aggregate
  // in the fused pass); it then reads them so from now on.
  bool TakesListedRows() noexcept {
    if (!accumulate_.AllFused()) return false;
    accumulate_.ReadRowsAnywhere();
    group_by_.ListBlockStartsOnly(false);
    return true;
  }

  // Scans [first, end) for the rows of key class cls of classes (each
  // chunk's keys packed, those of other classes dropped, the rest placed
  // and folded; cancellation checked before each chunk).
  void ExecuteClass(std::uint64_t first, std::uint64_t end, std::uint32_t cls, std::uint32_t classes) {
    try {
      group_ids_.resize(kChunkRows, 0);
      row_ids_.resize(kChunkRows, 0);
      keys_.resize(kChunkRows);
      const std::uint32_t run_bits = ClassRunBits(classes);
      for (std::uint64_t b = first; b < end;) {
        in_.context.ThrowIfCanceled();
        const std::uint64_t e = b + std::min(end - b, kChunkRows);
        const std::uint64_t kept = group_by_.PackKeysWhere(b, e, row_ids_.data(), keys_.data(), [&](const Key& key) {
          return KeyClass(key, classes, run_bits) == cls;
        });
        if (kept != 0) PlaceAndFold(keys_.data(), row_ids_.data(), kept, group_ids_.data());
        b = e;
      }
    } catch (...) {
      RethrowWithTrail(InstanceName<Source, Kind>("qor::zo::engine::agg::AggregateWorker<", false, "Execute").c_str());
    }
  }

  // Groups and folds n rows given by their packed keys and row ids (in any
  // order), in chunks of kChunkRows (cancellation checked before each;
  // group_ids: room for kChunkRows group ids); only after TakesListedRows()
  // said yes.
  void ExecuteKeyed(const Key* keys, const std::uint64_t* rows, std::uint64_t n, std::uint64_t* group_ids) {
    try {
      for (std::uint64_t b = 0; b < n; b += kChunkRows) {
        in_.context.ThrowIfCanceled();
        PlaceAndFold(keys + b, rows + b, std::min(n - b, kChunkRows), group_ids);
      }
    } catch (...) {
      RethrowWithTrail(InstanceName<Source, Kind>("qor::zo::engine::agg::AggregateWorker<", false, "Execute").c_str());
    }
  }

  // Packs the keys of the live rows of [begin, end) (at most kChunkRows
  // positions) into keys, their row ids into row_ids; returns the count.
  std::uint64_t PackKeys(std::uint64_t begin, std::uint64_t end, std::uint64_t* row_ids, Key* keys) {
    return group_by_.PackKeys(begin, end, row_ids, keys);
  }

  // Room in the (one) group map for about groups keys.
  void ReserveMap(std::uint64_t groups) {
    if (groups > 0 && maps_.size() == 1 && maps_[0]->size() == 0) maps_[0]->rehash(std::bit_ceil(groups + groups / 4));
  }

  // Room in every aggregate's states for groups groups.
  void ReserveGroups(std::uint64_t groups) {
    for (std::size_t i = 0; i < results_.size(); ++i) {
      const AggregationParam& p = in_.aggregates[i];
      ReserveGroupStates(results_[i], p.agg_type, p.agg_kind, p.original_type, groups);
      if (results_[i].wide_) results_[i].wide_->Reserve(groups);
    }
  }

  // Takes over every group of other, whose keys this worker's maps do not
  // hold; other is left to be destroyed.
  void AbsorbDisjoint(AggregateWorker& other) { MergeFrom(other, true); }

  // Folds other into this worker; other is left to be destroyed.
  void Reduce(AggregateWorker& other) { MergeFrom(other, false); }

 private:
  // The class of key among classes: the high bits of its hash scaled to
  // classes. An array map's keys go by runs of 2^run_bits keys (one cache
  // line of the map's values where the keys allow 8 runs a class, else
  // one key), so that each worker's lookups touch its own lines alone, a
  // fraction 1 / classes of the map; a run's class comes from a
  // multiplicative hash of the run, which spreads consecutive runs.
  static std::uint32_t KeyClass(const Key& key, std::uint32_t classes, std::uint32_t run_bits) noexcept {
    std::uint64_t hash = 0;
    if constexpr (Kind == keys::kArray) {
      hash = (key >> run_bits) * 0x9E3779B97F4A7C15ull;
    } else {
      hash = keys::AggHasher{}(key);
    }
    return static_cast<std::uint32_t>(static_cast<unsigned __int128>(hash) * classes >> 64);
  }
  std::uint32_t ClassRunBits(std::uint32_t classes) const noexcept {
    constexpr std::uint32_t kLineBits = 3;  // 8 slots of 8 bytes
    return Kind == keys::kArray && (in_.array_slots >> 2 * kLineBits) >= classes ? kLineBits : 0;
  }

  // Places the n (at most kChunkRows) packed keys in the map and folds
  // their rows into the groups' states: one chunk of ExecuteKeyed and
  // ExecuteClass, whose handlers name it on the trail.
  void PlaceAndFold(const Key* keys, const std::uint64_t* rows, std::uint64_t n, std::uint64_t* group_ids) {
    group_by_.PlaceKeys(keys, n, group_ids);
    accumulate_.Execute(n, group_ids, rows);
  }

  // The merge of Reduce, or without looking keys up when disjoint.
  void MergeFrom(AggregateWorker& other, bool disjoint) {
    try {
      in_.context.ThrowIfCanceled();
      accumulate_.Flush();
      other.accumulate_.Flush();
      typename Merge<Kind>::FromData from{&other.maps_, &other.results_};
      typename Merge<Kind>::ToData to{&in_.aggregates, &in_.relation, &maps_, &results_, &in_.node_id_order};
      to.context_ = &in_.context;
      if constexpr (Kind == keys::kArray) {
        to.by_key_ = group_by_.ByKey();
        if (to.by_key_ && other.GroupCount() != 0) group_by_.CoverEveryKey();
      }
      if constexpr (Kind != keys::kArray) {
        if (disjoint) {
          Merge<Kind>::ExecuteDisjoint(in_.num_threads, from, to, in_.max_groups);
          return;
        }
      }
      Merge<Kind>::Execute(in_.num_threads, from, to, in_.max_groups);
      ThrowIfTooManyAggregationRows(in_.max_groups, GroupCount());
    } catch (...) {
      RethrowWithTrail(InstanceName<Source, Kind>("qor::zo::engine::agg::AggregateWorker<", false, "Reduce").c_str());
    }
  }

  const WorkerInputs& in_;
  void* heap_;
  MapList<Map> maps_;
  qor::vector<GroupStates> results_;
  qor::vector<std::uint64_t> group_ids_;
  qor::vector<std::uint64_t> row_ids_;
  qor::vector<Key> keys_;  // a chunk's packed keys (ExecuteClass)
  GroupBy<Source, Kind> group_by_;
  Accumulate<Source> accumulate_;
  RowFold<Source> fold_;
  bool fold_words_ = false;  // chunks folded by key a bitmap word at a time (GroupBy::FoldWords)
  bool tally_words_ = false;  // chunks without GROUP BY counted from the bitmap's words (Accumulate::TallyWords)
};

}  // namespace qor::zo::engine::agg
