/*
 * Collects, for each fact key, the dimension rows that join to it, and separately the rows that
 * match no fact key when the join type keeps them. Ranges of dimension rows are scanned in
 * parallel into linked lists, whose links all live in one shared vector with an entry per row.
 * Neighbouring ranges are then joined by linking tail to head, which keeps the lists ascending
 * without copying rows. Only when the reduction is complete are the lists walked and copied to the
 * output, and the link vector is emptied after the last walk.
 */
#include "engine/join/fact_to_dim_map.h"

#include <algorithm>

#include "engine/base/trail.h"
#include "engine/join/compound_keys.h"
#include "engine/join/join_passes.h"

namespace qor::zo::engine::join {
namespace {

// Marks the end of a list and the absence of a key. As a key it fails every comparison with
// num_keys, so such a row goes to Unmatched.
constexpr std::uint64_t kNone = ~std::uint64_t{0};
// The fewest keys a task of the list conversion takes.
constexpr std::uint64_t kKeyGrain = 16384;

// Rows 3 and 7 of one key give head 3, tail 7 and count 2, with link[3] = 7 and link[7] still all
// ones. Head and tail are meaningful only while count is not 0.
struct ListHeader {
  std::uint64_t head = kNone;
  std::uint64_t tail = kNone;
  std::uint64_t count = 0;
};

// The lists of one part of the reduction: one per fact key and the
// unmatched rows, threaded through the shared link vector.
struct Lists {
  // Indexed by fact key. A default-made Lists has no headers, so a part must be sized to num_keys
  // before it is scanned into.
  qor::vector<ListHeader> headers;
  ListHeader unmatched;
};

// Rows must arrive in ascending order. The new tail's own link is not written, because the vector
// was filled with the end mark before the scan.
inline void Append(ListHeader& list, std::uint64_t row, std::uint64_t* link) noexcept {
  if (list.count != 0) {
    link[list.tail] = row;
  } else {
    list.head = row;
  }
  list.tail = row;
  ++list.count;
}

// Appends upper's rows after lower's: upper covers the rows right after
// lower's, so the lists stay ascending.
inline void Concatenate(ListHeader& lower, const ListHeader& upper, std::uint64_t* link) noexcept {
  // Without this return an empty upper list would overwrite the tail with the end mark, and the
  // next append would index link with it.
  if (upper.count == 0) return;
  if (lower.count != 0) {
    // Lists 2, 5 and 9, 12 are joined by link[5] = 9 alone; the tail becomes 12 and the count 4.
    link[lower.tail] = upper.head;
  } else {
    lower.head = upper.head;
  }
  lower.tail = upper.tail;
  lower.count += upper.count;
}

// What the parallel scans share. A scan changes only the Lists it is given and the link entries of
// rows in its own range, so ranges need no locking between them.
struct Scan {
  const Context& context;
  const Relation& dimension;
  const JoinParam& param;
  const DimToFactNodeIds& dim_to_fact_nid;
  const CompoundMap& compound_map;
  const qor::vector<DimToFactNodeIds>& translations;
  // A row joins at most one list, so one entry per row serves every list of every part.
  std::uint64_t* link;
  std::uint64_t num_keys;
  bool keep;  // "Right" or "Full": unmatched rows are kept

  void Unmatched(Lists& lists, std::uint64_t row) const {
    // When the join does not keep such rows, the row enters no list and is left out of both
    // outputs.
    if (keep) Append(lists.unmatched, row, link);
  }

