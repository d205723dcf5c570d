#pragma once
// Folding the states of one aggregate of a source worker into the target
// worker's states, for the groups both hold (IndexForMerge pairs: source
// group from_, target group to_, each at most once). The groups only the
// source holds are appended by the caller afterwards.
//
// DispatchMerge selects MergeVisitor::Execute<AccumulationTraits<F, T,
// std::integral_constant<bool, B>>> from (agg_type 0 to 8, value type code 0
// to 9, null_free) and runs it with the descriptor's agg_kind:
//   0, 1: a pair whose source group is null is skipped; otherwise the
//         source word is merged into the target word (AccumulationTraits::
//         Merge, told whether the target is null), an overflow sets the
//         target's overflow_, and the target's null bit is cleared;
//   2:    the target group's DISTINCT set becomes the union of both sets,
//         in one ordered walk with hinted inserts;
//   3:    the source map's counts are added into the target map key by key;
//   other: nothing.
// The source is only read; the target's container lengths never change.
// Selectors out of range raise 0x9005FFFF "invalid aggregation operator for
// this type."; an error stops at its pair (earlier pairs stay merged) and
// leaves with "qor::zo::engine::agg::MergeVisitor::Execute" on the trail.
// Visitors of different aggregates may run on different threads at once.
// A plain merge of at least 131,072 pairs whose step cannot fail (COUNT,
// MIN, MAX, FIRST) runs in pieces of 65,536 pairs on the pool's threads,
// and clears the target's null bits afterwards on the calling thread.
#include <cstdint>

#include "engine/agg/aggregation_param.h"
#include "engine/agg/group_states.h"
#include "engine/base/containers.h"

namespace qor::zo::engine {
class Context;
}

namespace qor::zo::engine::agg {

struct IndexForMerge {
  std::uint64_t from_;
  std::uint64_t to_;
};
using MergeIndices = qor::vector<IndexForMerge>;

class MergeVisitor {
 public:
  MergeVisitor(const MergeIndices& indices, const AggregationParam& param, const GroupStates& from,
               GroupStates& to) noexcept
      : indices_(indices), param_(param), from_(from), to_(to) {}

  template <class Traits>
  void Execute(std::uint8_t agg_kind) const;
  // Execute's plain merge of many pairs for a step that cannot fail.
  template <class Traits>
  void MergeInPieces() const;

  const MergeIndices& indices_;
  const AggregationParam& param_;
  const GroupStates& from_;
  GroupStates& to_;
  // The request whose cancel a merge of DISTINCT sets or WITHIN GROUP maps
  // looks at every few thousand pairs (null: none).
  const Context* context_ = nullptr;
};

void DispatchMerge(const MergeVisitor& visitor, std::uint8_t agg_type, std::int32_t value_type, bool null_free);

// The union of two DISTINCT sets into target.
void MergeDistinctSet(const qor::btree::btree_set& source, qor::btree::btree_set& target);

}  // namespace qor::zo::engine::agg
