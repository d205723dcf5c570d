#pragma once
// The grouping step of an aggregation worker: for a range of row positions
// it lists the live rows, packs each row's group key from the node ids of
// the group-by columns 64 rows at a time, finds the key in the worker's
// group map or inserts it with the next group id (the map's size), writes
// every row's group id, and grows each aggregate's group states to the new
// group count (AppendAggResult).
//
// Group ids are dense in order of first appearance (but see ByKey). The
// previous row's entry is tried before a map probe, so runs of equal keys
// cost one compare; hash kinds hash every row once with AggHasher. A
// "massive" key is copied into the map only when it is new.
//
// max_groups ("In-MemoryMaxAggRows", 0: none) is checked after the keys of
// a range are placed and before the states grow, so a range that crosses
// the limit raises 0x80060101 without taking the states' memory.
//
// PackKeys and PlaceKeys split the grouping step in two for the partitioned
// aggregation: the keys of a chunk are packed first, placed later (in
// another worker's map).
//
// ExecuteSingleGroup serves an aggregation without group-by columns: every
// live row belongs to the one group, which the first live row creates, and
// no row is placed in the map; SingleGroupWords counts them from a stored
// table's visible-row bitmap instead of listing them, for a fold that
// reads the bitmap itself.
//
// ExecuteFolded serves the "array" kind over one column when a fold (the
// row fold) takes the rows that ListRows gave: no group id is written; each
// row goes to the fold with its group id as it is placed, a new key's
// states grown (after the limit check) before its row is folded. FoldWords
// hands a fold by key a stored table's rows under its visible-row bitmap
// with the key column's node-id array, where that column has no null row,
// so that no row is listed.
//
// ByKey: over one group-by column of a stored table without null rows,
// whose node ids are few against a worker's rows (at most half), each
// group's id is its key, the node id. The states then cover every key from
// the first group on; a row's group id is read from the map's presence bit
// alone, and merges go group by group in key order (Merge's by_key). The
// groups still enumerate by ascending key, so the result is the same.
//
// Source is a relation-kind traits class of the key scan (stored table,
// view, expression relation); Kind is the key-map kind.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <type_traits>

#include "engine/agg/aggregation_param.h"
#include "engine/agg/group_maps.h"
#include "engine/agg/group_states.h"
#include "engine/agg/group_states_dispatch.h"
#include "engine/agg/instance_names.h"
#include "engine/agg/value_readers.h"
#include "engine/base/trail.h"
#include "engine/keys/key_scan.h"

namespace qor::zo::engine::agg {

inline constexpr std::uint64_t kChunkRows = 0x4000;
// The group id of a key that no group has.
inline constexpr std::uint64_t kNoGroup = ~std::uint64_t{0};

template <class Source, int Kind>
class GroupBy {
 public:
  using Map = GroupMap<Kind>;
  using Key = typename keys::KeyOf<Kind>::type;

  GroupBy(const Context& context, const qor::vector<std::uint16_t>& group_by, const AggregationParams& aggregates,
          const Relation& relation, std::uint64_t key_words, const keys::Layout& bit_widths,
          const keys::Layout& bit_offsets, const keys::Layout& null_bits, const std::uint64_t& max_groups,
          qor::vector<GroupStates>* states)
      : group_by_(group_by),
        aggregates_(aggregates),
        relation_(static_cast<const typename Source::Relation&>(relation)),
        max_groups_(max_groups),
        states_(states),
        fields_(qor::allocator<engine::KeyField>(bit_offsets.get_allocator())),
        arg_types_(qor::allocator<std::int32_t>(bit_offsets.get_allocator())),
        arg_null_free_(qor::allocator<std::uint8_t>(bit_offsets.get_allocator())),
        block_(context, key_words),
        consecutive_(relation.GetResultBitmap() ? kRandom : kSequential) {
    if constexpr (Kind == keys::kArray && std::is_same_v<Source, engine::detail::NormalSource>) {
      if (group_by.empty()) {
        words_bitmap_ = relation.GetResultBitmap();
      } else if (group_by.size() == 1 && !relation_.GetColumn(group_by[0])->HasNullValue()) {
        words_bitmap_ = relation.GetResultBitmap();
        key_bound_ = relation_.GetColumn(group_by[0])->GetNumKeys();
      }
    }
    fields_.reserve(group_by.size());
    for (std::size_t j = 0; j < group_by.size(); ++j) fields_.push_back({bit_offsets[j], bit_widths[j], null_bits[j]});
    arg_types_.reserve(aggregates.size());
    arg_null_free_.reserve(aggregates.size());
    for (const AggregationParam& p : aggregates) {
      arg_types_.push_back(relation.GetDataType(p.agg_column));
      arg_null_free_.push_back(relation.HasNullValue(p.agg_column) ? 0 : 1);
    }
  }