  // Single-column key of width W, looking for nulls when Nulls, its node
  // ids translated at their rank among the entries' keys when Sparse.
  template <class W, bool Nulls, bool Sparse>
  void Single(Lists& lists, std::uint64_t first, std::uint64_t end) const {
    try {
      const ResultBitmap visible = dimension.GetResultBitmap();
      const BitmapIntersection selection(visible.get(), nullptr);
      const AnyColumn column(dimension, param.columns[0].right_column);
      const ScanType scan = selection.SelectsAll() ? kSequential : kRandom;
      const std::uint64_t* translation = dim_to_fact_nid.fact.data();
      // The size of the translation, not num_keys: the first bounds the lookup by node id or slot,
      // the second bounds the fact key it gives.
      const std::uint64_t translated = dim_to_fact_nid.fact.size();
      const KeySlots& slots = dim_to_fact_nid.slots;
      ForEachBatch(context, selection, first, end, [&](const std::uint64_t* rows, std::uint64_t n) {
        W buffer[kBlockRows];
        std::uint64_t null_word = 0;
        const auto read = column.BlockReadNodeID<W>(n, rows, scan, buffer, Nulls ? &null_word : nullptr);
        const std::uint64_t nulls = Nulls && read.second != nullptr ? read.second[0] : 0;
        for (std::uint64_t i = 0; i < n; ++i) {
          // For sparse keys the translation is indexed by slot, so the node id must be turned into
          // its slot before the bounds check.
          const std::uint64_t v = Sparse ? slots.SlotOf(read.first[i]) : read.first[i];
          // The null and range tests come before the read of translation. With num_keys 3 and a
          // translation of {2, 7, 0}, node id 0 goes to list 2, node id 1 gives 7 and is
          // unmatched, and node id 5 is unmatched without a read.
          const std::uint64_t f = ((nulls >> i) & 1) != 0 || v >= translated ? kNone : translation[v];
          if (f < num_keys) {
            Append(lists.headers[f], rows[i], link);
          } else {
            Unmatched(lists, rows[i]);
          }
        }
      });
    } catch (...) {
      RethrowWithTrail("qor::zo::engine::join::impl::<unnamed>::CreateFactToDimMap::Call");
    }
  }

  template <int Kind>
  void Compound(Lists& lists, std::uint64_t first, std::uint64_t end) const {
    try {
      try {
        compound_map.Get<Kind>();
        qor::vector<std::uint16_t> columns{qor::allocator<std::uint16_t>(context.GetAllocator())};
        for (const JoinColumnPair& pair : param.columns) columns.push_back(pair.right_column);
        ForEachTranslatedKey<Kind>(context, dimension, columns, compound_map.GetCompressParams(), translations, first,
                                   end, [&](std::uint64_t row, const auto* key) {
                                     // A null key pointer means the row has no compound key to
                                     // look up. An id that Find returns at or beyond num_keys is
                                     // treated the same way.
                                     const std::uint64_t id = key != nullptr ? compound_map.Find<Kind>(*key) : kNone;
                                     if (id < num_keys) {
                                       Append(lists.headers[id], row, link);
                                     } else {
                                       Unmatched(lists, row);
                                     }
                                   });
      } catch (...) {
        RethrowWithTrail("qor::zo::engine::join::impl::<unnamed>::CreateFactToDimMap::CallCompound");
      }
    } catch (...) {
      RethrowWithTrail("qor::zo::engine::join::impl::<unnamed>::CreateFactToDimMap::Call");
    }
  }

