#pragma once
// The running state of one aggregate over every group one worker has found:
// per group one 8-byte state word and one null bit (agg_kind 0 and 1), a set
// of distinct value keys or the node ids met per group (2) or a map from
// value key to count (3). Group ids are dense (0, 1, 2, ... in order of
// first appearance), or the groups' keys where a worker numbers them by key
// (GroupBy::ByKey: the containers then cover every key, those of keys not
// met in their fresh state), and index every per-group container. A worker
// keeps one record per aggregate, in descriptor order; the record belongs
// to one thread at a time, unlocked.
//
// Invariants once a chunk has been grouped or a merge step has finished:
// the containers agg_kind selects hold one entry per group and the others
// are empty; nulls_ has as many bits as values_ has words; for Sum and
// Sumsq over Decimal, decimals_ holds one owner per group and values_[g] is
// the address of the Decimal owned by decimals_[g] (but for a wide sum:
// below). Nothing is shortened
// while the worker runs.
//
// State words: numbers (int64, double bits), packed Date (low 32 bits),
// Time, Timestamp and Interval values, or addresses: of a string or Decimal
// in a page of the argument column's dictionary (which the aggregation keeps
// alive and unchanged), or of the group's own Decimal accumulator.
//
// overflow_ is set (never cleared) by a Sum or Sumsq addition that leaves its
// range; the aggregation fails with 0x80100002 after the reduction.
//
// Fields are destroyed in reverse order of declaration: within_group_maps_,
// decimals_ (each Decimal freed once, on its own heap), distinct_sets_,
// nulls_, values_.
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>

#include "engine/agg/btree_set.h"
#include "engine/agg/distinct_ids.h"
#include "engine/agg/wide_sums.h"
#include "engine/base/containers.h"
#include "engine/base/date_time.h"
#include "engine/base/decimal.h"
#include "engine/base/dynamic_bitmap.h"

namespace qor::zo::engine::agg {

// Owns one Decimal on a heap; moving leaves the source empty.
class DecimalHolder {
 public:
  DecimalHolder() noexcept = default;
  DecimalHolder(DecimalHolder&& other) noexcept
      : heap_(other.heap_), value_(std::exchange(other.value_, nullptr)) {}
  DecimalHolder& operator=(DecimalHolder&& other) noexcept;
  DecimalHolder(const DecimalHolder&) = delete;
  DecimalHolder& operator=(const DecimalHolder&) = delete;
  ~DecimalHolder() { Release(); }

  // Takes value, allocated on heap; frees what was held before.
  void Reset(void* heap, Decimal* value) noexcept;
  // Frees the Decimal; the holder is empty afterwards.
  void Release() noexcept;

  void* heap() const noexcept { return heap_; }
  Decimal* get() const noexcept { return value_; }

 private:
  void* heap_ = nullptr;  // null: the singleton heap
  Decimal* value_ = nullptr;
};

// The hash of the WITHIN GROUP maps: FNV-1a over the key's 8 bytes, least
// significant first.
struct ValueKeyHash {
  std::size_t operator()(std::uint64_t key) const noexcept { return static_cast<std::size_t>(HashWord(&key, 8)); }
};

using WithinGroupMap = std::unordered_map<std::uint64_t, std::uint64_t, ValueKeyHash, std::equal_to<std::uint64_t>,
                                          qor::allocator<std::pair<const std::uint64_t, std::uint64_t>>>;

// The state words: new words are left unwritten (every path that grows the
// vector writes each new word before it is read), so that a large vector is
// first touched by the threads that fill it.
using StateWords = qor::vector<std::uint64_t, qor::default_init_allocator<std::uint64_t>>;

struct GroupStates {
  // Every container empty on heap (null: the singleton heap).
  explicit GroupStates(void* heap = nullptr);
  GroupStates(GroupStates&&) noexcept = default;
  GroupStates& operator=(GroupStates&&) noexcept = default;

  void* heap() const noexcept { return values_.get_allocator().heap(); }
  // The number of groups the record covers for its agg_kind.
  std::uint64_t GroupCount(std::uint8_t agg_kind) const noexcept;

  bool overflow_ = false;
  StateWords values_;
  BaseDynamicBitmap nulls_;
  qor::vector<qor::btree::btree_set> distinct_sets_;
  qor::vector<DecimalHolder> decimals_;
  qor::vector<WithinGroupMap> within_group_maps_;
  // A DISTINCT aggregate's (group, node id) pairs, when its rows mark node
  // ids instead of inserting values into distinct_sets_ (whose entries then
  // stay empty).
  DistinctIds distinct_ids_;
  // An exact Sum or Sumsq summed as integers (wide_sums.h): values_ is left
  // unwritten until FinishWideSums rounds the groups' totals into it; null
  // for every other aggregate.
  std::unique_ptr<WideSums> wide_;
};

// The reservation made when a worker creates the record: 16,384 entries of
// the containers agg_kind uses (values_ and 256 words of nulls_ for 0 and 1,
// distinct_sets_ for 2, within_group_maps_ for 3) and, for Sum or Sumsq whose
// original_type is Decimal, 16,384 holders; only where capacity is smaller.
inline constexpr std::uint64_t kReservedGroups = 16384;
void ReserveGroupStates(GroupStates& states, std::uint8_t agg_type, std::uint8_t agg_kind,
                        std::int32_t original_type);
// The same reservation for groups entries.
void ReserveGroupStates(GroupStates& states, std::uint8_t agg_type, std::uint8_t agg_kind, std::int32_t original_type,
                        std::uint64_t groups);

// Whether a new group of agg_type starts with its null bit set.
constexpr bool StartsNull(std::uint8_t agg_type, bool null_free) noexcept {
  return agg_type == 1 ? false : (agg_type == 0 || agg_type == 5) ? !null_free : true;
}

}  // namespace qor::zo::engine::agg
