// The star join's fact phase and assembly: which fact rows survive at how
// many duplicate levels (one pass per dimension, or one pass for all when
// every dimension is unique and the fact's visible rows are sparse), the
// pruning of lists no surviving fact row uses (their rows become delta rows
// for "Right" and "Full"), the result bitmap and the join maps.
#include <algorithm>
#include <stdexcept>

#include "engine/base/trail.h"
#include "engine/join/fact_bitmap.h"
#include "engine/join/join_maps.h"
#include "engine/join/join_passes.h"
#include "engine/join/key_counts.h"
#include "engine/join/star_join_state.h"
#include "engine/storage/column.h"
#include "engine/storage/joined_relation.h"

namespace qor::zo::engine::join {
namespace {

constexpr std::uint64_t kNone = ~std::uint64_t{0};

std::uint64_t CheckedProduct(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) ThrowMaxDuplicates();
  return product;
}

std::uint64_t CheckedSum(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) ThrowMaxDuplicates();
  return sum;
}

void FillRowCounts(StarJoinState& s, std::size_t i) {
  const FactDimRows& lists = s.fact_nid_to_dim_rids[i];
  qor::vector<std::uint64_t>& counts = s.dim_row_counts[i];
  counts.assign(static_cast<std::size_t>(std::max<std::uint64_t>(lists.size(), s.fact_key_count[i])), 0);
  for (std::size_t k = 0; k < lists.size(); ++k) counts[k] = lists[k].size();
}

// Empties the lists of keys whose bit is clear in used; their rows become
// delta rows for a join type with bit 1. True when it emptied any.
bool Prune(StarJoinState& s, std::size_t i, const BaseDynamicBitmap& used) {
  FactDimRows& lists = s.fact_nid_to_dim_rids[i];
  const qor::vector<std::uint64_t>& counts = s.dim_row_counts[i];
  const bool keep = (s.params[i].join_type & 2) != 0;
  bool emptied = false;
  for (std::size_t k = 0; k < lists.size(); ++k) {
    const std::uint64_t c = counts[k];
    if (c == 0 || (k < used.size() && used.test(k))) continue;
    if (keep) {
      for (std::uint64_t level = 0; level < c; ++level) s.tmp_delta_row_ids[i].push_back(lists[k].at(level));
    }
    lists[k].reset();
    emptied = true;
  }
  return emptied;
}

// A bitmap over fact rows or keys; a large one is filled on the join's
// threads.
BaseDynamicBitmap NewBitmap(const StarJoinState& s, std::uint64_t bits, bool fill) {
  return BaseDynamicBitmap(bits, fill, s.allocator, static_cast<std::int32_t>(s.threads));
}

// The keys of dimension i whose count is 1.
BaseDynamicBitmap SingleRowKeys(const StarJoinState& s, std::size_t i) {
  const qor::vector<std::uint64_t>& counts = s.dim_row_counts[i];
  BaseDynamicBitmap keys = NewBitmap(s, counts.size(), false);
  for (std::size_t k = 0; k < counts.size(); ++k) {
    if (counts[k] == 1) keys.set(k);
  }
  return keys;
}

void UniquePass(StarJoinState& s) {
  Trace(s.context, "{Join: {state: start fact(unique)}}");
  s.context.ThrowIfCanceled();
  const std::size_t n = s.dimensions.size();
  qor::vector<BaseDynamicBitmap> used{qor::allocator<BaseDynamicBitmap>(s.allocator.heap())};
  qor::vector<BaseDynamicBitmap> single_row_keys{qor::allocator<BaseDynamicBitmap>(s.allocator.heap())};
  s.rs_bitmaps.clear();
  s.rs_bitmaps.push_back(NewBitmap(s, s.fact_rows, false));
  for (std::size_t i = 0; i < n; ++i) {
    FillRowCounts(s, i);
    used.push_back(NewBitmap(s, s.fact_key_count[i], s.params[i].join_type == kLeftJoin));
    single_row_keys.push_back(SingleRowKeys(s, i));
  }
  const FactBitmapOnceInputs inputs{s.context,      *s.fact, s.params,     s.dim_row_counts, s.fact_rows_bitmap.get(),
                                    s.compound_map, used,    s.rs_bitmaps, single_row_keys,  s.fact_slots};
  CreateFactBitmapOnce(inputs, s.RowGrainOf(s.fact_rows));
  for (std::size_t i = 0; i < n; ++i) Prune(s, i, used[i]);
  Trace(s.context, "{Join: {rs_bitmaps.size(): %zu}}", static_cast<std::size_t>(s.rs_bitmaps.size()));
  s.rs_bitmaps[0].and_(*s.fact_rows_bitmap, 1);
  std::fill(s.dup_strides.begin(), s.dup_strides.end(), 1);
  Trace(s.context, "{Join: {state: end fact(unique)}}");
}

