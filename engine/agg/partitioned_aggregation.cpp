#include "engine/agg/partitioned_aggregation.h"

#include <oneapi/tbb/blocked_range.h>

#include <atomic>

#include "engine/base/huge_pages.h"
#include "engine/base/parallel.h"
#include "engine/storage/relation.h"

namespace qor::zo::engine::agg {

std::uint64_t EstimateGroups(const Relation& relation, const qor::vector<std::uint16_t>& group_by,
                             std::uint64_t rows) {
  std::uint64_t groups = 1;
  for (const std::uint16_t c : group_by) {
    const std::uint64_t keys = relation.GetNumKeys(c) + (relation.HasNullValue(c) ? 1 : 0);
    if (keys != 0 && groups > rows / keys) return rows;
    groups *= keys;
  }
  return std::min(groups, rows);
}

bool SplitsGroups(const WorkerInputs& in, std::uint64_t rows, std::uint32_t workers, KeyClasses key_classes) {
  if (workers < 2 || in.group_by.empty() || key_classes == KeyClasses::kOff) return false;
  if (key_classes == KeyClasses::kEverywhere) return true;
  return rows >= kPartitionMinRows && EstimateGroups(in.relation, in.group_by, rows) >= kPartitionMinGroups;
}

bool PlacesPartitions(const AggregationParams& aggregates) noexcept {
  for (const AggregationParam& p : aggregates) {
    if (p.agg_kind != agg_kind::kPlain && p.agg_kind != agg_kind::kEveryRow) return false;
  }
  return true;
}

namespace {

// The null bits of n groups (source ids order[0..n)) set at target bits
// [slot, slot + n); a word is written with one atomic OR, since the words at
// the range's ends are shared with the neighbouring partitions.
void PlaceNulls(const BaseDynamicBitmap& from, const std::uint64_t* order, std::uint64_t n, std::uint64_t slot,
                BaseDynamicBitmap& to) {
  std::uint64_t* words = to.data();
  std::uint64_t word = 0;
  std::uint64_t at = slot / 64;
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t s = slot + i;
    if (s / 64 != at) {
      if (word != 0) std::atomic_ref<std::uint64_t>(words[at]).fetch_or(word, std::memory_order_relaxed);
      word = 0;
      at = s / 64;
    }
    if (from.test(order[i])) word |= std::uint64_t{1} << (s % 64);
  }
  if (word != 0) std::atomic_ref<std::uint64_t>(words[at]).fetch_or(word, std::memory_order_relaxed);
}

}  // namespace

void PlacePartitions(const Context& context, const AggregationParams& aggregates,
                     const qor::vector<PartitionGroups>& parts, std::uint64_t total,
                     qor::vector<GroupStates>& target) {
  void* const heap = target.get_allocator().heap();
  target.clear();
  target.reserve(aggregates.size());
  // Per partition: the (aggregate, source group, slot) of each group with a
  // wide sum's side sum.
  struct Side {
    std::size_t aggregate;
    std::uint64_t from;
    std::uint64_t slot;
  };
  using Sides = qor::vector<Side>;
  qor::vector<Sides> sides(parts.size(), Sides(qor::allocator<Side>(heap)), qor::allocator<Sides>(heap));
  for (std::size_t a = 0; a < aggregates.size(); ++a) {
    GroupStates& s = target.emplace_back(heap);
    bool decimals = false;
    for (const PartitionGroups& part : parts) {
      const GroupStates& from = (*part.states)[a];
      s.overflow_ = s.overflow_ || from.overflow_;
      decimals = decimals || !from.decimals_.empty();
      if (from.wide_ && !s.wide_) s.wide_ = std::make_unique<WideSums>(from.wide_->plan(), heap);
    }
    // Every slot is written by its partition below, on that partition's
    // thread, which also takes the page faults.
    s.values_.resize(total);
    AdviseHugePages(s.values_.data(), total * sizeof(std::uint64_t));
    s.nulls_.resize(total, false);
    if (decimals) s.decimals_.resize(total);
    if (s.wide_) s.wide_->Resize(total);
  }
  qor::parallel_for(oneapi::tbb::blocked_range<std::uint64_t>(0, parts.size(), 1), [&](const auto& range) {
    qor::vector<std::uint64_t> order{qor::allocator<std::uint64_t>(heap)};
    for (std::uint64_t p = range.begin(); p != range.end(); ++p) {
      context.ThrowIfCanceled();
      const PartitionGroups& part = parts[p];
      // The partition's groups in enumeration order, renumbered to their
      // slots.
      order.clear();
      std::uint64_t slot = part.base;
      for (OwnedMap<PartitionMap>& m : *part.maps) {
        if (!m) continue;
        for (auto it = m->begin(); !(it == m->end()); ++it) {
          order.push_back(it.value());
          it.value() = slot++;
        }
      }
      const std::uint64_t n = order.size();
      for (std::size_t a = 0; a < aggregates.size(); ++a) {
        GroupStates& from = (*part.states)[a];
        GroupStates& to = target[a];
        std::uint64_t* values = to.values_.data() + part.base;
        // A wide sum's state words are unwritten until its totals are rounded.
        if (!to.wide_) {
          for (std::uint64_t i = 0; i < n; ++i) values[i] = from.values_[order[i]];
        } else {
          const int words = to.wide_->plan().words;
          std::uint64_t* totals = to.wide_->totals() + words * part.base;
          const std::uint64_t* source = from.wide_->totals();
          for (std::uint64_t i = 0; i < n; ++i) {
            for (int w = 0; w < words; ++w) totals[words * i + w] = source[words * order[i] + w];
          }
          for (std::uint64_t i = 0; i < n; ++i) {
            if (from.wide_->SideOf(order[i]) != 0) sides[p].push_back({a, order[i], part.base + i});
          }
        }
        PlaceNulls(from.nulls_, order.data(), n, part.base, to.nulls_);
        if (!from.decimals_.empty()) {
          for (std::uint64_t i = 0; i < n; ++i) to.decimals_[part.base + i] = std::move(from.decimals_[order[i]]);
        }
      }
    }
  });
  // The wide sums' side sums, which few groups have, on this thread.
  for (std::size_t p = 0; p < parts.size(); ++p) {
    for (const auto& [a, from, slot] : sides[p]) {
      target[a].wide_->PlaceFrom(*(*parts[p].states)[a].wide_, from, slot);
    }
  }
}

}  // namespace qor::zo::engine::agg
