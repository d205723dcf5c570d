#pragma once
// The accumulation step of an aggregation worker: folds the rows of a chunk
// (already given their group ids by the grouping step, or all in group 0
// when the aggregation has no GROUP BY) into every aggregate's group states.
//
// The plain aggregates (agg_kind 0 and 1) of Sum, Count, Max, Min, First and
// Sumsq, where the function is defined for the argument's type, go through
// one fused pass: the chunk is walked in blocks of 64 rows, each argument
// column's node ids are read once per block and turned into value words at
// most once, and every such aggregate folds the block (block_fold.h) before
// the next block is read (a count of every row reads no column; a read that
// fails leaves with the names of the first aggregate's visitor that reads
// the column). A Max or Min that runs on node ids (node_id_order
// set for it: its dictionary's keys ascend with its values) folds the node
// ids themselves as int64 words, so its states hold node ids.
//
// A column whose dictionary's key bound is small beside the relation's rows
// and whose fused aggregates are all Sum over int64 (where no order of
// addition of the relation's rows can leave the int64 range: checked when
// the counts are first used, before any row is counted), Count, or Max and
// Min over int64 or on node ids, is counted instead: the pass counts
// the rows per (group, node id) and Flush folds each group's distinct node
// ids once (Sum adding count * value), which gives the states the rows
// would. The counts cover at most kMaxCountedIds (group, node id) pairs:
// a worker whose groups outgrow them folds what it counted and goes on row
// by row. Without GROUP BY, when every column read is counted, a chunk is
// counted whole, its node ids read a run of rows at a time, and its rows
// added to each count of every row at once; over a stored table's
// visible-row bitmap it is counted straight from the bitmap's words and the
// columns' node-id arrays and null bitmaps, with no row listed
// (TallyWords). The worker calls Flush before
// its states are read or merged.
//
// Over a column without nulls, every group that existed when a chunk began
// already has a value (its first row held one), so a chunk that made no
// new group folds its Max and Min without their null bits. Grouped, an
// int64 Sum, a Max and a Min of one column without nulls and a count of
// every row are folded in one loop over each block's rows (block_fold.h,
// RowsFold): in such chunks where a Max or Min is among them, in every
// chunk otherwise.
//
// Without GROUP BY, a Sum over int64 or double values that is the only fold
// reading its column adds each full block straight from the node ids; when
// its column is the only one read (counts of every row aside), a chunk's
// leading full blocks are added in one run, block after block. A double
// Sum adds full blocks in lanes only where no order of adding the
// relation's rows can overflow (SumFold::kAnyOrder, value_bounds.h, which
// states the overflow rule); otherwise in row order.
//
// An exact Sum or Sumsq (a wide sum, wide_sums.h: SumFold::kExact, and a
// Decimal Sum over integer forms) folds each block in the fused pass too,
// into its groups' 128-bit integers and, for a value they cannot take,
// their side sums (wide_sum_steps.h); it is never counted per node id,
// added straight from the node ids or folded in the one loop.
//
// A DISTINCT aggregate over a column with a dictionary marks, in the same
// pass, each row's (group, node id) pair in its states' DistinctIds; its
// ordered set of values is built only when the result is (and not for
// Count).
//
// The other aggregates (WITHIN GROUP, functions not defined for the type,
// DISTINCT without a dictionary) go through the accumulation visitors, one
// aggregate over all rows at a time, as before: columns, dictionaries, node-id widths, types and null
// flags are looked up once, when the step is built; the dictionaries are
// held until it is destroyed. An overflow sets the aggregate's overflow flag
// only. Each DISTINCT aggregate keeps the step's marks of the node ids already
// inserted per group (DistinctSeen), grown with the groups before each chunk.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "engine/agg/accumulate_visitor.h"
#include "engine/agg/aggregation_param.h"
#include "engine/agg/block_fold.h"
#include "engine/agg/column_blocks.h"
#include "engine/agg/group_states.h"
#include "engine/agg/instance_names.h"
#include "engine/agg/value_bounds.h"
#include "engine/agg/wide_sum_steps.h"
#include "engine/base/containers.h"
#include "engine/base/sparse_keys.h"
#include "engine/exec/row_order_sums.h"
#include "engine/storage/dictionary.h"
#include "engine/storage/relation_access.h"

namespace qor::zo::engine::agg {

template <class Source>
class Accumulate {
 public:
  using Rel = typename Source::Relation;
  using Column = ColumnOf<Rel>;

