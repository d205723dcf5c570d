#pragma once
// The result builder: writes the result relation column by column, one
// task per column at most, every column with one row per group in group
// enumeration order (or the single row of an empty ungrouped input).
//
// A group-by column shares its input column's dictionary and takes its node
// ids straight from the packed keys (NULL where the key's null bit is set).
// A plain aggregate inserts all its group values into the column's own
// dictionary in one bulk load (so the input's dictionary is never copied;
// a double Sum or Sumsq in its one form, CanonicalTotal)
// and appends the node ids through one vector indexed by group id; a group
// without a value is NULL, and so is a string or decimal group that holds no
// value address. A Max or Min that ran on node ids shares its argument's
// dictionary instead and appends the node ids its groups hold. DISTINCT and
// WITHIN GROUP columns append one cell per group through their finalisers;
// a DISTINCT Count whose rows marked node ids is one bulk-loaded column of
// the groups' node-id counts.
//
// Every pass over the groups checks for cancellation before each
// kChunkRows groups it walks, and after each bulk load.
//
// An aggregate column whose totals fail (an overflow or an interval range
// error, a DISTINCT sum's) does not end the build: its failure is noted
// with its trail, the first of the columns' failures (total_failure.h)
// kept, and the driver raises it once the build is done (Raise), so that
// which column raises does not depend on the threads.
#include <oneapi/tbb/blocked_range.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "engine/agg/aggregate_worker.h"
#include "engine/agg/distinct_result.h"
#include "engine/agg/total_failure.h"
#include "engine/agg/value_readers.h"
#include "engine/agg/within_group_result.h"
#include "engine/base/canonical_total.h"
#include "engine/base/error_codes.h"
#include "engine/base/parallel.h"
#include "engine/base/trail_text.h"
#include "engine/storage/checked_bulk_load.h"
#include "engine/storage/column.h"
#include "engine/storage/normal_relation.h"
#include "engine/storage/value_type.h"
#include "support/allocator/heap.h"
#include "support/exception/exception.h"

namespace qor::zo::engine::agg {

inline constexpr std::uint64_t kNullNodeId = 0xFFFFFFFFFFFFFFFEull;

// The first failure of the result columns' totals, noted on the threads
// that build them.
struct ColumnFailures {
  std::mutex mutex;
  TrailedFailure first;
};

template <class Source, int Kind>
struct BuildWorker {
  using Map = GroupMap<Kind>;
  using Rel = typename Source::Relation;
  using NodeIds = qor::vector<std::uint64_t, qor::default_init_allocator<std::uint64_t>>;

  const Context& context;
  const qor::vector<std::uint16_t>& source_columns;
  const AggregationParams& aggregates;
  const Rel& relation;
  std::uint64_t num_group_by;
  const keys::Layout& bit_widths;
  const keys::Layout& bit_offsets;
  const keys::Layout& null_bits;
  const MapList<Map>& maps;
  const qor::vector<GroupStates>& results;
  std::uint32_t num_threads;
  NormalRelation& result;
  void* heap;
  bool empty_input;
  std::uint64_t rows;  // the group count
  // Per aggregate: nonzero for a Max or Min whose states hold node ids.
  const qor::vector<std::uint8_t>& node_id_order;
  // Group id g is result row g (the maps enumerate their groups as 0, 1,
  // 2, ...): a column's rows are then written in parallel, map by map.
  bool dense;
  // Where the failures of the aggregate columns' totals are noted.
  ColumnFailures& failures;
  // Whether the exact sums' totals failed already: the plain aggregate
  // columns, whose states those failures leave unwritten, are not built
  // (the others are, to see whether a failure of theirs comes first).
  bool totals_failed = false;

  void operator()(const oneapi::tbb::blocked_range<std::uint64_t>& range) const {
    try {
      for (std::uint64_t c = range.begin(); c != range.end(); ++c) {
        context.ThrowIfCanceled();
        BuildOrNote(c);
      }
    } catch (...) {
      RethrowWithTrail(Name("operator()").c_str());
    }
  }

