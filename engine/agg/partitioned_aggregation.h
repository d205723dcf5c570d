#pragma once
// The partitioned aggregation of one-word hash keys ("fixed64") with many
// groups: where the workers of the row shares would each build a map of
// nearly every group and the merges would look every key up again, the rows
// are first spread by their keys' hashes over partitions small enough for
// their maps to stay in cache, and each partition is then grouped and
// accumulated on its own (a worker per partition, partitions on all
// threads). No key is in two partitions, so the partitions' workers are
// joined without looking a key up: the groups of partition p follow those of
// partitions 0 to p - 1 (prefix sums of the partitions' group counts give
// each its slots), every partition's states are placed into its slots at
// once on all threads, and its map, renumbered to the slots, moves whole
// into the root's list, so that group id g is result row g.
//
// Taken when the input has at least kPartitionMinRows rows, the context more
// than one thread, the group-by columns' key counts (and null flags) allow
// at least kPartitionMinGroups groups, and every aggregate goes through the
// fused accumulation (which reads the rows of a partition one by one);
// otherwise the row-share workers run as before.
//
// Step 1, on the row shares (the steal rule of the driver): each chunk's
// live rows are listed and keyed as the grouping step keys them, and every
// (key, row) pair is appended to the share's list of its partition (the
// hash's high bits). Step 2, per partition: the map is sized for the
// partition's share of the estimate and an eighth more (at most its rows),
// and the shares' lists in share order are grouped and folded in chunks.
// Step 3: the partitions are placed into their slots. Cancellation is
// checked before each chunk of steps 1 and 2 and before each partition's
// placement; the group limit by each partition and on the union, before
// the states are placed.
// Aggregates other than plain and every-row ones are joined partition by
// partition through the disjoint merge.
// Group order: partition by partition, each in its map's enumeration order
// (as any hash worker's maps enumerate).
#include <oneapi/tbb/blocked_range.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>

#include "engine/agg/aggregate_worker.h"
#include "engine/base/cpu_resource.h"
#include "engine/base/parallel.h"
#include "engine/base/row_shares.h"
#include "engine/keys/agg_hasher.h"

