#pragma once
// The row fold of an "array" worker over one group-by column: when every
// aggregate is a row count (Count over every row: agg_kind 1, or agg_kind 0
// over a column without nulls), a Sum over an int64 column (or a double
// column, folded by key: below), a Max or a Min (agg_kind 0 or 1; at most
// one of each), and the Sum, Max and Min all read one column without
// nulls, each chunk is grouped and folded in one pass over its rows: the
// grouping step hands every row with its group id to the fold, which adds
// the row to its group's sum, count and extremes at once, so no group id,
// node id or value word is stored and read back.
// Max and Min run on node ids where the aggregation says so (node_id_order:
// the dictionary's keys ascend with its values), otherwise on int64
// values. Other aggregate lists go through the separate grouping and
// accumulation steps, and so does a fold with a Max or a Min while the
// accumulation counts rows per node id (it may then count them faster).
//
// The states change exactly as the accumulation visitors change them: a
// count word grows by one per row, a sum word by the row's value unless the
// addition leaves the int64 range (the word is then unchanged and the
// record's overflow flag set), a Max or Min word takes the row's word when
// the group has no value yet or the word orders after (before) it. A Sum or
// a count starts without a null bit; a group made in the pass starts its
// Max and Min at the far end of the int64 range with the null bit cleared,
// which the row that made it (it holds a value) then replaces. Columns, the
// node-id width and the dictionary are looked up once, when the fold is
// built; the dictionary is held until it is destroyed.
//
// Where the map's keys are few (kMaxCells slots at most) and the Sum, if
// any, cannot leave its range in any order of addition (SumCannotWrap),
// each chunk is folded by key instead: every row goes into its key's cell
// (sum, least and largest word, row count) with no group looked up and no
// range check; then keys new to the map are placed (in ascending row
// order, as the row by row fold would place them) and each cell is folded
// into its group's states once. That gives the same states for int64 sums,
// counts, Max and Min (exact, or independent of the order of the rows). A
// Sum over doubles is folded so too, and only so: each key's rows of a
// chunk are added in row order, and the chunk's sum then to the group's
// (no overflow can arise; only the rounding can differ from adding the
// rows one after another into the group, as the split of the rows among
// workers already makes it differ).
// The cells of int64 sums, counts and extremes (exact in any order) are
// kept over every chunk of a row range, and folded into the states once,
// when the range is done (SettleRange): a chunk only places the keys new
// to the map. Double sums are folded into the states after each chunk.
// Over a stored table's visible-row bitmap the fold by key may take a
// chunk's rows a bitmap word at a time (FoldWords), reading the key and
// value node ids straight from the columns' arrays: no row list, no copy
// of the ids.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>

#include "engine/agg/accumulate.h"
#include "engine/agg/accumulate_visitor.h"
#include "engine/agg/accumulation_traits.h"
#include "engine/agg/aggregation_param.h"
#include "engine/agg/column_blocks.h"
#include "engine/agg/group_by.h"
#include "engine/agg/group_maps.h"
#include "engine/agg/group_states.h"
#include "engine/agg/value_bounds.h"
#include "engine/agg/value_readers.h"
#include "engine/base/containers.h"
#include "engine/base/dynamic_bitmap.h"
#include "engine/keys/key_layout.h"
#include "engine/storage/dictionary.h"
#include "engine/storage/value_type.h"

namespace qor::zo::engine::agg {

template <class Source>
class RowFold {
 public:
  using Rel = typename Source::Relation;
  using Column = ColumnOf<Rel>;