// Whether every bit of bits is set.
bool AllSet(const BaseDynamicBitmap& bits) {
  return BaseDynamicBitmap::count(bits.data(), bits.size(), 2) == bits.size();
}

// Whether every fact row takes part once at level 0 without a scan. The
// general rule: at most one dimension row per fact key, nothing restricts
// the rows (no fact bitmap, every survivor of the dimensions before), and a
// "Left" join, or an "Inner" one on a single key declared not null and
// unique on the dimension and not null on the fact, whose every fact key
// has a dimension row. The whole-fact path takes it under a restriction too
// (the visible fact rows and the survivors before are applied to the level
// afterwards, as to a scanned one) and for an "Inner" key whose fact column
// holds no null, whatever the declarations. The lists of keys no surviving
// row uses stay (no row reads them), which changes nothing for these join
// types.
bool AllMatch(const StarJoinState& s, std::size_t i) {
  if (s.max_duplicates[i] != 1) return false;
  const bool fast = s.paths.whole_fact;
  if (!fast && (s.fact_rows_bitmap || (i > 0 && !AllSet(s.rs_bitmaps[0])))) return false;
  const JoinParam& param = s.params[i];
  if (param.join_type != kInnerJoin) return param.join_type == kLeftJoin;
  if (param.columns.size() >= 2) return false;
  const JoinColumnPair pair = param.columns[0];
  const Relation& dimension = *s.dimensions[i];
  const bool declared = s.fact->HasNotNull(pair.left_column) && dimension.HasNotNull(pair.right_column) &&
                        dimension.HasUnique(pair.right_column);
  if (fast ? s.fact->HasNullValue(pair.left_column) : !declared) return false;
  const FactDimRows& lists = s.fact_nid_to_dim_rids[i];
  if (lists.size() < s.fact_key_count[i]) return false;
  for (std::uint64_t k = 0; k < s.fact_key_count[i]; ++k) {
    if (!lists[k].single()) return false;
  }
  return true;
}

// Whether the fact pass of dimension i must mark the keys its surviving
// rows use: for the delta rows of unused keys ("Right", "Full") and for the
// level count, which unused keys with several rows would raise.
bool NeedsSeenKeys(const StarJoinState& s, std::size_t i) {
  return (s.params[i].join_type & 2) != 0 || s.max_duplicates[i] > 1;
}

// Whether the pass of dimension i counts its surviving rows per fact key:
// the last dimension, a single key column whose keys are few beside the
// visible fact rows (fewer than 2^32), one level, no marks and no kept
// rows, so that its survivors are the result's rows. The word pass of one
// level counts them. The counts are by fact node id: a fact key column of
// sparse keys, whose pass works by slot, counts none.
bool CountsKeys(const StarJoinState& s, std::size_t i, bool marks, std::uint64_t levels) {
  constexpr std::uint64_t kVisibleRowsPerKey = 4;
  return s.paths.key_counts && s.paths.word_passes && i + 1 == s.dimensions.size() && s.fact_rows_bitmap &&
         !s.fact_slots[i].Sparse() && s.params[i].columns.size() == 1 && !marks && levels == 1 &&
         (s.params[i].join_type & 1) == 0 && s.fact_rows < (std::uint64_t{1} << 32) &&
         s.dim_row_counts[i].size() <= s.fact_visible_rows / kVisibleRowsPerKey;
}