namespace qor::zo::engine::agg {

inline constexpr std::uint64_t kPartitionMinRows = std::uint64_t{1} << 21;
inline constexpr std::uint64_t kPartitionMinGroups = std::uint64_t{1} << 19;
// The groups a partition is meant to hold, and the bounds on the count.
inline constexpr std::uint64_t kPartitionGroups = 8192;
inline constexpr std::uint64_t kMinPartitions = 64;
inline constexpr std::uint64_t kMaxPartitions = 1024;

// At most the product of the group-by columns' key counts (one more for a
// column with nulls), and at most rows.
std::uint64_t EstimateGroups(const Relation& relation, const qor::vector<std::uint16_t>& group_by,
                             std::uint64_t rows);

// Where the workers of an aggregation split its groups rather than its
// rows: each worker reads every row and takes those whose keys' hashes lie
// in its class of keys, so that no group sits in two workers. That serves
// where a group's state is large in every worker that meets it (many
// groups, each in nearly every row share): a Sum of Decimals without
// integer forms keeps an exact side sum per group, a double Sumsq two
// integers, and a double Sum of values that spread beyond its integer
// side sums in most groups (wide_sums.h). The rows' keys are read once per
// worker; a group's rows are folded in row order.
enum class KeyClasses : std::uint8_t {
  kOff,
  // A grouped aggregation of at least kPartitionMinRows rows, the
  // group-by columns' key counts allowing kPartitionMinGroups groups, with
  // such a sum, every aggregate in the fused pass.
  kWhereLarge,
  // Every grouped aggregation with every aggregate in the fused pass (for
  // tests: the road against the others over small tables).
  kEverywhere,
};

// Whether the size and the workers (two at the least) of an aggregation
// of rows rows let its workers split the groups (the aggregates are
// checked by the workers).
bool SplitsGroups(const WorkerInputs& in, std::uint64_t rows, std::uint32_t workers, KeyClasses key_classes);

using PartitionMap = GroupMap<keys::kFixed64>;

// One partition's groups and states, and the first slot its groups take.
struct PartitionGroups {
  MapList<PartitionMap>* maps;
  qor::vector<GroupStates>* states;
  std::uint64_t base;
};

// Whether PlacePartitions serves the aggregates (plain and every-row
// states: one word and one null bit per group, Decimal holders, wide
// sums with their side sums).
bool PlacesPartitions(const AggregationParams& aggregates) noexcept;

// target (one record per aggregate) takes the groups of disjoint
// partitions, total in all: partition p's groups at slots base_p on, in its
// maps' enumeration order, every map renumbered so (group id = slot); the
// overflow flags are ORed. The partitions are placed in parallel
// (cancellation checked before each); their states are left moved from.
void PlacePartitions(const Context& context, const AggregationParams& aggregates,
                     const qor::vector<PartitionGroups>& parts, std::uint64_t total, qor::vector<GroupStates>& target);

// The partitioned aggregation's root worker, or null when it does not serve
// (the caller then runs the row-share workers). share_steps: the rows a
// share takes at a time (0: its whole share), as the driver's steal rule;
// *dense is set when the root's group ids are its enumeration order.
template <class Source, int Kind>
std::shared_ptr<AggregateWorker<Source, Kind>> AggregatePartitioned(const WorkerInputs& in, std::uint64_t rows,
                                                                   std::uint64_t min_grain,
                                                                   std::uint64_t share_steps, bool* dense) {
  using Worker = AggregateWorker<Source, Kind>;
  using Key = typename Worker::Key;
  static_assert(std::is_same_v<Key, std::uint64_t>);
  const std::uint32_t threads = in.num_threads;
  if (threads < 2 || rows < kPartitionMinRows) return nullptr;
  const std::uint64_t groups = EstimateGroups(in.relation, in.group_by, rows);
  if (groups < kPartitionMinGroups) return nullptr;
  void* const heap = in.context.GetAllocator().heap();
  auto first = std::make_shared<Worker>(in, false);
  if (!first->TakesListedRows()) return nullptr;

  const std::uint64_t parts =
      std::clamp<std::uint64_t>(std::bit_ceil(groups / kPartitionGroups), kMinPartitions, kMaxPartitions);
  const int shift = 64 - std::countr_zero(parts);
  struct Pair {
    std::uint64_t key;
    std::uint64_t row;
  };
  using PairList = qor::vector<Pair>;
  using ShareLists = qor::vector<PairList>;

  std::uint64_t grain = std::max<std::uint64_t>((rows + threads - 1) / threads, min_grain);
  const std::uint32_t pieces = ThreadsForGrain(rows, grain);
  qor::vector<ShareLists> lists{qor::allocator<ShareLists>(heap)};
  {
    CalculateCpuResource grant(pieces);
    grain = GrainForGrant(rows, grain, pieces, grant.GetNumThreads());
    RowShares shares(rows, ThreadsForGrain(rows, grain), share_steps, heap);
    lists.reserve(shares.size());
    for (std::uint32_t i = 0; i < shares.size(); ++i) {
      lists.emplace_back(parts, PairList(qor::allocator<Pair>(heap)), qor::allocator<PairList>(heap));
    }
    const std::uint64_t expected = rows / shares.size() / parts + 64;
    qor::parallel_for(oneapi::tbb::blocked_range<std::uint64_t>(0, shares.size(), 1), [&](const auto& range) {
      for (std::uint64_t s = range.begin(); s != range.end(); ++s) {
        const auto own = static_cast<std::uint32_t>(s);
        ShareLists& mine = lists[s];
        for (PairList& list : mine) list.reserve(expected);
        Worker keyer(in, false);
        qor::vector<std::uint64_t> row_ids(kChunkRows, 0, qor::allocator<std::uint64_t>(heap));
        qor::vector<Key> keys(kChunkRows, Key{}, qor::allocator<Key>(heap));
        shares.EachStep(own, share_steps != 0, [&](std::uint64_t begin, std::uint64_t end) {
          for (std::uint64_t b = begin; b < end;) {
            in.context.ThrowIfCanceled();
            const std::uint64_t e = b + std::min(end - b, kChunkRows);
            const std::uint64_t n = keyer.PackKeys(b, e, row_ids.data(), keys.data());
            for (std::uint64_t r = 0; r < n; ++r) {
              mine[keys::AggHasher{}(keys[r]) >> shift].push_back({keys[r], row_ids[r]});
            }
            b = e;
          }
        });
      }
    });
  }

  const std::uint64_t group_share = groups / parts;
  qor::vector<std::shared_ptr<Worker>> partials(parts, nullptr, qor::allocator<std::shared_ptr<Worker>>(heap));
  {
    CalculateCpuResource grant(std::min<std::uint64_t>(parts, threads));
    qor::parallel_for(oneapi::tbb::blocked_range<std::uint64_t>(0, parts, 1), [&](const auto& range) {
      qor::vector<Key> keys(kChunkRows, Key{}, qor::allocator<Key>(heap));
      qor::vector<std::uint64_t> row_ids(kChunkRows, 0, qor::allocator<std::uint64_t>(heap));
      qor::vector<std::uint64_t> group_ids(kChunkRows, 0, qor::allocator<std::uint64_t>(heap));
      for (std::uint64_t p = range.begin(); p != range.end(); ++p) {
        std::shared_ptr<Worker> worker = p == 0 ? first : std::make_shared<Worker>(in, false);
        if (p != 0) worker->TakesListedRows();
        std::uint64_t n = 0;
        for (const ShareLists& share : lists) n += share[p].size();
        // Room for the partition's share of the estimate (an eighth more,
        // for an uneven spread), never more than its rows.
        worker->ReserveMap(std::min(n, group_share + group_share / 8 + 64));
        // The pairs in share order, a chunk at a time.
        std::uint64_t c = 0;
        for (ShareLists& share : lists) {
          for (const Pair& pair : share[p]) {
            keys[c] = pair.key;
            row_ids[c] = pair.row;
            if (++c == kChunkRows) {
              worker->ExecuteKeyed(keys.data(), row_ids.data(), c, group_ids.data());
              c = 0;
            }
          }
          share[p].clear();
          share[p].shrink_to_fit();
        }
        if (c != 0) worker->ExecuteKeyed(keys.data(), row_ids.data(), c, group_ids.data());
        partials[p] = std::move(worker);
      }
    });
  }
  lists.clear();
  std::shared_ptr<Worker> root = std::move(partials[0]);
  if (!PlacesPartitions(in.aggregates)) {
    std::uint64_t total = root->GroupCount();
    for (std::uint64_t p = 1; p < parts; ++p) total += partials[p]->GroupCount();
    root->ReserveGroups(std::min(total, in.max_groups == 0 ? total : in.max_groups));
    for (std::uint64_t p = 1; p < parts; ++p) {
      root->AbsorbDisjoint(*partials[p]);
      partials[p].reset();
    }
    return root;
  }
  // Each partition's groups take the next slots, in its map's enumeration
  // order; the partitions are placed at once, and their maps then follow
  // one another in the root's list, so that group g is result row g.
  qor::vector<PartitionGroups> placed{qor::allocator<PartitionGroups>(heap)};
  placed.reserve(parts);
  std::uint64_t total = 0;
  for (std::uint64_t p = 0; p < parts; ++p) {
    Worker& w = p == 0 ? *root : *partials[p];
    placed.push_back({&w.maps(), &w.results(), total});
    total += w.GroupCount();
  }
  try {
    in.context.ThrowIfCanceled();
    try {
      ThrowIfTooManyAggregationRows(in.max_groups, total);
    } catch (...) {
      RethrowWithTrail(MapInstanceName<Kind>("qor::zo::engine::agg::Merge<", "Execute").c_str());
    }
    qor::vector<GroupStates> states{qor::allocator<GroupStates>(heap)};
    {
      CalculateCpuResource grant(std::min<std::uint64_t>(parts, threads));
      PlacePartitions(in.context, in.aggregates, placed, total, states);
    }
    root->results() = std::move(states);
    for (std::uint64_t p = 1; p < parts; ++p) {
      for (OwnedMap<typename Worker::Map>& m : partials[p]->maps()) {
        if (m && m->size() != 0) root->maps().push_back(std::move(m));
      }
    }
  } catch (...) {
    RethrowWithTrail(InstanceName<Source, Kind>("qor::zo::engine::agg::AggregateWorker<", false, "Reduce").c_str());
  }
  partials.clear();
  *dense = true;
  return root;
}

}  // namespace qor::zo::engine::agg