  void SetMap(Map* map) noexcept { map_ = map; }

  // Gives the groups their keys as ids where that serves (see ByKey) and
  // allowed: a worker of by_key_rows live rows (0: none), allowed unless
  // some state is large in every group it covers.
  void GroupIdsByKey(std::uint64_t by_key_rows, bool allowed) noexcept {
    by_key_ = allowed && key_bound_ != 0 && fields_[0].offset == 0 && key_bound_ <= by_key_rows / 2 &&
              (max_groups_ == 0 || key_bound_ <= max_groups_);
  }
  // Whether each group's id is its key.
  bool ByKey() const noexcept { return by_key_; }
  // With ByKey, the states grown to cover every key (before a merge into
  // a worker that may have met no row).
  void CoverEveryKey() {
    if (by_key_) GrowStatesTo(key_bound_);
  }

  // The columns whose lines every listing of a visible-row bitmap asks for
  // as it goes (RowReadAhead).
  void ReadAhead(const RowReadAhead& ahead) noexcept { ahead_ = ahead; }

  // With on, where the rows of a range are consecutive (no visible-row
  // bitmap, a source whose reads take a run by its first row), the grouping
  // steps list only the first row of each block of kBlockRows in row_ids:
  // for a caller whose reads of row_ids + k * kBlockRows take the run from
  // there.
  void ListBlockStartsOnly(bool on) noexcept {
    block_starts_ = on && consecutive_ == kSequential && Source::kFirstRowNamesRun;
  }

  // The rows the folded road takes from [begin, end) (at most kChunkRows
  // positions): the live rows listed in row_ids, or, without a visible-row
  // bitmap over a source whose reads take a run by its first row, that row
  // alone (in row_ids[0]). *rows points at them; returns their count.
  std::uint64_t ListRows(std::uint64_t begin, std::uint64_t end, std::uint64_t* row_ids, const std::uint64_t** rows) {
    try {
      *rows = row_ids;
      if (consecutive_ != kSequential || !Source::kFirstRowNamesRun)
        return relation_.BlockReadRowID(begin, end, row_ids, ahead_);
      row_ids[0] = begin;
      return end - begin;
    } catch (...) {
      RethrowWithTrail(InstanceName<Source, Kind>("qor::zo::engine::agg::GroupBy<", false, "Execute").c_str());
    }
  }

  // The "array" kind over one group-by column, with the rows folded as they
  // are grouped: the n rows that ListRows gave (rows) are keyed and
  // fold(n, key, place, group_of) is called. key(r) is row r's key (below
  // the map's slot count); group_of(k) is the group id of key k, or
  // kNoGroup while the map lacks it. The fold has read what it needs; it
  // calls place(consume), which gives each row r its group id g in
  // ascending row order through consume(r, g). A new key grows the states
  // to the new group count first (the limit checked before) and then calls
  // consume.Refresh(), as the states may have moved. scratch has room for
  // kChunkRows ids.
  template <class Fold>
  void ExecuteFolded(std::uint64_t n, const std::uint64_t* rows, std::uint64_t* scratch, Fold& fold) {
    static_assert(Kind == keys::kArray);
    try {
      const std::uint16_t c = group_by_[0];
      const auto& column = *Source::GetColumn(relation_, c);
      switch (Source::GetCompressMode(relation_, c)) {
        case 0: return FoldColumn<std::uint8_t>(column, n, rows, scratch, fold);
        case 1: return FoldColumn<std::uint16_t>(column, n, rows, scratch, fold);
        case 2: return FoldColumn<std::uint32_t>(column, n, rows, scratch, fold);
        default: return FoldColumn<std::uint64_t>(column, n, rows, scratch, fold);
      }
    } catch (...) {
      RethrowWithTrail(InstanceName<Source, Kind>("qor::zo::engine::agg::GroupBy<", false, "Execute").c_str());
    }
  }