  // node_id_order (null: none) flags per aggregate the Max and Min that run
  // on node ids.
  // array_slots: the "array" map's slot count (keys lie below it). split:
  // a first phase that splits its partials (its wide sums are not the row
  // fold's either, WideSumPlanOf).
  RowFold(int kind, const qor::vector<std::uint16_t>& group_by, const AggregationParams& aggregates,
          const Relation& relation, qor::vector<GroupStates>* states,
          const qor::vector<std::uint8_t>* node_id_order = nullptr, std::uint64_t array_slots = 0, bool split = false)
      : states_(states),
        ids_(qor::allocator<std::uint64_t>(states->get_allocator())),
        spare_(qor::allocator<std::uint64_t>(states->get_allocator())),
        cells_(qor::allocator<std::uint64_t>(states->get_allocator())),
        fresh_(qor::allocator<std::uint64_t>(states->get_allocator())),
        scan_(relation.GetResultBitmap() ? kRandom : kSequential) {
    const Rel& rel = static_cast<const Rel&>(relation);
    bool serves = kind == keys::kArray && group_by.size() == 1 && !aggregates.empty();
    std::int32_t by_node_id = -1;  // whether the Max and Min run on node ids (-1: neither seen yet)
    for (std::uint32_t i = 0; serves && i < aggregates.size(); ++i) {
      const AggregationParam& p = aggregates[i];
      const bool null_free = !relation.HasNullValue(p.agg_column);
      const bool kind_ok = p.agg_kind == agg_kind::kPlain || p.agg_kind == agg_kind::kEveryRow;
      const std::int32_t type = relation.GetDataType(p.agg_column);
      const bool on_ids = node_id_order != nullptr && i < node_id_order->size() && (*node_id_order)[i] != 0;
      const bool extreme = p.agg_type == agg_type::kMax || p.agg_type == agg_type::kMin;
      if (p.agg_type == agg_type::kCount && count_ < 0 && type >= 0 && type < type_code::kNumCodes &&
          (p.agg_kind == agg_kind::kEveryRow || (kind_ok && null_free))) {
        count_ = i;
        continue;
      }
      std::int64_t& slot = p.agg_type == agg_type::kSum ? sum_ : p.agg_type == agg_type::kMax ? max_ : min_;
      if (!(p.agg_type == agg_type::kSum || extreme) || !kind_ok || !null_free || slot >= 0) {
        serves = false;
      } else if (p.agg_type == agg_type::kSum ? (type != type_code::kInt64 && type != type_code::kDouble) || on_ids ||
                                                    WideSumPlanOf(relation, p, 0, split)
                                              : !on_ids && type != type_code::kInt64) {
        serves = false;
      } else if (extreme && by_node_id >= 0 && by_node_id != (on_ids ? 1 : 0)) {
        serves = false;
      } else if (reader_ >= 0 && p.agg_column != aggregates[static_cast<std::uint32_t>(reader_)].agg_column) {
        serves = false;
      } else {
        slot = i;
        if (extreme) by_node_id = on_ids ? 1 : 0;
        if (reader_ < 0) {
          reader_ = i;
          reader_type_ = type;
          column_ = Source::GetColumn(rel, p.agg_column);
          mode_ = Source::GetCompressMode(rel, p.agg_column);
          dictionary_ = rel.GetDictionary(p.agg_column);
          serves = dictionary_ != nullptr && mode_ >= 0 && mode_ <= 3;
        }
      }
    }
    const bool cells = serves && array_slots != 0 && array_slots <= kMaxCells &&
                       (sum_ < 0 || SumCannotWrap(*dictionary_, relation.GetNumAllocatedRows()));
    // A double Sum is folded by key only.
    serves_ = serves && (sum_ < 0 || reader_type_ != type_code::kDouble || cells);
    by_node_id_ = by_node_id == 1;
    if (serves_ && reader_ >= 0) ids_.resize(kChunkRows);
    if (serves_ && cells) {
      const std::uint64_t stride = CellStride();
      cells_.assign(array_slots * stride, 0);
      for (std::uint64_t k = 0; AsksExtremes() && k < array_slots; ++k) {
        EmptyExtremes(cells_.data() + k * stride + LeastWord(sum_ >= 0));
      }
      fresh_.resize(array_slots);
    }
  }

  // Whether the fold serves the aggregates; with counting (the
  // accumulation counts rows per node id) a fold with a Max or a Min
  // leaves them to it.
  bool serves(bool counting = false) const noexcept { return serves_ && !(counting && AsksExtremes()); }

  // Reads what folding the n rows (as the grouping step lists them) needs:
  // the node ids of the column the Sum, Max and Min read. An error leaves
  // with the names the accumulation step's visitor of the first of them
  // would append.
  void Read(std::uint64_t n, const std::uint64_t* rows) {
    if (reader_ < 0) return;
    try {
      ForWidth(mode_, [&](auto width) {
        using W = decltype(width);
        read_ = column_->template BlockReadNodeID<W>(n, rows, scan_, reinterpret_cast<W*>(ids_.data()), nullptr).first;
      });
    } catch (...) {
      const auto names = AccumulateVisitorNames<Rel>(ReaderAggType(), reader_type_, true);
      if (names[0] == nullptr) Accumulate<Source>::RethrowAccumulationError();
      const std::string trail[] = {names[0], names[1]};
      try {
        RethrowWithTrails(trail, 2);
      } catch (...) {
        Accumulate<Source>::RethrowAccumulationError();
      }
    }
  }