  // node_id_order (null: none) flags per aggregate the Max and Min that run
  // on node ids; wide_sums: the Sums that WideSumPlanOf plans (split: for
  // a first phase that splits its partials) are wide sums. With context,
  // the Sums and Sumsqs over a stored int64, Interval or double column read
  // their values from the column's row-order copy where
  // RowOrderValuesForSum gives one (made under the context's cancel).
  Accumulate(const AggregationParams& aggregates, const Relation& relation, std::uint8_t mode,
             qor::vector<GroupStates>* states, const qor::vector<std::uint8_t>* node_id_order = nullptr,
             bool wide_sums = true, bool split = false, const Context* context = nullptr) try
      : context_(context),
        aggregates_(aggregates),
        relation_(static_cast<const Rel&>(relation)),
        mode_(mode),
        states_(states),
        inputs_(qor::allocator<Input>(states->get_allocator())),
        visited_(qor::allocator<std::uint32_t>(states->get_allocator())),
        blocks_(qor::allocator<ColumnBlock<Column>>(states->get_allocator())),
        block_columns_(qor::allocator<std::uint16_t>(states->get_allocator())),
        block_aggregates_(qor::allocator<std::uint32_t>(states->get_allocator())),
        block_read_(qor::allocator<std::uint8_t>(states->get_allocator())),
        folds_(qor::allocator<FusedFold>(states->get_allocator())),
        in_range_(qor::allocator<std::uint8_t>(states->get_allocator())),
        zeros_(qor::allocator<std::uint64_t>(states->get_allocator())),
        gathered_(qor::allocator<std::uint64_t>(states->get_allocator())),
        tallies_(qor::allocator<Tally>(states->get_allocator())),
        sum_folds_(qor::allocator<std::int32_t>(states->get_allocator())),
        summed_(qor::allocator<std::uint8_t>(states->get_allocator())) {
    const std::size_t n = aggregates.size();
    inputs_.reserve(n);
    for (const AggregationParam& p : aggregates) {
      const Column* column = Source::GetColumn(relation_, p.agg_column);
      std::shared_ptr<Dictionary> dictionary = relation_.GetDictionary(p.agg_column);
      const std::int32_t compress_mode = Source::GetCompressMode(relation_, p.agg_column);
      const std::int32_t value_type = relation_.GetDataType(p.agg_column);
      const bool null_free = !relation_.HasNullValue(p.agg_column);
      const bool distinct = p.agg_kind == agg_kind::kDistinct && dictionary != nullptr;
      // Sparse keys mark no pair (the marks would follow the largest key).
      DistinctSeen seen(compress_mode, distinct ? DenseKeyBound(dictionary->Size(), dictionary->KeyBound()) : 0,
                        qor::allocator<std::uint64_t>(states->get_allocator()));
      inputs_.push_back({column, std::move(dictionary), compress_mode, value_type, null_free, std::move(seen),
                         wide_sums ? WideSumPlanOf(relation, p, mode, split) : std::nullopt});
    }
    scan_ = relation.GetResultBitmap() ? kRandom : kSequential;
    blocks_.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i) {
      const bool by_node_id = node_id_order != nullptr && i < node_id_order->size() && (*node_id_order)[i] != 0;
      if (!Fuse(i, by_node_id)) visited_.push_back(i);
    }
    in_range_.resize(folds_.size());
    PlanTallies();
    PlanRows();
    PlanSums();
  } catch (...) {
    const std::string names[] = {AccumulateName<Source>("Impl::Impl"), AccumulateName<Source>("Accumulate")};
    RethrowWithTrails(names, 2);
  }

  // Whether some column's rows are being counted per node id.
  bool Counting() const noexcept {
    return std::any_of(tallies_.begin(), tallies_.end(), [](const Tally& tally) { return tally.on; });
  }

  // Whether every aggregate goes through the fused pass.
  bool AllFused() const noexcept { return visited_.empty(); }

  // The plan of aggregate i where it is a wide sum (its states need
  // WideSums of that plan), else null.
  const WideSumPlan* WidePlan(std::uint32_t i) const noexcept {
    return inputs_[i].wide ? &*inputs_[i].wide : nullptr;
  }
  // The fused pass reads its rows one by one from now on (row lists in any
  // order); only for a step whose aggregates are all fused.
  void ReadRowsAnywhere() noexcept { scan_ = kRandom; }

  // Folds the n rows that row_ids lists (as the block reads take them);
  // group_ids gives each its group id, or is null when every row belongs to
  // group 0.
  void Execute(std::uint64_t n, const std::uint64_t* group_ids, const std::uint64_t* row_ids) {
    try {
      ExecuteAll(n, group_ids, row_ids);
    } catch (...) {
      RethrowAccumulationError();
    }
  }

  // Whether a chunk without GROUP BY over a stored table's visible-row
  // bitmap may be counted straight from the bitmap's words (TallyWords):
  // every aggregate is fused, and every column read is counted per node id
  // and keeps a node id and a null bit per row of the relation.
  bool TalliesWords() const {
    if constexpr (!std::is_same_v<Source, engine::detail::NormalSource>) {
      return false;
    } else {
      if (!relation_.GetResultBitmap() || !visited_.empty()) return false;
      const std::uint64_t rows = relation_.GetNumAllocatedRows();
      for (std::uint32_t b = 0; b < blocks_.size(); ++b) {
        if (block_read_[b] == 0) continue;
        const Column& column = *blocks_[b].column;
        if (!tallies_[b].on || !TallyFits(b, 1) || column.NodeIdSpan().rows < rows ||
            (!blocks_[b].null_free && column.GetNullBitmap().size() < rows)) {
          return false;
        }
      }
      return true;
    }
  }

  // Without GROUP BY, only where TalliesWords(): counts the n rows whose
  // bits are set in [begin, end) of bits (the relation's visible-row
  // bitmap) per node id of each column read, its null rows left out, and
  // adds n to each count of every row; no row is listed. The node ids of
  // the set rows are taken from the column's array a bitmap word at a
  // time (BaseDynamicBitmap::GatherSet), then counted. The one group
  // exists.
  void TallyWords(const BaseDynamicBitmap& bits, std::uint64_t begin, std::uint64_t end, std::uint64_t n) {
    try {
      if constexpr (std::is_same_v<Source, engine::detail::NormalSource>) {
        const std::uint64_t room = end - begin + BaseDynamicBitmap::kGatherSlack;
        if (gathered_.size() < room) gathered_.resize(room);
        for (std::uint32_t b = 0; b < blocks_.size(); ++b) {
          if (block_read_[b] == 0) continue;
          PrepareTally(b, 1, n);
          const Column& column = *blocks_[b].column;
          const std::uint64_t* const nulls = blocks_[b].null_free ? nullptr : column.GetNullBitmap().data();
          std::uint32_t* const counts = tallies_[b].counts.data();
          ForWidth(blocks_[b].mode, [&](auto width) {
            using W = decltype(width);
            const auto* const ids = reinterpret_cast<const W*>(column.NodeIdSpan().base);
            W* const gathered = reinterpret_cast<W*>(gathered_.data());
            const std::uint64_t m = bits.GatherSet(begin, end, ids, gathered, nulls);
            for (std::uint64_t i = 0; i < m; ++i) ++counts[gathered[i]];
          });
        }
        for (const FusedFold& fold : folds_) {
          if (fold.every_row) (*states_)[fold.aggregate].values_[0] += n;
        }
      }
    } catch (...) {
      RethrowAccumulationError();
    }
  }