  // Whether FoldWords serves: a stored table under a visible-row bitmap,
  // grouped by one column ("array" kind) that has no null row.
  bool FoldsWords() const noexcept { return words_bitmap_ != nullptr && !group_by_.empty(); }
  // Whether SingleGroupWords serves: a stored table under a visible-row
  // bitmap, without group-by columns.
  bool CountsWords() const noexcept { return words_bitmap_ != nullptr && group_by_.empty(); }
  // That bitmap (only where FoldsWords() or CountsWords()).
  const BaseDynamicBitmap& WordsBitmap() const noexcept { return *words_bitmap_; }

  // The "array" kind over one group-by column, folded by key (the fold's
  // FoldWords) over the visible rows of [begin, end) a bitmap word at a
  // time, with the key column's own node ids: only where FoldsWords(). The
  // keys new to the map get their groups in the order of their first rows,
  // the limit checked and the states grown, as ExecuteFolded gives them.
  template <class Fold>
  void FoldWords(std::uint64_t begin, std::uint64_t end, Fold& fold) {
    static_assert(Kind == keys::kArray);
    try {
      if constexpr (std::is_same_v<Source, engine::detail::NormalSource>) {
        fold.FoldWords(*words_bitmap_, begin, end, relation_.GetColumn(group_by_[0])->NodeIdSpan(), fields_[0].offset,
                       map_->size() >= key_bound_, PlaceKeys(), GroupOf());
      }
    } catch (...) {
      RethrowWithTrail(InstanceName<Source, Kind>("qor::zo::engine::agg::GroupBy<", false, "Execute").c_str());
    }
  }

  // The end of a row range folded through ExecuteFolded: the fold settles
  // what it kept over the range.
  template <class Fold>
  void SettleFolded(Fold& fold) {
    static_assert(Kind == keys::kArray);
    try {
      fold.SettleRange(GroupOf());
    } catch (...) {
      RethrowWithTrail(InstanceName<Source, Kind>("qor::zo::engine::agg::GroupBy<", false, "Execute").c_str());
    }
  }

  // Without group-by columns (the "array" kind, one key of no bits): lists
  // the live rows of [begin, end) (at most kChunkRows positions) in row_ids
  // and places no row in the map; the first live row makes the one group
  // (key 0, group id 0; the limit checked and the states grown as for any
  // new group). Returns the live row count.
  std::uint64_t ExecuteSingleGroup(std::uint64_t begin, std::uint64_t end, std::uint64_t* row_ids) {
    return SingleGroup([&] { return ListLive(begin, end, row_ids); });
  }

  // ExecuteSingleGroup without the list (only where CountsWords()): the
  // live rows of [begin, end) counted from the bitmap's words, the one
  // group made by the first. Returns their count.
  std::uint64_t SingleGroupWords(std::uint64_t begin, std::uint64_t end) {
    return SingleGroup([&] { return words_bitmap_->CountSet(begin, end); });
  }

  // The packed keys of the live rows of [begin, end) (at most kChunkRows
  // positions), without placing them: row_ids and keys receive them in
  // ascending row order. Returns their count.
  std::uint64_t PackKeys(std::uint64_t begin, std::uint64_t end, std::uint64_t* row_ids, Key* keys) {
    try {
      const std::uint64_t n = relation_.BlockReadRowID(begin, end, row_ids, ahead_);
      for (std::uint64_t done = 0; done < n; done += kBlockRows) {
        const std::uint64_t c = std::min(kBlockRows, n - done);
        std::copy_n(PackBlock(row_ids + done, c), c, keys + done);
      }
      return n;
    } catch (...) {
      RethrowWithTrail(InstanceName<Source, Kind>("qor::zo::engine::agg::GroupBy<", false, "Execute").c_str());
    }
  }