  // Raises noted (a column's failure, ColumnFailures) again with its trail
  // and the names an error of one column leaves the build with on one
  // thread, however many built the columns.
  void Raise(const TrailedFailure& noted) const {
    qor::parallel_for(oneapi::tbb::blocked_range<std::uint64_t>(0, 1, 1), [&](const auto&) {
      try {
        PutTrailBack(noted.trail);
        RethrowTotalFailure(noted.failure);
      } catch (...) {
        RethrowWithTrail(Name("operator()").c_str());
      }
    });
  }

  void Execute(std::uint64_t c) const {
    try {
      const auto column = static_cast<std::uint16_t>(c);
      if (empty_input) {
        BuildEmptyResultColumn(column);
      } else if (c < num_group_by) {
        BuildGroupByColumn(column);
      } else {
        const std::uint8_t kind = aggregates[c - num_group_by].agg_kind;
        if (kind == agg_kind::kDistinct) {
          BuildDistinctResultColumn(column);
        } else if (kind == agg_kind::kWithinGroup) {
          BuildWithinGrouptResultColumn(column);
        } else {
          BuildNormalResultColumn(column);
        }
      }
    } catch (...) {
      RethrowWithTrail(Name("Execute").c_str());
    }
  }

 private:
  // Builds column c (Execute); where an aggregate's total fails, notes the
  // failure and its trail instead, the thread's trail put back.
  void BuildOrNote(std::uint64_t c) const {
    if (c < num_group_by) return Execute(c);
    if (totals_failed) {
      const std::uint8_t kind = aggregates[c - num_group_by].agg_kind;
      if (kind != agg_kind::kDistinct && kind != agg_kind::kWithinGroup) return;
    }
    const std::string before = CurrentTrail();
    try {
      Execute(c);
    } catch (...) {
      if (FailureRank() == 2) throw;
      TrailedFailure met;
      // Where the trail cannot be kept, the error leaves the column at once.
      const std::exception_ptr error = std::current_exception();
      try {
        met.trail = CurrentTrail();
      } catch (...) {
        std::rethrow_exception(error);
      }
      met.failure = NoteTotalFailure(c - num_group_by, 0, before);
      const std::lock_guard<std::mutex> lock(failures.mutex);
      if (met.failure.Before(failures.first.failure)) failures.first = std::move(met);
    }
  }

  std::string Name(const char* operation) const {
    return InstanceName<Source, Kind>("qor::zo::engine::agg::BuildWorker<", true, operation);
  }

  void BuildEmptyResultColumn(std::uint16_t c) const {
    if (c >= num_group_by && aggregates[c - num_group_by].agg_type == agg_type::kCount) {
      result.AppendValue<std::int64_t>(c, std::int64_t{0});
    } else {
      result.AppendNull(c);
    }
  }

  void BuildGroupByColumn(std::uint16_t c) const {
    try {
      const std::uint16_t s = source_columns[c];
      if (result.GetDataType(c) == relation.GetDataType(s)) result.ReferDictionary(c, relation.GetDictionary(s));
      const std::uint64_t w = bit_widths[c];
      const std::uint64_t o = bit_offsets[c];
      const std::uint64_t z = null_bits[c];
      const bool has_null = relation.HasNullValue(s) && z != keys::kNoNullBit;
      const std::uint64_t k = result.GetNumKeys(c);
      AppendRows(c, k > 0 ? k - 1 : 0, [&](const auto& key, std::uint64_t) {
        return has_null && keys::KeyBit(key, z) ? kNullNodeId : keys::KeyField(key, o, w);
      });
    } catch (...) {
      RethrowWithTrail(Name("BuildGroupByColumn").c_str());
    }
  }