  // Folds the rows counted so far into the states (see above).
  void Flush() {
    for (std::uint32_t b = 0; b < tallies_.size(); ++b) FlushTally(b);
  }

  // Call only inside a catch block: rethrows with the names an error of
  // the accumulation leaves on its way out of Execute.
  [[noreturn]] static void RethrowAccumulationError() {
    const std::string names[] = {AccumulateName<Source>("Impl::Execute"), AccumulateName<Source>("Execute")};
    RethrowWithTrails(names, 2);
  }

 private:
  void ExecuteAll(std::uint64_t n, const std::uint64_t* group_ids, const std::uint64_t* row_ids) {
    if (!folds_.empty()) ExecuteFused(n, group_ids, row_ids);
    if (visited_.empty()) return;
    if (group_ids == nullptr) {
      if (zeros_.size() < n) zeros_.resize(std::max<std::uint64_t>(n, kChunkGroups), 0);
      group_ids = zeros_.data();
    }
    for (const std::uint32_t i : visited_) {
      DistinctSeen& seen = inputs_[i].seen;
      if (seen.stride() != 0) seen.Cover((*states_)[i].distinct_sets_.size());
      AccumulateRecord<Rel> record;
      record.num_rows_ = n;
      record.agg_index_ = i;
      record.group_ids_ = group_ids;
      record.row_ids_ = row_ids;
      record.param_ = &aggregates_[i];
      record.relation_ = &relation_;
      record.driver_flag_ = mode_;
      record.states_ = &(*states_)[i];
      record.column_ = &inputs_[i].column;
      record.dictionary_ = inputs_[i].dictionary.get();
      record.compress_mode_ = inputs_[i].compress_mode;
      record.distinct_seen_ = seen.stride() != 0 ? &seen : nullptr;
      DispatchAccumulate<Rel>(record, aggregates_[i].agg_type, inputs_[i].value_type, inputs_[i].null_free);
    }
  }

  static constexpr std::uint64_t kChunkGroups = 0x4000;
  // How many blocks ahead of its read a float form's values are asked for:
  // one block of misses hides too little of their wait.
  static constexpr std::uint64_t kAskBlocks = 2;

  // A fused aggregate: its block column, its steps (with and without group
  // ids) and whether it counts every row.
  struct FusedFold {
    std::uint32_t aggregate = 0;
    std::uint32_t block = 0;
    BlockFoldFn grouped = nullptr;
    BlockFoldFn single = nullptr;
    bool every_row = false;
    bool by_node_id = false;
    bool distinct = false;  // marks the (group, node id) pairs of its rows
    CountFoldFn counted = nullptr;  // its step over per-node-id counts, where it has one
    BlockFoldFn settled = nullptr;  // its grouped step for groups that have a value
    bool in_rows = false;           // folded by the one loop of a settled chunk
    bool wide = false;              // a wide sum (wide_sum_steps.h)
  };

  // The per-(group, node id) row counts of one block column.
  struct Tally {
    explicit Tally(const qor::allocator<std::uint32_t>& alloc) : counts(alloc) {}
    bool on = false;
    bool checked = false;            // its Sums were found unable to leave the int64 range
    std::uint64_t bound = 0;         // the dictionary's key bound
    std::uint64_t rows = 0;          // rows counted since the last flush
    WordsFn words_fn = nullptr;      // where a fold needs the values
    qor::vector<std::uint32_t> counts;  // [group * bound + node id]
  };

  // The most (group, node id) pairs counted, and the least rows per node id
  // of the relation for a column to be counted.
  static constexpr std::uint64_t kMaxCountedIds = std::uint64_t{1} << 18;
  static constexpr std::uint64_t kRowsPerCountedId = 32;

  // Whether the column of aggregate i is small enough to count.
  bool CountsFit(std::uint32_t i) const {
    const Dictionary* dictionary = inputs_[i].dictionary.get();
    if (dictionary == nullptr) return false;
    const std::uint64_t bound = dictionary->KeyBound();
    const std::uint64_t rows = relation_.GetNumAllocatedRows();
    return bound != 0 && bound <= kMaxCountedIds && bound <= rows / kRowsPerCountedId;
  }

  // Whether no order of adding the relation's rows can take aggregate i's
  // Sum out of its range (rows * the largest magnitude in the dictionary
  // fits, by the ends of its values: SumFold::kAnyOrder). Only the int64 and
  // double steps ask.
  bool AnyOrder(std::uint32_t i) const {
    const std::int32_t type = inputs_[i].value_type;
    if (type != type_code::kInt64 && type != type_code::kDouble) return false;
    return SumFoldOf(inputs_[i].dictionary.get(), inputs_[i].value_type, aggregates_[i].agg_type,
                     relation_.GetNumAllocatedRows()) == SumFold::kAnyOrder;
  }

