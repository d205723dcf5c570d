#pragma once
// The per-block steps of the fused accumulation: one function per (agg_type,
// value type, null-free flag, grouped or not) that folds up to 64 rows,
// whose value words are already read, into one aggregate's group states with
// exactly the accumulation visitors' steps (AccumulationTraits), so that the
// states change as they would under the visitors:
//   Count       counts the rows of the block's present mask (the caller puts
//               every row there for agg_kind 1 and for a column without
//               nulls);
//   the others  fold each present row's word into its group's word, clearing
//               the group's null bit with its first value (strings and
//               decimals: the word is an address, 0 meaning no value yet).
// Without group ids (an aggregation without GROUP BY) every row belongs to
// group 0 and the step keeps the group's word in a register over the block.
// A sum that leaves its range leaves the word unchanged and the step
// returns false; nothing raises.
#include <cstdint>

#include "engine/agg/group_states.h"

namespace qor::zo::engine::agg {

// One block of up to 64 rows of one argument column.
struct FoldBlock {
  const std::uint64_t* words = nullptr;   // per row: the value word (a node id where the step runs on node ids)
  const std::uint64_t* groups = nullptr;  // per row: the group id; null: every row is in group 0
  std::uint64_t n = 0;                    // rows in the block, 1 to 64
  std::uint64_t present = 0;              // bit i: row i takes part
};

// Folds the block into states; false when a sum left its range.
using BlockFoldFn = bool (*)(const FoldBlock& block, GroupStates& states);

// The step of (agg_type, value type code, null_free, grouped), or null where
// the function is not defined for the type or has no plain step (Mode and
// the percentiles).
BlockFoldFn FindBlockFold(std::uint8_t agg_type, std::int32_t value_type, bool null_free, bool grouped) noexcept;

}  // namespace qor::zo::engine::agg
