#pragma once
// The row fold of an "array" worker over one group-by column: when every
// aggregate is a row count (Count over every row: agg_kind 1, or agg_kind 0
// over a column without nulls) or a Sum over an int64 column without nulls
// (agg_kind 0 or 1), at most one of each, each chunk is grouped and
// folded in one pass over its rows: the grouping step hands every row with
// its group id to the fold, which adds the row to its group's sum and count
// at once, so no group id is stored and read back. Other aggregate lists go
// through the separate grouping and accumulation steps.
//
// The states change exactly as the accumulation visitors change them: a
// count word grows by one per row, a sum word by the row's value unless the
// addition leaves the int64 range (the word is then unchanged and the
// record's overflow flag set); no null bit changes, as such groups start
// with a clear bit. Columns, the node-id width and the dictionary are looked
// up once, when the fold is built; the dictionary is held until it is
// destroyed.
#include <cstdint>
#include <memory>
#include <string>

#include "engine/agg/accumulate.h"
#include "engine/agg/accumulate_visitor.h"
#include "engine/agg/accumulation_traits.h"
#include "engine/agg/aggregation_param.h"
#include "engine/agg/group_by.h"
#include "engine/agg/group_maps.h"
#include "engine/agg/group_states.h"
#include "engine/agg/value_readers.h"
#include "engine/base/containers.h"
#include "engine/keys/key_layout.h"
#include "engine/storage/dictionary.h"
#include "engine/storage/value_type.h"

namespace qor::zo::engine::agg {

template <class Source>
class RowFold {
 public:
  using Rel = typename Source::Relation;
  using Column = ColumnOf<Rel>;

  RowFold(int kind, const qor::vector<std::uint16_t>& group_by, const AggregationParams& aggregates,
          const Relation& relation, qor::vector<GroupStates>* states)
      : states_(states),
        ids_(qor::allocator<std::uint64_t>(states->get_allocator())),
        scan_(relation.GetResultBitmap() ? kRandom : kSequential) {
    const Rel& rel = static_cast<const Rel&>(relation);
    bool serves = kind == kArray && group_by.size() == 1 && !aggregates.empty();
    for (std::uint32_t i = 0; serves && i < aggregates.size(); ++i) {
      const AggregationParam& p = aggregates[i];
      const bool null_free = !relation.HasNullValue(p.agg_column);
      const bool kind_ok = p.agg_kind == agg_kind::kPlain || p.agg_kind == agg_kind::kEveryRow;
      const std::int32_t type = relation.GetDataType(p.agg_column);
      if (p.agg_type == agg_type::kCount && count_ < 0 && type >= 0 && type < type_code::kNumCodes &&
          (p.agg_kind == agg_kind::kEveryRow || (kind_ok && null_free))) {
        count_ = i;
      } else if (p.agg_type == agg_type::kSum && kind_ok && null_free && sum_ < 0 && type == type_code::kInt64) {
        sum_ = i;
        column_ = Source::GetColumn(rel, p.agg_column);
        mode_ = Source::GetCompressMode(rel, p.agg_column);
        dictionary_ = rel.GetDictionary(p.agg_column);
        serves = dictionary_ != nullptr && mode_ >= 0 && mode_ <= 3;
      } else {
        serves = false;
      }
    }
    serves_ = serves;
    if (serves_ && sum_ >= 0) ids_.resize(kChunkRows);
  }

  bool serves() const noexcept { return serves_; }

  // Reads what folding the n rows (as the grouping step lists them) needs:
  // the Sum's node ids. An error leaves with the names the accumulation
  // step's Sum would append.
  void Read(std::uint64_t n, const std::uint64_t* rows) {
    if (sum_ < 0) return;
    try {
      switch (mode_) {
        case 0: return ReadIds<std::uint8_t>(n, rows);
        case 1: return ReadIds<std::uint16_t>(n, rows);
        case 2: return ReadIds<std::uint32_t>(n, rows);
        default: return ReadIds<std::uint64_t>(n, rows);
      }
    } catch (...) {
      const std::string names[] = {SumVisitorName<Rel>("Execute"), SumVisitorName<Rel>("operator()")};
      try {
        RethrowWithTrails(names, 2);
      } catch (...) {
        Accumulate<Source>::RethrowAccumulationError();
      }
    }
  }