  // Turns counting on for each block whose folds (but counts of every row)
  // all have a step over counts.
  void PlanTallies() {
    tallies_.reserve(blocks_.size());
    for (std::uint32_t b = 0; b < blocks_.size(); ++b) {
      tallies_.emplace_back(qor::allocator<std::uint32_t>(states_->get_allocator()));
      if (block_read_[b] == 0) continue;
      bool all = true;
      for (const FusedFold& fold : folds_) {
        if (fold.block == b && !fold.every_row) all &= fold.counted != nullptr;
      }
      if (!all) continue;
      Tally& tally = tallies_.back();
      tally.on = true;
      tally.bound = inputs_[block_aggregates_[b]].dictionary->KeyBound();
      tally.words_fn = blocks_[b].words_fn;
      blocks_[b].words_fn = nullptr;
    }
  }

  // The group count, read from the states of a fold with a settled step.
  std::uint64_t GroupCountOfSettled() const noexcept {
    for (const FusedFold& fold : folds_) {
      if (fold.settled != nullptr) return (*states_)[fold.aggregate].values_.size();
    }
    return 0;
  }

  // Picks the first column without nulls, read block by block, with at
  // least two of an int64 Sum, a Max and a Min (int64 words) and a count of
  // every row, for the one loop of settled chunks.
  void PlanRows() {
    std::int32_t count = -1;
    for (std::size_t f = 0; f < folds_.size() && count < 0; ++f) {
      if (folds_[f].every_row && !Counted(folds_[f])) count = static_cast<std::int32_t>(f);
    }
    for (std::uint32_t b = 0; b < blocks_.size(); ++b) {
      if (block_read_[b] == 0 || tallies_[b].on || !blocks_[b].null_free) continue;
      std::int32_t sum = -1;
      std::int32_t min = -1;
      std::int32_t max = -1;
      for (std::size_t f = 0; f < folds_.size(); ++f) {
        const FusedFold& fold = folds_[f];
        if (fold.block != b || fold.distinct || fold.every_row || fold.wide) continue;
        const AggregationParam& p = aggregates_[fold.aggregate];
        const bool int64_words = fold.by_node_id || inputs_[fold.aggregate].value_type == type_code::kInt64;
        const auto at = static_cast<std::int32_t>(f);
        const bool int64_values = inputs_[fold.aggregate].value_type == type_code::kInt64;
        if (p.agg_type == agg_type::kSum && !fold.by_node_id && int64_values) {
          if (sum < 0) sum = at;
        } else if (p.agg_type == agg_type::kMin && fold.settled != nullptr && int64_words) {
          if (min < 0) min = at;
        } else if (p.agg_type == agg_type::kMax && fold.settled != nullptr && int64_words) {
          if (max < 0) max = at;
        }
      }
      if (min >= 0 && max >= 0 && folds_[min].by_node_id != folds_[max].by_node_id) max = -1;
      const int taken = (sum >= 0) + (min >= 0) + (max >= 0);
      if (taken == 0 || taken + (count >= 0) < 2) continue;
      rows_block_ = b;
      rows_fn_ = FindRowsFold(sum >= 0, min >= 0, max >= 0, count >= 0);
      rows_folds_ = {sum, min, max, count};
      for (const std::int32_t f : rows_folds_) {
        if (f >= 0) folds_[static_cast<std::size_t>(f)].in_rows = true;
      }
      return;
    }
  }

  // Picks, per block, a Sum over int64 or double values that is the only
  // fold reading the block (counts of every row aside) and reads no node
  // ids: without GROUP BY it is added straight from the node ids, a full
  // block at a time.
  void PlanSums() {
    sum_folds_.assign(blocks_.size(), -1);
    summed_.assign(blocks_.size(), 0);
    for (std::uint32_t b = 0; b < blocks_.size(); ++b) {
      ColumnBlock<Column>& block = blocks_[b];
      if (block_read_[b] == 0 || block.keeps_ids || block.raw_words_fn == nullptr) continue;
      std::int32_t only = -1;
      std::uint32_t reading = 0;
      for (std::size_t f = 0; f < folds_.size(); ++f) {
        if (folds_[f].block != b || folds_[f].every_row) continue;
        ++reading;
        only = static_cast<std::int32_t>(f);
      }
      if (reading != 1) continue;
      const FusedFold& fold = folds_[static_cast<std::size_t>(only)];
      if (fold.distinct || fold.by_node_id || fold.wide || aggregates_[fold.aggregate].agg_type != agg_type::kSum) {
        continue;
      }
      block.sum_ids =
          FindSumIdsFn(*block.dictionary, inputs_[fold.aggregate].value_type, block.mode, AnyOrder(fold.aggregate),
                       block.floats);
      if (block.sum_ids != nullptr) sum_folds_[b] = only;
      if (block.sum_ids != nullptr) TakeRowCopy(block, inputs_[fold.aggregate].value_type, AnyOrder(fold.aggregate));
    }
    // A Sum so added whose column is the only one read (the other folds
    // count every row) adds each chunk's full blocks in one run.
    std::int32_t read = -1;
    std::uint32_t reads = 0;
    for (std::uint32_t b = 0; b < blocks_.size(); ++b) {
      if (block_read_[b] == 0) continue;
      read = static_cast<std::int32_t>(b);
      ++reads;
    }
    if (reads != 1 || sum_folds_[static_cast<std::size_t>(read)] < 0) return;
    for (std::size_t f = 0; f < folds_.size(); ++f) {
      if (static_cast<std::int32_t>(f) != sum_folds_[static_cast<std::size_t>(read)] && !folds_[f].every_row) return;
    }
    run_block_ = read;
  }