void PerDimensionPasses(StarJoinState& s) {
  const std::size_t n = s.dimensions.size();
  BaseDynamicBitmap used = NewBitmap(s, 0, false);
  qor::vector<BaseDynamicBitmap> levels{qor::allocator<BaseDynamicBitmap>(s.allocator.heap())};
  for (std::size_t i = 0; i < n; ++i) {
    Trace(s.context, "{Join: {iteration: %zu, state: start fact}}", i);
    // Every dimension's fact step sees a cancellation, the steps without a
    // pass too.
    s.context.ThrowIfCanceled();
    const bool all_match = AllMatch(s, i);
    levels.clear();
    for (std::uint64_t e = 0; e < s.max_duplicates[i]; ++e) levels.push_back(NewBitmap(s, s.fact_rows, all_match));
    if (!all_match) {
      const BaseDynamicBitmap* previous = nullptr;
      if (i > 0 && !AllSet(s.rs_bitmaps[0])) previous = &s.rs_bitmaps[0];
      FillRowCounts(s, i);
      const bool marks = NeedsSeenKeys(s, i);
      if (marks && used.size() < s.fact_key_count[i]) used = NewBitmap(s, s.fact_key_count[i], false);
      if (marks) std::fill(used.data(), used.data() + used.word_count(), 0);
      CreateFactBitmap pass(s.context, *s.fact, s.params[i], s.dim_row_counts[i], s.fact_rows_bitmap.get(), previous,
                            s.compound_map[i], marks ? &used : nullptr, levels);
      const bool word_pass = levels.size() == 1 && s.paths.word_passes;
      const BaseDynamicBitmap single_row_keys = word_pass ? SingleRowKeys(s, i) : NewBitmap(s, 0, false);
      if (word_pass) pass.SetSingleRowKeys(&single_row_keys);
      if (!s.paths.word_passes) pass.SetRowByRow();
      pass.SetFactSlots(&s.fact_slots[i]);
      // A compound key read on every fact row keeps each row's id for the
      // join map.
      std::shared_ptr<Column> ids;
      // The last dimension's pass of one level over sparse visible rows
      // counts its survivors per key: an aggregation by that fact key then
      // reads no fact key again.
      const bool count_keys = CountsKeys(s, i, marks, levels.size());
      KeyCounts counted(count_keys ? s.dim_row_counts[i].size() : 0, s.allocator);
      if (count_keys) pass.SetKeyCounts(&counted);
      if (s.paths.compound_ids && s.params[i].columns.size() >= 2 && previous == nullptr && !s.fact_rows_bitmap) {
        ids = std::make_shared<Column>(type_code::kInt64, false, false, 0, -1, nullptr);
        ids->BatchAppendStart(s.fact_rows, s.compound_map[i].Size());
        pass.SetCompoundIds(ids.get());
      }
      qor::parallel_for(oneapi::tbb::blocked_range<std::uint64_t>(0, s.fact_rows, s.RowGrainOf(s.fact_rows)), pass);
      if (count_keys) s.shown = ShownRowsPerKey{i + 1, counted.Sum(s.threads)};
      if (ids) {
        ids->BatchAppendEnd(s.fact_rows);
        s.compound_ids[i] = std::move(ids);
      }
      if (marks && Prune(s, i, used)) {
        std::uint64_t most = 1;
        for (const ElementOfFactNidToDimRid& element : s.fact_nid_to_dim_rids[i]) most = std::max(most, element.size());
        s.max_duplicates[i] = most;
        levels.resize(static_cast<std::size_t>(most));
      }
    }
    const std::uint64_t m = levels.size();
    Trace(s.context, "{Join: {iteration: %zu, tmp_rs_bitmaps.size(): %zu}}", i, static_cast<std::size_t>(m));
    // A scanned level holds only rows the pass visited, all visible; a
    // level taken whole gets the visible rows here.
    if (s.fact_rows_bitmap && all_match) {
      for (BaseDynamicBitmap& level : levels) level.and_(*s.fact_rows_bitmap, static_cast<std::int32_t>(s.threads));
    }
    s.dup_strides[i] = m;
    if (s.rs_bitmaps.empty()) {
      s.rs_bitmaps = std::move(levels);
      levels = qor::vector<BaseDynamicBitmap>(qor::allocator<BaseDynamicBitmap>(s.allocator.heap()));
    } else if (m == 1) {
      for (BaseDynamicBitmap& combination : s.rs_bitmaps) combination.and_(levels[0], 1);
    } else {
      const std::uint64_t r = s.rs_bitmaps.size();
      CheckedProduct(CheckedProduct(r, m), s.fact_rows);
      qor::vector<BaseDynamicBitmap> combined{qor::allocator<BaseDynamicBitmap>(s.allocator.heap())};
      if (r * m > combined.max_size()) throw std::length_error("vector<T> too long");
      combined.reserve(static_cast<std::size_t>(r * m));
      for (std::uint64_t l = 0; l < r; ++l) {
        for (std::uint64_t e = 0; e < m; ++e) {
          combined.push_back(s.rs_bitmaps[l]);
          combined.back().and_(levels[e], 1);
        }
      }
      s.rs_bitmaps = std::move(combined);
    }
    levels.clear();
    Trace(s.context, "{Join: {iteration: %zu, state: end fact}}", i);
  }
}

}  // namespace