  void BuildNormalResultColumn(std::uint16_t c) const {
    try {
      const std::function<void()> check = [this] { context.ThrowIfCanceled(); };
      const AggregationParam& p = aggregates[c - num_group_by];
      const GroupStates& s = results[c - num_group_by];
      if (node_id_order[c - num_group_by] != 0) return BuildNodeIdResultColumn(c, p, s);
      const std::int32_t type = result.GetDataType(c);
      const std::uint64_t n = s.values_.size();
      // Written by the bulk load for every group that is not NULL (and read
      // for those only), so left unset here.
      NodeIds node_ids(n, qor::default_init_allocator<std::uint64_t>(heap));
      // A string or decimal word is an address: a group without one is NULL.
      qor::vector<std::uint64_t> nulls(s.nulls_.words().begin(), s.nulls_.words().end(),
                                       qor::allocator<std::uint64_t>(heap));
      nulls.resize((n + 63) / 64, 0);
      const bool by_address = type == type_code::kString || type == type_code::kDecimal || type >= type_code::kString8;
      if (by_address) {
        for (std::uint64_t g = 0; g < n; ++g) {
          if (s.values_[g] == 0) nulls[g / 64] |= std::uint64_t{1} << (g % 64);
        }
      }
      // A double total in its one form (CanonicalTotal), copied only where
      // a group's differs.
      const std::uint64_t* values = s.values_.data();
      qor::vector<std::uint64_t> totals{qor::allocator<std::uint64_t>(heap)};
      if (type == type_code::kDouble && (p.agg_type == agg_type::kSum || p.agg_type == agg_type::kSumsq)) {
        const auto canonical = [](std::uint64_t word) {
          return std::bit_cast<std::uint64_t>(CanonicalTotal(std::bit_cast<double>(word)));
        };
        if (std::any_of(s.values_.begin(), s.values_.end(), [&](std::uint64_t w) { return canonical(w) != w; })) {
          totals.resize(n);
          std::transform(s.values_.begin(), s.values_.end(), totals.begin(), canonical);
          values = totals.data();
        }
      }
      // The result values' insertion into the column's dictionary.
      VisitValueType(type, [&](auto tag) {
        using T = typename decltype(tag)::type;
        try {
          CheckedBulkLoad<T>(result, c, n, values, nulls.data(), static_cast<std::int32_t>(num_threads),
                             node_ids.data(), check);
        } catch (...) {
          RethrowWithTrail("qor::zo::engine::agg::InsertToDictionary::operator()");
        }
      });
      context.ThrowIfCanceled();
      const std::uint64_t k = result.GetNumKeys(c);
      AppendRows(c, k > 0 ? k - 1 : 0, [&](const auto&, std::uint64_t g) {
        return (nulls[g / 64] >> (g % 64)) & 1 ? kNullNodeId : node_ids[g];
      });
    } catch (...) {
      RethrowWithTrail(Name("BuildNormalResultColumn").c_str());
    }
  }

  // A Max or Min whose states hold node ids of its argument's dictionary:
  // the column shares that dictionary and takes the node ids as they are
  // (NULL where the group's bit is set). The width is chosen for the
  // largest node id a group holds.
  void BuildNodeIdResultColumn(std::uint16_t c, const AggregationParam& p, const GroupStates& s) const {
    result.ReferDictionary(c, relation.GetDictionary(p.agg_column));
    const std::uint64_t n = s.values_.size();
    std::uint64_t largest = 0;
    for (std::uint64_t g = 0; g < n; ++g) {
      if (g % kChunkRows == 0) context.ThrowIfCanceled();
      if (!s.nulls_.test(g)) largest = std::max(largest, s.values_[g]);
    }
    const std::uint64_t k = result.GetNumKeys(c);
    AppendRows(c, std::max(largest, k > 0 ? k - 1 : 0),
               [&](const auto&, std::uint64_t g) { return s.nulls_.test(g) ? kNullNodeId : s.values_[g]; });
  }