  // The row-order copy of the block's column where it is a stored one whose
  // sums would gather from a dictionary beyond the caches (null otherwise),
  // asked for once per block: where none could be made, the block's sums
  // all gather.
  const RowOrderValues* RowCopyOf(ColumnBlock<Column>& block) const {
    if constexpr (std::is_same_v<Column, engine::Column>) {
      if (context_ == nullptr) return nullptr;
      if (!block.row_copy_asked) {
        block.row_copy_asked = true;
        const std::uint32_t bytes = block.floats != nullptr ? sizeof(float) : sizeof(std::uint64_t);
        block.row_copy = RowOrderValuesForSum(*context_, *block.column, bytes);
      }
      return block.row_copy.get();
    } else {
      return nullptr;
    }
  }

  // A lone Sum without GROUP BY reads the column's row-order copy, where
  // it has one.
  void TakeRowCopy(ColumnBlock<Column>& block, std::int32_t value_type, bool lanes) {
    if (const RowOrderValues* copy = RowCopyOf(block)) block.sum_rows = FindSumRowsFn(*copy, value_type, lanes);
  }

  // The sums reading the block's value words read them from the column's
  // row-order copy, where it has one.
  void TakeCopyWords(ColumnBlock<Column>& block, std::int32_t value_type) {
    if (const RowOrderValues* copy = RowCopyOf(block)) block.copy_words = FindCopyWordsFn(*copy, value_type);
  }

  // Without GROUP BY: adds the chunk's leading full blocks to the run
  // column's Sum as the block loop adds them and counts their rows in each
  // count of every row; returns the rows so folded.
  std::uint64_t RunSums(std::uint64_t n, const std::uint64_t* row_ids) {
    const auto b = static_cast<std::uint32_t>(run_block_);
    GroupStates& states = (*states_)[folds_[static_cast<std::size_t>(sum_folds_[b])].aggregate];
    std::uint64_t done = 0;
    try {
      done = blocks_[b].ReadSums(n, row_ids, scan_, blocks_[b].sum_ids, states.values_[0]);
    } catch (...) {
      RethrowAsVisitor(block_aggregates_[b]);
    }
    if (done == 0) return 0;
    // Full blocks give the sum a value.
    states.nulls_.data()[0] &= ~std::uint64_t{1};
    for (const FusedFold& fold : folds_) {
      if (fold.every_row) (*states_)[fold.aggregate].values_[0] += done;
    }
    return done;
  }

  // Whether every column read is counted per node id (the other folds
  // count every row), so that a chunk without GROUP BY is counted whole.
  bool TalliesWholeChunks() const noexcept {
    for (std::uint32_t b = 0; b < blocks_.size(); ++b) {
      if (block_read_[b] != 0 && !tallies_[b].on) return false;
    }
    return true;
  }

  // Without GROUP BY: counts the chunk's n rows per node id of each column
  // read, in runs, and adds them to each count of every row.
  void TallyChunk(std::uint64_t n, const std::uint64_t* row_ids) {
    for (std::uint32_t b = 0; b < blocks_.size(); ++b) {
      if (block_read_[b] == 0) continue;
      try {
        blocks_[b].TallyRun(n, row_ids, scan_, tallies_[b].counts.data());
      } catch (...) {
        RethrowAsVisitor(block_aggregates_[b]);
      }
    }
    for (const FusedFold& fold : folds_) {
      if (fold.every_row) (*states_)[fold.aggregate].values_[0] += n;
    }
  }

  // The state words of fold f (null for -1).
  std::uint64_t* StateWords(std::int32_t f) const {
    return f < 0 ? nullptr : (*states_)[folds_[static_cast<std::size_t>(f)].aggregate].values_.data();
  }

  bool Counted(const FusedFold& fold) const noexcept { return tallies_[fold.block].on && !fold.every_row; }

  // Whether block b's counts may take a chunk in groups groups: the
  // (group, node id) pairs fit in kMaxCountedIds, and its Sums (once
  // checked) cannot leave the int64 range.
  bool TallyFits(std::uint32_t b, std::uint64_t groups) const {
    const Tally& tally = tallies_[b];
    if (groups > kMaxCountedIds / tally.bound) return false;
    if (tally.checked) return true;
    for (const FusedFold& fold : folds_) {
      if (fold.block == b && !fold.every_row && aggregates_[fold.aggregate].agg_type == agg_type::kSum &&
          !(inputs_[fold.aggregate].value_type == type_code::kInt64 && AnyOrder(fold.aggregate))) {
        return false;
      }
    }
    return true;
  }

  // Readies the counts of block b for a chunk of n rows in groups groups:
  // flushed first when the chunk could overflow a count; turned off
  // (after a flush) when the groups outgrow kMaxCountedIds pairs or a Sum
  // could leave its range.
  void PrepareTally(std::uint32_t b, std::uint64_t groups, std::uint64_t n) {
    Tally& tally = tallies_[b];
    const bool fits = TallyFits(b, groups);
    tally.checked |= fits;
    if (!fits) {
      FlushTally(b);
      tally.on = false;
      blocks_[b].words_fn = tally.words_fn;
      qor::vector<std::uint32_t>(tally.counts.get_allocator()).swap(tally.counts);
      if (rows_fn_ == nullptr) PlanRows();
      return;
    }
    if (tally.rows + n > UINT32_MAX) FlushTally(b);
    if (tally.counts.size() < groups * tally.bound) tally.counts.resize(groups * tally.bound, 0);
    tally.rows += n;
  }

