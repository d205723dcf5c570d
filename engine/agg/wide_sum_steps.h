#pragma once
// The steps of the wide sums (wide_sums.h) over a worker's group states:
// the fused pass's block folds, the merge of two workers' states, and the
// rounding of every group's total once the reduction is done.
#include <cstdint>

#include "engine/agg/block_fold.h"
#include "engine/agg/group_states.h"
#include "engine/agg/merge_visitor.h"
#include "engine/agg/total_failure.h"
#include "engine/agg/wide_sums.h"

namespace qor::zo::engine {
class Context;
}

namespace qor::zo::engine::agg {

// The fused pass's step of a wide sum, with group ids or without (group
// 0). It reads the block's value words (a double's bits, an int64 or
// interval count, a Decimal's address) and, for a Decimal with integer
// forms, its node ids (FoldBlock::ids). A null row of an every-row sum
// gives its group a value; nothing leaves a range here (the step returns
// true).
BlockFoldFn FindWideFold(const WideSumPlan& plan, bool null_free, bool grouped) noexcept;

// Merges the groups of from that matches pairs with to's into them, and
// then appends from's groups new_groups to to's (their integers, side sums
// and null bits; their state words unwritten).
void MergeWideStates(const MergeIndices& matches, const qor::vector<std::uint64_t>& new_groups, GroupStates& from,
                     GroupStates& to);

// Rounds every group's total once into its state word: a double's bits (a
// zero as +0.0, a NaN as the default quiet NaN), an int64 or interval
// count, the address of a Decimal the wide sums keep; the errors of the
// exact sums (partial_sums.h): the overflow error for a total beyond its
// type, the interval range error beyond 36,500 days outside a first phase,
// a Decimal's own. Returns the first failure (total_failure.h; its
// aggregate 0), its error dropped, or none. The groups are rounded in
// pieces on the request's threads, each looking at the request's cancel
// every few thousand groups; without a failure the integers and side sums
// are then freed. With split (a first phase that splits its partials,
// split_partial.h), a total that one value cannot hold gives its first
// piece as the word and its other pieces to the wide sums' pieces(), by
// group.
TotalFailure FinishWideSums(GroupStates& states, const Context& context, bool split = false);

// Raises the error of failure, which FinishWideSums returned for states,
// again on the calling thread.
[[noreturn]] void RaiseWideSumFailure(GroupStates& states, const TotalFailure& failure, bool split = false);

}  // namespace qor::zo::engine::agg