  // PackKeys of the rows whose keys keep(key) holds alone, each block's
  // keys taken from the block buffer as they are packed. Returns their
  // count.
  template <class Keep>
  std::uint64_t PackKeysWhere(std::uint64_t begin, std::uint64_t end, std::uint64_t* row_ids, Key* keys,
                              const Keep& keep) {
    try {
      const std::uint64_t n = relation_.BlockReadRowID(begin, end, row_ids, ahead_);
      std::uint64_t kept = 0;
      if constexpr (Kind == keys::kArray) {
        // One column: each key straight from the row's node id, as the
        // packing would give it, without clearing and filling a key block.
        if (group_by_.size() == 1) {
          const std::uint16_t c = group_by_[0];
          const auto& column = *Source::GetColumn(relation_, c);
          switch (Source::GetCompressMode(relation_, c)) {
            case 0: return PackColumnWhere<std::uint8_t>(column, n, row_ids, keys, keep);
            case 1: return PackColumnWhere<std::uint16_t>(column, n, row_ids, keys, keep);
            case 2: return PackColumnWhere<std::uint32_t>(column, n, row_ids, keys, keep);
            default: return PackColumnWhere<std::uint64_t>(column, n, row_ids, keys, keep);
          }
        }
      }
      for (std::uint64_t done = 0; done < n; done += kBlockRows) {
        const std::uint64_t c = std::min(kBlockRows, n - done);
        const Key* block = PackBlock(row_ids + done, c);
        for (std::uint64_t r = 0; r < c; ++r) {
          const std::uint64_t row = row_ids[done + r];
          if constexpr (std::is_trivially_copyable_v<Key>) {
            // No branch: where keep takes one class of keys of several,
            // a branch would be mispredicted about as often as it is
            // taken. The row's key and id are written at the next place
            // whether it is kept or not.
            const Key key = block[r];
            keys[kept] = key;
            row_ids[kept] = row;
            kept += keep(key) ? 1 : 0;
          } else {
            if (!keep(block[r])) continue;
            keys[kept] = block[r];
            row_ids[kept] = row;
            ++kept;
          }
        }
      }
      return kept;
    } catch (...) {
      RethrowWithTrail(InstanceName<Source, Kind>("qor::zo::engine::agg::GroupBy<", false, "Execute").c_str());
    }
  }

  // Places n packed keys (at most kChunkRows) as the grouping step places
  // the keys it packs: group_ids receives their group ids, the limit is
  // checked and the states grown. Returns n.
  std::uint64_t PlaceKeys(const Key* keys, std::uint64_t n, std::uint64_t* group_ids) {
    try {
      for (std::uint64_t done = 0; done < n; done += kBlockRows) {
        Place(keys + done, std::min(kBlockRows, n - done), group_ids + done);
      }
      return GrowStates(n);
    } catch (...) {
      RethrowWithTrail(InstanceName<Source, Kind>("qor::zo::engine::agg::GroupBy<", false, "Execute").c_str());
    }
  }

  // Groups the live rows of [begin, end) (at most kChunkRows positions);
  // row_ids and group_ids receive them in ascending row order. Returns
  // their count.
  std::uint64_t Execute(std::uint64_t begin, std::uint64_t end, std::uint64_t* group_ids, std::uint64_t* row_ids) {
    try {
      return Group(begin, end, group_ids, row_ids);
    } catch (...) {
      RethrowWithTrail(InstanceName<Source, Kind>("qor::zo::engine::agg::GroupBy<", false, "Execute").c_str());
    }
  }

 private:
  // The one group made when live() (the live row count of a range) is not
  // 0 and the map is empty; returns that count.
  template <class Live>
  std::uint64_t SingleGroup(const Live& live) {
    static_assert(Kind == keys::kArray);
    try {
      const std::uint64_t n = live();
      if (n != 0 && map_->size() == 0) {
        map_->insert({0, 0});
        GrowStates(n);
      }
      return n;
    } catch (...) {
      RethrowWithTrail(InstanceName<Source, Kind>("qor::zo::engine::agg::GroupBy<", false, "Execute").c_str());
    }
  }