  // Folds block b's counts into the states and clears them.
  void FlushTally(std::uint32_t b) {
    Tally& tally = tallies_[b];
    if (!tally.on || tally.rows == 0) return;
    ColumnBlock<Column>& block = blocks_[b];
    const std::uint64_t bound = tally.bound;
    const std::uint64_t groups = tally.counts.size() / bound;
    bool by_node_id = false;
    for (const FusedFold& fold : folds_) by_node_id |= fold.block == b && !fold.every_row && fold.by_node_id;
    // Int64 values are their own words: read in place from their page.
    const bool in_place = tally.words_fn != nullptr && block.dictionary->GetValueType() == type_code::kInt64;
    for (std::uint64_t g = 0; g < groups; ++g) {
      for (std::uint64_t base = 0; base < bound; base += kBlockRows) {
        const std::uint32_t* counts = tally.counts.data() + g * bound + base;
        const std::uint64_t n = std::min(kBlockRows, bound - base);
        const std::uint64_t present = NonzeroCounts(counts, n);
        if (present == 0) continue;
        const std::uint64_t* words = in_place ? Int64WordsInPlace(*block.dictionary, base) : nullptr;
        if (words == nullptr || by_node_id) {
          for (std::uint64_t i = 0; i < n; ++i) block.ids[i] = base + i;
        }
        if (words == nullptr && tally.words_fn != nullptr) {
          tally.words_fn(*block.dictionary, block.floats, block.ids, n, present, block.words);
        }
        if (words == nullptr) words = block.words;
        for (const FusedFold& fold : folds_) {
          if (fold.block != b || fold.every_row) continue;
          const CountBlock cb{fold.by_node_id ? block.ids : words, counts, present, g, n};
          if (!fold.counted(cb, (*states_)[fold.aggregate])) (*states_)[fold.aggregate].overflow_ = true;
        }
      }
    }
    std::fill(tally.counts.begin(), tally.counts.end(), 0);
    tally.rows = 0;
  }

  // Takes aggregate i into the fused pass when its step exists; false
  // leaves it to the visitors.
  bool Fuse(std::uint32_t i, bool by_node_id) {
    const AggregationParam& p = aggregates_[i];
    const std::int32_t mode = inputs_[i].compress_mode;
    if (mode < 0 || mode > 3 || inputs_[i].column == nullptr) return false;
    if (p.agg_kind == agg_kind::kDistinct) {
      if (inputs_[i].dictionary == nullptr) return false;
      FusedFold fold;
      fold.aggregate = i;
      fold.block = BlockOf(p.agg_column, i);
      fold.distinct = true;
      block_read_[fold.block] = 1;
      blocks_[fold.block].keeps_ids = true;
      folds_.push_back(fold);
      return true;
    }
    if (p.agg_kind != agg_kind::kPlain && p.agg_kind != agg_kind::kEveryRow) return false;
    if (inputs_[i].wide) return FuseWide(i);
    const bool counts = p.agg_type == agg_type::kCount;
    const std::int32_t type = by_node_id ? type_code::kInt64 : inputs_[i].value_type;
    const bool null_free = inputs_[i].null_free;
    const BlockFoldFn grouped = FindBlockFold(p.agg_type, type, null_free, true);
    const BlockFoldFn single = FindBlockFold(p.agg_type, type, null_free, false, !by_node_id && AnyOrder(i));
    if (grouped == nullptr || single == nullptr) return false;
    const bool reads_words = !counts && !by_node_id;
    if (reads_words) {
      if (inputs_[i].dictionary == nullptr || !HasWords(inputs_[i].value_type)) return false;
    }
    const std::uint32_t b = BlockOf(p.agg_column, i);
    ColumnBlock<Column>& block = blocks_[b];
    const bool every_row = counts && (p.agg_kind == agg_kind::kEveryRow || null_free);
    CountFoldFn counted = nullptr;
    if (!every_row && CountsFit(i)) counted = FindCountFold(p.agg_type, type, null_free);
    if (reads_words && block.words_fn == nullptr) {
      const bool sum = p.agg_type == agg_type::kSum || p.agg_type == agg_type::kSumsq;
      block.TakeDictionary(inputs_[i].dictionary.get(), inputs_[i].value_type, sum);
      AsksAhead(block, p.agg_column);
      if (sum) TakeCopyWords(block, inputs_[i].value_type);
    }
    if (by_node_id) block.keeps_ids = true;
    // A row count over every row, or over a column without nulls, takes
    // every row of the block.
    folds_.push_back({i, b, grouped, single, every_row, by_node_id, false, counted,
                      null_free ? FindSettledFold(p.agg_type, type) : nullptr});
    any_settled_ |= folds_.back().settled != nullptr;
    // A count of every row reads nothing of its column.
    if (!every_row) block_read_[b] = 1;
    return true;
  }