  // One cell per group from the group's set of distinct values. Where the
  // rows marked node ids, a Count is the number of a group's node ids
  // (bulk-loaded as one column); any other function gets each group's set
  // built from the values of its node ids first.
  void BuildDistinctResultColumn(std::uint16_t c) const {
    try {
      const AggregationParam& p = aggregates[c - num_group_by];
      const GroupStates& s = results[c - num_group_by];
      void* const cell_heap = context.GetHeap() ? context.GetHeap().get() : qor::heap::SingletonHeap();
      if (!s.distinct_ids_.used()) {
        return AccumulateEachGroup(p, c, cell_heap, [&](std::uint64_t g) { return &s.distinct_sets_[g]; });
      }
      const std::uint64_t groups = s.distinct_sets_.size();
      if (p.agg_type == agg_type::kCount && p.original_type >= 0 && p.original_type < type_code::kNumCodes) {
        qor::vector<std::uint64_t> counts(groups, 0, qor::allocator<std::uint64_t>(heap));
        s.distinct_ids_.Count(groups, counts.data());
        return AppendByGroup(c, counts, nullptr);
      }
      qor::vector<qor::btree::btree_set> sets(groups, qor::btree::btree_set(qor::allocator<std::uint64_t>(heap)),
                                             qor::allocator<qor::btree::btree_set>(heap));
      const std::shared_ptr<Dictionary> dictionary = relation.GetDictionary(p.agg_column);
      VisitValueType(relation.GetDataType(p.agg_column), [&](auto tag) {
        using T = typename decltype(tag)::type;
        const detail::PageReader<T> pages(*dictionary);
        std::uint64_t walked = 0;
        s.distinct_ids_.ForEachPair(groups, [&](std::uint64_t g, std::uint64_t id) {
          if (walked++ % kChunkRows == 0) context.ThrowIfCanceled();
          sets[g].insert_unique(pages.Word(id));
        });
      });
      AccumulateEachGroup(p, c, cell_heap, [&](std::uint64_t g) { return &sets[g]; });
    } catch (...) {
      RethrowWithTrail(Name("BuildDistinctResultColumn").c_str());
    }
  }

  // Column c's DISTINCT cell of each group, in enumeration order, from the
  // set set_of(group id) gives; of the groups' failures the error of the
  // first (total_failure.h), raised again from its group's set.
  template <class SetOf>
  void AccumulateEachGroup(const AggregationParam& p, std::uint16_t c, void* cell_heap, const SetOf& set_of) const {
    TotalFailure failure;
    const std::string trail = CurrentTrail();
    EachGroup([&](const auto&, std::uint64_t g) {
      if (failure.settled()) return;
      try {
        AccumulateDistinct({p.agg_type, p.original_type, 0, cell_heap, set_of(g), c, &result});
      } catch (...) {
        const TotalFailure met = NoteTotalFailure(0, g, trail);
        if (met.Before(failure)) failure = met;
      }
    });
    if (!failure.failed()) return;
    AccumulateDistinct({p.agg_type, p.original_type, 0, cell_heap, set_of(failure.group), c, &result});
    RethrowTotalFailure(failure);
  }

  // Column c (int64) from one word per group id, in group enumeration
  // order: one bulk load, then the node ids by group; nulls (null: none)
  // marks the groups that are NULL.
  void AppendByGroup(std::uint16_t c, const qor::vector<std::uint64_t>& words, const std::uint64_t* nulls) const {
    const std::uint64_t n = words.size();
    const std::function<void()> check = [this] { context.ThrowIfCanceled(); };
    NodeIds node_ids(n, qor::default_init_allocator<std::uint64_t>(heap));
    CheckedBulkLoad<std::int64_t>(result, c, n, words.data(), nulls, static_cast<std::int32_t>(num_threads),
                                  node_ids.data(), check);
    context.ThrowIfCanceled();
    const std::uint64_t k = result.GetNumKeys(c);
    AppendRows(c, k > 0 ? k - 1 : 0, [&](const auto&, std::uint64_t g) {
      return nulls != nullptr && ((nulls[g / 64] >> (g % 64)) & 1) ? kNullNodeId : node_ids[g];
    });
  }

  // f(key, group id) for every group in enumeration order, the request's
  // cancellation checked before each kChunkRows groups.
  template <class F>
  void EachGroup(F&& f) const {
    std::uint64_t walked = 0;
    ForEachGroup(maps, [&](const auto& key, std::uint64_t g) {
      if (walked++ % kChunkRows == 0) context.ThrowIfCanceled();
      f(key, g);
    });
  }