  // The live rows of [begin, end) in row_ids, or with block_starts_ the
  // first row of each block; returns their count.
  std::uint64_t ListLive(std::uint64_t begin, std::uint64_t end, std::uint64_t* row_ids) {
    if (!block_starts_) return relation_.BlockReadRowID(begin, end, row_ids, ahead_);
    for (std::uint64_t r = begin; r < end; r += kBlockRows) row_ids[r - begin] = r;
    return end - begin;
  }

  std::uint64_t Group(std::uint64_t begin, std::uint64_t end, std::uint64_t* group_ids, std::uint64_t* row_ids) {
    if constexpr (Kind == keys::kArray) {
      if (group_by_.size() == 1) {
        const std::uint64_t n = ListLive(begin, end, row_ids);
        PlaceOneColumn(n, row_ids, group_ids);
        return GrowStates(n);
      }
    }
    const std::uint64_t n = relation_.BlockReadRowID(begin, end, row_ids, ahead_);
    for (std::uint64_t done = 0; done < n; done += kBlockRows) {
      const std::uint64_t c = std::min(kBlockRows, n - done);
      Place(PackBlock(row_ids + done, c), c, group_ids + done);
    }
    return GrowStates(n);
  }

  // The packed keys of the c (at most kBlockRows) rows row_ids, in the
  // block buffer.
  const Key* PackBlock(const std::uint64_t* row_ids, std::uint64_t c) {
    block_.Clear();
    Key* keys = block_.keys.data();
    for (std::size_t j = 0; j < group_by_.size(); ++j) {
      engine::detail::PackArgument<Source>(relation_, group_by_[j], fields_[j], row_ids, c, consecutive_, keys);
    }
    return keys;
  }

  // The limit check and the states grown to the group count (with ByKey,
  // to every key once a group is made); returns n.
  std::uint64_t GrowStates(std::uint64_t n) {
    const std::uint64_t groups = map_->size();
    ThrowIfTooManyAggregationRows(max_groups_, groups);
    GrowStatesTo(by_key_ && groups != 0 ? key_bound_ : groups);
    return n;
  }

  void GrowStatesTo(std::uint64_t groups) {
    for (std::size_t i = 0; i < states_->size(); ++i) {
      const AggregationParam& p = aggregates_[i];
      AppendAggResult(p.agg_type, arg_types_[i], arg_null_free_[i] != 0, p.agg_kind, groups, (*states_)[i]);
    }
  }

  // The group id a new key k takes.
  std::uint64_t NewGroupId(std::uint64_t k) const noexcept { return by_key_ ? k : map_->size(); }

  // The "array" kind over one group-by column: each row's key is its node
  // id at the field's offset, or the null bit alone, as the packing would
  // give, placed without the key block.
  void PlaceOneColumn(std::uint64_t n, const std::uint64_t* row_ids, std::uint64_t* group_ids) {
    const std::uint16_t c = group_by_[0];
    const auto& column = *Source::GetColumn(relation_, c);
    switch (Source::GetCompressMode(relation_, c)) {
      case 0: return PlaceColumn<std::uint8_t>(column, n, row_ids, group_ids);
      case 1: return PlaceColumn<std::uint16_t>(column, n, row_ids, group_ids);
      case 2: return PlaceColumn<std::uint32_t>(column, n, row_ids, group_ids);
      default: return PlaceColumn<std::uint64_t>(column, n, row_ids, group_ids);
    }
  }

  template <class W, class Column>
  void PlaceColumn(const Column& column, std::uint64_t n, const std::uint64_t* row_ids, std::uint64_t* group_ids) {
    W scratch[kBlockRows];
    std::uint64_t null_word = 0;
    const GroupIdWriter write{group_ids};
    for (std::uint64_t done = 0; done < n; done += kBlockRows) {
      const std::uint64_t c = std::min(kBlockRows, n - done);
      null_word = 0;
      WithColumnKeys<W>(column, c, row_ids + done, scratch, &null_word, [&](const auto& key) {
        PlaceArray<false>(c, key, write.At(done));
      });
    }
  }