  // Takes wide sum i into the fused pass: it reads its column's value words
  // (and, for Decimal integer forms, the node ids); where it cannot, it is
  // no wide sum (the visitors fold it as a plain one).
  bool FuseWide(std::uint32_t i) {
    const AggregationParam& p = aggregates_[i];
    Input& input = inputs_[i];
    if (input.dictionary == nullptr || !HasWords(input.value_type)) {
      input.wide.reset();
      return false;
    }
    const std::uint32_t b = BlockOf(p.agg_column, i);
    ColumnBlock<Column>& block = blocks_[b];
    // Integer forms are read by node id: the values' words only where a
    // Decimal has none.
    if (input.wide->form != nullptr) {
      block.keeps_ids = true;
    } else if (block.words_fn == nullptr) {
      block.TakeDictionary(input.dictionary.get(), input.value_type, true);
      AsksAhead(block, p.agg_column);
      TakeCopyWords(block, input.value_type);
    }
    FusedFold fold;
    fold.aggregate = i;
    fold.block = b;
    fold.grouped = FindWideFold(*input.wide, input.null_free, true);
    fold.single = FindWideFold(*input.wide, input.null_free, false);
    fold.wide = true;
    folds_.push_back(fold);
    block_read_[b] = 1;
    return true;
  }

  // Whether block (of column c) asks for its floats ahead of their read:
  // only where reading the node ids cannot fail, so that no read ahead
  // raises a later row's error first.
  void AsksAhead(ColumnBlock<Column>& block, std::uint16_t c) const {
    block.asks_ahead = block.floats != nullptr && ReadsCannotFail(relation_, c);
  }

  // The block of argument column c (aggregate i's), made when new: one
  // block per column.
  std::uint32_t BlockOf(std::uint16_t c, std::uint32_t i) {
    std::uint32_t b = 0;
    while (b < blocks_.size() && block_columns_[b] != c) ++b;
    if (b == blocks_.size()) {
      blocks_.emplace_back();
      block_columns_.push_back(c);
      block_aggregates_.push_back(i);
      block_read_.push_back(0);
      ColumnBlock<Column>& block = blocks_.back();
      block.column = inputs_[i].column;
      block.mode = inputs_[i].compress_mode;
      block.null_free = inputs_[i].null_free;
    }
    return b;
  }

  void ExecuteFused(std::uint64_t n, const std::uint64_t* group_ids, const std::uint64_t* row_ids) {
    std::uint8_t* const in_range = in_range_.data();
    std::fill_n(in_range, folds_.size(), std::uint8_t{1});
    for (const FusedFold& fold : folds_) {
      GroupStates& states = (*states_)[fold.aggregate];
      if (!fold.distinct) continue;
      // The states are made after this step: the pairs' set on first use.
      if (!states.distinct_ids_.used()) {
        const Input& input = inputs_[fold.aggregate];
        states.distinct_ids_ =
            DistinctIds(input.compress_mode, DenseKeyBound(input.dictionary->Size(), input.dictionary->KeyBound()),
                        states_->get_allocator());
      }
      states.distinct_ids_.Cover(states.distinct_sets_.size());
    }
    for (std::uint32_t b = 0; b < tallies_.size(); ++b) {
      if (!tallies_[b].on) continue;
      std::uint64_t groups = 1;
      if (group_ids != nullptr) {
        for (const FusedFold& fold : folds_) {
          if (fold.block == b) groups = std::max<std::uint64_t>(groups, (*states_)[fold.aggregate].values_.size());
        }
      }
      PrepareTally(b, groups, n);
    }
    if (group_ids == nullptr && TalliesWholeChunks()) return TallyChunk(n, row_ids);
    // The chunk is settled when it made no group: every group id lies below
    // the group count the last chunk left.
    const bool settled = group_ids != nullptr && settled_groups_ != 0 && settled_groups_ == GroupCountOfSettled();
    // Without a Min or a Max the one loop needs no settled chunk (a Sum
    // over a column without nulls and a count start without null bits).
    const bool rows_now = rows_fn_ != nullptr && group_ids != nullptr &&
                          (settled || (rows_folds_[1] < 0 && rows_folds_[2] < 0));
    RowsFold rows;
    if (rows_now) {
      rows.sums = StateWords(rows_folds_[0]);
      rows.mins = StateWords(rows_folds_[1]);
      rows.maxs = StateWords(rows_folds_[2]);
      rows.counts = StateWords(rows_folds_[3]);
    }
    std::uint64_t first = 0;
    if (group_ids == nullptr && run_block_ >= 0 && !tallies_[static_cast<std::size_t>(run_block_)].on) {
      first = RunSums(n, row_ids);
    }
    for (std::uint64_t start = first; start < n; start += kBlockRows) {
      const std::uint64_t c = std::min(kBlockRows, n - start);
      for (std::size_t b = 0; b < blocks_.size(); ++b) {
        if (block_read_[b] == 0) continue;
        summed_[b] = 0;
        try {
          // The float form's values kAskBlocks blocks ahead are asked for
          // (the first block asks for those up to there too).
          if (!tallies_[b].on && blocks_[b].asks_ahead) {
            for (std::uint64_t a = start == first ? 1 : kAskBlocks; a <= kAskBlocks; ++a) {
              const std::uint64_t ahead = start + a * kBlockRows;
              if (ahead < n) blocks_[b].Ask(std::min(kBlockRows, n - ahead), row_ids + ahead, scan_);
            }
          }
          if (tallies_[b].on) {
            Tally& tally = tallies_[b];
            blocks_[b].Tally(c, row_ids + start, scan_, tally.counts.data(), tally.bound,
                             group_ids != nullptr ? group_ids + start : nullptr);
          } else if (group_ids == nullptr && sum_folds_[b] >= 0) {
            GroupStates& states = (*states_)[folds_[static_cast<std::size_t>(sum_folds_[b])].aggregate];
            summed_[b] = blocks_[b].ReadSum(c, row_ids + start, scan_, blocks_[b].sum_ids, states.values_[0]);
            // A full block gives the sum a value.
            if (summed_[b] != 0) states.nulls_.data()[0] &= ~std::uint64_t{1};
          } else {
            blocks_[b].Read(c, row_ids + start, scan_);
          }
        } catch (...) {
          RethrowAsVisitor(block_aggregates_[b]);
        }
      }
      FoldBlock fb;
      fb.groups = group_ids != nullptr ? group_ids + start : nullptr;
      fb.n = c;
      if (rows_now) {
        const ColumnBlock<Column>& block = blocks_[rows_block_];
        rows.groups = fb.groups;
        rows.n = c;
        rows.sum_words = block.words;
        const std::int32_t order = rows_folds_[1] >= 0 ? rows_folds_[1] : rows_folds_[2];
        rows.order_words = order >= 0 && folds_[static_cast<std::size_t>(order)].by_node_id ? block.ids : block.words;
        if (!rows_fn_(rows)) in_range[rows_folds_[0]] = 0;
      }

      for (std::size_t f = 0; f < folds_.size(); ++f) {
        const FusedFold& fold = folds_[f];
        const ColumnBlock<Column>& block = blocks_[fold.block];
        if (fold.distinct) {
          MarkDistinct(block, fb, (*states_)[fold.aggregate].distinct_ids_);
          continue;
        }
        if (Counted(fold) || (rows_now && fold.in_rows)) continue;
        if (summed_[fold.block] != 0 && static_cast<std::int32_t>(f) == sum_folds_[fold.block]) continue;
        fb.words = fold.by_node_id ? block.ids : block.words;
        fb.ids = block.ids;
        fb.present = fold.every_row ? LowBits(c) : block.present;
        GroupStates& states = (*states_)[fold.aggregate];
        const BlockFoldFn step =
            group_ids == nullptr ? fold.single : settled && fold.settled != nullptr ? fold.settled : fold.grouped;
        if (!step(fb, states)) in_range[f] = 0;
      }
    }
    // Each group now has had its rows folded; a settled fold's column has
    // no nulls, so each of its groups has a value.
    if (any_settled_) settled_groups_ = GroupCountOfSettled();
    for (std::size_t f = 0; f < folds_.size(); ++f) {
      if (in_range[f] == 0) (*states_)[folds_[f].aggregate].overflow_ = true;
    }
  }