  // Whether chunks are folded by key (see above).
  bool FoldsByKey() const noexcept { return serves_ && !cells_.empty(); }

  // Folds the n rows read, whose keys key(r) gives: by key (see above), or
  // through place(consume), which hands each row with its group id to
  // consume in ascending row order. place_keys(keys, m) makes the groups of
  // m keys new to the map, in that order; group_of(k) is key k's group id
  // (kNoGroup: none yet).
  template <class Key, class Place, class PlaceKeys, class GroupOf>
  void operator()(std::uint64_t n, const Key& key, const Place& place, const PlaceKeys& place_keys,
                  const GroupOf& group_of) {
    if (!cells_.empty()) {
      FillEach<true>(read_, [&](const auto& visit) {
        for (std::uint64_t r = 0; r < n; ++r) visit(key(r), r);
      });
      EndChunk(place_keys, group_of);
      return;
    }
    WithKind(read_, [&]<bool kSum, int kExtremes>(const auto* ids) {
      if (count_ < 0) return Fold<kSum, false, kExtremes>(place, ids);
      Fold<kSum, true, kExtremes>(place, ids);
    });
  }

  // Folds by key (only where FoldsByKey()) the rows of [begin, end) whose
  // bits are set in bits, a bitmap word at a time with no row listed: the
  // keys are the node ids of keys (a stored key column's array) shifted
  // left by shift, the node ids of the column read taken from its own
  // array; the lines of both are asked for ahead of the walk
  // (BaseDynamicBitmap::ForEachSetBit).
  // place_keys and group_of as for the fold. With every_key_placed (every
  // key the rows can hold has its group) no row looks for new keys.
  template <class PlaceKeys, class GroupOf>
  void FoldWords(const BaseDynamicBitmap& bits, std::uint64_t begin, std::uint64_t end,
                 const RowReadAhead::Span& keys, std::uint32_t shift, bool every_key_placed,
                 const PlaceKeys& place_keys, const GroupOf& group_of) {
    if (every_key_placed) return FoldWords<false>(bits, begin, end, keys, shift, place_keys, group_of);
    FoldWords<true>(bits, begin, end, keys, shift, place_keys, group_of);
  }

  // Folds the cells kept over a row range into the states (see above);
  // group_of as for the fold. Every filled cell's key has its group.
  template <class GroupOf>
  void SettleRange(const GroupOf& group_of) {
    if (!cells_.empty()) SettleCells(group_of);
  }

 private:
  using SumTraits = AccumulationTraits<Sum, std::int64_t, std::true_type>;

  // How the Max and Min are folded: not at all, on node ids or on int64
  // value words.
  static constexpr int kNoExtremes = 0;
  static constexpr int kIdExtremes = 1;
  static constexpr int kWordExtremes = 2;

  // The most slots of a map whose chunks are folded by key.
  static constexpr std::uint64_t kMaxCells = 1024;
  // The words of one key's cell: its row count, then with a Sum the sum's
  // word, then with a Max or a Min the least and the largest word. Only the
  // fields the aggregates use are kept, so that a count alone touches one
  // word per row.
  static constexpr std::uint64_t CellWords(bool sum, bool extremes) noexcept {
    return 1 + (sum ? 1 : 0) + (extremes ? 2 : 0);
  }
  // Whether a Max or a Min is asked for.
  bool AsksExtremes() const noexcept { return max_ >= 0 || min_ >= 0; }
  // The words of each cell of this fold.
  std::uint64_t CellStride() const noexcept { return CellWords(sum_ >= 0, AsksExtremes()); }
  // The cell word of the least word (the largest follows it).
  static constexpr std::uint64_t LeastWord(bool sum) noexcept { return sum ? 2 : 1; }
  // The least and the largest word of a cell with no row: the far ends.
  static void EmptyExtremes(std::uint64_t* least) noexcept {
    least[0] = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    least[1] = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::min());
  }