  // Folds the rows read: calls place(consume), which hands each row with
  // its group id to consume in ascending row order.
  template <class Place>
  void operator()(const Place& place) {
    if (sum_ < 0) return Fold<false, true>(place, [](std::uint64_t) { return std::uint64_t{0}; });
    switch (mode_) {
      case 0: return FoldSum<std::uint8_t>(place);
      case 1: return FoldSum<std::uint16_t>(place);
      case 2: return FoldSum<std::uint32_t>(place);
      default: return FoldSum<std::uint64_t>(place);
    }
  }

 private:
  using SumTraits = AccumulationTraits<Sum, std::int64_t, std::true_type>;

  template <class W>
  void ReadIds(std::uint64_t n, const std::uint64_t* rows) {
    read_ = column_->template BlockReadNodeID<W>(n, rows, scan_, reinterpret_cast<W*>(ids_.data()), nullptr).first;
  }

  template <class W, class Place>
  void FoldSum(const Place& place) {
    const W* const ids = static_cast<const W*>(read_);
    const detail::PageReader<std::int64_t> reader(*dictionary_);
    const auto value = [ids, reader](std::uint64_t r) { return reader.Word(ids[r]); };
    if (count_ < 0) return Fold<true, false>(place, value);
    Fold<true, true>(place, value);
  }

  // The consume of the grouping step: with kSum value(r) added to the row's
  // group's sum, with kCount the row counted.
  template <bool kSum, bool kCount, class Value>
  struct Consume {
    const RowFold& fold;
    const Value& value;
    std::uint64_t* sums = nullptr;
    std::uint64_t* counts = nullptr;
    bool in_range = true;

    void Refresh() noexcept {
      if constexpr (kSum) sums = (*fold.states_)[static_cast<std::size_t>(fold.sum_)].values_.data();
      if constexpr (kCount) counts = (*fold.states_)[static_cast<std::size_t>(fold.count_)].values_.data();
    }
    void operator()(std::uint64_t r, std::uint64_t g) noexcept {
      if constexpr (kSum && kCount) {
        // Both words are read before either is stored: the two arrays may
        // lie a multiple of 4 KiB apart, and a load behind a store to the
        // same page offset waits for it.
        const std::uint64_t count = counts[g] + 1;
        in_range &= SumTraits::Accumulate(value(r), sums[g], false);
        counts[g] = count;
      } else if constexpr (kSum) {
        in_range &= SumTraits::Accumulate(value(r), sums[g], false);
      } else {
        ++counts[g];
      }
    }
  };

  template <bool kSum, bool kCount, class Place, class Value>
  void Fold(const Place& place, const Value& value) {
    Consume<kSum, kCount, Value> consume{*this, value};
    consume.Refresh();
    place(consume);
    if (!consume.in_range) (*states_)[static_cast<std::size_t>(sum_)].overflow_ = true;
  }

  qor::vector<GroupStates>* states_;
  std::int64_t count_ = -1;            // the row count's aggregate index (-1: none)
  std::int64_t sum_ = -1;              // the Sum's aggregate index (-1: none)
  const Column* column_ = nullptr;     // the Sum's argument column
  qor::vector<std::uint64_t> ids_;     // room for a chunk of its node ids
  std::shared_ptr<Dictionary> dictionary_;
  const void* read_ = nullptr;  // the node ids Read gave
  std::int32_t mode_ = 0;
  ScanType scan_;
  bool serves_ = false;
};

}  // namespace qor::zo::engine::agg