  // Call only inside a catch block: a read for aggregate i leaves with the
  // names its accumulation visitor gives an error (as where each aggregate
  // reads its own rows).
  [[noreturn]] void RethrowAsVisitor(std::uint32_t i) const {
    const auto names =
        AccumulateVisitorNames<Rel>(aggregates_[i].agg_type, inputs_[i].value_type, inputs_[i].null_free);
    if (names[0] == nullptr) throw;
    const std::string trail[] = {names[0], names[1]};
    RethrowWithTrails(trail, 2);
  }

  // What is looked up once per aggregate when the step is built: its
  // argument column, the column's dictionary (held until the step is
  // destroyed), compress mode and value type, whether the column holds no
  // null, and the DISTINCT marks of the node ids already inserted per group.
  struct Input {
    const Column* column;
    std::shared_ptr<Dictionary> dictionary;
    std::int32_t compress_mode;
    std::int32_t value_type;
    bool null_free;
    DistinctSeen seen;
    std::optional<WideSumPlan> wide;  // a wide sum's plan
  };

  static void MarkDistinct(const ColumnBlock<Column>& block, const FoldBlock& fb, DistinctIds& ids) {
    for (std::uint64_t present = block.present; present != 0; present &= present - 1) {
      const auto i = static_cast<std::uint64_t>(__builtin_ctzll(present));
      ids.Insert(fb.groups != nullptr ? fb.groups[i] : 0, block.ids[i]);
    }
  }

  const Context* context_;
  const AggregationParams& aggregates_;
  const Rel& relation_;
  std::uint8_t mode_;
  qor::vector<GroupStates>* states_;
  qor::vector<Input> inputs_;  // per aggregate
  ScanType scan_ = kSequential;
  qor::vector<std::uint32_t> visited_;          // aggregates left to the visitors
  qor::vector<ColumnBlock<Column>> blocks_;     // the fused pass's argument columns
  qor::vector<std::uint16_t> block_columns_;     // their column ids
  qor::vector<std::uint32_t> block_aggregates_;  // the first aggregate reading each
  qor::vector<std::uint8_t> block_read_;         // nonzero: some fold reads the block
  qor::vector<FusedFold> folds_;
  qor::vector<std::uint8_t> in_range_;          // per fold, over one chunk
  qor::vector<std::uint64_t> zeros_;            // group ids of the visitors without GROUP BY
  qor::vector<std::uint64_t> gathered_;         // TallyWords: a chunk's node ids, of any width
  qor::vector<Tally> tallies_;                  // per block column: its counts
  qor::vector<std::int32_t> sum_folds_;         // per block: the Sum added straight from node ids (-1: none)
  qor::vector<std::uint8_t> summed_;            // per block: its current block was added so
  std::int32_t run_block_ = -1;                 // the block whose Sum adds runs of full blocks (-1: none)
  bool any_settled_ = false;                    // some fold has a settled step
  std::uint32_t rows_block_ = 0;                // the column of the one loop of settled chunks
  RowsFoldFn rows_fn_ = nullptr;                // that loop (null: none)
  std::array<std::int32_t, 4> rows_folds_{-1, -1, -1, -1};  // its Sum, Min, Max and count folds (-1: none)
  std::uint64_t settled_groups_ = 0;            // the groups whose settled folds' states have a value
};

}  // namespace qor::zo::engine::agg
