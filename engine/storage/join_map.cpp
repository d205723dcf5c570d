/*
 * Resolves rows of a joined relation to rows of one dimension, and from there to node ids of a
 * dimension column. The constructor takes over the row lists per fact key and, when no list holds
 * more than one row, flattens them into unique_rows_, which the block path then prefers.
 * ScanFactNodeID cuts its input into blocks, lets DimensionRows turn each into dimension rows
 * through the derived class's key read, and reads the column there. Translate resolves a single
 * cell straight from the lists. FillNullFlags calls a virtual of the derived class, so it has to
 * wait for the derived constructor.
 */
#include "engine/storage/join_map.h"

#include <oneapi/tbb/blocked_range.h>

#include <algorithm>
#include <atomic>

#include "engine/base/parallel.h"
#include "engine/base/trail.h"
#include "engine/storage/expr_relation_access.h"

namespace qor::zo::engine {
namespace {

// One null word covers exactly one block, which is why off / kBlock below is a word index; it is
// also the most rows DoScanFactNodeID accepts.
constexpr std::uint64_t kBlock = 64;
// The fact keys one task of the dense rows' build takes.
constexpr std::uint64_t kUniqueRowsGrain = std::uint64_t{1} << 18;

// Whether the n rows are consecutive, starting at rows[0].
bool IsRun(const std::uint64_t* rows, std::uint64_t n) noexcept {
  bool run = true;
  // Folds every comparison into one flag instead of leaving early, so the loop has no
  // data-dependent branch. Rows 5, 6, 8 fail at i = 2, where 7 is expected; a single row is a run.
  for (std::uint64_t i = 1; i < n; ++i) run &= rows[i] == rows[0] + i;
  return run;
}

}  // namespace

// The try covers the member initializers too, so a failed copy of the delta rows also reaches the
// handler. A stride or sub-stride of 0 becomes 1, which keeps the level arithmetic from dividing
// by zero.
JoinMap::JoinMap(std::uint8_t join_type, const Relation& dimension, const qor::vector<std::uint64_t>& delta_row_ids,
                 std::uint64_t stride, std::uint64_t sub_stride, FactDimRows&& fact_nid_to_dim_rids) try
    : join_type_(join_type),
      delta_row_ids_(delta_row_ids),
      stride_(stride == 0 ? 1 : stride),
      sub_stride_(sub_stride == 0 ? 1 : sub_stride),
      fact_nid_to_dim_rids_(std::move(fact_nid_to_dim_rids)),
      unique_rows_(qor::allocator<std::uint32_t>(delta_row_ids.get_allocator().heap())),
      null_bitmap_(dimension.GetNumColumns(), false, qor::allocator<void>(delta_row_ids.get_allocator().heap())) {
  KeepUniqueRows();
} catch (...) {
  RethrowWithTrail("qor::zo::engine::JoinMap::JoinMap");
}

JoinMap::~JoinMap() = default;

bool JoinMap::FactKeyColumn(const Relation&, AnyColumn*, std::int32_t*) const { return false; }

// Reads each list's word directly: 0 is an empty list, and a set low bit means one row stored in
// the remaining bits, so word 15 is row 7. Any other word, or a row id that does not fit below
// kNoRow, gives up the dense form.
void JoinMap::KeepUniqueRows() {
  const std::uint64_t keys = fact_nid_to_dim_rids_.size();
  // The extra entry gives keyless rows a valid index, so readers can gather from the array without
  // a separate case. It also keeps the array non-empty when there are no keys.
  unique_rows_.resize(static_cast<std::size_t>(keys + 1));
  unique_rows_[keys] = kNoRow;
  std::atomic<bool> unique{true};
  const ElementOfFactNidToDimRid* lists = fact_nid_to_dim_rids_.data();
  std::uint32_t* rows = unique_rows_.data();
  qor::parallel_for(oneapi::tbb::blocked_range<std::uint64_t>(0, keys, kUniqueRowsGrain),
                    [&](const oneapi::tbb::blocked_range<std::uint64_t>& range) {
                      for (std::uint64_t k = range.begin(); k != range.end(); ++k) {
                        const std::uint64_t word = lists[k].word();
                        if (word == 0) {
                          rows[k] = kNoRow;
                        } else if ((word & 1) != 0 && (word >> 1) < kNoRow) {
                          rows[k] = static_cast<std::uint32_t>(word >> 1);
                        } else {
                          // Tasks only ever store false and the flag is read after parallel_for
                          // returns, so relaxed order is enough. The return ends this range only;
                          // other ranges may still run.
                          unique.store(false, std::memory_order_relaxed);
                          return;
                        }
                      }
                    });
  // Swapping with an empty vector gives the memory back, which clear() would not. Emptiness is
  // what tells DimensionRows to use the lists.
  if (!unique.load()) qor::vector<std::uint32_t>(unique_rows_.get_allocator()).swap(unique_rows_);
}

void JoinMap::FillNullFlags(const Relation& fact, const Relation& dimension) {
  const bool delta_without_row =
      std::find(delta_row_ids_.begin(), delta_row_ids_.end(), kNone) != delta_row_ids_.end();
  // Each of these can leave a joined row without any dimension row, which makes every column null
  // at once; a null inside the dimension concerns its own column only.
  const bool always = (join_type_ & 1) != 0 || delta_without_row || HasNullValue(fact);
  const std::uint16_t n = dimension.GetNumColumns();
  for (std::uint16_t c = 0; c < n; ++c) {
    if (always || dimension.HasNullValue(c)) {
      null_bitmap_.set(c);
    } else {
      null_bitmap_.reset(c);
    }
  }
}

std::uint64_t JoinMap::RowOfList(const ElementOfFactNidToDimRid& element, std::uint64_t k,
                                 bool levels) const noexcept {
  const std::uint64_t n = element.size();
  if (n == 0) return kNone;
  if (n == 1 || !levels) return element.at(0);
  // With stride 12 and sub-stride 4, k = 21 gives 21 % 12 = 9 and 9 / 4 = 2, the third row of the
  // list.
  const std::uint64_t level = (k % stride_) / sub_stride_;
  return level < n ? element.at(level) : kNone;
}

bool JoinMap::Translate(const Relation& fact, std::uint64_t k, std::uint64_t f, std::uint64_t* dimension_row) const {
  // Must come before the key read: a row without a key reads key 0, which is also a valid list
  // index.
  if (IsNull(fact, f)) return false;
  const std::uint64_t key = GetNodeID(fact, f);
  if (key >= fact_nid_to_dim_rids_.size()) return false;
  const ElementOfFactNidToDimRid& element = fact_nid_to_dim_rids_[key];
  if (element.empty()) return false;
  const std::uint64_t level = (k % stride_) / sub_stride_;
  if (level >= element.size()) return false;
  *dimension_row = element.at(level);
  return true;
}

// Handles each block in one of three ways: a plain run of fact rows, delta rows only, or a mix
// that needs a fact row worked out per entry.
void JoinMap::DimensionRows(const Relation& fact, std::uint64_t r, std::uint64_t fact_rows, std::uint64_t count,
                            const std::uint64_t* rows, std::uint64_t* dimension_rows, bool sequential) const {
  const std::uint64_t base = r * fact_rows;
  const std::uint64_t lists = fact_nid_to_dim_rids_.size();
  const bool levels = r > 1;
  const std::uint32_t* unique = unique_rows_.empty() ? nullptr : unique_rows_.data();
  for (std::uint64_t off = 0; off < count; off += kBlock) {
    const std::uint64_t n = std::min(kBlock, count - off);
    const std::uint64_t* block = rows + off;
    std::uint64_t* out = dimension_rows + off;
    std::uint64_t fact_key[kBlock];
    std::uint64_t fact_nulls = 0;
    // One iteration and a run of rows before the delta rows: the joined
    // rows are the fact rows themselves.
    if (r == 1 && block[n - 1] < base && (sequential || IsRun(block, n))) {
      DoScanFactNodeID(fact, block, n, true, fact_key, &fact_nulls);
      for (std::uint64_t i = 0; i < n; ++i) {
        const bool none = ((fact_nulls >> i) & 1) != 0 || fact_key[i] >= lists;
        if (unique != nullptr) {
          const std::uint32_t row = unique[none ? lists : fact_key[i]];
          // The 32-bit marker has to be replaced, not widened: widened it would be 4294967295,
          // which looks like a row id.
          out[i] = row == kNoRow ? kNone : row;
        } else {
          out[i] = none ? kNone : RowOfKey(fact_key[i], 0, false);
        }
      }
      continue;
    }
    // Delta rows only: their dimension rows are listed.
    bool all_delta = true;
    for (std::uint64_t i = 0; i < n; ++i) all_delta &= block[i] >= base;
    if (all_delta) {
      for (std::uint64_t i = 0; i < n; ++i) {
        // With r = 3 and fact_rows = 100, base is 300 and joined row 302 is delta row 2. An index
        // past the list reads as none.
        const std::uint64_t d = block[i] - base;
        out[i] = d < delta_row_ids_.size() ? delta_row_ids_[d] : kNone;
      }
      continue;
    }
    std::uint64_t fact_row[kBlock];
    // The rows are a run of fact rows when they are consecutive and none is
    // a delta row (one iteration), or when their fact rows are (several).
    bool contiguous = block[0] < base;
    if (r == 1) {
      for (std::uint64_t i = 0; i < n; ++i) {
        fact_row[i] = block[i] < base ? block[i] : kNone;
        contiguous = contiguous && fact_row[i] == block[0] + i;
      }
    } else {
      // With 100 fact rows, joined rows 198, 199, 200 show fact rows 98, 99, 0, so the wrap ends
      // the run. When fact_rows is 0, base is 0 too and the modulo is never reached.
      const std::uint64_t start = block[0] < base ? block[0] % fact_rows : kNone;
      for (std::uint64_t i = 0; i < n; ++i) {
        fact_row[i] = block[i] < base ? block[i] % fact_rows : kNone;
        contiguous = contiguous && fact_row[i] == start + i;
      }
    }
    // Delta rows go in as all ones; whatever comes back for them is ignored below.
    DoScanFactNodeID(fact, fact_row, n, contiguous, fact_key, &fact_nulls);
    for (std::uint64_t i = 0; i < n; ++i) {
      if (block[i] < base) {
        const bool none = ((fact_nulls >> i) & 1) != 0 || fact_key[i] >= lists;
        if (unique != nullptr) {
          // A unique dimension shows its row at every level combination.
          const std::uint32_t row = unique[none ? lists : fact_key[i]];
          out[i] = row == kNoRow ? kNone : row;
        } else {
          // Joined row 230 over 100 fact rows is fact row 30 at level combination 2.
          out[i] = none ? kNone : RowOfKey(fact_key[i], levels ? block[i] / fact_rows : 0, levels);
        }
      } else {
        const std::uint64_t d = block[i] - base;
        out[i] = d < delta_row_ids_.size() ? delta_row_ids_[d] : kNone;
      }
    }
  }
}

template <class W>
std::pair<W*, std::uint64_t*> JoinMap::ScanFactNodeID(const Relation& fact, const AnyColumn& column, std::uint64_t r,
                                                      std::uint64_t fact_rows, std::uint64_t count,
                                                      const std::uint64_t* rows, W* node_ids,
                                                      std::uint64_t* null_words, bool sequential) const {
  try {
    for (std::uint64_t off = 0; off < count; off += kBlock) {
      const std::uint64_t n = std::min(kBlock, count - off);
      std::uint64_t dimension_row[kBlock];
      // Passes at most one block, and a slice of consecutive rows is still consecutive, so the
      // sequential promise carries over.
      DimensionRows(fact, r, fact_rows, n, rows + off, dimension_row, sequential);
      // The hint is random even for sequential joined rows, because dimension rows follow the fact
      // keys and not the row order.
      column.BlockReadNodeID<W>(n, dimension_row, kRandom, node_ids != nullptr ? node_ids + off : nullptr,
                                null_words != nullptr ? null_words + off / kBlock : nullptr);
    }
    return {node_ids, null_words};
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::JoinMap::ScanFactNodeID");
  }
}

template <class W>
std::pair<W*, std::uint64_t*> JoinMap::ScanFactNodeID(const Relation& fact, const Relation& dimension,
                                                      std::uint16_t column, std::uint64_t r, std::uint64_t fact_rows,
                                                      std::uint64_t count, const std::uint64_t* rows, ScanType,
                                                      W* node_ids, std::uint64_t* null_words) const {
  // Returns before the column reader is built, so an empty read does not touch the dimension.
  if (count == 0) return {node_ids, null_words};
  try {
    const AnyColumn reader(dimension, column);
    return ScanFactNodeID<W>(fact, reader, r, fact_rows, count, rows, node_ids, null_words);
  } catch (...) {
    RethrowWithTrail("qor::zo::engine::JoinMap::ScanFactNodeID");
  }
}

#define TV_JOIN_MAP_SCAN_INSTANCE(W)                                                                      \
  template std::pair<W*, std::uint64_t*> JoinMap::ScanFactNodeID<W>(                                     \
      const Relation&, const Relation&, std::uint16_t, std::uint64_t, std::uint64_t, std::uint64_t,     \
      const std::uint64_t*, ScanType, W*, std::uint64_t*) const;                                        \
  template std::pair<W*, std::uint64_t*> JoinMap::ScanFactNodeID<W>(const Relation&, const AnyColumn&, \
                                                                    std::uint64_t, std::uint64_t,      \
                                                                    std::uint64_t, const std::uint64_t*, W*, \
                                                                    std::uint64_t*, bool) const;
// The header declares these instances extern, so the definitions used by other files come from
// here.
TV_FOR_EACH_NODE_ID_WIDTH(TV_JOIN_MAP_SCAN_INSTANCE)
#undef TV_JOIN_MAP_SCAN_INSTANCE

}  // namespace qor::zo::engine
