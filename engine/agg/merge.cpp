/*
 * Merges one set of group keys and aggregate states into another in two steps, linked by two
 * lists. The key pass puts the source's keys into the target map and records pairs of source and
 * target groups in matches, and source groups without a partner in new_groups. The state step then
 * applies both lists to each aggregate, combining the pairs and appending the rest. The key pass
 * has already numbered the new groups by their place in new_groups, so it must run first and that
 * order must survive until the states are appended.
 */
#include "engine/agg/merge.h"

#include <bit>

#include "engine/agg/wide_sum_steps.h"
#include "engine/base/trail.h"

namespace qor::zo::engine::agg {

namespace {

// Copying a DISTINCT set costs as much as its values: the request's cancel
// is looked at every this many sets.
constexpr std::size_t kCheckSets = 4096;

// The state of new_groups[i] lands at the target's old size plus i, the number the key pass gave
// its key. Reordering the list or appending twice would detach states from their keys.
void AppendStates(const AggregationParam& p, const qor::vector<std::uint64_t>& new_groups, GroupStates& src,
                  GroupStates& tgt, const Context* context) {
  const std::size_t k = new_groups.size();
  if (k == 0) return;
  switch (p.agg_kind) {
    case agg_kind::kPlain:
    case agg_kind::kEveryRow: {
      const std::uint64_t base = tgt.values_.size();
      tgt.values_.reserve(base + k);
      for (const std::uint64_t f : new_groups) tgt.values_.push_back(src.values_[f]);
      // Every appended group starts as not null, so only the source's null bits need carrying
      // over.
      tgt.nulls_.resize(base + k, false);
      for (std::size_t i = 0; i < k; ++i) {
        if (src.nulls_.test(new_groups[i])) tgt.nulls_.set(base + i);
      }
      if (!src.decimals_.empty()) {
        tgt.decimals_.reserve(tgt.decimals_.size() + k);
        for (const std::uint64_t f : new_groups) {
          // Moving empties the source's accumulator, which is fine because a source group is
          // listed in new_groups at most once.
          if (f < src.decimals_.size()) tgt.decimals_.push_back(std::move(src.decimals_[f]));
        }
      }
      return;
    }
    case agg_kind::kDistinct:
      tgt.distinct_sets_.reserve(tgt.distinct_sets_.size() + k);
      for (std::size_t i = 0; i < k; ++i) {
        if (context != nullptr && i % kCheckSets == 0) context->ThrowIfCanceled();
        tgt.distinct_sets_.push_back(src.distinct_sets_[new_groups[i]]);
      }
      return;
    case agg_kind::kWithinGroup:
      tgt.within_group_maps_.reserve(tgt.within_group_maps_.size() + k);
      for (const std::uint64_t f : new_groups) tgt.within_group_maps_.push_back(std::move(src.within_group_maps_[f]));
      return;
    default: return;
  }
}

}  // namespace

void ArrayKeyPass(ArrayGroupMap& source, ArrayGroupMap& target, bool by_key, bool record, MergeIndices& matches,
                  qor::vector<std::uint64_t>& new_groups) {
  if (!record || !WalksInKeyPieces(source.size())) {
    for (auto it = source.begin(); !(it == source.end()); ++it) {
      const std::uint64_t g = it.value();
      // The size before the insert is the next free group id. If the key is already there, the
      // insert keeps its old group, which is what the match below reads. With target keys 2 and 5
      // as groups 0 and 1, source key 3 becomes group 2 and source key 5 pairs with group 1.
      const std::uint64_t next = by_key ? it.key() : target.size();
      const auto placed = target.insert({it.key(), next});
      if (!record) continue;
      if (placed.second && !by_key) {
        new_groups.push_back(g);
      } else {
        matches.push_back({g, placed.first.value()});
      }
    }
    return;
  }
  // A key is matched where both maps' presence bits are set, new where only
  // the source's is: each of the source's set words is split by the
  // target's word of the same keys.
  const BaseDynamicBitmap& from_bits = source.presence();
  const std::uint64_t* const to_bits = target.presence().data();
  const std::uint64_t to_words = target.presence().word_count();
  // Keys past the end of the target's bitmap read as absent, so they count as new.
  const auto to_word = [&](std::uint64_t base) { return base / 64 < to_words ? to_bits[base / 64] : 0; };
  const std::uint64_t extent = source.extent();
  void* heap = matches.get_allocator().heap();
  const auto counter = [&](bool matched) {
    return [&, matched](std::uint64_t a, std::uint64_t b) {
      std::uint64_t n = 0;
      from_bits.ForEachSetWord(a, b, [&](std::uint64_t base, std::uint64_t word) {
        // A source word 1110 against a target word 0110 gives two matched keys (0110) and one new
        // key (1000).
        n += static_cast<std::uint64_t>(std::popcount(word & (matched ? to_word(base) : ~to_word(base))));
      });
      return n;
    };
  };
  const qor::vector<std::uint64_t> matched_before = KeyPieceStarts(extent, heap, counter(true));
  const qor::vector<std::uint64_t> new_before = KeyPieceStarts(extent, heap, counter(false));
  // The list may already hold pairs, so the pieces write behind them.
  const std::uint64_t first_match = matches.size();
  matches.resize(first_match + matched_before.back());
  // The new keys, and their source groups, in ascending key order.
  qor::vector<IndexForMerge> added(new_before.back(), qor::allocator<IndexForMerge>(heap));
  const std::uint64_t* const from_slots = source.values();
  const std::uint64_t* const to_slots = target.values();
  // The counts taken beforehand give each piece its own stretch of both lists, so the threads
  // write without locks. The target map is only read here; inserting now would disturb the words
  // and slots being read.
  ForEachKeyPiece(extent, [&](std::uint64_t p, std::uint64_t a, std::uint64_t b) {
    std::uint64_t m = first_match + matched_before[p];
    std::uint64_t n = new_before[p];
    from_bits.ForEachSetWord(a, b, [&](std::uint64_t base, std::uint64_t word) {
      // Clearing the lowest set bit on each turn visits the keys in ascending order.
      for (std::uint64_t bits = word & to_word(base); bits != 0; bits &= bits - 1) {
        const std::uint64_t k = base + static_cast<std::uint64_t>(std::countr_zero(bits));
        matches[m++] = {from_slots[k], to_slots[k]};
      }
      for (std::uint64_t bits = word & ~to_word(base); bits != 0; bits &= bits - 1) {
        const std::uint64_t k = base + static_cast<std::uint64_t>(std::countr_zero(bits));
        // Here the second field holds the key itself, not a target group, which is not known until
        // the insert below.
        added[n++] = {from_slots[k], k};
      }
    });
  });
  if (!by_key) new_groups.reserve(new_groups.size() + added.size());
  // Group ids come from the map's growing size, so this loop stays sequential. Ascending keys give
  // the same numbering as the short walk above.
  for (const IndexForMerge& key : added) {
    target.insert({key.to_, by_key ? key.to_ : target.size()});
    if (by_key) {
      matches.push_back({key.from_, key.to_});
    } else {
      new_groups.push_back(key.from_);
    }
  }
}

bool InOnePiece(const AggregationParams& aggregates, std::uint64_t groups) noexcept {
  if (groups > 4096) return false;
  for (const AggregationParam& p : aggregates) {
    // Sets and maps of the other kinds can be of any size, so a small group count says nothing
    // about their cost.
    if (p.agg_kind != agg_kind::kPlain && p.agg_kind != agg_kind::kEveryRow) return false;
  }
  return true;
}

void MergeAndAppendStates(const AggregationParams& aggregates, const qor::vector<std::int32_t>& data_types,
                          const qor::vector<std::uint8_t>& null_free, const MergeIndices& matches,
                          const qor::vector<std::uint64_t>& new_groups, qor::vector<GroupStates>& from,
                          qor::vector<GroupStates>& to, std::uint32_t num_threads, const Context* context) {
  const std::uint64_t n = aggregates.size();
  const std::uint64_t t = std::max<std::uint32_t>(1, num_threads);
  // A few groups merge on this thread, in one piece.
  const std::uint64_t grain = InOnePiece(aggregates, matches.size() + new_groups.size())
                                  ? std::max<std::uint64_t>(1, n)
                                  : std::max<std::uint64_t>(1, (n + t - 1) / t);
  // Where the source's groups land in the target, for the DISTINCT pairs:
  // matched groups on their partners, the others after the target's groups
  // in the order they are appended.
  qor::vector<std::uint64_t> to_group{qor::allocator<std::uint64_t>(from.get_allocator().heap())};
  // One mapping serves every aggregate, since all share the same two lists, hence the break. It is
  // built before the tasks start because base must be the set count before any append. With 5
  // target sets, a match 0 to 3 and new groups 2 and 1, source groups 0, 1 and 2 map to 3, 6 and
  // 5.
  for (std::uint64_t a = 0; a < n; ++a) {
    if (!from[a].distinct_ids_.used()) continue;
    to_group.assign(from[a].distinct_sets_.size(), 0);
    for (const IndexForMerge& m : matches) to_group[m.from_] = m.to_;
    const std::uint64_t base = to[a].distinct_sets_.size();
    for (std::uint64_t k = 0; k < new_groups.size(); ++k) to_group[new_groups[k]] = base + k;
    break;
  }
  qor::parallel_for(oneapi::tbb::blocked_range<std::uint64_t>(0, n, grain), [&](const auto& range) {
    try {
      for (std::uint64_t a = range.begin(); a != range.end(); ++a) {
        if (context != nullptr) context->ThrowIfCanceled();
        const AggregationParam& p = aggregates[a];
        if (from[a].wide_) {
          // This call takes both lists, so the steps below are skipped; running them too would add
          // the new groups a second time.
          MergeWideStates(matches, new_groups, from[a], to[a]);
          continue;
        }
        if (!matches.empty()) {
          MergeVisitor visitor(matches, p, from[a], to[a]);
          visitor.context_ = context;
          DispatchMerge(visitor, p.agg_type, data_types[a], null_free[a] != 0);
        }
        AppendStates(p, new_groups, from[a], to[a], context);
        if (from[a].distinct_ids_.used()) {
          // This has to follow the append, so that the size covers the new groups to_group points
          // at.
          to[a].distinct_ids_.Cover(to[a].distinct_sets_.size());
          to[a].distinct_ids_.Absorb(from[a].distinct_ids_, to_group.data());
        }
      }
    } catch (...) {
      RethrowWithTrail("lambda [](const tbb::blocked_range<unsigned __int64> &)->auto::operator()");
    }
  });
}

}  // namespace qor::zo::engine::agg