std::shared_ptr<const Relation> RunFactPhase(StarJoinState& s) {
  const std::size_t n = s.dimensions.size();
  const bool unique = s.paths.single_pass && !s.any_duplicates && s.fact_rows_bitmap &&
                      s.fact_visible_rows <= s.fact_rows_bitmap->word_count();
  if (unique) {
    UniquePass(s);
  } else {
    PerDimensionPasses(s);
  }

  // Delta rows: the blocks of the dimensions one after the other.
  std::uint64_t d = 0;
  for (const auto& rows : s.tmp_delta_row_ids) d = CheckedSum(d, rows.size());
  JoinedRelation::DeltaRowIds delta_row_ids{qor::allocator<qor::vector<std::uint64_t>>(s.allocator.heap())};
  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < n; ++i) {
    delta_row_ids.emplace_back(static_cast<std::size_t>(d), kNone, qor::allocator<std::uint64_t>(s.allocator.heap()));
    std::copy(s.tmp_delta_row_ids[i].begin(), s.tmp_delta_row_ids[i].end(), delta_row_ids.back().begin() + offset);
    offset += s.tmp_delta_row_ids[i].size();
  }

  const std::uint64_t r = s.rs_bitmaps.size();
  const std::uint64_t fact_rows = s.rs_bitmaps[0].size();
  const std::uint64_t total = CheckedSum(CheckedProduct(r, fact_rows), d);
  std::shared_ptr<BaseDynamicBitmap> result;
  // Every fact row once and no delta row: the result has no bitmap, so its
  // readers take runs of rows as they are. Every level keeps to the visible
  // fact rows, and a fact bitmap that the join kept may hide some.
  const bool some_hidden = s.fact_rows_bitmap != nullptr;
  const bool every_row =
      s.paths.no_bitmap && r == 1 && d == 0 && !some_hidden &&
      BaseDynamicBitmap::count(s.rs_bitmaps[0].data(), fact_rows, static_cast<std::int32_t>(s.threads)) == fact_rows;
  if (r == 1 && !every_row) {
    s.rs_bitmaps[0].resize(total, true);
    result = std::make_shared<BaseDynamicBitmap>(std::move(s.rs_bitmaps[0]));
  } else if (r != 1) {
    result = std::make_shared<BaseDynamicBitmap>(NewBitmap(s, 0, false));
    for (const BaseDynamicBitmap& combination : s.rs_bitmaps) result->append(combination);
    if (result->size() < total) result->resize(total, true);
  }
  s.rs_bitmaps.clear();

  for (std::size_t i = n; i-- > 0;) s.dup_strides[i] *= s.dup_strides[i + 1];
  JoinedRelation::JoinMaps maps(n, nullptr, qor::allocator<std::shared_ptr<const JoinMap>>(s.allocator.heap()));
  const std::uint64_t map_grain = std::max<std::uint64_t>(1, (n + s.threads - 1) / s.threads);
  qor::parallel_for(oneapi::tbb::blocked_range<std::size_t>(0, n, map_grain), [&](const auto& range) {
    for (std::size_t i = range.begin(); i != range.end(); ++i) {
      const JoinParam& param = s.params[i];
      const Relation& dimension = *s.dimensions[i];
      if (param.columns.size() <= 1) {
        maps[i] = std::shared_ptr<const JoinMap>(new SingleJoinMap(
            *s.fact, param.join_type, dimension, delta_row_ids[i], s.dup_strides[i], s.dup_strides[i + 1],
            std::move(s.fact_nid_to_dim_rids[i]), param.columns[0].left_column, std::move(s.fact_slots[i])));
      } else {
        qor::vector<std::uint16_t> left{qor::allocator<std::uint16_t>(s.allocator.heap())};
        left.reserve(param.columns.size());
        for (const JoinColumnPair& pair : param.columns) left.push_back(pair.left_column);
        maps[i] = std::shared_ptr<const JoinMap>(new CompoundJoinMap(
            *s.fact, param.join_type, dimension, delta_row_ids[i], s.dup_strides[i], s.dup_strides[i + 1],
            std::move(s.fact_nid_to_dim_rids[i]), left, std::move(s.compound_map[i]), s.compound_ids[i]));
      }
    }
  });

  JoinedRelation::Relations sides{qor::allocator<std::shared_ptr<const Relation>>(s.allocator.heap())};
  sides.push_back(s.fact);
  for (const auto& dimension : s.dimensions) sides.push_back(dimension);
  // The counted survivors are the result's rows: one level, no delta rows.
  if (r != 1 || d != 0 || !result) s.shown = ShownRowsPerKey{};
  return std::make_shared<JoinedRelation>(std::move(sides), std::move(result), std::move(maps),
                                          std::move(delta_row_ids), r, fact_rows, std::move(s.shown));
}

}  // namespace qor::zo::engine::join
