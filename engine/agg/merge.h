#pragma once
// The merge of one worker's partial result (source) into another's
// (target): every key of both ends up in the target's maps exactly once,
// the groups both hold are merged aggregate by aggregate, the groups only
// the source holds are appended to the target's states in the order they
// were numbered (target group N0 + k for the k-th), and each aggregate's
// overflow flag becomes the OR of both sides.
//
// Key pass: an "array" source's keys are inserted into the target's one
// map in ascending key order (by_key_: each as its own group id, every
// source group then matched); over many keys, the keys the target holds
// are matched piece by piece on the pool's threads first (ArrayKeyPass).
// Otherwise sequential: a hash source's keys that a
// target map already holds are erased from the source map; the remaining
// keys are renumbered in place and every non-empty source map moves whole
// into the target's list, so new keys are neither rehashed nor copied.
//
// The group limit (0: none) is checked once the key pass has counted the
// union and before the states grow (0x80060101).
//
// A Max or Min whose states hold node ids (node_id_order_) merges them as
// int64 words: the node ids ascend with the values.
//
// State pass: one task per aggregate at the finest grain, on up to
// num_threads threads; matched groups through the merge visitor, then the
// appends (each list reserved once to its final length). DISTINCT sets are
// copied, decimal accumulators and WITHIN GROUP maps moved; a wide sum's
// integers are added (and appended) and its side sums merged or moved
// (wide_sum_steps.h). The source is
// consumed and only fit to be destroyed afterwards.
#include <oneapi/tbb/blocked_range.h>

#include <algorithm>
#include <cstdint>

#include "engine/agg/aggregation_param.h"
#include "engine/agg/aggregation_phases.h"
#include "engine/agg/group_maps.h"
#include "engine/agg/group_states.h"
#include "engine/agg/instance_names.h"
#include "engine/agg/merge_visitor.h"
#include "engine/base/parallel.h"
#include "engine/base/trail.h"
#include "engine/exec/context.h"
#include "engine/storage/relation.h"
#include "engine/storage/value_type.h"

namespace qor::zo::engine::agg {

// Whether groups groups of the aggregates are few enough to merge or to
// build into result columns in one piece, on the calling thread: every
// aggregate plain (agg_kind 0 or 1), at most 4,096 groups. A task per
// aggregate or column would cost more than its groups.
bool InOnePiece(const AggregationParams& aggregates, std::uint64_t groups) noexcept;

// The source keys a hash merge's key pass looks up between two looks at
// the request's cancel.
inline constexpr std::uint64_t kMergeCheckKeys = std::uint64_t{1} << 14;

// The states of the groups only the source held (source group ids in
// new_groups order) appended to the target, and the matched groups merged,
// for aggregates [first, last); context (null: none) is the request whose
// cancel is looked at before each aggregate.
void MergeAndAppendStates(const AggregationParams& aggregates, const qor::vector<std::int32_t>& data_types,
                          const qor::vector<std::uint8_t>& null_free, const MergeIndices& matches,
                          const qor::vector<std::uint64_t>& new_groups, qor::vector<GroupStates>& from,
                          qor::vector<GroupStates>& to, std::uint32_t num_threads, const Context* context = nullptr);

// The key pass of an "array" merge: each key of source, in ascending
// order, inserted into target (as its own group id with by_key, else as
// the next group id); with record, each source group (the slot of its key)
// listed in matches with the target group of its key, or, a new one
// without by_key, in new_groups. Over many keys, the keys target holds are
// found piece by piece of the presence words on the pool's threads (the
// lists written at each piece's counts), and only the new keys inserted in
// order afterwards.
void ArrayKeyPass(ArrayGroupMap& source, ArrayGroupMap& target, bool by_key, bool record, MergeIndices& matches,
                  qor::vector<std::uint64_t>& new_groups);

template <int Kind>
struct Merge {
  using Map = GroupMap<Kind>;
  struct FromData {
    MapList<Map>* maps_;
    qor::vector<GroupStates>* states_;
  };
  struct ToData {
    const AggregationParams* params_;
    const Relation* relation_;
    MapList<Map>* maps_;
    qor::vector<GroupStates>* states_;
    // Per aggregate (null: none): nonzero where the states hold node ids,
    // merged as int64 words.
    const qor::vector<std::uint8_t>* node_id_order_ = nullptr;
    // An "array" merge whose groups' ids are their keys on both sides
    // (GroupBy::ByKey): every source group merges into the target's state
    // of its key, which covers every key; nothing is appended.
    bool by_key_ = false;
    // The request whose cancel the merge looks at between its passes and
    // steps (null: none).
    const Context* context_ = nullptr;
  };

  static void Execute(std::uint32_t num_threads, FromData& from, ToData& to, const std::uint64_t& max_groups) {
    try {
      Run(num_threads, from, to, max_groups);
    } catch (...) {
      RethrowWithTrail(MapInstanceName<Kind>("qor::zo::engine::agg::Merge<", "Execute").c_str());
    }
  }