  // PackKeysWhere over the n rows row_ids of the one key column, of
  // node-id width W.
  template <class W, class Column, class Keep>
  std::uint64_t PackColumnWhere(const Column& column, std::uint64_t n, std::uint64_t* row_ids, Key* keys,
                                const Keep& keep) {
    W scratch[kBlockRows];
    std::uint64_t kept = 0;
    for (std::uint64_t done = 0; done < n; done += kBlockRows) {
      const std::uint64_t c = std::min(kBlockRows, n - done);
      std::uint64_t null_word = 0;
      WithColumnKeys<W>(column, c, row_ids + done, scratch, &null_word, [&](const auto& key_of) {
        for (std::uint64_t r = 0; r < c; ++r) {
          // No branch, as in PackKeysWhere.
          const Key key = key_of(r);
          const std::uint64_t row = row_ids[done + r];
          keys[kept] = key;
          row_ids[kept] = row;
          kept += keep(key) ? 1 : 0;
        }
      });
    }
    return kept;
  }

  // place_keys(keys, n) of the fold: gives each of the n keys (absent from
  // the map) the next group id, in order; then the limit check and the
  // states grown.
  auto PlaceKeys() {
    return [this](const std::uint64_t* keys, std::uint64_t n) {
      Map& map = *map_;
      for (std::uint64_t i = 0; i < n; ++i) map.insert({keys[i], NewGroupId(keys[i])});
      GrowStates(0);
    };
  }

  // group_of(k) of the fold: key k's group id, or kNoGroup.
  auto GroupOf() const {
    return [&map = *map_, by_key = by_key_](std::uint64_t k) {
      if (k >= map.extent() || ((map.presence().data()[k >> 6] >> (k & 63)) & 1) == 0) return kNoGroup;
      return by_key ? k : map.values()[k];
    };
  }

  // ExecuteFolded over a key column of node-id width W.
  template <class W, class Column, class Fold>
  void FoldColumn(const Column& column, std::uint64_t n, const std::uint64_t* rows, std::uint64_t* scratch,
                  Fold& fold) {
    std::uint64_t null_words[kChunkRows / 64];
    std::fill_n(null_words, (n + 63) / 64, std::uint64_t{0});
    const auto group_of = GroupOf();
    WithColumnKeys<W>(column, n, rows, reinterpret_cast<W*>(scratch), null_words, [&](const auto& key) {
      fold(n, key, [&](auto& consume) { PlaceArray<true>(n, key, consume); }, PlaceKeys(), group_of);
    });
  }

  // Calls f(key) with the key of each of the n rows that rows lists, key(r)
  // being the row's node id at the field's offset, or the null bit alone,
  // as the packing would give. ids and null_words (cleared) have room for
  // the n rows.
  template <class W, class Column, class F>
  void WithColumnKeys(const Column& column, std::uint64_t n, const std::uint64_t* rows, W* ids,
                      std::uint64_t* null_words, const F& f) {
    const engine::KeyField& field = fields_[0];
    const bool has_null = field.null_bit != keys::kNoNullBit;
    const std::uint64_t null_key = has_null ? std::uint64_t{1} << field.null_bit : 0;
    const std::uint64_t shift = field.offset;
    const auto read = column.template BlockReadNodeID<W>(n, rows, consecutive_, ids, has_null ? null_words : nullptr);
    const W* const key_ids = read.first;
    const std::uint64_t* const nulls = has_null ? read.second : nullptr;
    bool any_null = false;
    for (std::uint64_t w = 0; nulls != nullptr && w < (n + 63) / 64; ++w) {
      any_null |= (nulls[w] & detail::LowBits(n - w * 64)) != 0;
    }
    if (!any_null && shift == 0) {
      f([key_ids](std::uint64_t r) { return std::uint64_t{key_ids[r]}; });
    } else if (!any_null) {
      f([key_ids, shift](std::uint64_t r) { return std::uint64_t{key_ids[r]} << shift; });
    } else {
      f([key_ids, shift, nulls, null_key](std::uint64_t r) {
        return ((nulls[r >> 6] >> (r & 63)) & 1) != 0 ? null_key : std::uint64_t{key_ids[r]} << shift;
      });
    }
  }

  // consume(r, g) of the grouping step: the row's group id into the buffer.
  struct GroupIdWriter {
    std::uint64_t* __restrict gid;
    GroupIdWriter At(std::uint64_t done) const noexcept { return {gid + done}; }
    void operator()(std::uint64_t r, std::uint64_t g) const noexcept { gid[r] = g; }
  };