  // Column c's rows, one per group in enumeration order: f(key, group id)
  // gives the row's node id (at most max_node_id) or kNullNodeId. Dense
  // groups are written map by map on several threads, and so are the
  // groups of a single array map, piece by piece of its keys (a node id per
  // row; the NULL rows are set afterwards, in row order).
  template <class F>
  void AppendRows(std::uint16_t c, std::uint64_t max_node_id, F&& f) const {
    result.BatchAppendStart(c, rows, max_node_id);
    if constexpr (Kind == keys::kArray) {
      if (!dense && maps.size() == 1 && maps[0] && WalksInKeyPieces(rows)) {
        AppendInKeyPieces(c, *maps[0], f);
        result.BatchAppendEnd(c, rows);
        return;
      }
    }
    if (!dense || maps.size() < 2) {
      std::uint64_t i = 0;
      EachGroup([&](const auto& key, std::uint64_t g) {
        const std::uint64_t id = f(key, g);
        if (id == kNullNodeId) {
          result.SetNull(c, i);
        } else {
          result.BatchAppend(c, i, id);
        }
        ++i;
      });
      result.BatchAppendEnd(c, rows);
      return;
    }
    using Rows = qor::vector<std::uint64_t>;
    qor::vector<Rows> null_rows(maps.size(), Rows(qor::allocator<std::uint64_t>(heap)), qor::allocator<Rows>(heap));
    Column& column = *result.GetColumn(c);
    qor::parallel_for(oneapi::tbb::blocked_range<std::uint64_t>(0, maps.size(), 1), [&](const auto& range) {
      for (std::uint64_t m = range.begin(); m != range.end(); ++m) {
        if (!maps[m]) continue;
        std::uint64_t walked = 0;
        for (auto it = maps[m]->begin(); !(it == maps[m]->end()); ++it) {
          if (walked++ % kChunkRows == 0) context.ThrowIfCanceled();
          const std::uint64_t g = it.value();
          const std::uint64_t id = f(it.key(), g);
          if (id == kNullNodeId) {
            null_rows[m].push_back(g);
          } else {
            column.BatchAppend(g, id);
          }
        }
      }
    });
    for (const Rows& list : null_rows) {
      for (const std::uint64_t r : list) result.SetNull(c, r);
    }
    result.BatchAppendEnd(c, rows);
  }

  // AppendRows over one array map: its keys enumerate in ascending order,
  // so a key's row is the count of present keys below it, and each piece
  // of keys starts at the row its predecessors' counts give.
  template <class F>
  void AppendInKeyPieces(std::uint16_t c, const Map& map, F& f) const {
    const BaseDynamicBitmap& present = map.presence();
    const std::uint64_t extent = map.extent();
    using Rows = qor::vector<std::uint64_t>;
    const Rows first_row =
        KeyPieceStarts(extent, heap, [&](std::uint64_t a, std::uint64_t b) { return present.CountSet(a, b); });
    qor::vector<Rows> null_rows(KeyPieces(extent), Rows(qor::allocator<std::uint64_t>(heap)),
                                qor::allocator<Rows>(heap));
    Column& column = *result.GetColumn(c);
    const std::uint64_t* const slots = map.values();
    ForEachKeyPiece(extent, [&](std::uint64_t p, std::uint64_t a, std::uint64_t b) {
      context.ThrowIfCanceled();
      std::uint64_t row = first_row[p];
      present.ForEachSetWord(a, b, [&](std::uint64_t base, std::uint64_t word) {
        for (; word != 0; word &= word - 1) {
          const std::uint64_t key = base + static_cast<std::uint64_t>(std::countr_zero(word));
          const std::uint64_t id = f(key, slots[key]);
          if (id == kNullNodeId) {
            null_rows[p].push_back(row);
          } else {
            column.BatchAppend(row, id);
          }
          ++row;
        }
      });
    });
    for (const Rows& list : null_rows) {
      for (const std::uint64_t r : list) result.SetNull(c, r);
    }
  }

  // One cell per group from the group's values and their row counts.
  void BuildWithinGrouptResultColumn(std::uint16_t c) const {
    try {
      const AggregationParam& p = aggregates[c - num_group_by];
      const GroupStates& s = results[c - num_group_by];
      EachGroup([&](const auto&, std::uint64_t g) {
        AccumulateWithinGroup({p.agg_type, p.original_type, 0, &context, &s.within_group_maps_[g], c, &result, &p});
      });
    } catch (...) {
      RethrowWithTrail(Name("BuildWithinGrouptResultColumn").c_str());
    }
  }
};

}  // namespace qor::zo::engine::agg
