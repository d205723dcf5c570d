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
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "engine/agg/group_states.h"

namespace qor::zo::engine::agg {

// The lanes of a double Sum over a full block: values i, i + 8, ... are
// added into lane i, and the lanes in a fixed tree, so that the additions
// do not wait on one another.
inline constexpr std::uint64_t kSumLanes = 8;

// An int64 or double Sum of group 0 over n values of rows that all take
// part, into the word slot, without a range check per row, when that cannot
// change the outcome: the rows added in order stay in range (int64: no
// addition wrapped; double: the sum starts and ends finite, as a sum that
// turns infinite or NaN stays so). Otherwise false, and nothing is stored:
// the caller folds the rows one by one, so that an overflow is reported
// exactly where the rows in order overflow. With kLanes, only where no
// order of adding the rows can overflow (SumFold::kAnyOrder), a double sum
// whose n is a multiple of kSumLanes is added in lanes instead (like the
// split of rows among workers, that changes only the rounding). The values
// come in consecutive pieces: blocks(add) calls add(c, value) for each
// piece, in order, with its c values value(0) to value(c - 1), the pieces
// adding up to n and each but the last a multiple of kSumLanes long (so
// that the lanes run across the pieces as across one).
template <class T, bool kLanes, class Blocks>
bool SumPieces(std::uint64_t n, const Blocks& blocks, std::uint64_t& slot) {
  if constexpr (std::is_same_v<T, double>) {
    const double start = std::bit_cast<double>(slot);
    double sum = start;
    if (kLanes && n % kSumLanes == 0) {
      double lanes[kSumLanes] = {};
      blocks([&](std::uint64_t c, const auto& value) {
        // The lanes in registers over the piece.
        double piece[kSumLanes];
        std::copy_n(lanes, kSumLanes, piece);
        for (std::uint64_t i = 0; i < c; i += kSumLanes) {
          for (std::uint64_t l = 0; l < kSumLanes; ++l) piece[l] += value(i + l);
        }
        std::copy_n(piece, kSumLanes, lanes);
      });
      sum = start + (((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7])));
    } else {
      blocks([&](std::uint64_t c, const auto& value) {
        for (std::uint64_t i = 0; i < c; ++i) sum += value(i);
      });
    }
    if (!std::isfinite(start) || !std::isfinite(sum)) return false;
    slot = std::bit_cast<std::uint64_t>(sum);
  } else {
    static_assert(std::is_same_v<T, std::int64_t>);
    auto sum = static_cast<std::int64_t>(slot);
    bool wrapped = false;
    blocks([&](std::uint64_t c, const auto& value) {
      for (std::uint64_t i = 0; i < c; ++i) wrapped |= __builtin_add_overflow(sum, value(i), &sum);
    });
    if (wrapped) return false;
    slot = static_cast<std::uint64_t>(sum);
  }
  return true;
}

// SumPieces over the n values value(0) to value(n - 1) of one block.
template <class T, bool kLanes, class Value>
bool SumFullBlock(std::uint64_t n, const Value& value, std::uint64_t& slot) {
  return SumPieces<T, kLanes>(
      n, [&](const auto& add) { add(n, value); }, slot);
}

// One block of up to 64 rows of one argument column.
struct FoldBlock {
  const std::uint64_t* words = nullptr;   // per row: the value word (a node id where the step runs on node ids)
  const std::uint64_t* ids = nullptr;     // per row: the node id, where the step reads them (wide_sum_steps.h)
  const std::uint64_t* groups = nullptr;  // per row: the group id; null: every row is in group 0
  std::uint64_t n = 0;                    // rows in the block, 1 to 64
  std::uint64_t present = 0;              // bit i: row i takes part
};

// Folds the block into states; false when a sum left its range.
using BlockFoldFn = bool (*)(const FoldBlock& block, GroupStates& states);

// The step of (agg_type, value type code, null_free, grouped), or null where
// the function is not defined for the type or has no plain step (Mode and
// the percentiles). With lanes, the step of a double Sum without groups adds
// its full blocks in lanes (SumPieces: only where no order of adding the
// rows can overflow).
BlockFoldFn FindBlockFold(std::uint8_t agg_type, std::int32_t value_type, bool null_free, bool grouped,
                          bool lanes = false) noexcept;

// The grouped step of a Max or Min over a column without nulls for a block
// whose groups all have a value already (their null bits clear): it leaves
// the null bits alone. Null for other functions and for strings and
// decimals (whose words tell by themselves whether a group has a value).
BlockFoldFn FindSettledFold(std::uint8_t agg_type, std::int32_t value_type) noexcept;

// Several aggregates of one block folded row by row in one loop: an int64
// Sum (of values), a Min and a Max (of int64 words: values or node ids) of
// one column without nulls, and a count of every row, any of them absent;
// every group of the block already has a value in each (its null bits
// clear), so the steps are those of the single folds without null bits.
struct RowsFold {
  const std::uint64_t* groups = nullptr;  // per row: the group id
  std::uint64_t n = 0;                    // rows, every one taking part
  const std::uint64_t* sum_words = nullptr;
  const std::uint64_t* order_words = nullptr;  // the Min's and Max's
  std::uint64_t* sums = nullptr;
  std::uint64_t* mins = nullptr;
  std::uint64_t* maxs = nullptr;
  std::uint64_t* counts = nullptr;
};

// Folds the block; false when the Sum left its range (its word unchanged
// for that row).
using RowsFoldFn = bool (*)(const RowsFold& block);

// The loop for the aggregates present (at least one).
RowsFoldFn FindRowsFold(bool sum, bool min, bool max, bool count) noexcept;

// Up to 64 consecutive node ids of one group with the number of rows that
// held each (the per-node-id counts of a column whose key bound is small
// beside its rows): the ids with a nonzero count are folded once each.
struct CountBlock {
  const std::uint64_t* words = nullptr;   // per id: its value word (the id itself where the step runs on node ids)
  const std::uint32_t* counts = nullptr;  // per id: its row count (0 for an id outside present)
  std::uint64_t present = 0;              // bit i: counts[i] != 0
  std::uint64_t group = 0;
  std::uint64_t n = 0;                    // ids in the block, 1 to 64
};

// The present mask of n (at most 64) counts: bit i set where counts[i] != 0.
std::uint64_t NonzeroCounts(const std::uint32_t* counts, std::uint64_t n) noexcept;

// Folds the block into the group's state as folding its rows one by one
// would: a Sum adds the block's count * value products (false, the word
// unchanged, when some order of the block's rows could leave the range
// from the word: the counts keep no order), a Count adds the counts, a Max
// or Min folds each value once. Only where the outcome does not depend on
// the order of the rows (a Sum: SumFold::kAnyOrder).
using CountFoldFn = bool (*)(const CountBlock& block, GroupStates& states);

// The step of (agg_type, value type code, null_free) over counts: Sum over
// int64, Count over any type, Max and Min over int64 (node ids fold as
// int64); null for every other pair.
CountFoldFn FindCountFold(std::uint8_t agg_type, std::int32_t value_type, bool null_free) noexcept;

}  // namespace qor::zo::engine::agg