  // The "array" kind's placement of c rows whose keys key(r) gives, in
  // ascending row order: runs of present keys through PlacePresent, each new
  // key through the insertion (which may move the slots) and, with kGrow,
  // the states grown to it before consume.Refresh() and consume(r, g).
  template <bool kGrow, class KeyOfRow, class Consume>
  void PlaceArray(std::uint64_t c, const KeyOfRow& key, Consume&& consume) {
    Map& map = *map_;
    for (std::uint64_t r = 0;; ++r) {
      r = by_key_ ? PlacePresent<true>(r, c, key, map.extent(), map.presence().data(), map.values(), consume)
                  : PlacePresent<false>(r, c, key, map.extent(), map.presence().data(), map.values(), consume);
      if (r == c) return;
      const std::uint64_t k = key(r);
      const std::uint64_t g = map.insert({k, NewGroupId(k)}).first.value();
      if constexpr (kGrow) {
        GrowStates(0);
        consume.Refresh();
      }
      consume(r, g);
    }
  }

  // Gives rows r, r + 1, ... below c the group ids of their present keys,
  // read straight from the slots (an absent key's slot holds 0, so only a 0
  // needs the presence bit), or with kByKey the keys themselves where their
  // presence bits are set; returns the first row whose key is absent (c:
  // none). No call but consume's, so the loop keeps its state in registers.
  template <bool kByKey, class KeyOfRow, class Consume>
  static std::uint64_t PlacePresent(std::uint64_t r, std::uint64_t c, const KeyOfRow& key, std::uint64_t extent,
                                    const std::uint64_t* present, const std::uint64_t* slots, Consume& consume) {
    for (; r < c; ++r) {
      const std::uint64_t k = key(r);
      if (k >= extent) return r;
      if constexpr (kByKey) {
        if (((present[k >> 6] >> (k & 63)) & 1) == 0) return r;
        consume(r, k);
      } else {
        const std::uint64_t g = slots[k];
        if (g == 0 && ((present[k >> 6] >> (k & 63)) & 1) == 0) return r;
        consume(r, g);
      }
    }
    return c;
  }

  void Place(const Key* keys, std::uint64_t c, std::uint64_t* gid) {
    Map& map = *map_;
    [[maybe_unused]] auto hint = map.end();
    if constexpr (Kind == keys::kArray) {
      PlaceArray<false>(c, [keys](std::uint64_t r) { return keys[r]; }, GroupIdWriter{gid});
    } else if constexpr (Kind == keys::kMassive) {
      for (std::uint64_t r = 0; r < c; ++r) {
        const std::uint64_t h = keys::AggHasher{}(keys[r]);
        if (map.size() != 0 && !(hint == map.end()) && hint.key() == keys[r]) {
          gid[r] = hint.value();
          continue;
        }
        auto found = map.find(keys[r], h);
        hint = found == map.end() ? map.insert({keys[r], map.size()}, h).first : found;
        gid[r] = hint.value();
      }
    } else {
      for (std::uint64_t r = 0; r < c; ++r) {
        hint = map.insert_hint(hint, {keys[r], map.size()}, keys::AggHasher{}(keys[r]));
        gid[r] = hint.value();
      }
    }
  }

  const qor::vector<std::uint16_t>& group_by_;
  const AggregationParams& aggregates_;
  const typename Source::Relation& relation_;
  const std::uint64_t& max_groups_;
  qor::vector<GroupStates>* states_;
  Map* map_ = nullptr;
  engine::KeyLayout fields_;
  qor::vector<std::int32_t> arg_types_;
  qor::vector<std::uint8_t> arg_null_free_;
  engine::detail::KeyBlock<Kind> block_;
  ScanType consecutive_;
  bool block_starts_ = false;
  RowReadAhead ahead_;
  ResultBitmap words_bitmap_;  // the visible-row bitmap where FoldWords or SingleGroupWords serves (else null)
  // The bound on the key column's node ids there: a map of as many groups
  // holds every key its rows can give.
  std::uint64_t key_bound_ = 0;
  bool by_key_ = false;  // each group's id is its key (ByKey)
};

}  // namespace qor::zo::engine::agg