  // FoldWords, with kFresh listing the keys whose cells were empty.
  template <bool kFresh, class PlaceKeys, class GroupOf>
  void FoldWords(const BaseDynamicBitmap& bits, std::uint64_t begin, std::uint64_t end,
                 const RowReadAhead::Span& keys, std::uint32_t shift, const PlaceKeys& place_keys,
                 const GroupOf& group_of) {
    RowReadAhead ahead;
    ahead.spans[ahead.count++] = keys;
    end = std::min({end, keys.rows, bits.size()});
    const void* ids = nullptr;
    if (reader_ >= 0) {
      ahead.spans[ahead.count] = column_->NodeIdSpan();
      ids = ahead.spans[ahead.count].base;
      end = std::min(end, ahead.spans[ahead.count++].rows);
    }
    ForWidth(std::countr_zero(keys.bytes), [&](auto width) {
      const auto* const key_ids = reinterpret_cast<const decltype(width)*>(keys.base);
      FillEach<kFresh>(ids, [&](const auto& visit) {
        bits.ForEachSetBit(begin, end, ahead,
                           [&](std::uint64_t r) { visit(std::uint64_t{key_ids[r]} << shift, r); });
      });
    });
    EndChunk(place_keys, group_of);
  }

  // Calls f.template operator()<kSum, kExtremes>(ids) for the aggregates
  // present, with read the node ids of the column read (null, of one byte,
  // without a reader).
  template <class F>
  void WithKind(const void* read, const F& f) {
    if (reader_ < 0) return f.template operator()<false, kNoExtremes>(static_cast<const std::uint8_t*>(nullptr));
    ForWidth(mode_, [&](auto width) {
      const auto* const ids = static_cast<const decltype(width)*>(read);
      if (!AsksExtremes()) return f.template operator()<true, kNoExtremes>(ids);
      if (sum_ < 0) {
        return by_node_id_ ? f.template operator()<false, kIdExtremes>(ids)
                           : f.template operator()<false, kWordExtremes>(ids);
      }
      by_node_id_ ? f.template operator()<true, kIdExtremes>(ids) : f.template operator()<true, kWordExtremes>(ids);
    });
  }

  // Fills the cells (FillCells) with the rows each(visit) gives, with ids
  // the node ids of the column read.
  template <bool kFresh, class EachRow>
  void FillEach(const void* ids, const EachRow& each) {
    WithKind(ids, [&]<bool kSum, int kExtremes>(const auto* typed) {
      if constexpr (kSum && kExtremes != kWordExtremes) {
        if (reader_type_ == type_code::kDouble) return FillCells<kSum, kExtremes, double, kFresh>(each, typed);
      }
      FillCells<kSum, kExtremes, std::int64_t, kFresh>(each, typed);
    });
  }

  // Adds each row that each(visit) gives, in ascending row order, as
  // visit(k, i) (its key k, its node id ids[i]), to its key's cell (the
  // Sum's values of type T), with kFresh listing the keys whose cells were
  // empty in fresh_.
  template <bool kSum, int kExtremes, class T, bool kFresh, class EachRow, class W>
  void FillCells(const EachRow& each, const W* ids) {
    constexpr bool kWords = kSum || kExtremes == kWordExtremes;
    using Reader = std::conditional_t<kWords, detail::PageReader<T>, NoReader>;
    const Reader reader = MakeReader<Reader>();
    constexpr std::uint64_t kStride = CellWords(kSum, kExtremes != kNoExtremes);
    constexpr std::uint64_t kLeast = LeastWord(kSum);
    std::uint64_t* const cells = cells_.data();
    std::uint64_t* const fresh = fresh_.data();
    std::uint64_t fresh_count = fresh_count_;
    each([&](std::uint64_t k, std::uint64_t i) {
      std::uint64_t* const cell = cells + k * kStride;
      const std::uint64_t count = cell[0];
      if constexpr (kFresh) {
        if (count == 0) [[unlikely]] fresh[fresh_count++] = k;
      }
      cell[0] = count + 1;
      [[maybe_unused]] std::uint64_t word = 0;
      if constexpr (kWords) word = reader.Word(ids[i]);
      if constexpr (kSum) cell[1] = AddWords<T>(cell[1], word);
      if constexpr (kExtremes != kNoExtremes) {
        const auto v = static_cast<std::int64_t>(kExtremes == kIdExtremes ? std::uint64_t{ids[i]} : word);
        cell[kLeast] = static_cast<std::uint64_t>(std::min(static_cast<std::int64_t>(cell[kLeast]), v));
        cell[kLeast + 1] = static_cast<std::uint64_t>(std::max(static_cast<std::int64_t>(cell[kLeast + 1]), v));
      }
    });
    fresh_count_ = fresh_count;
  }

  // The sum of two value words of T (int64: wrapping, which a Sum folded by
  // key never does).
  template <class T>
  static std::uint64_t AddWords(std::uint64_t a, std::uint64_t b) noexcept {
    if constexpr (std::is_same_v<T, double>) {
      return std::bit_cast<std::uint64_t>(std::bit_cast<double>(a) + std::bit_cast<double>(b));
    } else {
      return a + b;
    }
  }