  // The merge of a source none of whose keys the target holds (the
  // partitions of a partitioned aggregation): no key is looked up; the
  // source's groups keep their order and follow the target's (source group
  // g becomes target group N0 + g), each hash map of the source is
  // renumbered in place and moves whole into the target's list.
  static void ExecuteDisjoint(std::uint32_t num_threads, FromData& from, ToData& to,
                              const std::uint64_t& max_groups) {
    static_assert(Kind != keys::kArray);
    try {
      const std::uint64_t base = GroupCount(*to.maps_);
      const std::uint64_t n = GroupCount(*from.maps_);
      ThrowIfTooManyAggregationRows(max_groups, base + n);
      const AggregationParams& params = *to.params_;
      void* heap = from.states_->get_allocator().heap();
      qor::vector<std::int32_t> data_types(params.size(), 0, qor::allocator<std::int32_t>(heap));
      qor::vector<std::uint8_t> null_free(params.size(), 0, qor::allocator<std::uint8_t>(heap));
      for (std::size_t i = 0; i < params.size(); ++i) {
        data_types[i] = to.relation_->GetDataType(params[i].agg_column);
        null_free[i] = to.relation_->HasNullValue(params[i].agg_column) ? 0 : 1;
        GroupStates& target = (*to.states_)[i];
        target.overflow_ = target.overflow_ || (*from.states_)[i].overflow_;
      }
      qor::vector<std::uint64_t> new_groups(n, 0, qor::allocator<std::uint64_t>(heap));
      for (std::uint64_t g = 0; g < n; ++g) new_groups[g] = g;
      MergeAndAppendStates(params, data_types, null_free, MergeIndices{qor::allocator<IndexForMerge>(heap)},
                           new_groups, *from.states_, *to.states_, num_threads, to.context_);
      MapList<Map>& sources = *from.maps_;
      for (OwnedMap<Map>& m : sources) {
        if (!m || m->size() == 0) continue;
        for (auto it = m->begin(); !(it == m->end()); ++it) it.value() += base;
        to.maps_->push_back(std::move(m));
      }
      sources.clear();
    } catch (...) {
      RethrowWithTrail(MapInstanceName<Kind>("qor::zo::engine::agg::Merge<", "Execute").c_str());
    }
  }

 private:
  static void Run(std::uint32_t num_threads, FromData& from, ToData& to, const std::uint64_t& max_groups) {
    const AggregationParams& params = *to.params_;
    const std::size_t n = params.size();
    void* heap = from.states_->get_allocator().heap();
    qor::vector<std::int32_t> data_types(n, 0, qor::allocator<std::int32_t>(heap));
    qor::vector<std::uint8_t> null_free(n, 0, qor::allocator<std::uint8_t>(heap));
    for (std::size_t i = 0; i < n; ++i) {
      const bool by_node_id =
          to.node_id_order_ != nullptr && i < to.node_id_order_->size() && (*to.node_id_order_)[i] != 0;
      data_types[i] = by_node_id ? type_code::kInt64 : to.relation_->GetDataType(params[i].agg_column);
      null_free[i] = to.relation_->HasNullValue(params[i].agg_column) ? 0 : 1;
      GroupStates& target = (*to.states_)[i];
      target.overflow_ = target.overflow_ || (*from.states_)[i].overflow_;
    }
    MergeIndices matches{qor::allocator<IndexForMerge>(heap)};
    qor::vector<std::uint64_t> new_groups{qor::allocator<std::uint64_t>(heap)};
    if (!to.states_->empty()) {
      const std::uint64_t r = (*to.states_)[0].values_.size();
      matches.reserve(r);
      new_groups.reserve(r);
    }
    KeyPass(from, to, n != 0, matches, new_groups);
    ThrowIfTooManyAggregationRows(max_groups, GroupCount(*to.maps_));
    if (to.context_ != nullptr) {
      to.context_->ThrowIfCanceled();
      EnterPhase(*to.context_, Phase::kMergeStates);
    }
    MergeAndAppendStates(params, data_types, null_free, matches, new_groups, *from.states_, *to.states_, num_threads,
                         to.context_);
  }

  static void KeyPass(FromData& from, ToData& to, bool record, MergeIndices& matches,
                      qor::vector<std::uint64_t>& new_groups) {
    if constexpr (std::is_same_v<Map, ArrayGroupMap>) {
      ArrayKeyPass(*(*from.maps_)[0], *(*to.maps_)[0], to.by_key_, record, matches, new_groups);
    } else {
      std::uint64_t next = GroupCount(*to.maps_);
      MapList<Map>& sources = *from.maps_;
      MapList<Map>& targets = *to.maps_;
      for (std::size_t e = 0; e < sources.size();) {
        if (!sources[e]) {
          ++e;
          continue;
        }
        Map& m = *sources[e];
        std::uint64_t walked = 0;
        for (auto it = m.begin(); !(it == m.end());) {
          // A cancel leaves the maps to be destroyed only.
          if (to.context_ != nullptr && walked++ % kMergeCheckKeys == 0) to.context_->ThrowIfCanceled();
          const std::uint64_t h = keys::AggHasher{}(it.key());
          bool matched = false;
          for (const auto& t : targets) {
            if (!t) continue;
            const auto found = t->find(it.key(), h);
            if (found == t->end()) continue;
            if (record) matches.push_back({it.value(), found.value()});
            matched = true;
            break;
          }
          if (matched) {
            it = m.erase(it);
          } else {
            if (record) new_groups.push_back(it.value());
            it.value() = next++;
            ++it;
          }
        }
        if (m.size() != 0) {
          targets.push_back(std::move(sources[e]));
          sources.erase(sources.begin() + static_cast<std::ptrdiff_t>(e));
        } else {
          ++e;
        }
      }
    }
  }
};

}  // namespace qor::zo::engine::agg