  // Picks the scan instance once per range, so the row loops carry no test for width, nulls or
  // sparse keys. Here the key columns are the right ones of each pair, those of the dimension.
  void operator()(Lists& lists, std::uint64_t first, std::uint64_t end) const {
    if (param.columns.size() >= 2) {
      VisitGroupingType(compound_map.GetGroupingType(),
                        [&]<int Kind>(std::integral_constant<int, Kind>) { Compound<Kind>(lists, first, end); });
      return;
    }
    const std::uint16_t key = param.columns[0].right_column;
    const bool nulls = dimension.HasNullValue(key);
    const bool sparse = dim_to_fact_nid.slots.Sparse();
    GetCompressMode(dimension, key, [&]<class W>(W) {
      if (sparse) {
        if (nulls) {
          Single<W, true, true>(lists, first, end);
        } else {
          Single<W, false, true>(lists, first, end);
        }
      } else if (nulls) {
        Single<W, true, false>(lists, first, end);
      } else {
        Single<W, false, false>(lists, first, end);
      }
    });
  }
};

}  // namespace

// fact_nid_to_dim_rids must already have num_keys entries; those of keys without rows are left
// untouched. link is working space whose old content is discarded, while tmp_delta_row_ids is
// resized to the unmatched rows and overwritten.
void MakeFactToDimMap(const Context& context, const Relation& dimension, std::uint64_t num_keys, const JoinParam& param,
                      const DimToFactNodeIds& dim_to_fact_nid, const CompoundMap& compound_map,
                      const qor::vector<DimToFactNodeIds>& translations, qor::vector<std::uint64_t>& link,
                      FactDimRows& fact_nid_to_dim_rids, qor::vector<std::uint64_t>& tmp_delta_row_ids,
                      std::uint64_t min_grain) {
  try {
    const qor::allocator<void> allocator(context.GetAllocator());
    const std::uint32_t threads = context.GetNumThreads();
    const std::uint64_t rows = dimension.GetNumAllocatedRows();
    // Must come before the scan takes link.data(), and the vector must not grow until the lists
    // are copied. The fill value is what ends each walk below.
    link.assign(static_cast<std::size_t>(rows), kNone);
    const Scan scan{context,      dimension,   param,    dim_to_fact_nid,           compound_map,
                    translations, link.data(), num_keys, (param.join_type & 2) != 0};
    const auto new_lists = [&] {
      Lists lists{qor::vector<ListHeader>(qor::allocator<ListHeader>(allocator.heap())), ListHeader{}};
      // Every part has a header for each key, 24 bytes apiece, so a million keys cost about 24 MB
      // per part whatever the number of rows in it.
      lists.headers.resize(static_cast<std::size_t>(num_keys));
      return lists;
    };
    Lists lists = ReduceRows(
        rows, RowGrain(rows, threads, min_grain), Lists{},
        [&](const oneapi::tbb::blocked_range<std::uint64_t>& range, const Lists&) {
          Lists part = new_lists();
          scan(part, range.begin(), range.end());
          return part;
        },
        [&](Lists lower, Lists upper) {
          // Joining two parts visits all the keys, which can take long when there are many, so
          // cancellation is checked here as well.
          context.ThrowIfCanceled();
          std::uint64_t* l = link.data();
          // The order of the arguments matters: upper's rows follow lower's, and swapping them
          // would break the ascending order.
          for (std::uint64_t k = 0; k < num_keys; ++k) Concatenate(lower.headers[k], upper.headers[k], l);
          Concatenate(lower.unmatched, upper.unmatched, l);
          return lower;
        });
    Trace(context, "{Join: {ftod_list_headers.size(): %zu}}", static_cast<std::size_t>(lists.headers.size()));

    const ListHeader* headers = lists.headers.data();
    const std::uint64_t* l = link.data();
    // Each key's list costs more than a row of the scan: the keys are split
    // in parts of fewer of them.
    const std::uint64_t key_grain = RowGrain(num_keys, threads, std::min(min_grain, kKeyGrain));
    // Each key's entry is written by one task and the lists are only read by now, so the copies
    // run without synchronization.
    qor::parallel_for(oneapi::tbb::blocked_range<std::uint64_t>(0, num_keys, key_grain),
                      [&](const oneapi::tbb::blocked_range<std::uint64_t>& range) {
                        for (std::uint64_t k = range.begin(); k != range.end(); ++k) {
                          const ListHeader& h = headers[k];
                          if (h.count == 0) continue;
                          ElementOfFactNidToDimRid& word = fact_nid_to_dim_rids[k];
                          // Sized from the count first; the walk then stores exactly that many
                          // rows, ending at the tail's end mark.
                          word.resize(h.count, allocator, kNone);
                          std::uint64_t p = 0;
                          for (std::uint64_t r = h.head; r != kNone; r = l[r]) word.set(p++, r);
                        }
                      });
    // Ascending like the other lists, and empty when unmatched rows are not kept, since the count
    // is then 0 and the head is the end mark.
    tmp_delta_row_ids.resize(static_cast<std::size_t>(lists.unmatched.count));
    std::uint64_t p = 0;
    for (std::uint64_t r = lists.unmatched.head; r != kNone; r = l[r]) tmp_delta_row_ids[p++] = r;
    link.clear();
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::MakeFactToDimMap");
  }
}

}  // namespace qor::zo::engine::join