  // The end of a chunk folded by key: the groups of the keys new to the
  // map are made, and double sums folded into the states.
  template <class PlaceKeys, class GroupOf>
  void EndChunk(const PlaceKeys& place_keys, const GroupOf& group_of) {
    PlaceNewKeys(place_keys, group_of);
    if (sum_ >= 0 && reader_type_ == type_code::kDouble) SettleCells(group_of);
  }

  // Makes the groups of the keys whose cells the chunk filled first and
  // that the map lacks. A key the map lacks had an empty cell when the
  // chunk began (each chunk's new keys are placed at its end), so these
  // are all of the chunk's new keys, in the order of their first rows: the
  // order the row by row placement gives them their group ids.
  template <class PlaceKeys, class GroupOf>
  void PlaceNewKeys(const PlaceKeys& place_keys, const GroupOf& group_of) {
    const std::uint64_t fresh = fresh_count_;
    fresh_count_ = 0;
    std::uint64_t absent = 0;
    for (std::uint64_t i = 0; i < fresh; ++i) {
      if (group_of(fresh_[i]) == kNoGroup) fresh_[absent++] = fresh_[i];
    }
    if (absent != 0) place_keys(fresh_.data(), absent);
  }

  // Folds each filled cell into its group's states and empties it.
  template <class GroupOf>
  void SettleCells(const GroupOf& group_of) {
    const bool extremes = AsksExtremes();
    if (extremes) StartExtremes();
    std::uint64_t* const sums = sum_ >= 0 ? Words(sum_) : nullptr;
    std::uint64_t* const counts = count_ >= 0 ? Words(count_) : nullptr;
    std::uint64_t* const maxs = extremes ? Words(max_) : nullptr;
    std::uint64_t* const mins = extremes ? Words(min_) : nullptr;
    const std::uint64_t least = LeastWord(sums != nullptr);
    const std::uint64_t stride = CellStride();
    for (std::uint64_t k = 0; k < cells_.size() / stride; ++k) {
      std::uint64_t* const cell = cells_.data() + k * stride;
      if (cell[0] == 0) continue;
      const std::uint64_t g = group_of(k);
      if (counts != nullptr) counts[g] += cell[0];
      cell[0] = 0;
      if (sums != nullptr) {
        sums[g] = reader_type_ == type_code::kDouble ? AddWords<double>(sums[g], cell[1])
                                                     : AddWords<std::int64_t>(sums[g], cell[1]);
        cell[1] = 0;
      }
      if (extremes) {
        const auto low = static_cast<std::int64_t>(cell[least]);
        const auto high = static_cast<std::int64_t>(cell[least + 1]);
        maxs[g] = static_cast<std::uint64_t>(std::max(static_cast<std::int64_t>(maxs[g]), high));
        mins[g] = static_cast<std::uint64_t>(std::min(static_cast<std::int64_t>(mins[g]), low));
        EmptyExtremes(cell + least);
      }
    }
  }

  std::uint8_t ReaderAggType() const noexcept {
    return reader_ == sum_ ? agg_type::kSum : reader_ == max_ ? agg_type::kMax : agg_type::kMin;
  }

  // The words of aggregate f's states (the spare words, grown to the group
  // count, where there is no such aggregate).
  std::uint64_t* Words(std::int64_t f) {
    if (f >= 0) return (*states_)[static_cast<std::size_t>(f)].values_.data();
    const std::uint64_t groups = (*states_)[static_cast<std::size_t>(reader_)].values_.size();
    if (spare_.size() < groups) spare_.resize(groups);
    return spare_.data();
  }

  // Groups made since the last look that have no Max (Min) value yet start
  // at the far end of the range, their null bits cleared: the row that
  // made each is folded next.
  void StartExtremes() {
    const std::uint64_t groups = (*states_)[static_cast<std::size_t>(reader_)].values_.size();
    for (const std::int64_t f : {max_, min_}) {
      if (f < 0) continue;
      GroupStates& states = (*states_)[static_cast<std::size_t>(f)];
      const std::uint64_t start = f == max_ ? static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::min())
                                            : static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
      std::uint64_t* const nulls = states.nulls_.data();
      for (std::uint64_t g = started_; g < groups; ++g) {
        const std::uint64_t bit = std::uint64_t{1} << (g & 63);
        if ((nulls[g >> 6] & bit) == 0) continue;
        states.values_[g] = start;
        nulls[g >> 6] &= ~bit;
      }
    }
    started_ = groups;
  }

  // The reader of a fold that reads no value words (the dictionary may be
  // absent).
  struct NoReader {};

  template <class Reader>
  Reader MakeReader() const {
    if constexpr (std::is_same_v<Reader, NoReader>) {
      return Reader{};
    } else {
      return Reader(*dictionary_);
    }
  }

  // The consume of the grouping step: with kSum the row's value added to
  // its group's sum, with kCount the row counted, with kExtremes the row's
  // node id or word folded into its group's Max and Min.
  template <bool kSum, bool kCount, int kExtremes, class W>
  struct Consume {
    static constexpr bool kWords = kSum || kExtremes == kWordExtremes;
    using Reader = std::conditional_t<kWords, detail::PageReader<std::int64_t>, NoReader>;

    RowFold& fold;
    const W* ids;
    Reader reader;
    std::uint64_t* sums = nullptr;
    std::uint64_t* counts = nullptr;
    std::uint64_t* maxs = nullptr;
    std::uint64_t* mins = nullptr;
    bool in_range = true;

    void Refresh() {
      if constexpr (kExtremes != kNoExtremes) {
        fold.StartExtremes();
        maxs = fold.Words(fold.max_);
        mins = fold.Words(fold.min_);
      }
      if constexpr (kSum) sums = fold.Words(fold.sum_);
      if constexpr (kCount) counts = fold.Words(fold.count_);
    }
    void operator()(std::uint64_t r, std::uint64_t g) noexcept {
      // The words are read before they are stored (the sum's aside): the
      // arrays may lie a multiple of 4 KiB apart, and a load behind a store
      // to the same page offset waits for it.
      std::uint64_t count = 0;
      if constexpr (kCount) count = counts[g] + 1;
      std::int64_t word = 0;
      if constexpr (kWords) word = static_cast<std::int64_t>(reader.Word(ids[r]));
      [[maybe_unused]] std::int64_t v = 0;
      [[maybe_unused]] std::int64_t high = 0;
      [[maybe_unused]] std::int64_t low = 0;
      if constexpr (kExtremes != kNoExtremes) {
        v = kExtremes == kIdExtremes ? static_cast<std::int64_t>(ids[r]) : word;
        high = static_cast<std::int64_t>(maxs[g]);
        low = static_cast<std::int64_t>(mins[g]);
      }
      if constexpr (kSum) in_range &= SumTraits::Accumulate(static_cast<std::uint64_t>(word), sums[g], false);
      if constexpr (kExtremes != kNoExtremes) {
        if (high < v) maxs[g] = static_cast<std::uint64_t>(v);
        if (v < low) mins[g] = static_cast<std::uint64_t>(v);
      }
      if constexpr (kCount) counts[g] = count;
    }
  };

  template <bool kSum, bool kCount, int kExtremes, class Place, class W>
  void Fold(const Place& place, const W* ids) {
    using C = Consume<kSum, kCount, kExtremes, W>;
    C consume{*this, ids, MakeReader<typename C::Reader>()};
    consume.Refresh();
    place(consume);
    if (!consume.in_range) (*states_)[static_cast<std::size_t>(sum_)].overflow_ = true;
  }

  qor::vector<GroupStates>* states_;
  std::int64_t count_ = -1;           // the row count's aggregate index (-1: none)
  std::int64_t sum_ = -1;             // the Sum's (-1: none)
  std::int64_t max_ = -1;             // the Max's (-1: none)
  std::int64_t min_ = -1;             // the Min's (-1: none)
  std::int64_t reader_ = -1;          // the first of them that reads the column (-1: none)
  std::int32_t reader_type_ = 0;      // the column's value type code
  const Column* column_ = nullptr;    // the column they read
  qor::vector<std::uint64_t> ids_;    // room for a chunk of its node ids
  qor::vector<std::uint64_t> spare_;  // the words of a Max or a Min that is not asked for
  // Per key, when chunks are folded by key (else empty), CellStride() words.
  qor::vector<std::uint64_t> cells_;
  qor::vector<std::uint64_t> fresh_;  // the keys whose cells a chunk filled first
  std::uint64_t fresh_count_ = 0;
  std::shared_ptr<Dictionary> dictionary_;
  const void* read_ = nullptr;  // the node ids Read gave
  std::uint64_t started_ = 0;   // the groups whose Max and Min have been given a start
  std::int32_t mode_ = 0;
  ScanType scan_;
  bool by_node_id_ = false;
  bool serves_ = false;
};

}  // namespace qor::zo::engine::agg
